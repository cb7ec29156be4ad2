// timpack run as a user runs it: the TIMs it writes pass timvram with the same frame buffers and
// reserved areas, its textures.h compiled by the system's C compiler checks every constant
// against the console's formulas, --keep keeps positions, palettes are shared exactly, a set
// that does not fit and every refused input leave nothing written.
#include "helpers.h"
#include "pngmake.h"
#include "tim/colour.h"
#include "tim/picture.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Standard error is kept as text beside standard output, so tests can compare messages exactly.
// The status stays -1 until a run fills it.
struct result {
    int status = -1;
    std::string out, err;
};

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string and
// no error, so a missing layout shows up later as a parse exception in layout_of.
std::string text_of(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The program runs with dir as its working directory, so arguments, and the paths in its messages,
// are relative to it.
result run_in(const temp_dir& dir, const std::string& program, const std::vector<std::string>& args)
{
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    run_result r = run_program(argv, {}, "/dev/null", 60, dir.path, dir.file(".stderr"));
    result o{r.status, r.out, text_of(dir.file(".stderr"))};
    // Removed at once, because a test compares the folder's listing before and after a run and a
    // leftover .stderr would count as something written.
    fs::remove(dir.file(".stderr"));
    return o;
}

result timpack(const temp_dir& dir, const std::vector<std::string>& args)
{
    return run_in(dir, bin("tools/timpack"), args);
}

// Every file under dir (a folder's own name too), relative, sorted.
std::vector<std::string> listing(const std::string& dir)
{
    // Directory iteration has no fixed order, hence the sort. With the error code passed, a
    // missing folder gives an empty list instead of an exception.
    std::vector<std::string> n;
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(dir, ec))
        n.push_back(fs::relative(e.path(), dir).string());
    std::sort(n.begin(), n.end());
    return n;
}

// An RGBA picture of w x h whose pixel i has colour colours[i % n].
pngmake_image rgba(uint32_t w, uint32_t h, const std::vector<std::array<uint8_t, 4>>& colours)
{
    pngmake_image p;
    p.width = w, p.height = h, p.colour_type = 6, p.depth = 8;
    // Pixel i takes colour (7i + i / w) mod n: steps of 7 along a row, and one more for each row.
    // With w = 16 and 12 colours, pixel 1 takes colour 7 and pixel 16, the start of the second
    // row, takes (112 + 1) mod 12 = 5.
    for (uint32_t i = 0; i < w * h; i++)
        for (uint8_t c : colours[(i * 7 + i / w) % colours.size()])
            p.samples.push_back(c);
    return p;
}

// n opaque colours whose 15-bit words all differ, from the first.
std::vector<std::array<uint8_t, 4>> palette_of(uint32_t n, uint32_t first = 0)
{
    // The bits of k are spread over three 5-bit channels, so different k below 32768 give
    // different words. k = 40 gives red 8 << 3 = 64, green 1 << 3 = 8 and blue 4. That 4 lies
    // below the bits a 15-bit word keeps, so k = 0 still becomes the word 0.
    std::vector<std::array<uint8_t, 4>> c;
    for (uint32_t k = first; k < first + n; k++)
        c.push_back({static_cast<uint8_t>((k & 31) << 3), static_cast<uint8_t>((k >> 5 & 31) << 3),
                     static_cast<uint8_t>((k >> 10 & 31) << 3 | 4), 255});
    return c;
}

void write_png(const temp_dir& dir, const std::string& name, const pngmake_image& p)
{
    std::vector<uint8_t> b = pngmake_encode(p);
    // ASSERT returns from this helper alone: the failure is recorded, but the calling test goes on
    // without the file.
    ASSERT_FALSE(b.empty()) << name;
    write_file(dir.file(name), b);
}

// An indexed PNG of w x h using indices 0..n-1.
pngmake_image indexed(uint32_t w, uint32_t h, uint32_t n)
{
    pngmake_image p;
    p.width = w, p.height = h, p.colour_type = 3, p.depth = 8;
    // Red repeats after 32 entries, but blue, 255 - k, keeps the colours distinct for up to 256.
    for (uint32_t k = 0; k < n; k++)
        p.plte.insert(p.plte.end(),
                      {static_cast<uint8_t>(k * 8), 40, static_cast<uint8_t>(255 - k)});
    // The index goes up by one for each pixel and by one more for each row: with w = 30 and n = 5
    // the second row starts at (30 + 1) mod 5 = 1.
    for (uint32_t i = 0; i < w * h; i++)
        p.samples.push_back(static_cast<uint16_t>((i + i / w) % n));
    return p;
}

// A 4-bit TIM of 16 x 16 with a CLUT from seed, 3 bytes after the pixel block and a stored pixel
// length that is not 12 + 2wh (real tools write such), and an 8-bit one.
tim_image tim4(uint32_t seed)
{
    tim_image t;
    t.flags = 8;
    t.clut_dx = 0, t.clut_dy = 480, t.clut_w = 16, t.clut_h = 1;
    // Seed 3 gives the entries 3000 to 3015. Pictures made from the same seed therefore have equal
    // CLUTs, which is what the sharing test in the set relies on.
    for (uint32_t i = 0; i < 16; i++)
        t.clut.push_back(static_cast<uint16_t>(seed * 1000 + i));
    t.pic_dx = 640, t.w_units = 4, t.h = 16;
    for (uint32_t i = 0; i < 2 * 4 * 16; i++)
        t.data.push_back(static_cast<uint8_t>(i * 13 + seed));
    // 4 units by 16 rows are 128 bytes, so the true length would be 12 + 128 = 140. The whole file
    // is 8 + 44 + 140 + 3 = 195 bytes, a size the short TIM below depends on.
    t.pic_len_bytes = 268;
    t.trailing = {1, 2, 3};
    return t;
}

tim_image tim8(uint32_t w_units, uint32_t h)
{
    tim_image t;
    // The CLUT bit 8 with mode 1. At 8 bits a unit holds 2 pixels, so w_units of 128 makes a
    // picture 256 wide.
    t.flags = 9;
    t.clut_dy = 481, t.clut_w = 256, t.clut_h = 1;
    for (uint32_t i = 0; i < 256; i++)
        t.clut.push_back(static_cast<uint16_t>(i * 3));
    t.w_units = static_cast<uint16_t>(w_units), t.h = static_cast<uint16_t>(h);
    t.data.assign(2 * size_t{w_units} * h, 7);
    return t;
}

// The textures of a homebrew game: an indexed 4-bit sprite, 4-bit and 8-bit pictures made
// from RGBA, a 15-bit background, a grey font, two TIMs sharing a CLUT.
void make_set(const temp_dir& dir)
{
    write_png(dir, "hero.png", indexed(30, 32, 5)); // padded to 32 texels
    write_png(dir, "coin.png", rgba(16, 16, palette_of(12)));
    // 200 colours are too many for 16 entries but fit 256. The sky's 300, on the next line, fit no
    // palette, which makes it the one 15-bit texture of the set.
    write_png(dir, "tiles.png", rgba(64, 64, palette_of(200, 40)));
    write_png(dir, "sky.png", rgba(200, 100, palette_of(300, 600)));
    pngmake_image font;
    font.width = 128, font.height = 32, font.colour_type = 0, font.depth = 8;
    for (uint32_t i = 0; i < 128 * 32; i++)
        font.samples.push_back(i % 3 ? 0 : 255);
    write_png(dir, "font.png", font);
    write_file(dir.file("ball.tim"), tim_encode(tim4(1)));
    tim_image twin = tim4(1);
    // The same seed keeps the CLUT equal while the picture doubles: 8 units are 32 texels, and 16
    // rows take 256 bytes. The length forced by tim4 is cleared so that it does not carry over.
    twin.w_units = 8, twin.data.assign(2 * 8 * 16, 9), twin.pic_len_bytes.reset();
    write_file(dir.file("ball-big.tim"), tim_encode(twin));
    // 128 units at 8 bits by 256 rows is 256 x 256 texels, the largest a texture may be.
    write_file(dir.file("wall.tim"), tim_encode(tim8(128, 256)));
}

// The part before the dot must differ between all entries, because it names both the output TIM
// and the constants in textures.h.
const std::vector<std::string> SET = {"hero.png", "coin.png", "tiles.png",    "sky.png",
                                      "font.png", "ball.tim", "ball-big.tim", "wall.tim"};

json layout_of(const std::string& path)
{
    return json::parse(text_of(path));
}

// Keyed by the output's name, such as hero.tim, not the input's. Looking up an absent name with []
// adds a null value instead of failing, so a wrong name shows up as a mismatch further on.
std::map<std::string, json> by_file(const json& layout)
{
    std::map<std::string, json> m;
    for (const json& t : layout["textures"])
        m[t["file"]] = t;
    return m;
}

// The byte vector ends with this call, while callers go on to read rows and palettes from the
// picture returned.
tim_picture picture_of(const std::string& path)
{
    std::vector<uint8_t> b = read_file(path);
    return tim_picture_from_bytes(b.data(), b.size());
}

// The C compiler, found on PATH as a user's build would find it.
std::string c_compiler()
{
    // An unset PATH falls back to two usual folders. The first folder with an executable cc wins,
    // and an empty result means none was found, which the caller must check.
    std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    std::stringstream dirs(path);
    for (std::string d; std::getline(dirs, d, ':');)
        if (access((d + "/cc").c_str(), X_OK) == 0)
            return d + "/cc";
    return "";
}

// The first list is taken by value, so the caller's own stays unchanged. Calls nest to put options
// in front of the input files.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST(Timpack, TimvramFindsNoProblemAndTheHeaderMeetsTheFormulas)
{
    temp_dir dir;
    make_set(dir);
    // The same frame buffer and reserved areas go to timpack and then to timvram, so the layout is
    // judged by the rules it was made under.
    const std::vector<std::string> areas = {"--fb",         "320x240",   "--reserve",
                                            "960,0,64,256", "--reserve", "320,480,64,32"};
    result r = timpack(dir, with(with(areas, {"-o", "out"}), SET));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Seven of the eight textures have a palette, the sky having none, and ball and ball-big share
    // one, which leaves 6.
    EXPECT_EQ(r.out.find("8 textures, 6 CLUTs: "), 0u) << r.out;

    std::vector<std::string> tims;
    for (const std::string& in : SET)
        tims.push_back("out/" + in.substr(0, in.find('.')) + ".tim");
    result v = run_in(dir, bin("tools/timvram"), with(areas, tims));
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    EXPECT_NE(v.out.find("8 TIMs: "), std::string::npos);
    EXPECT_NE(v.out.find(", 0 problems\n"), std::string::npos) << v.out;

    // The modes: the indexed sprite keeps 4 bits, RGBA pictures the smallest that holds their
    // colours, the font's two greys 4 bits, the TIMs their own.
    std::map<std::string, json> lay = by_file(layout_of(dir.file("out/layout.json")));
    const std::map<std::string, std::tuple<int, int, int>> want = {
        {"hero.tim",     {4, 30, 32}   },
        {"coin.tim",     {4, 16, 16}   },
        {"tiles.tim",    {8, 64, 64}   },
        {"sky.tim",      {16, 200, 100}},
        {"font.tim",     {4, 128, 32}  },
        {"ball.tim",     {4, 16, 16}   },
        {"ball-big.tim", {4, 32, 16}   },
        {"wall.tim",     {8, 256, 256} },
    };
    // Stops here on a wrong count, since the lookups by name below would turn a missing texture
    // into a null value.
    ASSERT_EQ(lay.size(), want.size());
    EXPECT_EQ(lay["ball.tim"]["clut"], lay["ball-big.tim"]["clut"]) << "one CLUT, stored once";

    // The C program: each texture's constants against the positions its TIM holds.
    std::string c = "#include \"textures.h\"\n#include <stdio.h>\n"
                    "struct want { unsigned tpage, clut, u, v, w, h, x, y, depth, cx, cy, "
                    "has_clut, width, height; const char *name; };\n"
                    "static const struct want all[] = {\n";
    std::string table;
    // Each pass ties three sources together: the layout's JSON, the TIM read back from disk and,
    // through the generated C row, the header's constants. The positions in the TIM are the
    // reference for the other two.
    for (const auto& [file, w] : want) {
        SCOPED_TRACE(file);
        tim_picture p = picture_of(dir.file("out/" + file));
        ASSERT_EQ(p.status, TIM_PICTURE_OK);
        const json& j = lay[file];
        EXPECT_EQ(j["bpp"], std::get<0>(w));
        EXPECT_EQ(j["width"], std::get<1>(w));
        EXPECT_EQ(j["height"], std::get<2>(w));
        EXPECT_EQ(j["pixels"]["x"], p.rec.pixels.x);
        EXPECT_EQ(j["pixels"]["y"], p.rec.pixels.y);
        EXPECT_EQ(j["pixels"]["w"], p.rec.pixels.w);
        EXPECT_EQ(j["pixels"]["h"], p.rec.pixels.h);
        // A null clut in the layout must go with a TIM that has no CLUT block, and the other way
        // round.
        EXPECT_EQ(j["clut"].is_null(), !p.rec.clut.has_value());
        if (p.rec.clut) {
            EXPECT_EQ(j["clut"]["x"], p.rec.clut->x);
            EXPECT_EQ(j["clut"]["y"], p.rec.clut->y);
        }
        // ball-big.tim becomes BALL_BIG: the extension goes, the hyphen turns into an underscore
        // and letters are raised. The cast to unsigned char matters because toupper is undefined
        // for negative values.
        std::string sym = file.substr(0, file.find('.'));
        for (char& ch : sym)
            ch = ch == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        std::string m = "TEX_" + sym;
        // The values must follow the field order of struct want: six constants from the header,
        // then the numbers from the TIM and the expected size. They initialise a static array, so
        // the C compiler also insists that the header's values are constant expressions.
        c += "    {" + m + "_TPAGE, " + m + "_CLUT, " + m + "_U, " + m + "_V, " + m + "_W, " + m +
             "_H, " + std::to_string(p.rec.pixels.x) + ", " + std::to_string(p.rec.pixels.y) +
             ", " + std::to_string(p.rec.mode) + ", " +
             std::to_string(p.rec.clut ? p.rec.clut->x : 0) + ", " +
             std::to_string(p.rec.clut ? p.rec.clut->y : 0) + ", " + (p.rec.clut ? "1" : "0") +
             ", " + std::to_string(std::get<1>(w)) + ", " + std::to_string(std::get<2>(w)) +
             ", \"" + file + "\"},\n";
        // The header's table has to agree with its macros. A texture's own constant is the index,
        // so a table in another order than the constants fails here.
        table += "    if (timpack_textures[" + m + "].tpage != " + m +
                 "_TPAGE || timpack_textures[" + m + "].clut != " + m +
                 "_CLUT || timpack_textures[" + m + "].u != " + m + "_U || timpack_textures[" + m +
                 "].w != " + m + "_W) { printf(\"table: " + m + "\\n\"); bad = 1; }\n";
    }
    // With pixels at 648,256 in 4-bit, tpage is 648 / 64 = 10 plus 1 << 4, so 26, and u is (648 %
    // 64) x 4 = 32. A CLUT at 320,480 gives 480 << 6 | 320 >> 4 = 30740. The page check adds the
    // size to u and v, because a texture that starts inside a page can still run out of it.
    c += "};\n"
         "int main(void)\n{\n    int bad = 0;\n    unsigned i;\n"
         "    for (i = 0; i < sizeof all / sizeof all[0]; i++) {\n"
         "        const struct want *t = &all[i];\n"
         "        unsigned per = t->depth == 0 ? 4 : t->depth == 1 ? 2 : 1;\n"
         "        if (t->tpage != (t->x / 64 | (t->y / 256) << 4 | t->depth << 7))"
         " { printf(\"%s: tpage\\n\", t->name); bad = 1; }\n"
         "        if (t->has_clut && t->clut != (t->cy << 6 | t->cx >> 4))"
         " { printf(\"%s: clut\\n\", t->name); bad = 1; }\n"
         "        if (t->u != (t->x % 64) * per || t->v != t->y % 256)"
         " { printf(\"%s: u, v\\n\", t->name); bad = 1; }\n"
         "        if (t->w != t->width || t->h != t->height)"
         " { printf(\"%s: size\\n\", t->name); bad = 1; }\n"
         "        if (t->u + t->width > 256 || t->v + t->height > 256)"
         " { printf(\"%s: past the page\\n\", t->name); bad = 1; }\n"
         "    }\n"
         "    if (TEX_COUNT != sizeof all / sizeof all[0]) { printf(\"count\\n\"); bad = 1; }\n" +
         table + "    return bad;\n}\n";
    write_file(dir.file("check.c"), std::vector<uint8_t>(c.begin(), c.end()));
    // A second file of the program includes the header twice and uses none of it: the guard
    // holds, nothing is defined twice, no warning.
    const std::string other = "#include \"textures.h\"\n#include \"textures.h\"\n"
                              "int other(void);\nint other(void)\n{\n    return 0;\n}\n";
    write_file(dir.file("other.c"), std::vector<uint8_t>(other.begin(), other.end()));
    std::string cc = c_compiler();
    // A missing compiler fails the test instead of skipping it, so the header cannot go unchecked
    // unnoticed.
    ASSERT_FALSE(cc.empty()) << "no C compiler (cc) on PATH: the header cannot be checked";
    // -Iout is how both sources find textures.h. With -Werror and -pedantic any warning or
    // extension in the header breaks the build, as it could in a user's strict project.
    result built = run_in(dir, cc,
                          {"-std=c99", "-Wall", "-Wextra", "-Werror", "-pedantic", "-Iout", "-o",
                           "check", "check.c", "other.c"});
    ASSERT_EQ(built.status, 0) << built.out << built.err << "\n" << c;
    // The exit status is the bad flag, and each mismatch prints the texture and the check it
    // failed, so agreement means status 0 and no output.
    result ran = run_in(dir, dir.file("check"), {});
    EXPECT_EQ(ran.status, 0) << ran.out;
    EXPECT_EQ(ran.out, "");
}

// A TIM, and the PNG tim2png made of it (its chunk records the rest), both come back byte for
// byte but for the positions: junk flag bits, a wrong stored length, the bytes after the pixels.
TEST(Timpack, ATimKeepsEveryByteButItsPositions)
{
    temp_dir dir;
    tim_image t = tim4(3);
    t.flags |= 0x00F60000;
    std::vector<uint8_t> in = tim_encode(t);
    write_file(dir.file("ball.tim"), in);
    result png = run_in(dir, bin("tools/tim2png"), {"-q", "ball.tim", "shown.png"});
    ASSERT_EQ(png.status, 0) << png.out << png.err;
    for (const char* name : {"ball.tim", "shown.png"}) {
        SCOPED_TRACE(name);
        std::string out_name = std::string("out/") + (name[0] == 'b' ? "ball" : "shown") + ".tim";
        // This frame buffer leaves rows 480 to 511. The input's pixels lie at y 0, so they have to
        // move, and a packer that left positions alone would fail the checks below.
        ASSERT_EQ(timpack(dir, {"--fb", "1024x480,single", "-o", "out", name}).status, 0);
        std::vector<uint8_t> out = read_file(dir.file(out_name));
        // Must hold before the loop below patches bytes up to offset 59.
        ASSERT_EQ(out.size(), in.size());
        tim_picture p = picture_of(dir.file(out_name));
        EXPECT_GE(p.rec.pixels.y, 480u);
        EXPECT_GE(p.rec.clut->y, 480u);
        // DX, DY of the CLUT block (bytes 12-15) and of the pixel block (8 + 44 + 4).
        for (size_t at : {size_t{12}, size_t{14}, size_t{56}, size_t{58}})
            out[at] = in[at], out[at + 1] = in[at + 1];
        // By now the four coordinates have been copied back from the input, so a change in any
        // other byte fails here, the three after the pixels included.
        EXPECT_EQ(out, in);
    }
}

TEST(Timpack, TheOrderOfTheImagesChangesNothing)
{
    temp_dir dir;
    make_set(dir);
    std::vector<std::string> reversed(SET.rbegin(), SET.rend());
    ASSERT_EQ(timpack(dir, with({"-o", "a"}, SET)).status, 0);
    ASSERT_EQ(timpack(dir, with({"-o", "b"}, reversed)).status, 0);
    // The names must agree first: the loop walks the files of a, so one found in b alone would
    // otherwise go unseen.
    ASSERT_EQ(listing(dir.file("a")), listing(dir.file("b")));
    // This covers layout.json and textures.h as well as the TIMs. The comparison sits inside
    // EXPECT_TRUE so that a mismatch prints the name and not the contents of both files.
    for (const std::string& f : listing(dir.file("a")))
        EXPECT_TRUE(read_file(dir.file("a/" + f)) == read_file(dir.file("b/" + f))) << f;
}

TEST(Timpack, KeepKeepsThePositionsOfTexturesOfTheSameNameModeAndSize)
{
    temp_dir dir;
    make_set(dir);
    ASSERT_EQ(timpack(dir, with({"--fb", "320x240", "-o", "out"}, SET)).status, 0);
    // Read now, because the next run writes to the same folder and replaces this layout.
    json before = layout_of(dir.file("out/layout.json"));
    // tiles grows, a new texture comes, the rest is as it was; the same folder as before.
    write_png(dir, "tiles.png", rgba(64, 128, palette_of(200, 40)));
    // 100 colours make it 8-bit, so it needs a block of 128 x 256 words that must fit around the
    // places already kept.
    write_png(dir, "new.png", rgba(256, 256, palette_of(100, 900)));
    result r = timpack(dir, with({"--fb", "320x240", "--keep", "out/layout.json", "-o", "out"},
                                 with(SET, {"new.png"})));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::map<std::string, json> was = by_file(before),
                                now = by_file(layout_of(dir.file("out/layout.json")));
    EXPECT_EQ(now.size(), 9u);
    for (const auto& [file, t] : was) {
        // Its height went from 64 to 128, so the size no longer matches and its old place need not
        // hold.
        if (file == "tiles.tim")
            continue;
        EXPECT_EQ(now[file]["pixels"], t["pixels"]) << file;
        EXPECT_EQ(now[file]["clut"], t["clut"]) << file;
        EXPECT_EQ(now[file]["clutid"], t["clutid"]) << file;
    }
    EXPECT_EQ(now["tiles.tim"]["pixels"]["h"], 128);
    // Kept and new places were chosen in different runs, so the mix is checked again as a whole.
    result v =
        run_in(dir, bin("tools/timvram"),
               {"--fb", "320x240", "out/hero.tim", "out/coin.tim", "out/tiles.tim", "out/sky.tim",
                "out/font.tim", "out/ball.tim", "out/ball-big.tim", "out/wall.tim", "out/new.tim"});
    EXPECT_EQ(v.status, 0) << v.out;

    // A kept place that a reserved area now covers: placed anew, and said.
    int x = was["sky.tim"]["pixels"]["x"], y = was["sky.tim"]["pixels"]["y"];
    // A single reserved word at the sky's top left corner is enough to spoil its place. The other
    // textures keep theirs, so exactly one line is expected on standard error.
    r = timpack(dir, with({"--fb", "320x240", "--reserve",
                           std::to_string(x) + "," + std::to_string(y) + ",1,1", "--keep",
                           "out/layout.json", "-o", "out"},
                          with(SET, {"new.png"})));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "timpack: sky.png: its place in out/layout.json is taken or no longer valid: placed "
              "anew\n");
    EXPECT_NE(by_file(layout_of(dir.file("out/layout.json")))["sky.tim"]["pixels"],
              was["sky.tim"]["pixels"]);

    // A name that is not UTF-8 is kept by its bytes (file_hex).
    write_png(dir, "\xff.png", rgba(16, 16, palette_of(4)));
    ASSERT_EQ(timpack(dir, {"-o", "hex", "\xff.png"}).status, 0);
    json one = layout_of(dir.file("hex/layout.json"))["textures"][0];
    // FF, then 2E 74 69 6D for ".tim": the output name's raw bytes in hex, since JSON text cannot
    // carry the byte FF as it is.
    EXPECT_EQ(one["file_hex"], "ff2e74696d");
    r = timpack(dir, {"--keep", "hex/layout.json", "-o", "hex", "\xff.png", "new.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    json two = layout_of(dir.file("hex/layout.json"));
    // Names sort as unsigned bytes: n is 6E, below FF, so new.tim comes first. Compared as signed
    // characters the order would turn round.
    EXPECT_EQ(two["textures"][1]["file_hex"], "ff2e74696d") << "after new.tim, by its bytes";
    EXPECT_EQ(two["textures"][1]["pixels"], one["pixels"]);
    EXPECT_EQ(two["textures"][1]["clut"], one["clut"]);

    // The first build has no layout yet: said, and nothing kept.
    r = timpack(dir, {"--keep", "fresh/layout.json", "-o", "fresh", "coin.png"});
    EXPECT_EQ(r.status, 0);
    // A missing layout is a notice with status 0, so a build script can pass --keep from its very
    // first run.
    EXPECT_EQ(r.err, "timpack: fresh/layout.json: not found: nothing kept\n");
    // A lone bracket is JSON cut short. Unlike a missing layout, one that cannot be parsed stops
    // the run, before the output folder is made.
    write_file(dir.file("bad.json"), {'['});
    r = timpack(dir, {"--keep", "bad.json", "-o", "never", "coin.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "timpack: bad.json: --keep: not JSON\n");
    EXPECT_FALSE(fs::exists(dir.file("never")));
}

TEST(Timpack, SharedPalettesAreExact)
{
    temp_dir dir;
    // 10 and 8 colours with 3 in common: 15 fit one 4-bit palette; 16 others do not join.
    write_png(dir, "a.png", rgba(16, 16, palette_of(10)));
    // a.png uses the words 0 to 9 and this one 7 to 14, so 7, 8 and 9 are in both and the union 0
    // to 14 has 15 entries.
    write_png(dir, "b.png", rgba(24, 8, palette_of(8, 7)));
    write_png(dir, "c.png", rgba(8, 8, palette_of(16, 100)));
    const std::vector<std::string> in = {"a.png", "b.png", "c.png"};
    ASSERT_EQ(timpack(dir, with({"-o", "apart"}, in)).status, 0);
    result r = timpack(dir, with({"--share-palettes", "-o", "shared"}, in));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("3 textures, 2 CLUTs: "), 0u) << r.out;
    std::map<std::string, json> apart = by_file(layout_of(dir.file("apart/layout.json")));
    std::map<std::string, json> shared = by_file(layout_of(dir.file("shared/layout.json")));
    // Without the option even overlapping palettes stay apart; just the run with --share-palettes
    // may merge them.
    EXPECT_NE(apart["a.tim"]["clutid"], apart["b.tim"]["clutid"]);
    EXPECT_EQ(shared["a.tim"]["clutid"], shared["b.tim"]["clutid"]);
    EXPECT_NE(shared["a.tim"]["clutid"], shared["c.tim"]["clutid"]);
    // Every pixel shows through the shared CLUT the word the PNG's colour makes.
    for (const auto& [name, n, first] : {
             std::tuple{"a", 10u, 0u  },
             std::tuple{"b", 8u,  7u  },
             std::tuple{"c", 16u, 100u}
    }) {
        tim_picture p = picture_of(dir.file(std::string("shared/") + name + ".tim"));
        // The source picture is built again from its formula at the size the TIM reports. The
        // widths 16, 24 and 8 are whole units at 4 bits, so no padding has to be allowed for.
        pngmake_image png = rgba(p.rec.width, p.rec.height, palette_of(n, first));
        std::vector<uint8_t> row(p.rec.width);
        uint16_t pal[16];
        tim_picture_palette(p, 0, pal);
        for (uint32_t y = 0; y < p.rec.height; y++) {
            tim_picture_indices(p, y, row.data());
            for (uint32_t x = 0; x < p.rec.width; x++) {
                const uint16_t* s = &png.samples[4 * (size_t{y} * p.rec.width + x)];
                // Each channel loses its low 3 bits. The first colour of a.png, 0,0,4, becomes the
                // word 0, the case the next line turns into TIM_STP.
                uint16_t want = tim_entry(s[0] >> 3, s[1] >> 3, s[2] >> 3);
                want = want ? want : TIM_STP; // opaque black stays visible
                ASSERT_EQ(pal[row[x]], want) << name << " at " << x << "," << y;
            }
        }
    }
}

TEST(Timpack, ASetThatDoesNotFitWritesNothing)
{
    temp_dir dir;
    make_set(dir);
    fs::create_directory(dir.file("out"));
    // An older file already in the folder shows whether a refusal deletes or replaces what was
    // there.
    write_file(dir.file("out/old.tim"), tim_encode(tim4(9)));
    // 32 rows under a 1024 x 480 frame buffer: the sky's 100 rows find no place.
    result r = timpack(dir, with({"--fb", "1024x480,single", "-o", "out"}, SET));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Rows 480 to 511 are free, 1024 x 32 = 32768 words. The wall needs 128 x 256 = 32768 words
    // too, so it fails for its height and not for the total.
    EXPECT_EQ(r.err, "timpack: wall.tim: does not fit: no room for its pixels (128 x 256 words); "
                     "32768 words free outside the frame buffers, reserved areas and the blocks "
                     "placed; nothing written\n");
    EXPECT_EQ(listing(dir.file("out")), std::vector<std::string>{"old.tim"});
    r = timpack(dir, with({"--fb", "1024x480,single", "-o", "none"}, SET));
    EXPECT_EQ(r.status, 1);
    // An output folder that did not exist must not be created by a refused run either.
    EXPECT_FALSE(fs::exists(dir.file("none")));
}

TEST(Timpack, RefusalsWriteNothing)
{
    struct row {
        const char* name;
        std::vector<std::string> args;
        // 1 for inputs or outputs that are refused, 2 for a command line that is wrong in itself.
        int status;
        // Joined and compared with the whole of standard error, so an extra, missing or reordered
        // line fails.
        std::vector<std::string> lines; // standard error, in order
    };
    // In the clash of constants, a.png brings TEX_A together with names like TEX_A_U, so the index
    // constant of a_u.png collides with it. a-b and a_b both turn into TEX_A_B, and count.png
    // meets the header's own TEX_COUNT.
    const row rows[] = {
        {"24-bit",
         {"-o", "out", "card.tim", "hero.png"},
         1, {"timpack: card.tim: a 24-bit picture is not a texture (4, 8 or 15-bit only)"}      },
        {"too wide and too tall, both said",
         {"-o", "out", "wide.png", "tall.png"},
         1, {"timpack: wide.png: 257 x 1 texels: a texture is at most 256 x 256 (U and V are 8 "
          "bits)",
          "timpack: tall.png: 1 x 257 texels: a texture is at most 256 x 256 (U and V are 8 "
          "bits)"}                                                                   },
        {"two inputs of the same name",
         {"-o", "out", "hero.png", "sub/hero.tim"},
         1, {"timpack: sub/hero.tim: the same name as hero.png"}                                },
        {"names that make the same constants",
         {"-o", "out", "a-b.png", "a_b.png", "a.png", "count.png", "a_u.png"},
         1, {"timpack: a_b.png: its constant TEX_A_B is made already by a-b.png",
          "timpack: a_u.png: its constant TEX_A_U is made already by a.png",
          "timpack: count.png: its constant TEX_COUNT is made already by textures.h"}},
        {"an output over an input",
         {"-o", "sub", "sub/hero.tim"},
         1, {"timpack: sub/hero.tim: is an input: nothing written"}                             },
        {"a layout.json of another program",
         {"-o", "theirs", "hero.png"},
         1, {"timpack: theirs/layout.json: exists and is not a file timpack writes: nothing "
          "written"}                                                                 },
        {"a short TIM",
         {"-o", "out", "short.tim"},
         1, {"timpack: short.tim: the file ends early (100 bytes missing)"}                     },
        {"neither PNG nor TIM",
         {"-o", "out", "notes.txt"},
         1, {"timpack: notes.txt: neither a PNG nor a TIM"}                                     },
        {"too many colours for --bpp 4",
         {"--bpp", "4", "-o", "out", "tiles.png"},
         1, {"timpack: tiles.png: 200 colours do not fit a 16-entry palette (--quantize reduces "
          "them)"}                                                                   },
        {"standard input",
         {"-o", "out", "-"},
         2, {"timpack: standard input has no name to give its texture (see --help)"}            },
        {"a wrong frame buffer",
         {"--fb", "2000x10", "-o", "out", "hero.png"},
         2, {"timpack: --fb wants WxH[,stack|side|single], at most 1024x512 (see --help)"}      },
    };
    temp_dir dir;
    make_set(dir);
    tim_image card;
    // 3 units are 6 bytes a row, two pixels of 24 bits, and two rows make the 12 bytes.
    card.flags = 3, card.w_units = 3, card.h = 2, card.data.assign(12, 1);
    write_file(dir.file("card.tim"), tim_encode(card));
    write_png(dir, "wide.png", rgba(257, 1, palette_of(2)));
    write_png(dir, "tall.png", rgba(1, 257, palette_of(2)));
    // These are small, valid pictures, so their names are the one reason to refuse them.
    write_png(dir, "a-b.png", rgba(4, 4, palette_of(2)));
    write_png(dir, "a_b.png", rgba(4, 4, palette_of(3)));
    for (const char* name : {"a.png", "count.png", "a_u.png"})
        write_png(dir, name, rgba(4, 4, palette_of(1)));
    fs::create_directory(dir.file("sub"));
    // Serves two rows: beside hero.png it repeats the name hero, and with -o sub its own output
    // would land on it.
    write_file(dir.file("sub/hero.tim"), tim_encode(tim4(2)));
    fs::create_directory(dir.file("theirs"));
    // Valid JSON with nothing in it that timpack writes, so the file has to be taken for someone
    // else's and left alone.
    write_file(dir.file("theirs/layout.json"), {'{', '}', '\n'});
    std::vector<uint8_t> b = tim_encode(tim4(4));
    // 195 - 103 = 92 bytes remain: 52 of header and CLUT, 12 of pixel block header and 28 of the
    // 128 pixel bytes. The message therefore says 100 missing, not 103.
    b.resize(b.size() - 103); // the 3 bytes after the pixels, and 100 of them
    write_file(dir.file("short.tim"), b);
    write_file(dir.file("notes.txt"), {'h', 'i'});
    // Taken once all inputs exist. The rows share this folder, so whatever one of them leaves
    // behind shows up against the same list.
    const std::vector<std::string> before = listing(dir.path);
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        result r = timpack(dir, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        std::string want;
        for (const std::string& l : c.lines)
            want += l + "\n";
        EXPECT_EQ(r.err, want);
        EXPECT_EQ(listing(dir.path), before) << "something was written";
    }
    // --quantize reduces them.
    EXPECT_EQ(timpack(dir, {"--bpp", "4", "--quantize", "-o", "q", "tiles.png"}).status, 0);
    EXPECT_EQ(layout_of(dir.file("q/layout.json"))["textures"][0]["bpp"], 4);
}

} // namespace
