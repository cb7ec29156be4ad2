// timpack [OPTIONS] -o DIR IMAGE...: a game's textures (PNGs and TIMs) placed in the console's
// VRAM, each inside one texture page, CLUTs at x a multiple of 16 and stored once, written as
// DIR/NAME.tim, DIR/layout.json and DIR/textures.h. Exit status: 0 written, 1 an input refused
// or the textures do not fit (nothing written), 2 usage.
#include "io/input.h"
#include "io/names.h"
#include "io/safefile.h"
#include "lib/outputs.h"
#include "lib/packinput.h"
#include "lib/pngimport.h"
#include "lib/vramargs.h"
#include "options.h"
#include "tim/json.h"
#include "tim/pack.h"
#include "tim/vram.h"
#include "tim/writer.h"

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* TOOL = "timpack";
constexpr const char* LAYOUT_FILE = "layout.json";
constexpr const char* HEADER_FILE = "textures.h";
// What textures.h names after TEX_NAME for each texture.
constexpr const char* CONSTANTS[] = {"", "_TPAGE", "_CLUT", "_U", "_V", "_W", "_H"};
// The first line of every textures.h, by which an earlier one is known.
constexpr const char* HEADER_FIRST =
    "/* Texture constants written by timpack: texture page, CLUT id, U, V, size. */\n";
constexpr const char* LAYOUT_SIGNATURE = "{\n  \"timpack\": ";

// A TIM longer than this is not read: both blocks at their largest.
constexpr uint64_t MAX_TIM_BYTES = 2 * (TIM_MAX_PIXEL_BYTES + 32);

struct usage_error {
    std::string why;
};

struct settings {
    std::vector<std::string> images;
    std::string dir, fb, keep;
    std::vector<std::string> reserve;
    unsigned bpp = 0;
    bool quantize = false, share = false;
};

// One texture of the run.
struct texture {
    std::string path;   // as given
    std::string name;   // the file's name without its extension: NAME.tim, TEX_NAME_...
    std::string symbol; // NAME as a C identifier, upper case
    pack_picture pic;
};

void say(const std::string& name, const std::string& what)
{
    std::fprintf(stderr, "%s: %s: %s\n", TOOL, io_shown_name(name).c_str(), what.c_str());
}

// The whole file ("-" is no name and never reaches here), or why not.
bool read_whole(const std::string& path, uint64_t max_bytes, std::vector<uint8_t>* bytes,
                std::string* why)
{
    uint64_t total = 0;
    if (!io_read_whole(path, 0, max_bytes, bytes, &total, why))
        return false;
    if (total > bytes->size())
        *why = "too large (more than " + std::to_string(max_bytes) + " bytes)";
    return total <= bytes->size();
}

// NAME of DIR/NAME.tim: the file's name up to its last dot (a leading dot begins no extension).
std::string stem_of(const std::string& path)
{
    std::string stem = fs::path(path).filename().string();
    size_t dot = stem.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        stem.resize(dot);
    return stem;
}

// NAME as the constants spell it: letters upper case, every other byte that is not a letter or
// a digit an underscore.
std::string symbol_of(const std::string& name)
{
    std::string s;
    for (unsigned char c : name)
        s += std::isalnum(c) && c < 0x80 ? static_cast<char>(std::toupper(c)) : '_';
    return s;
}

std::string num(uint64_t v)
{
    return std::to_string(v);
}

// The earlier layout's positions for each texture of the same name, mode and size.
bool apply_keep(const std::string& path, const std::vector<texture>& all,
                std::vector<pack_texture>& packs)
{
    std::vector<uint8_t> bytes;
    std::string why;
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        say(path, "not found: nothing kept");
        return true;
    }
    if (!read_whole(path, 64u << 20, &bytes, &why)) {
        say(path, "--keep: " + why);
        return false;
    }
    std::vector<pack_json_texture> earlier;
    if (!pack_json_read_layout(std::string(bytes.begin(), bytes.end()), &earlier, &why)) {
        say(path, "--keep: " + why);
        return false;
    }
    std::map<std::string, const pack_json_texture*> by_file;
    for (const pack_json_texture& e : earlier)
        by_file.try_emplace(e.file, &e);
    for (size_t i = 0; i < all.size(); i++) {
        auto it = by_file.find(all[i].name + ".tim");
        if (it == by_file.end())
            continue;
        const pack_json_texture& e = *it->second;
        pack_texture& p = packs[i];
        if (e.mode != p.mode || e.pixels.w_units != p.w_units || e.pixels.h != p.h)
            continue;
        p.keep_pixels = vram_point{e.pixels.x, e.pixels.y};
        if (e.clut && p.has_clut && e.clut->w_units == p.clut_w && e.clut->h == p.clut_h)
            p.keep_clut = vram_point{e.clut->x, e.clut->y};
    }
    return true;
}

std::string hex4(unsigned v)
{
    char s[8];
    std::snprintf(s, sizeof s, "0x%04x", v);
    return s;
}

// textures.h: each texture's constants, then one table of them in the same order.
std::string header_text(const std::vector<texture>& all, const std::vector<pack_json_texture>& at)
{
    std::string s = HEADER_FIRST;
    s += "#ifndef TIMPACK_TEXTURES_H\n#define TIMPACK_TEXTURES_H\n\n";
    auto define = [&](const std::string& sym, const char* what, const std::string& value) {
        std::string name = "TEX_" + sym + "_" + what;
        s += "#define " + name + std::string(name.size() < 40 ? 40 - name.size() : 1, ' ') + value +
             "\n";
    };
    for (size_t i = 0; i < all.size(); i++) {
        const pack_json_texture& t = at[i];
        s += "/* " + io_shown_name(all[i].name) + ".tim: " + tim_mode_name(t.mode) + " */\n";
        define(all[i].symbol, "TPAGE", hex4(t.tpage));
        define(all[i].symbol, "CLUT", t.clutid ? hex4(*t.clutid) : "0x0000 /* no CLUT */");
        define(all[i].symbol, "U", num(t.u));
        define(all[i].symbol, "V", num(t.v));
        define(all[i].symbol, "W", num(t.width));
        define(all[i].symbol, "H", num(t.height));
        s += "\n";
    }
    s += "enum timpack_texture_index {\n";
    for (const texture& t : all)
        s += "    TEX_" + t.symbol + ",\n";
    s += "    TEX_COUNT\n};\n\n";
    s += "struct timpack_texture {\n    unsigned short tpage, clut;\n    unsigned char u, v;\n"
         "    unsigned short w, h;\n};\n\n";
    s += "static const struct timpack_texture timpack_textures[TEX_COUNT] = {\n";
    for (const texture& t : all) {
        const std::string& m = t.symbol;
        s += "    {TEX_" + m + "_TPAGE, TEX_" + m + "_CLUT, TEX_" + m + "_U, TEX_" + m +
             "_V, TEX_" + m + "_W, TEX_" + m + "_H},\n";
    }
    s += "};\n\n#endif\n";
    return s;
}

// Why out may not be written, or "".
std::string refusal(const tool_outputs& outs, const std::string& out)
{
    switch (outs.check(out)) {
    case OUT_FREE: return "";
    case OUT_INPUT: return "is an input";
    case OUT_WRITTEN: return "would be written twice";
    case OUT_FOLDER: return "is a folder";
    case OUT_NOT_A_FILE: return "is not a regular file";
    case OUT_OTHER_KIND: return "exists and is not a file timpack writes";
    }
    return "";
}

// The frame buffers and reserved areas of the command line.
vram_check_options areas_of(const settings& s)
{
    vram_check_options areas;
    std::string why;
    if (!vram_arg_areas(s.fb, s.reserve, &areas, &why))
        throw usage_error{why};
    return areas;
}

// Every IMAGE read, by name; false when any was refused (each said in one line).
bool read_all(const settings& s, std::vector<texture>* all)
{
    bool ok = true;
    for (const std::string& path : s.images) {
        texture t{path, stem_of(path), symbol_of(stem_of(path)), {}};
        std::vector<uint8_t> bytes;
        std::string why;
        if (!read_whole(path, std::max(MAX_TIM_BYTES, PNGIMPORT_MAX_BYTES), &bytes, &why) ||
            !pack_picture_of(bytes.data(), bytes.size(), {s.bpp, s.quantize}, &t.pic, &why)) {
            say(path, why);
            ok = false;
            continue;
        }
        all->push_back(std::move(t));
    }
    // By name, so that the order of IMAGE changes nothing (a shell's glob sorts by locale).
    std::stable_sort(all->begin(), all->end(),
                     [](const texture& a, const texture& b) { return a.name < b.name; });
    return ok;
}

// Every name textures.h makes is made once: each texture's NAME.tim, TEX_NAME and its six
// constants, and TEX_COUNT. all is sorted by name.
bool names_once(const std::vector<texture>& all)
{
    bool ok = true;
    std::map<std::string, const texture*> made{
        {"TEX_COUNT", nullptr}
    };
    for (size_t i = 0; i < all.size(); i++) {
        if (i > 0 && all[i].name == all[i - 1].name) {
            say(all[i].path, "the same name as " + io_shown_name(all[i - 1].path));
            ok = false;
            continue;
        }
        for (const char* what : CONSTANTS) {
            std::string id = "TEX_" + all[i].symbol + what;
            auto [it, fresh] = made.try_emplace(id, &all[i]);
            if (fresh)
                continue;
            say(all[i].path, "its constant " + id + " is made already by " +
                                 (it->second ? io_shown_name(it->second->path) : "textures.h"));
            ok = false;
            break;
        }
    }
    return ok;
}

// The run's files, once placed: each TIM's bytes, the layout's records, and the figures of the
// summary line.
struct placed {
    std::vector<std::vector<uint8_t>> tims;
    std::vector<pack_json_texture> layout;
    uint64_t words = 0; // the blocks' words, each CLUT block once
    size_t pages = 0;   // texture pages a pixel block touches
};

placed place(std::vector<texture>& all, const pack_layout& lay)
{
    placed out;
    std::set<std::pair<uint32_t, uint32_t>> cluts;
    std::bitset<32> pages;
    for (size_t i = 0; i < all.size(); i++) {
        tim_image& t = all[i].pic.tim;
        pack_json_texture j;
        vram_point px = lay.pixels[i];
        t.pic_dx = static_cast<uint16_t>(px.x), t.pic_dy = static_cast<uint16_t>(px.y);
        j.file = all[i].name + ".tim";
        j.mode = all[i].pic.mode;
        j.pixels = {px.x, px.y, t.w_units, t.h};
        j.tpage = tim_tpage(j.mode, px.x, px.y);
        j.u = tim_texture_u(j.mode, px.x), j.v = tim_texture_v(px.y);
        j.width = all[i].pic.width, j.height = all[i].pic.height;
        out.words += uint64_t{t.w_units} * t.h;
        for (uint32_t y = px.y / 256; y <= (px.y + t.h - 1) / 256; y++)
            for (uint32_t x = px.x / 64; x <= (px.x + t.w_units - 1) / 64; x++)
                pages.set(y * 16 + x);
        if (lay.clut[i]) {
            vram_point c = *lay.clut[i];
            t.clut_dx = static_cast<uint16_t>(c.x), t.clut_dy = static_cast<uint16_t>(c.y);
            j.clut = vram_rect{c.x, c.y, t.clut_w, t.clut_h};
            j.clutid = tim_clutid(c.x, c.y);
            if (cluts.insert({c.x, c.y}).second)
                out.words += uint64_t{t.clut_w} * t.clut_h;
        }
        out.tims.push_back(tim_encode(t));
        out.layout.push_back(std::move(j));
    }
    out.pages = pages.count();
    return out;
}

// Every output checked first (none over an input or a file of another kind), then the folder
// made and each written safely: the TIMs, then the layout and the header.
bool write_all(const settings& s, const std::vector<texture>& all, const placed& p)
{
    tool_outputs outs_tim(OUT_KIND_TIM), outs_json(LAYOUT_SIGNATURE), outs_h(HEADER_FIRST);
    for (const std::string& path : s.images)
        for (tool_outputs* o : {&outs_tim, &outs_json, &outs_h})
            o->input(path);
    // --keep DIR/layout.json -o DIR replaces the layout it read, and nothing else.
    if (!s.keep.empty())
        for (tool_outputs* o : {&outs_tim, &outs_h})
            o->input(s.keep);
    struct output {
        std::string path;
        const tool_outputs* kind;
        std::string text; // the layout or the header; the TIMs come from p.tims
    };
    std::vector<output> outs;
    for (const texture& t : all)
        outs.push_back({(fs::path(s.dir) / (t.name + ".tim")).string(), &outs_tim, ""});
    outs.push_back(
        {(fs::path(s.dir) / LAYOUT_FILE).string(), &outs_json, pack_json_layout(p.layout)});
    outs.push_back({(fs::path(s.dir) / HEADER_FILE).string(), &outs_h, header_text(all, p.layout)});
    bool ok = true;
    for (const output& o : outs)
        if (std::string no = refusal(*o.kind, o.path); !no.empty())
            say(o.path, no + ": nothing written"), ok = false;
    if (!ok)
        return false;

    std::error_code ec;
    fs::create_directories(s.dir, ec);
    if (!fs::is_directory(s.dir, ec)) {
        say(s.dir, "cannot make the output folder");
        return false;
    }
    for (size_t i = 0; i < outs.size(); i++) {
        const std::string& text = outs[i].text;
        const uint8_t* data =
            i < p.tims.size() ? p.tims[i].data() : reinterpret_cast<const uint8_t*>(text.data());
        size_t len = i < p.tims.size() ? p.tims[i].size() : text.size();
        errno = 0;
        if (!safe_write_file(outs[i].path,
                             [&](FILE* f) { return std::fwrite(data, 1, len, f) == len; })) {
            say(outs[i].path, std::string("cannot write: ") + std::strerror(errno));
            return false;
        }
    }
    return true;
}

int run(const settings& s)
{
    vram_check_options areas = areas_of(s);
    for (const std::string& i : s.images)
        if (i == "-")
            throw usage_error{"standard input has no name to give its texture"};

    // Every input is read and every refusal said before anything is written.
    std::vector<texture> all;
    bool ok = read_all(s, &all);
    if (!names_once(all) || !ok)
        return TOOL_FAILED;
    if (s.share) {
        std::vector<pack_picture> pics;
        for (texture& t : all)
            pics.push_back(std::move(t.pic));
        pack_share_pictures(pics);
        for (size_t i = 0; i < all.size(); i++)
            all[i].pic = std::move(pics[i]);
    }
    std::vector<pack_texture> packs;
    for (const texture& t : all)
        packs.push_back(pack_texture_of(t.pic));
    if (!s.keep.empty() && !apply_keep(s.keep, all, packs))
        return TOOL_FAILED;

    pack_layout lay = pack_place(packs, areas);
    if (lay.status == pack_status::no_room) {
        const tim_image& t = all[lay.failed].pic.tim;
        bool clut = lay.failed_block == vram_which::clut;
        say(all[lay.failed].path,
            std::string("does not fit: no room for its ") +
                (clut ? "CLUT (" + num(t.clut_w) + " x " + num(t.clut_h)
                      : "pixels (" + num(t.w_units) + " x " + num(t.h)) +
                " words); " + num(lay.words_free) +
                " words free outside the frame buffers, reserved areas and the blocks placed; "
                "nothing written");
        return TOOL_FAILED;
    }
    for (size_t i : lay.moved)
        say(all[i].path,
            "its place in " + io_shown_name(s.keep) + " is taken or no longer valid: placed anew");

    placed p = place(all, lay);
    // The layout as timvram checks it: a fault of the packer stops here, before any write.
    std::vector<vram_tim> check;
    for (const std::vector<uint8_t>& b : p.tims)
        check.push_back(vram_tim_of(tim_describe(b.data(), b.size()), b));
    if (vram_check(check, areas).problems) {
        std::fprintf(stderr, "%s: the layout made fails its own check: nothing written\n", TOOL);
        return TOOL_FAILED;
    }
    if (!write_all(s, all, p))
        return TOOL_FAILED;
    std::printf("%zu texture%s, %u CLUT%s: %llu words used, %zu texture page%s touched, %u words "
                "free\n",
                all.size(), all.size() == 1 ? "" : "s", lay.cluts, lay.cluts == 1 ? "" : "s",
                static_cast<unsigned long long>(p.words), p.pages, p.pages == 1 ? "" : "s",
                lay.words_free);
    return TOOL_OK;
}

} // namespace

int main(int argc, char** argv)
{
    // Past a file size limit a write should fail and its temporary file be removed.
    std::signal(SIGXFSZ, SIG_IGN);
    settings s;
    const tool_command cmd{
        "timpack",
        "A game's textures (PNG or TIM) placed in the 1024 x 512 VRAM: each inside one texture "
        "page, CLUTs at x a multiple of 16 and stored once; DIR/NAME.tim for each, "
        "DIR/layout.json and DIR/textures.h.",
        {
          {.names = "IMAGE", .value = &s.images, .help = "PNG or TIM files"},
          {.names = "-o,--output-dir",
             .value = &s.dir,
             .help = "the folder to write into (made when missing)",
             .required = true,
             .type_name = "DIR"},
          vram_fb_option(&s.fb),
          vram_reserve_option(&s.reserve, "an area no block may take (repeatable)"),
          {.names = "--bpp",
             .value = &s.bpp,
             .help = "the mode of every PNG: 4, 8 (palette) or 16 (15-bit); default: the "
                     "smallest that holds its colours",
             .numbers = {4, 8, 16}},
          {.names = "--quantize",
             .value = &s.quantize,
             .help = "with --bpp 4 or 8, reduce the colours of a PNG that do not fit",
             .needs = "--bpp"},
          {.names = "--share-palettes",
             .value = &s.share,
             .help = "PNGs of one mode whose colours fit one palette share one CLUT"},
          {.names = "--keep",
             .value = &s.keep,
             .help = "keep the positions of an earlier run for textures of the same name, "
                     "mode and size",
             .type_name = "LAYOUT.json"},
          }
    };
    if (int rc = tool_parse(cmd, argc, argv); rc >= 0)
        return rc;
    try {
        return run(s);
    } catch (const usage_error& e) {
        std::fprintf(stderr, "%s: %s (see --help)\n", TOOL, e.why.c_str());
        return TOOL_USAGE;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: not enough memory\n", TOOL);
        return TOOL_FAILED;
    }
}
