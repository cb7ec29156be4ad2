// Runs the scanner's fuzz harness over files and folders of files, so saved inputs stay an
// ordinary test: replay_scan PATH...
#include "scan_harness.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    std::vector<fs::path> files;
    for (int i = 1; i < argc; i++) {
        if (fs::is_directory(argv[i])) {
            for (const auto& e : fs::directory_iterator(argv[i]))
                if (e.is_regular_file())
                    files.push_back(e.path());
        } else {
            files.emplace_back(argv[i]);
        }
    }
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
        scan_harness_run(bytes.data(), bytes.size());
    }
    std::fprintf(stderr, "replay_scan: %zu inputs ran\n", files.size());
    return files.empty() ? 1 : 0;
}
