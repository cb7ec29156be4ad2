// Runs the tree's fuzz harness over files and folders of files, so saved inputs stay an
// ordinary test: replay_iso PATH...
#include "iso_harness.h"
#include "replay_files.h"

#include <cstdio>

int main(int argc, char** argv)
{
    size_t ran = replay_files(argc, argv, iso_harness_run);
    std::fprintf(stderr, "replay_iso: %zu inputs ran\n", ran);
    return ran == 0 ? 1 : 0;
}
