// sixel through libsixel, loaded at run time as the window loads SDL: linked, it would be
// mapped on every run, the headless ones too. Only its types come from its header.
// libsixel writes the colour registers as percentages rounded to the nearest, and its own
// palette choice averages colours, which is off by several levels; so a frame of at most
// 256 colours goes to it as indexes into its own colours, and libsixel chooses only for more.
#include "dlib.h"
#include "term.h"

#include <sixel.h>

#include <unordered_map>

namespace {

// clang-format off
#define SIXEL_FUNCTIONS(X)                                                                     \
    X(output_new) X(output_unref) X(output_set_palette_type) X(output_set_skip_dcs_envelope)  \
    X(dither_new) X(dither_unref) X(dither_set_palette) X(dither_set_diffusion_type)          \
    X(dither_set_pixelformat) X(dither_initialize) X(encode)
// clang-format on

struct {
#define X(name) decltype(&sixel_##name) name;
    SIXEL_FUNCTIONS(X)
#undef X
} lib;

bool load(void)
{
#define X(name) {#name, reinterpret_cast<void**>(&lib.name)},
    static const bool loaded = dlib_load("libsixel.so.1", "sixel_", {SIXEL_FUNCTIONS(X)});
#undef X
    return loaded;
}

int append(char* data, int size, void* priv)
{
    static_cast<std::string*>(priv)->append(data, static_cast<size_t>(size));
    return size;
}

// The image as indexes into its own palette of distinct colours (R G B triples); false when
// it has more than 256 colours.
bool own_palette(const term_image& img, std::vector<uint8_t>* pal, std::vector<uint8_t>* index)
{
    std::unordered_map<uint32_t, uint8_t> seen;
    index->reserve(img.rgb.size() / 3);
    for (size_t i = 0; i + 2 < img.rgb.size(); i += 3) {
        uint32_t c = uint32_t{img.rgb[i]} << 16 | uint32_t{img.rgb[i + 1]} << 8 | img.rgb[i + 2];
        auto [at, added] = seen.emplace(c, static_cast<uint8_t>(seen.size()));
        if (added) {
            if (seen.size() > 256)
                return false;
            pal->insert(pal->end(), img.rgb.begin() + static_cast<long>(i),
                        img.rgb.begin() + static_cast<long>(i) + 3);
        }
        index->push_back(at->second);
    }
    return true;
}

} // namespace

bool term_sixel_ready(void)
{
    return load();
}

bool term_sixel_encode(const term_image& img, std::string* out)
{
    if (!load() || img.rgb.empty())
        return false;
    // Indexes into our palette (libsixel then looks nothing up), or RGB for libsixel to reduce;
    // libsixel takes the pixels writable.
    std::vector<uint8_t> pal, pixels;
    bool own = own_palette(img, &pal, &pixels);
    if (!own)
        pixels = img.rgb;
    sixel_output_t* output = nullptr;
    sixel_dither_t* dither = nullptr;
    std::string body;
    bool ok = SIXEL_SUCCEEDED(lib.output_new(&output, append, &body, nullptr)) &&
              SIXEL_SUCCEEDED(
                  lib.dither_new(&dither, own ? static_cast<int>(pal.size() / 3) : 256, nullptr));
    if (ok) {
        lib.output_set_palette_type(output, SIXEL_PALETTETYPE_RGB);
        // Our own introducer below, for P2 = 1; libsixel writes P2 = 0 unless a colour is
        // made transparent.
        lib.output_set_skip_dcs_envelope(output, 1);
        if (own)
            lib.dither_set_palette(dither, pal.data());
        else
            ok = SIXEL_SUCCEEDED(lib.dither_initialize(
                dither, pixels.data(), img.width_px, img.height_px, SIXEL_PIXELFORMAT_RGB888,
                SIXEL_LARGE_AUTO, SIXEL_REP_AUTO, SIXEL_QUALITY_AUTO));
    }
    if (ok) {
        lib.dither_set_diffusion_type(dither, SIXEL_DIFFUSE_NONE);
        lib.dither_set_pixelformat(dither, own ? SIXEL_PIXELFORMAT_PAL8 : SIXEL_PIXELFORMAT_RGB888);
        ok = SIXEL_SUCCEEDED(
            lib.encode(pixels.data(), img.width_px, img.height_px, 3, dither, output));
    }
    if (dither)
        lib.dither_unref(dither);
    if (output)
        lib.output_unref(output);
    // DCS P1 ; P2 q: P1 = 0 (aspect from the raster attributes that libsixel writes next),
    // P2 = 1 (pixels left at 0 keep what is under them).
    if (ok)
        *out = "\x1bP0;1" + body + "\x1b\\";
    return ok;
}
