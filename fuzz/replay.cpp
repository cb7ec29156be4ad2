// Runs the fuzz harness over files and folders of files, so every crasher the fuzzer found
// stays an ordinary test: replay PATH...
#include "harness.h"
#include "replay_files.h"

#include <cstdio>

int main(int argc, char** argv)
{
    harness_init();
    size_t ran = replay_files(argc, argv, harness_run);
    std::fprintf(stderr, "replay: %zu inputs ran\n", ran);
    return ran == 0 ? 1 : 0;
}
