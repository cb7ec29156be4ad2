// The picture viewer (placeholder until the display arrives): prints the closing line.
#include "qivo.h"

uint32_t Hmax, Wmax, additiv, TVmode;
int viewFailed;

void view_tim(void)
{
    static const char* const closing[4] = {" :  4bit picture\n", " :  8bit picture\n",
                                           " : 16bit picture\n", " : 24bit picture\n"};
    if (TIMinfo.pmode >= 0 && TIMinfo.pmode < 4)
        std::printf("%s", closing[TIMinfo.pmode]);
}
