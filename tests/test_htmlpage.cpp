// The pages of timscan --html and timvram --html as files: their URLs and base64, the data
// block that no name can break out of, one entry per find with the files written of it, what
// the tools refuse to write over, and the VRAM page's picture, lines and exit status. How the
// pages behave in a browser is tests/browser_pages.py's.
#include "cdbuild.h"
#include "helpers.h"
#include "io/pngfile.h"
#include "lib/htmlpage.h"
#include "tim/json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct result {
    int status = -1;
    std::string out, err;
};

result tool(const char* name, const std::vector<std::string>& args, const temp_dir& dir)
{
    std::vector<std::string> argv{bin(std::string("tools/") + name)};
    argv.insert(argv.end(), args.begin(), args.end());
    run_result r = run_program(argv, {}, "/dev/null", 60, dir.path, dir.file("stderr"));
    return {r.status, r.out, slurp(dir.file("stderr"))};
}

const char DATA_OPEN[] = "<script type=\"application/json\" id=\"data\">";

// The text of a page's data block, and the block parsed.
std::string data_text(const std::string& page)
{
    size_t at = page.find(DATA_OPEN);
    EXPECT_NE(at, std::string::npos) << "no data block";
    if (at == std::string::npos)
        return "{}";
    at += sizeof DATA_OPEN - 1;
    return page.substr(at, page.find("</script>", at) - at);
}
json data_of(const std::string& page)
{
    return json::parse(data_text(page));
}

std::vector<uint8_t> junk(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(n);
    for (uint8_t& b : out)
        b = static_cast<uint8_t>(rng());
    return out;
}

// A 4-bit picture with `palettes` palettes of 16, entry i of palette p tim_entry(i, p, 31 - i).
tim_image four_bit(uint16_t x, uint16_t y, uint16_t palettes)
{
    tim_image t;
    t.flags = 8 | 0;
    t.clut_dx = 16, t.clut_dy = 481, t.clut_w = 16, t.clut_h = palettes;
    for (unsigned p = 0; p < palettes; p++)
        for (unsigned i = 0; i < 16; i++)
            t.clut.push_back(tim_entry(i, p, 31 - i));
    t.pic_dx = x, t.pic_dy = y, t.w_units = 2, t.h = 4;
    t.data = junk(16, 3);
    return t;
}

tim_image fifteen_bit(uint16_t x, uint16_t y, uint16_t w, uint16_t h)
{
    tim_image t;
    t.flags = 2;
    t.pic_dx = x, t.pic_dy = y, t.w_units = w, t.h = h;
    t.data = junk(2u * w * h, 9);
    return t;
}

// A page's address back to the file name it stands for.
std::string url_decoded(const json& url)
{
    std::string u = url.get<std::string>(), out;
    for (size_t i = 0; i < u.size(); i++) {
        if (u[i] == '%' && i + 2 < u.size()) {
            out += static_cast<char>(std::stoi(u.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += u[i];
        }
    }
    return out;
}

void put(std::vector<uint8_t>& to, size_t at, const std::vector<uint8_t>& bytes)
{
    std::copy(bytes.begin(), bytes.end(), to.begin() + static_cast<long>(at));
}

TEST(HtmlPage, UrlPathsAndBase64)
{
    const struct {
        const char* path;
        const char* url;
    } URLS[] = {
        {"a/b_0000.png",          "a/b_0000.png"                     },
        {"x y#1%?.png",           "x%20y%231%25%3F.png"              },
        {"javascript:alert(1)",   "javascript%3Aalert%281%29"        },
        {"</script><b>&\"'.tim",  "%3C/script%3E%3Cb%3E%26%22%27.tim"},
        {"\xc3\xa9t\xff\x01.png", "%C3%A9t%FF%01.png"                },
        {"-._~/AZaz09",           "-._~/AZaz09"                      },
    };
    for (const auto& u : URLS)
        EXPECT_EQ(html_url_path(u.path), u.url) << u.path;
    // RFC 4648's vectors.
    const char* const B64[][2] = {
        {"",       ""        },
        {"f",      "Zg=="    },
        {"fo",     "Zm8="    },
        {"foo",    "Zm9v"    },
        {"foob",   "Zm9vYg=="},
        {"fooba",  "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& b : B64) {
        std::string in = b[0];
        EXPECT_EQ(html_base64(std::vector<uint8_t>(in.begin(), in.end())), b[1]) << in;
    }
    EXPECT_EQ(html_base64({0xFF, 0xFE, 0x00}), "//4A");
}

// No name can end the data block or open a comment in it; parsed, every name reads as given.
TEST(HtmlPage, DataBlockHoldsNoMarkupAndReadsBack)
{
    const std::string names[] = {"a</script ><script>alert(1)</script>.bin", "<!--<script>",
                                 "&lt;\u2028\"q\"", "plain.bin"};
    std::vector<tim_json_page_find> finds;
    for (const std::string& n : names) {
        tim_json_page_find f;
        f.file = n;
        f.tim_href = html_url_path(n + ".tim");
        finds.push_back(f);
    }
    std::string text = tim_json_scan_page(finds, {
                                                     {names[0] + ": cannot open", true}
    });
    EXPECT_EQ(text.find_first_of("<>&"), std::string::npos) << text;
    json j = json::parse(text);
    ASSERT_EQ(j["tims"].size(), 4u);
    for (size_t i = 0; i < 4; i++)
        EXPECT_EQ(j["tims"][i]["file"], names[i]);
    ASSERT_EQ(j["notes"].size(), 1u);
    EXPECT_EQ(j["notes"][0]["text"], names[0] + ": cannot open");
    EXPECT_EQ(j["notes"][0]["error"], true);

    std::string page = html_scan_page(text);
    EXPECT_EQ(page.rfind(HTML_SIGNATURE_TIMSCAN, 0), 0u);
    EXPECT_EQ(data_text(page), text);

    std::vector<vram_tim> tims(1);
    tims[0].mode = 2;
    tims[0].pixels = {1000, 500, 40, 20, nullptr, 0};
    vram_report rep = vram_check(tims, {});
    text = vram_json_page({names[0]}, tims, rep, {0}, "</script>\n");
    EXPECT_EQ(text.find_first_of("<>&"), std::string::npos) << text;
    j = json::parse(text);
    EXPECT_EQ(j["lines"], "</script>\n");
    EXPECT_EQ(j["files"][0]["file"], names[0]);
    // A block past the corner is four pieces, as the layout check counts its words.
    EXPECT_EQ(j["files"][0]["pieces"]["pixels"],
              json::parse(R"([{"x":1000,"y":500,"w":24,"h":12},{"x":0,"y":500,"w":16,"h":12},
                              {"x":1000,"y":0,"w":24,"h":8},{"x":0,"y":0,"w":16,"h":8}])"));
    EXPECT_EQ(j["files"][0]["pieces"]["clut"], json::array());
    EXPECT_EQ(j["summary"]["files"], 1);
}

// One entry per find in the order of the files, whichever thread scanned them, with the .tim
// and every palette's PNG on disk at the addresses given; a find not extracted has its entry
// and no picture.
TEST(TimscanHtml, OneEntryPerFindWithTheFilesWritten)
{
    temp_dir dir;
    std::vector<uint8_t> a = junk(3000, 1);
    put(a, 10, tim_encode(four_bit(640, 0, 2)));
    put(a, 500, tim_encode(fifteen_bit(320, 256, 4, 3)));
    std::vector<uint8_t> cut = tim_encode(fifteen_bit(0, 0, 8, 8));
    cut.resize(cut.size() - 10);
    put(a, a.size() - cut.size(), cut);
    fs::create_directories(dir.file("in/x y#"));
    write_file(dir.file("in/x y#/a.bin"), a);
    for (int i = 0; i < 5; i++) {
        std::vector<uint8_t> b = junk(700, 10 + i);
        put(b, 100 + i, tim_encode(fifteen_bit(0, 0, 2, 2)));
        write_file(dir.file("in/b" + std::to_string(i) + ".bin"), b);
    }

    result r = tool("timscan", {"-q", "-r", "-j", "1", "-x", "one", "--html", "in"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string page = slurp(dir.file("one/index.html"));
    EXPECT_EQ(page.rfind(HTML_SIGNATURE_TIMSCAN, 0), 0u);
    json tims = data_of(page)["tims"];
    ASSERT_EQ(tims.size(), 8u);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(tims[size_t(i)]["file"], "in/b" + std::to_string(i) + ".bin");
    const json& four = tims[5];
    EXPECT_EQ(four["file"], "in/x y#/a.bin");
    EXPECT_EQ(four["offset"], 10);
    EXPECT_EQ(four["mode_name"], "4-bit");
    EXPECT_EQ(four["tim"], "in/x%20y%23/a_0000000a.tim");
    EXPECT_EQ(four["pngs"], json::parse(R"(["in/x%20y%23/a_0000000a_clut0.png",
                                              "in/x%20y%23/a_0000000a_clut1.png"])"));
    EXPECT_EQ(four["tpage"], 0x000a);
    EXPECT_EQ(four["clutid"], 481 << 6 | 16 >> 4);
    // Entry i of palette p is tim_entry(i, p, 31 - i): entry 2 of palette 1 is 10, 08, EF.
    ASSERT_EQ(four["palettes_rgb"].size(), 2u);
    EXPECT_EQ(four["palettes_rgb"][1].get<std::string>().size(), 6u * 16);
    EXPECT_EQ(four["palettes_rgb"][1].get<std::string>().substr(12, 6), "1008ef");
    const json& direct = tims[6];
    EXPECT_EQ(direct["pngs"], json::parse(R"(["in/x%20y%23/a_000001f4.png"])"));
    EXPECT_EQ(direct["palettes_rgb"], json::array());
    EXPECT_EQ(direct["clutid"], nullptr);
    EXPECT_EQ(direct["tpage"], 0x0100 | 5 | 1 << 4);
    const json& truncated = tims[7];
    EXPECT_EQ(truncated["tim"], nullptr);
    EXPECT_EQ(truncated["pngs"], json::array());
    EXPECT_EQ(truncated["problems"], json::parse(R"(["truncated"])"));
    for (const json& t : tims) {
        for (const json& png : t["pngs"])
            EXPECT_TRUE(fs::is_regular_file(dir.file("one/" + url_decoded(png)))) << png;
        if (t["tim"] != nullptr) {
            EXPECT_TRUE(fs::is_regular_file(dir.file("one/" + url_decoded(t["tim"])))) << t["tim"];
        }
    }

    // Beside the finds, the lines of the run: each file's summary as the terminal shows it.
    std::string notes;
    json data = data_of(page);
    for (const json& n : data["notes"]) {
        EXPECT_EQ(n["error"], false);
        notes += n["text"].get<std::string>() + "\n";
    }
    EXPECT_EQ(notes, r.out);

    // Eight threads give the same page, and -q keeps nothing from it.
    r = tool("timscan", {"-r", "-j", "8", "-x", "eight", "--html", "in"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(dir.file("eight/index.html")), page);

    // A file that cannot be read is a note of its own; the page is still written.
    r = tool("timscan", {"-q", "-x", "two", "--html", "in/b0.bin", "gone.bin"}, dir);
    EXPECT_EQ(r.status, 1);
    json two = data_of(slurp(dir.file("two/index.html")));
    EXPECT_EQ(two["tims"].size(), 1u);
    EXPECT_EQ(two["notes"][1],
              json::parse(R"({"text":"gone.bin: cannot open: No such file or directory",)"
                          R"("error":true})"));

    // The page says everything it lists as the JSON Lines record says it.
    r = tool("timscan", {"--json", "-r", "-x", "one", "--html", "in"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    json first = json::parse(r.out.substr(0, r.out.find('\n')));
    for (auto it = first.begin(); it != first.end(); ++it)
        if (it.key() != "record" && it.key() != "extracted") {
            EXPECT_EQ(tims[0][it.key()], it.value()) << it.key();
        }
}

// A find through a damaged sector has its entry, marked, and no files unless --keep-damaged.
TEST(TimscanHtml, DamagedFindListedWithoutFiles)
{
    temp_dir dir;
    std::vector<uint8_t> stream = junk(3 * 2048, 4);
    std::vector<uint8_t> across = tim_encode(fifteen_bit(0, 0, 30, 20)); // 1,232 bytes
    put(stream, 2048 - 600, across);
    put(stream, 2 * 2048 + 100, tim_encode(fifteen_bit(64, 0, 4, 4)));
    CdBuilder b;
    b.add(CdKind::mode2_form1, stream);
    b.sectors()[1].raw[5] = 0x7F;
    write_file(dir.file("d.bin"), b.image(CdFormat::raw2352));
    for (bool keep : {false, true}) {
        std::vector<std::string> args{"-q", "-x", "out", "--html", "d.bin"};
        if (keep)
            args.push_back("--keep-damaged");
        result r = tool("timscan", args, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        json tims = data_of(slurp(dir.file("out/index.html")))["tims"];
        ASSERT_EQ(tims.size(), 2u);
        EXPECT_EQ(tims[0]["damaged"], true);
        EXPECT_EQ(tims[0]["sector"], 0);
        EXPECT_EQ(tims[0]["tim"] == nullptr, !keep);
        EXPECT_EQ(tims[0]["pngs"].size(), keep ? 1u : 0u);
        EXPECT_EQ(tims[1]["damaged"], false);
        EXPECT_EQ(tims[1]["pngs"].size(), 1u);
    }
}

// A page it did not write is left as it is, before anything is scanned; its own is replaced.
TEST(TimscanHtml, LeavesAnIndexItDidNotWrite)
{
    temp_dir dir;
    std::vector<uint8_t> a = junk(500, 2);
    put(a, 40, tim_encode(fifteen_bit(0, 0, 2, 2)));
    write_file(dir.file("a.bin"), a);
    fs::create_directories(dir.file("out"));
    write_file(dir.file("out/index.html"), {'<', 'p', '>', 'm', 'i', 'n', 'e', '\n'});
    result r = tool("timscan", {"-x", "out", "--html", "a.bin"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "timscan: out/index.html: exists and was not written by timscan; nothing "
                     "scanned\n");
    EXPECT_EQ(slurp(dir.file("out/index.html")), "<p>mine\n");
    EXPECT_FALSE(fs::exists(dir.file("out/a_00000028.tim"))) << "scanned after all";

    // Without --html the folder is used as ever; a page of timscan's own is written again.
    EXPECT_EQ(tool("timscan", {"-q", "-x", "out", "a.bin"}, dir).status, 0);
    fs::remove(dir.file("out/index.html"));
    ASSERT_EQ(tool("timscan", {"-q", "-x", "out", "--html", "a.bin"}, dir).status, 0);
    write_file(dir.file("a.bin"), junk(300, 5));
    r = tool("timscan", {"-q", "-x", "out", "--html", "a.bin"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(data_of(slurp(dir.file("out/index.html")))["tims"], json::array());

    // A folder of that name, or the page given as an input, is not written either.
    fs::remove(dir.file("out/index.html"));
    fs::create_directories(dir.file("out/index.html"));
    r = tool("timscan", {"-x", "out", "--html", "a.bin"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "timscan: out/index.html: is a folder; nothing scanned\n");
    fs::remove(dir.file("out/index.html"));
    ASSERT_EQ(tool("timscan", {"-q", "-x", "out", "--html", "a.bin"}, dir).status, 0);
    for (std::vector<std::string> args : {
             std::vector<std::string>{"out/index.html"},
             std::vector<std::string>{ "-r",           "out"}
    }) {
        args.insert(args.begin(), {"-x", "out", "--html"});
        r = tool("timscan", args, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "timscan: out/index.html: is an input; nothing scanned\n");
    }

    r = tool("timscan", {"--html", "a.bin"}, dir);
    EXPECT_EQ(r.status, 2) << "--html needs -x";
}

// A 1024 x 512 PNG as RGB.
std::vector<uint8_t> picture(const std::string& path)
{
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgb;
    EXPECT_TRUE(pngfile_load_rgb(path, &w, &h, &rgb)) << path;
    EXPECT_EQ(w, 1024u);
    EXPECT_EQ(h, 512u);
    return rgb;
}

// The picture inside a VRAM page, from its data: URL.
std::vector<uint8_t> page_picture(const std::string& page, const temp_dir& dir)
{
    const std::string src = "src=\"data:image/png;base64,";
    size_t at = page.find(src);
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos)
        return {};
    at += src.size();
    std::string b64 = page.substr(at, page.find('"', at) - at);
    std::vector<uint8_t> png;
    for (size_t i = 0; i + 4 <= b64.size(); i += 4) {
        uint32_t v = 0;
        int pad = 0;
        for (size_t k = 0; k < 4; k++) {
            char c = b64[i + k];
            uint32_t d = c >= 'A' && c <= 'Z'   ? uint32_t(c - 'A')
                         : c >= 'a' && c <= 'z' ? uint32_t(c - 'a' + 26)
                         : c >= '0' && c <= '9' ? uint32_t(c - '0' + 52)
                         : c == '+'             ? 62
                         : c == '/'             ? 63
                                                : (pad++, 0);
            v = v << 6 | d;
        }
        for (int k = 0; k < 3 - pad; k++)
            png.push_back(uint8_t(v >> (16 - 8 * k)));
    }
    write_file(dir.file("page.png"), png);
    return picture(dir.file("page.png"));
}

// The picture inside the page is --view tims's, pixel for pixel; the lines are the terminal's;
// the status is what it is without --html.
TEST(TimvramHtml, PictureLinesAndStatus)
{
    temp_dir dir;
    write_file(dir.file("a.tim"), tim_encode(four_bit(640, 0, 2)));
    write_file(dir.file("<b>.tim"), tim_encode(fifteen_bit(100, 200, 30, 20)));
    write_file(dir.file("c.tim"), tim_encode(fifteen_bit(1010, 500, 20, 20)));
    const std::vector<std::string> files{"a.tim", "<b>.tim", "c.tim"};
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.end(), files.begin(), files.end());
        return args;
    };
    result plain = tool("timvram", files, dir);
    EXPECT_EQ(plain.status, 1) << "c.tim wraps: outside";
    result r = tool("timvram", with({"--view", "tims", "-o", "t.png", "--html", "p.html"}), dir);
    EXPECT_EQ(r.status, plain.status) << r.err;
    EXPECT_EQ(r.out, plain.out);
    std::string page = slurp(dir.file("p.html"));
    EXPECT_EQ(page.rfind(HTML_SIGNATURE_TIMVRAM, 0), 0u);
    json data = data_of(page);
    EXPECT_EQ(data["lines"], plain.out);
    ASSERT_EQ(data["files"].size(), 3u);
    EXPECT_EQ(data["files"][1]["file"], "<b>.tim");
    EXPECT_EQ(data["files"][2]["pieces"]["pixels"].size(), 4u);
    EXPECT_EQ(data["summary"]["files"], 3);

    // The PNG in the page decodes to the picture -o wrote, through any palette.
    EXPECT_TRUE(page_picture(page, dir) == picture(dir.file("t.png")))
        << "the page's picture is not --view tims's";
    r = tool("timvram", with({"--view", "tims", "--clut", "1", "-o", "t1.png"}), dir);
    result paged =
        tool("timvram", with({"--view", "tims", "--clut", "1", "--html", "p1.html"}), dir);
    EXPECT_EQ(paged.status, r.status) << paged.err;
    std::vector<uint8_t> one = picture(dir.file("t1.png"));
    EXPECT_TRUE(page_picture(slurp(dir.file("p1.html")), dir) == one);
    EXPECT_FALSE(one == picture(dir.file("t.png"))) << "palette 1 looks like palette 0";
    EXPECT_EQ(tool("timvram", with({"--view", "4bit", "--html", "p.html"}), dir).status, 2)
        << "the page shows --view tims only";

    // Without problems the status is 0; "-" is standard output, the lines then on standard
    // error; only one output may be standard output.
    r = tool("timvram", {"--html", "-", "a.tim"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind(HTML_SIGNATURE_TIMVRAM, 0), 0u);
    EXPECT_NE(r.err.find("1 TIM: 40 words used"), std::string::npos) << r.err;
    r = tool("timvram", {"--html", "-", "-o", "-", "a.tim"}, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "timvram: only one of -o, --bin and --html can be standard output (see "
                     "--help)\n");

    // Never over an input or a file that is not its page; its own page is replaced.
    write_file(dir.file("notes.html"), {'h', 'i', '\n'});
    for (const char* out : {"notes.html", "a.tim", "t.png"}) {
        std::string before = slurp(dir.file(out));
        r = tool("timvram", {"--html", out, "a.tim"}, dir);
        EXPECT_EQ(r.status, 1) << out;
        EXPECT_NE(r.err.find(std::string("timvram: ") + out + ": not written: "), std::string::npos)
            << r.err;
        EXPECT_EQ(slurp(dir.file(out)), before) << out;
    }
    r = tool("timvram", {"--html", "p.html", "a.tim"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(data_of(slurp(dir.file("p.html")))["files"].size(), 1u);
}

} // namespace
