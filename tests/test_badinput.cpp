// Hostile files: every prefix of the samples, bit flips, headers that promise the largest
// pictures in a few bytes, and names that are no TIM file at all. Every run must end by itself
// with a documented exit status, say when the file was short, and stay within the pixel
// buffer bound in memory; the exports must never leave a partial or temporary file behind.
#include "helpers.h"
#include "io/pngfile.h"
#include "qivo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true; // shadow memory makes the peak meaningless
#else
constexpr bool kSanitized = false;
#endif

// A run that takes longer has hung: the largest picture is filled in well under a second.
constexpr int kSecondsPerRun = 10;

// The bound plus what the program itself needs.
constexpr long kPeakLimitKb = static_cast<long>(TIM_MAX_PIXEL_BYTES / 1024) + 48 * 1024;

std::string sample(const std::string& name)
{
    return std::string(QIVO_SRC) + "/samples/" + name;
}

// Runs qivo headless on a file and checks what must hold for any input.
run_result view(const std::string& path, const std::string& what)
{
    run_result r =
        run_program({bin("qivo"), path}, {"QIVO_DISPLAY=none"}, "/dev/null", kSecondsPerRun);
    EXPECT_FALSE(r.timed_out) << what;
    EXPECT_GE(r.status, 0) << what;
    EXPECT_LE(r.status, 3) << what;
    if (!kSanitized) {
        EXPECT_LT(r.max_rss_kb, kPeakLimitKb) << what;
    }
    return r;
}

// Runs both export programs on a file, each into an empty folder of its own, and checks that
// the folder then holds nothing or one whole file: never a partial or temporary one.
void export_all(const std::string& path, const std::string& what)
{
    namespace fs = std::filesystem;
    for (const char* tool : {"tools/tim2h", "tools/tim2png"}) {
        temp_dir out;
        bool png = std::string(tool) == "tools/tim2png";
        std::vector<std::string> argv = {bin(tool), path};
        if (png)
            argv.push_back(out.file("x.png"));
        run_result r = run_program(argv, {}, "/dev/null", kSecondsPerRun, out.path);
        std::string w = what + " " + tool;
        EXPECT_FALSE(r.timed_out) << w;
        EXPECT_TRUE(r.status == 0 || r.status == 1) << w << " status " << r.status;
        if (!kSanitized) {
            EXPECT_LT(r.max_rss_kb, kPeakLimitKb) << w;
        }
        std::vector<std::string> files;
        for (const auto& e : fs::directory_iterator(out.path))
            files.push_back(e.path().filename().string());
        if (r.status != 0) {
            EXPECT_TRUE(files.empty()) << w << ": left " << (files.empty() ? "" : files[0]);
            continue;
        }
        ASSERT_EQ(files, std::vector<std::string>{png ? "x.png" : "pic.h"}) << w;
        if (png) {
            uint32_t width = 0, height = 0;
            std::vector<uint8_t> rgb;
            EXPECT_TRUE(pngfile_load_rgb(out.file("x.png"), &width, &height, &rgb)) << w;
            EXPECT_GT(uint64_t{width} * height, 0u) << w;
        } else {
            std::vector<uint8_t> text = read_file(out.file("pic.h"));
            std::string tail(text.end() - std::min<size_t>(text.size(), 4), text.end());
            EXPECT_EQ(tail, "};\r\n") << w;
        }
    }
}

bool says_short(const run_result& r)
{
    return r.out.find(" : TIMfile ends early [") != std::string::npos;
}

// The bytes of path with bit `bit` of byte `at` flipped.
std::vector<uint8_t> flipped(std::vector<uint8_t> bytes, size_t at, int bit)
{
    bytes[at] = static_cast<uint8_t>(bytes[at] ^ (1 << bit));
    return bytes;
}

struct BadInput : ::testing::Test {
    temp_dir dir;
};

} // namespace

// Every prefix of the small 4-bit sample, and prefixes of the others at every block boundary
// and at a stride through the pixels: each is shown as far as it goes and reported short. A
// sample's cuts are dealt into parts, each a case of its own, so the runs go side by side.
struct prefix_part {
    const char* name;
    size_t stride;
    int part, parts;
};

// Names the part in test listings rather than dumping its bytes.
void PrintTo(const prefix_part& p, std::ostream* os)
{
    *os << p.name << " part " << p.part + 1 << " of " << p.parts;
}

struct BadInputPrefix : ::testing::TestWithParam<prefix_part> {
    temp_dir dir;
};

TEST_P(BadInputPrefix, EveryPrefixIsReportedShort)
{
    const prefix_part& row = GetParam();
    std::vector<uint8_t> bytes = read_file(sample(row.name));
    ASSERT_FALSE(bytes.empty()) << row.name;
    std::vector<size_t> cuts;
    for (size_t n = 0; n < 600 && n < bytes.size(); n++)
        if (row.stride == 1 || n % 4 == 0 || (n > 520 && n < 560))
            cuts.push_back(n);
    for (size_t n = 600; n < bytes.size(); n += row.stride)
        cuts.push_back(n);
    cuts.push_back(bytes.size() - 1);
    size_t parts = static_cast<size_t>(row.parts), part = static_cast<size_t>(row.part);
    size_t first = cuts.size() * part / parts, last = cuts.size() * (part + 1) / parts;
    ASSERT_LT(first, last) << row.name << " part " << row.part;
    for (size_t i = first; i < last; i++) {
        size_t n = cuts[i];
        std::string what = std::string(row.name) + " cut at " + std::to_string(n);
        write_file(dir.file("cut.tim"),
                   std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(n)));
        run_result r = view(dir.file("cut.tim"), what);
        EXPECT_EQ(r.status, 0) << what;
        EXPECT_TRUE(says_short(r)) << what;
        if (i % 5 == 0)
            export_all(dir.file("cut.tim"), what);
    }
}

static std::vector<prefix_part> prefix_parts()
{
    const struct {
        const char* name;
        size_t stride;
        int parts;
    } samples[] = {
        {"ball4.tim",  1,    12},
        {"rings8.tim", 997,  2 },
        {"sky15.tim",  1999, 2 },
        {"card24.tim", 9973, 2 }
    };
    std::vector<prefix_part> all;
    for (const auto& s : samples)
        for (int k = 0; k < s.parts; k++)
            all.push_back({s.name, s.stride, k, s.parts});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Samples, BadInputPrefix, ::testing::ValuesIn(prefix_parts()),
                         [](const ::testing::TestParamInfo<prefix_part>& part) {
                             std::string name = part.param.name;
                             name = name.substr(0, name.find('.'));
                             return name + "_part" + std::to_string(part.param.part + 1) + "of" +
                                    std::to_string(part.param.parts);
                         });

// Single-bit flips all through the headers and the CLUT, and some in the pixels; one case per
// sample, so the samples run side by side.
struct BadInputFlips : ::testing::TestWithParam<const char*> {
    temp_dir dir;
};

TEST_P(BadInputFlips, BitFlips)
{
    const char* name = GetParam();
    std::vector<uint8_t> bytes = read_file(sample(name));
    ASSERT_FALSE(bytes.empty()) << name;
    uint32_t seed = 2024;
    for (int i = 0; i < 120; i++) {
        seed = seed * 1664525 + 1013904223;
        size_t at = i < 80 ? static_cast<size_t>(i) % 40 : (seed >> 8) % bytes.size();
        int bit = static_cast<int>(seed >> 28) % 8;
        std::string what =
            std::string(name) + " byte " + std::to_string(at) + " bit " + std::to_string(bit);
        write_file(dir.file("flip.tim"), flipped(bytes, at, bit));
        view(dir.file("flip.tim"), what);
        if (i % 4 == 0)
            export_all(dir.file("flip.tim"), what);
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, BadInputFlips,
                         ::testing::Values("ball4.tim", "rings8.tim", "sky15.tim", "card24.tim"),
                         [](const ::testing::TestParamInfo<const char*>& name) {
                             std::string s = name.param;
                             return s.substr(0, s.find('.'));
                         });

// Headers that promise the largest picture of every mode, with and without a CLUT and with a
// CLUT that claims 4 GiB, in files of a few bytes: the picture is refused by the bound or
// filled at memory speed, never read for ages and never over the bound in memory.
// One case per pixel mode, so the modes run side by side.
struct BadInputPromises : ::testing::TestWithParam<uint32_t> {
    temp_dir dir;
};

TEST_P(BadInputPromises, LargestPromises)
{
    const uint32_t mode = GetParam();
    for (int clut = 0; clut < 3; clut++)
        for (uint16_t h : {uint16_t{65535}, uint16_t{2048}}) {
            tim_image t;
            t.flags = mode | (clut ? 8 : 0);
            t.clut_w = t.clut_h = 65535;
            if (clut == 2)
                t.clut_len_bytes = 0xFFFFFFFFu;
            t.w_units = 65535, t.h = h;
            t.pic_len_bytes = 0xFFFFFFFFu;
            t.data = {0x12, 0x34, 0x56};
            std::string what = "mode " + std::to_string(mode) + " clut " + std::to_string(clut) +
                               " h " + std::to_string(h);
            write_file(dir.file("big.tim"), tim_encode(t));
            run_result r = view(dir.file("big.tim"), what);
            // Refused by the bound: the viewer says so; otherwise shown and reported short.
            uint64_t elem = mode < 2 ? 1 : 2;
            uint64_t width = mode == 0   ? 4 * 65535ull
                             : mode == 1 ? 2 * 65535ull
                             : mode == 2 ? 65535ull
                                         : 2 * 65535ull / 3;
            // A CLUT block of 4 GiB swallows the file: the pixel header reads as zeros.
            bool swallowed = clut == 2;
            bool refused = mode < 4 && !swallowed && width * h * elem > TIM_MAX_PIXEL_BYTES;
            // Nothing to export or no buffer: the tools must write nothing, and fast. (A
            // picture that fits would be exported whole, gigabytes of text.)
            if (mode >= 4 || swallowed || refused)
                export_all(dir.file("big.tim"), what);
            if (mode >= 4 || swallowed) {
                EXPECT_EQ(r.status, 0) << what;
                EXPECT_EQ(says_short(r), swallowed) << what;
            } else if (refused) {
                EXPECT_EQ(r.status, 3) << what;
                EXPECT_NE(r.out.find(" : not enough memory for the picture\r\n"), std::string::npos)
                    << what;
            } else {
                EXPECT_EQ(r.status, 0) << what;
                EXPECT_TRUE(says_short(r)) << what;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Modes, BadInputPromises, ::testing::Range(0u, 8u),
                         [](const ::testing::TestParamInfo<uint32_t>& mode) {
                             return "mode" + std::to_string(mode.param);
                         });

// Names that are no TIM file: a folder, devices, a file that cannot be read.
TEST_F(BadInput, NamesThatAreNoTimFile)
{
    for (std::string name : {dir.path, std::string("/dev/null"), std::string("/dev/zero")})
        export_all(name, name);

    run_result r = view(dir.path, "a folder");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(" : couldn't open TIMfile [" + dir.path + "]\r\n"), std::string::npos);

    r = view("/dev/null", "/dev/null");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(" : TIMfile ends early [20 bytes missing]\r\n"), std::string::npos);

    // All zeros: a 4-bit picture of no pixels, nothing missing.
    r = view("/dev/zero", "/dev/zero");
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(says_short(r));

    std::string locked = dir.file("locked.tim");
    write_file(locked, read_file(sample("ball4.tim")));
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    r = view(locked, "no read permission");
    if (geteuid() != 0) {
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(" : couldn't open TIMfile ["), std::string::npos);
    } else {
        EXPECT_EQ(r.status, 0); // root reads it all the same
    }
}
