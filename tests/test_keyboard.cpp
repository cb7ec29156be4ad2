// The keyboard behind getch in whole runs of qivo: the headless key is exactly one byte of
// standard input, and the screenshot taken at the key replaces its file safely.
#include "helpers.h"
#include "io/pngfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

std::string text_of(const std::string& path)
{
    std::vector<uint8_t> bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> names(const std::string& folder)
{
    std::vector<std::string> all;
    for (const auto& e : fs::directory_iterator(folder))
        all.push_back(e.path().filename().string());
    std::sort(all.begin(), all.end());
    return all;
}

// A 320 x 200 15-bit picture of noise: its PNG is far larger than a few KiB.
std::vector<uint8_t> noise15()
{
    tim_image t;
    t.flags = 2;
    t.w_units = 320, t.h = 200;
    uint32_t seed = 7;
    for (int i = 0; i < 320 * 200 * 2; i++) {
        seed = seed * 1103515245 + 12345;
        t.data.push_back(static_cast<uint8_t>(seed >> 24));
    }
    return tim_encode(t);
}

} // namespace

// The shell and qivo share standard input's file offset, so what cat prints afterwards is what
// the viewer left: one byte taken for the key, never a buffer's worth, none before the picture.
TEST(Keyboard, HeadlessKeyTakesExactlyOneByte)
{
    temp_dir dir;
    tim_image nothing; // pixel mode 5: nothing to draw, the key is still waited for
    nothing.flags = 5;
    write_file(dir.file("mode5.tim"), tim_encode(nothing));
    std::string ball = std::string(QIVO_SRC) + "/samples/ball4.tim";
    const struct {
        const char* what;
        std::string file;
        std::string input, left;
        int status;
    } rows[] = {
        {"4-bit picture, two bytes",  ball,                  "xy",        "y",       0},
        {"4-bit picture, one byte",   ball,                  "x",         "",        0},
        {"4-bit picture, no input",   ball,                  "",          "",        0},
        {"4-bit picture, a line",     ball,                  "\r\nabc\n", "\nabc\n", 0},
        {"nothing to draw",           dir.file("mode5.tim"), "xy",        "y",       0},
        {"file missing: no key read", dir.file("none.tim"),  "xy",        "xy",      1},
    };
    for (const auto& row : rows) {
        write_file(dir.file("keys"), std::vector<uint8_t>(row.input.begin(), row.input.end()));
        run_result r = run_program({"/bin/sh", "-c", "\"$0\" \"$1\" >/dev/null; s=$?; cat; exit $s",
                                    bin("qivo"), row.file},
                                   {"QIVO_DISPLAY=none"}, dir.file("keys"));
        EXPECT_EQ(r.status, row.status) << row.what;
        EXPECT_EQ(r.out, row.left) << row.what;
    }
}

// An existing file at QIVO_SCREENSHOT is replaced by the whole screenshot or, when the write
// fails (a file size limit of 1 KiB, the signal ignored so the write itself fails), left as it
// was with no temporary file beside it; the run goes on either way.
TEST(Keyboard, ScreenshotReplacesItsFileSafely)
{
    const std::string old = "an older file\n";
    for (bool limited : {false, true}) {
        SCOPED_TRACE(limited ? "write fails" : "write succeeds");
        temp_dir dir;
        write_file(dir.file("noise.tim"), noise15());
        write_file(dir.file("shot.png"), std::vector<uint8_t>(old.begin(), old.end()));
        std::string limit = limited ? "ulimit -f 1 && trap '' XFSZ && " : "";
        run_result r = run_program(
            {"/bin/sh", "-c", limit + "exec \"$0\" \"$1\"", bin("qivo"), dir.file("noise.tim")},
            {"QIVO_DISPLAY=none", "QIVO_SCREENSHOT=" + dir.file("shot.png")});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(names(dir.path), (std::vector<std::string>{"noise.tim", "shot.png"}));
        uint32_t w = 0, h = 0;
        std::vector<uint8_t> rgb;
        bool png = pngfile_load_rgb(dir.file("shot.png"), &w, &h, &rgb);
        if (limited) {
            EXPECT_FALSE(png);
            EXPECT_EQ(text_of(dir.file("shot.png")), old);
        } else {
            ASSERT_TRUE(png);
            EXPECT_EQ(w, 320u);
            EXPECT_EQ(h, 200u);
            EXPECT_GT(fs::file_size(dir.file("shot.png")), 1024u) << "the limit would not bite";
        }
    }
}
