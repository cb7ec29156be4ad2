// Counts exact loops TIM -> PNG -> TIM (tim2png --alpha black, semi and opaque, then png2tim) over
// TIM files and folders of them, searched recursively (build* and .git folders skipped):
//     roundtrip_check BUILD_DIR PATH...
// One line per file and alpha mode, then the totals. Exit 0 when every whole TIM came back
// exact, 1 otherwise.
#include "helpers.h"
#include "roundtrip.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

bool is_tim(const fs::path& p)
{
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return ext == ".tim";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: roundtrip_check BUILD_DIR PATH...\n");
        return 2;
    }
    std::vector<fs::path> files;
    for (int i = 2; i < argc; i++) {
        std::error_code ec;
        if (fs::is_directory(argv[i], ec)) {
            // Build folders hold fuzz corpora and test output, not the project's pictures.
            for (auto it = fs::recursive_directory_iterator(argv[i], ec);
                 it != fs::recursive_directory_iterator(); it.increment(ec)) {
                std::string name = it->path().filename().string();
                if (it->is_directory(ec) && (name.rfind("build", 0) == 0 || name == ".git"))
                    it.disable_recursion_pending();
                else if (it->is_regular_file(ec) && is_tim(it->path()))
                    files.push_back(it->path());
            }
        } else {
            files.emplace_back(argv[i]);
        }
    }
    std::sort(files.begin(), files.end());
    temp_dir work;
    unsigned whole = 0, exact[3] = {0, 0, 0};
    const char* modes[3] = {"black", "semi", "opaque"};
    for (const fs::path& f : files) {
        auto expected = roundtrip_expected(read_file(f.string()));
        if (!expected) {
            std::printf("%s: blocks not whole, no promise\n", f.c_str());
            continue;
        }
        whole++;
        for (int m = 0; m < 3; m++) {
            std::string why;
            auto back = roundtrip_run(argv[1], f.string(), modes[m], work.path, &why);
            bool same = back && *back == *expected;
            if (same) {
                exact[m]++;
            } else if (back) {
                size_t at = 0;
                while (at < back->size() && at < expected->size() && (*back)[at] == (*expected)[at])
                    at++;
                why = "first difference at byte " + std::to_string(at) + " (" +
                      std::to_string(back->size()) + " bytes back, " +
                      std::to_string(expected->size()) + " expected)";
            }
            std::printf("%s (alpha %s): %s\n", f.c_str(), modes[m], same ? "exact" : why.c_str());
        }
    }
    std::printf("%zu TIMs, %u whole; exact loops: %u with alpha black, %u with alpha semi, %u "
                "with alpha opaque\n",
                files.size(), whole, exact[0], exact[1], exact[2]);
    return exact[0] == whole && exact[1] == whole && exact[2] == whole ? 0 : 1;
}
