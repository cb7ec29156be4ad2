// One picture per call: many pictures of the same sizes through one process give what each gives
// alone. Pictures of one size are where a cache keyed by a buffer's address mixed them up (the
// allocator hands the freed address to the next picture of the size), so every mode comes in
// several pictures of one size with other palettes, positions, STP bits and pixels. Run in the
// release build too: a sanitizer's quarantine keeps freed addresses from coming back.
#include "cdbuild.h"
#include "helpers.h"
#include "lib/converter.h"
#include "tim/writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <thread>

namespace {

namespace fs = std::filesystem;

constexpr int PER_MODE = 10;

// Picture k of a mode: all of a mode share their sizes (4-bit 16 x 6, 8-bit 8 x 6, 15-bit 4 x 6,
// 24-bit 5 x 6 with a spare byte a row); the 4- and 8-bit ones two palettes; every other one
// bytes after the pixel block. Pictures 0 and 1 of a palette mode differ in one CLUT word only.
tim_image picture(uint32_t mode, int k)
{
    auto word = [&](uint32_t i) {
        uint32_t v = (i * 2654435761u + static_cast<uint32_t>(k / 2 * 40503 + mode)) >> 12;
        return static_cast<uint16_t>(v ^ (i % 7 == 0 ? 0x8000 : 0));
    };
    tim_image t;
    t.flags = mode | (mode < 2 ? TIM_FLAG_CLUT : 0);
    t.w_units = mode == 3 ? 8 : 4;
    t.h = 6;
    t.pic_dx = static_cast<uint16_t>(16 * k), t.pic_dy = static_cast<uint16_t>(100 + mode);
    if (mode < 2) {
        const uint32_t n = mode == 0 ? 32 : 512;
        for (uint32_t i = 0; i < n; i++)
            t.clut.push_back(word(i));
        if (k % 2)
            t.clut[3] ^= 0x0421;
        t.clut_w = mode == 0 ? 16 : 256, t.clut_h = 2;
        t.clut_dx = static_cast<uint16_t>(k * 16), t.clut_dy = 480;
    }
    for (uint32_t i = 0; i < 2u * t.w_units * t.h; i++)
        t.data.push_back(static_cast<uint8_t>(mode == 2 && i % 2 ? word(i) >> 8 : word(i)));
    if (k / 2 % 2)
        t.data[0] = t.data[1] = 0; // a transparent pixel
    if (k % 2 == 0)
        t.trailing = {static_cast<uint8_t>(k), 0xA5};
    return t;
}

struct named_tim {
    std::string name;
    std::vector<uint8_t> bytes;
};

std::vector<named_tim> pictures()
{
    std::vector<named_tim> out;
    for (uint32_t mode = 0; mode < 4; mode++)
        for (int k = 0; k < PER_MODE; k++)
            out.push_back({std::string("m") + char('0' + mode) + '_' + char('0' + k),
                           tim_encode(picture(mode, k))});
    return out;
}

std::map<std::string, std::vector<uint8_t>> folder(const std::string& dir)
{
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& e : fs::directory_iterator(dir))
        files[e.path().filename().string()] = read_file(e.path().string());
    return files;
}

} // namespace

// The export in one process: each picture's PNG in every alpha mode is the same whether it is
// made first, after the others, or in eight threads at once.
TEST(Batch, ExportsInThreadsGiveWhatEachGivesAlone)
{
    const std::vector<named_tim> tims = pictures();
    auto png_of = [](const std::vector<uint8_t>& tim, tim_alpha alpha) {
        tim_picture pic = tim_picture_from_bytes(tim.data(), tim.size());
        tool_png opt;
        opt.alpha = alpha;
        std::string text;
        std::vector<uint8_t> png;
        if (!tool_png_text(pic, opt, &text) || !tool_png_encode(pic, opt, text, &png))
            png.clear();
        return png;
    };
    std::vector<std::vector<uint8_t>> alone;
    for (const named_tim& n : tims)
        for (tim_alpha a : {ALPHA_BLACK, ALPHA_SEMI, ALPHA_OPAQUE}) {
            alone.push_back(png_of(n.bytes, a));
            ASSERT_FALSE(alone.back().empty()) << n.name;
        }
    std::vector<std::vector<uint8_t>> together(alone.size());
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 8; t++)
        threads.emplace_back([&, t] {
            // Each thread walks the pictures from another place, so that pictures of one size
            // are made side by side.
            for (size_t k = 0; k < together.size(); k++) {
                size_t i = (k + t * 7) % together.size();
                if (i % 8 == t)
                    together[i] = png_of(tims[i / 3].bytes, static_cast<tim_alpha>(i % 3));
            }
        });
    for (std::thread& th : threads)
        th.join();
    for (size_t i = 0; i < alone.size(); i++)
        EXPECT_TRUE(together[i] == alone[i]) << tims[i / 3].name << " alpha " << i % 3;
}

// Every picture through one tim2png call, every PNG back through one png2tim call: each TIM
// comes back byte for byte, and each PNG is the one a call of its own writes.
TEST(Batch, OneCallGivesWhatEachGivesAlone)
{
    temp_dir t;
    const std::vector<named_tim> tims = pictures();
    std::vector<std::string> tim2png{bin("tools/tim2png"), "-q", "-o", t.file("png")};
    std::vector<std::string> png2tim{bin("tools/png2tim"), "-q", "-o", t.file("back")};
    for (const named_tim& n : tims) {
        write_file(t.file(n.name + ".tim"), n.bytes);
        tim2png.push_back(t.file(n.name + ".tim"));
        png2tim.push_back(t.file("png/" + n.name + ".png"));
    }
    for (const char* alpha : {"black", "semi", "opaque"}) {
        SCOPED_TRACE(alpha);
        fs::remove_all(t.file("png"));
        fs::remove_all(t.file("back"));
        std::vector<std::string> args = tim2png;
        args.insert(args.begin() + 2, {"--alpha", alpha});
        run_result r = run_program(args);
        ASSERT_EQ(r.status, 0) << r.out;
        r = run_program(png2tim);
        ASSERT_EQ(r.status, 0) << r.out;
        for (const named_tim& n : tims) {
            SCOPED_TRACE(n.name);
            EXPECT_TRUE(read_file(t.file("back/" + n.name + ".tim")) == n.bytes);
        }
        // A few alone (two of each mode, the pair that differs in one CLUT word among them).
        for (const named_tim& n : tims) {
            if (n.name.back() != '0' && n.name.back() != '1')
                continue;
            SCOPED_TRACE(n.name + " alone");
            r = run_program({bin("tools/tim2png"), "-q", "--alpha", alpha, t.file(n.name + ".tim"),
                             t.file("one.png")});
            ASSERT_EQ(r.status, 0) << r.out;
            EXPECT_TRUE(read_file(t.file("one.png")) ==
                        read_file(t.file("png/" + n.name + ".png")));
        }
    }
}

// timscan extracts the pictures of an image, TIMs and PNGs, with one thread and with eight: the
// same files. timpatch of the unedited folder finds every one unchanged and writes the image
// byte for byte, a plain file and a disc image of Form 1 and Form 2 sectors alike.
TEST(Batch, ScanThenPatchUneditedChangesNothing)
{
    temp_dir t;
    std::vector<uint8_t> stream = cd_pattern(300, 9);
    size_t found = 0;
    for (const named_tim& n : pictures()) {
        stream.insert(stream.end(), n.bytes.begin(), n.bytes.end());
        stream.resize(stream.size() + 37, 0xEE);
        found++;
    }
    struct image_case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const image_case images[] = {
        {"plain",                stream            },
        { "raw2352", cd_build_image(stream, CdLayout::form1_form2, CdFormat::raw2352)},
    };
    for (const image_case& img : images) {
        SCOPED_TRACE(img.name);
        const std::string in = t.file(std::string(img.name) + ".bin");
        write_file(in, img.bytes);
        std::map<std::string, std::vector<uint8_t>> first;
        for (const char* jobs : {"1", "8"}) {
            SCOPED_TRACE(std::string("-j ") + jobs);
            const std::string out = t.file(std::string(img.name) + "-j" + jobs);
            run_result r =
                run_program({bin("tools/timscan"), "-q", "-j", jobs, "-x", out, "--png", in});
            ASSERT_EQ(r.status, 0) << r.out;
            std::map<std::string, std::vector<uint8_t>> files = folder(out);
            EXPECT_EQ(files.size(), 2 * found);
            if (first.empty())
                first = files;
            else
                EXPECT_TRUE(files == first);
            r = run_program({bin("tools/timpatch"), in, out, "-o", out + ".bin"}, {}, "/dev/null",
                            60, "", t.file("stderr"));
            EXPECT_EQ(r.status, 0) << r.out << read_file(t.file("stderr")).size();
            EXPECT_NE(r.out.find("0 patched, " + std::to_string(found) + " unchanged, 0 refused"),
                      std::string::npos)
                << r.out;
            EXPECT_TRUE(read_file(out + ".bin") == img.bytes);
        }
    }
}
