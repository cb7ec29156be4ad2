// See replay_files.h.
#include "replay_files.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

// Gathers the whole list of paths before running any, so the count returned is the length of that
// list.
size_t replay_files(int argc, char** argv, void (*run)(const uint8_t* data, size_t size))
{
    std::vector<fs::path> files;
    for (int i = 1; i < argc; i++) {
        if (fs::is_directory(argv[i])) {
            // The iterator does not descend, so files in subfolders are left out.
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
        // An empty file still runs, with size 0.
        run(bytes.data(), bytes.size());
    }
    return files.size();
}
