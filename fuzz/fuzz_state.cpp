// libFuzzer entry: every input is a save state to read and a file whose TIMs are matched.
#include "state_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    state_harness_run(data, size);
    return 0;
}
