// Built when libsixel's header is missing: the terminal monitor never draws sixel.
#include "term.h"

bool term_sixel_ready(void)
{
    return false;
}

bool term_sixel_encode(const term_image&, std::string*)
{
    return false;
}
