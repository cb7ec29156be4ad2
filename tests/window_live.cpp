// Drives the window monitor directly: shows FIRST.raw and waits for a key; when a line is
// written to the fifo GO, another thread stores SECOND.raw into the frame while the wait goes
// on, so a test sees whether the window follows the frame memory without a further call.
// Prints the key; status 3 when there is no window.   window_live FIRST.raw SECOND.raw GO
#include "pc/monitor/window.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int FRAME_W = 320, FRAME_H = 200, PITCH_BYTES = 640;

std::vector<char> load(const char* path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    std::vector<char> first = load(argv[1]), second = load(argv[2]);
    if (first.size() != size_t(PITCH_BYTES) * FRAME_H || second.size() != first.size())
        return 2;
    std::vector<uint8_t> mem(first.begin(), first.end());
    const monitor* mon = mon_window_open();
    if (!mon)
        return 3;
    mon_frame frame{mem.data(), FRAME_W, FRAME_H, PITCH_BYTES};
    if (!mon->enter_graphics(&frame))
        return 3;
    const char* go = argv[3];
    std::thread([&mem, &second, go] {
        // Blocks until the test writes its line; read it whole so the writer never sees a
        // closed pipe.
        std::ifstream wait_for(go);
        std::string line;
        std::getline(wait_for, line);
        std::memcpy(mem.data(), second.data(), second.size());
    }).detach();
    int key = mon->wait_key(&frame);
    mon->leave_graphics();
    mon->shutdown();
    std::printf("key %d\n", key);
    return 0;
}
