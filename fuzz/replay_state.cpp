// Runs the state fuzz harness over files and folders of files, so saved inputs stay an ordinary
// test: replay_state PATH...
#include "replay_files.h"
#include "state_harness.h"

#include <cstdio>

int main(int argc, char** argv)
{
    size_t ran = replay_files(argc, argv, state_harness_run);
    std::fprintf(stderr, "replay_state: %zu inputs ran\n", ran);
    return ran == 0 ? 1 : 0;
}
