// Runs the scanner's fuzz harness over files and folders of files, so saved inputs stay an
// ordinary test: replay_scan PATH...
#include "replay_files.h"
#include "scan_harness.h"

#include <cstdio>

int main(int argc, char** argv)
{
    size_t ran = replay_files(argc, argv, scan_harness_run);
    std::fprintf(stderr, "replay_scan: %zu inputs ran\n", ran);
    return ran == 0 ? 1 : 0;
}
