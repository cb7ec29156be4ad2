// The keyboard behind getch in whole runs of qivo: the headless key is exactly one byte of
// standard input, and the screenshot taken at the key replaces its file safely.
#include "helpers.h"
#include "io/pngfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

// A 1 x 1 PNG, what an earlier screenshot stands for.
bool tiny_png(const std::string& path)
{
    return pngfile_save_rgb(
        path, 1, 1, [](void*, uint32_t, uint8_t* rgb) { rgb[0] = rgb[1] = rgb[2] = 9; }, nullptr);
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

// An existing PNG at QIVO_SCREENSHOT is replaced by the whole screenshot or, when the write
// fails (a file size limit of 1 KiB, the signal ignored so the write itself fails), left as it
// was with no temporary file beside it; the failure is one line on standard error, status 4.
TEST(Keyboard, ScreenshotReplacesItsFileSafely)
{
    for (bool limited : {false, true}) {
        SCOPED_TRACE(limited ? "write fails" : "write succeeds");
        temp_dir dir;
        write_file(dir.file("noise.tim"), noise15());
        ASSERT_TRUE(tiny_png(dir.file("shot.png")));
        std::vector<uint8_t> old = read_file(dir.file("shot.png"));
        std::string limit = limited ? "ulimit -f 1 && trap '' XFSZ && " : "";
        run_result r = run_program(
            {"/bin/sh", "-c", limit + "exec \"$0\" \"$1\"", bin("qivo"), dir.file("noise.tim")},
            {"QIVO_DISPLAY=none", "QIVO_SCREENSHOT=" + dir.file("shot.png")}, "/dev/null", 20, "",
            dir.file("err"));
        std::string err = text_of(dir.file("err"));
        fs::remove(dir.file("err"));
        EXPECT_EQ(names(dir.path), (std::vector<std::string>{"noise.tim", "shot.png"}));
        uint32_t w = 0, h = 0;
        std::vector<uint8_t> rgb;
        bool png = pngfile_load_rgb(dir.file("shot.png"), &w, &h, &rgb);
        if (limited) {
            EXPECT_EQ(r.status, 4) << r.out;
            EXPECT_EQ(err, "qivo: " + dir.file("shot.png") +
                               ": screenshot not written: " + std::strerror(EFBIG) + "\n");
            EXPECT_EQ(read_file(dir.file("shot.png")), old);
        } else {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(err, "");
            ASSERT_TRUE(png);
            EXPECT_EQ(w, 320u);
            EXPECT_EQ(h, 200u);
            EXPECT_GT(fs::file_size(dir.file("shot.png")), 1024u) << "the limit would not bite";
        }
    }
}

// What the screenshot refuses to write over, and a place it cannot be written: the file is
// left byte for byte, the picture is still shown (the whole report on standard output), one
// line on standard error names the file (escaped) and says why, status 4.
TEST(Keyboard, ScreenshotRefusalsAndFailures)
{
    temp_dir dir, errs; // standard error goes beside, not into the folder the rows look at
    write_file(dir.file("t.tim"), noise15());
    const std::string text = "notes\n";
    write_file(dir.file("notes.txt"), std::vector<uint8_t>(text.begin(), text.end()));
    write_file(dir.file("short.png"), {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A}); // 7 bytes
    write_file(dir.file("empty.png"), {});
    fs::create_symlink(dir.file("t.tim"), dir.file("link.png"));
    fs::create_directory(dir.file("folder.png"));
    const std::string not_png = "an existing file that is not a PNG";
    const struct {
        const char* what;
        std::string shot, shown_as, why;
    } rows[] = {
        {"the input itself",          dir.file("t.tim"),                dir.file("t.tim"),       "it is the TIM shown"},
        {"the input by another name", dir.file("link.png"),             dir.file("link.png"),
         "it is the TIM shown"                                                                                        },
        {"a text file",               dir.file("notes.txt"),            dir.file("notes.txt"),   not_png              },
        {"7 bytes of the signature",  dir.file("short.png"),            dir.file("short.png"),   not_png              },
        {"an empty file",             dir.file("empty.png"),            dir.file("empty.png"),   not_png              },
        {"a folder",                  dir.file("folder.png"),           dir.file("folder.png"),  std::strerror(EISDIR)},
        {"a device",                  "/dev/null",                      "/dev/null",             not_png              },
        {"no such folder",            dir.file("nodir/x.png"),          dir.file("nodir/x.png"), std::strerror(ENOENT)},
        {"a control in the name",     dir.file("nodir/\x1b]0;t\a.png"),
         dir.file("nodir/\\x1b]0;t\\x07.png"),                                                   std::strerror(ENOENT)},
    };
    run_result plain = run_program({bin("qivo"), dir.file("t.tim")}, {"QIVO_DISPLAY=none"});
    ASSERT_EQ(plain.status, 0);
    for (const auto& row : rows) {
        std::vector<uint8_t> before =
            fs::is_regular_file(row.shot) ? read_file(row.shot) : std::vector<uint8_t>{};
        run_result r = run_program({bin("qivo"), dir.file("t.tim")},
                                   {"QIVO_DISPLAY=none", "QIVO_SCREENSHOT=" + row.shot},
                                   "/dev/null", 20, "", errs.file("err"));
        std::string err = text_of(errs.file("err"));
        EXPECT_EQ(r.status, 4) << row.what;
        EXPECT_EQ(r.out, plain.out) << row.what;
        EXPECT_EQ(err, "qivo: " + row.shown_as + ": screenshot not written: " + row.why + "\n")
            << row.what;
        if (fs::is_regular_file(row.shot)) {
            EXPECT_EQ(read_file(row.shot), before) << row.what;
        }
    }
    EXPECT_EQ(read_file(dir.file("t.tim")), noise15());
}
