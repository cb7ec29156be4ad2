// libFuzzer entry: every input is the sectors of a disc's ISO 9660 volume (see iso_harness.h).
#include "iso_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    iso_harness_run(data, size);
    return 0;
}
