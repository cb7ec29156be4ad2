// libFuzzer entry: every input is a file to scan for TIMs.
#include "scan_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    scan_harness_run(data, size);
    return 0;
}
