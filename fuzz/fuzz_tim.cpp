// libFuzzer entry: every input is a TIM file for one whole run.
#include "harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    harness_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    harness_run(data, size);
    return 0;
}
