// The fuzz harness: see harness.h.
#include "harness.h"

#include "lib/converter.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "qivo.h"
#include "tim/picture.h"
#include "tim/record.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

// The exports run only on pictures of at most this many pixels, so that one input costs
// milliseconds, not the seconds of writing a picture of millions of values as text.
constexpr uint64_t kExportPixels = 1 << 16;

static char workDir[] = "/tmp/qivo-fuzz-XXXXXX";

void harness_init(void)
{
    setenv("QIVO_DISPLAY", "none", 1);
    unsetenv("QIVO_SCREENSHOT");
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dos_console(null_fd);
    if (mkdtemp(workDir) && chdir(workDir) == 0)
        std::atexit([] {
            unlink("pic.h");
            unlink("out.png");
            if (chdir("/") == 0)
                rmdir(workDir);
        });
}

// The input as a stream of its own, read through loadTIMf like any file.
static FILE* openInput(const uint8_t* data, size_t size)
{
    static uint8_t none;
    FILE* f = fmemopen(size ? const_cast<uint8_t*>(data) : &none, size, "rb");
    if (!f)
        std::abort();
    return f;
}

// The viewer's reader and the record read the header by the same rules of tim/layout.h: on
// every input they must agree on the mode, the picture's size, the CLUT and the pixel block.
static void checkAgree(const uint8_t* data, size_t size)
{
    tim_record r = tim_describe(data, size);
    bool ok = static_cast<uint32_t>(TIMinfo.pmode) == r.mode &&
              (TIMinfo.cf != 0) == r.clut.has_value() && TIMinfo.width == r.width &&
              TIMinfo.height == r.height && TIMinfo.picLen == r.pixels.length &&
              TIMinfo.picDX == r.pixels.x && TIMinfo.picDY == r.pixels.y &&
              TIMinfo.picW == r.pixels.w && TIMinfo.picH == r.pixels.h;
    if (ok && r.clut)
        ok = TIMinfo.clutLen == r.clut->length && TIMinfo.clutW == r.clut->w &&
             TIMinfo.clutH == r.clut->h &&
             (tim_palette_size(r.mode) == 0 || TIMinfo.clutEntries == r.entries);
    if (!ok)
        std::abort();
}

// The picture the tools read must be the viewer's picture pixel for pixel: the same CLUT
// entries, indices, colour words with their STP bits, 24-bit channels and missing bytes, under
// the same bound.
static void checkPicture(const tim_picture& p)
{
    const uint32_t mode = tim_picture_mode(p);
    bool ok = TIMmissing == p.missing && TIMinfo.width == p.rec.width &&
              TIMinfo.height == p.rec.height &&
              (TIMinfo.pixels != nullptr) == tim_picture_has_pixels(p);
    if (ok && TIMinfo.cf) {
        ok = TIMinfo.clutEntries == p.clut_entries;
        for (uint32_t i = 0; ok && i < p.clut_entries && i < kExportPixels; i++)
            ok = clutENTRY(i) == tim_picture_clut_entry(p, i);
    }
    if (!ok)
        std::abort();
    if (!TIMinfo.pixels)
        return;
    const uint32_t w = p.rec.width;
    std::vector<uint8_t> bytes(3 * size_t{w});
    std::vector<uint16_t> words(w);
    for (uint32_t y = 0; y < p.rec.height; y++) {
        const size_t at = size_t{y} * w;
        if (mode <= 1) {
            tim_picture_indices(p, y, bytes.data());
            ok =
                std::memcmp(bytes.data(), static_cast<const uint8_t*>(TIMinfo.pixels) + at, w) == 0;
        } else if (mode == 2) {
            tim_picture_words(p, y, words.data());
            const uint16_t* px = static_cast<const uint16_t*>(TIMinfo.pixels) + at;
            for (uint32_t x = 0; ok && x < w; x++)
                ok = px[x] == (tim_screen_word(words[x]) | (words[x] & TIM_STP));
        } else {
            tim_picture_rgb24(p, y, bytes.data());
            ok = std::memcmp(bytes.data(), TIMinfo.rgb24 + 3 * at, 3 * size_t{w}) == 0;
        }
        // The screen's words as the viewer shows them, through palette 0.
        tim_picture_colours(p, 0, y, words.data());
        if (ok && mode == 3)
            ok = std::memcmp(words.data(), static_cast<const uint16_t*>(TIMinfo.pixels) + at,
                             2 * size_t{w}) == 0;
        if (!ok)
            std::abort();
    }
}

void harness_run(const uint8_t* data, size_t size)
{
    resetALL();
    machine_reset();

    // The viewer's reader with the exact export's buffers kept, and the picture the tools read,
    // each with its report.
    FILE* f = openInput(data, size);
    int got = loadTIMf(f, "fuzz", LOAD_EXACT | LOAD_TIM_ONLY);
    std::fclose(f);
    tim_picture pic;
    tool_read_status read = tool_read_bytes(data, size, "fuzz", TOOL_REPORT, &pic);
    if ((got == LOAD_NOT_TIM) != (read == TOOL_READ_NOT_TIM))
        std::abort();
    if (got == LOAD_OK) {
        checkAgree(data, size);
        checkPicture(pic);
    }
    // The tools refuse it; the viewer shows whatever it is given.
    if (got == LOAD_NOT_TIM) {
        f = openInput(data, size);
        int shown = loadTIMf(f, "fuzz", 0);
        std::fclose(f);
        if (shown != LOAD_OK)
            std::abort();
    }
    view_tim();
    if (got == LOAD_NOT_TIM)
        return;

    uint64_t clut_entries = uint64_t{TIMinfo.clutW} * TIMinfo.clutH;
    if (TIMinfo.pixels && uint64_t{TIMinfo.width} * TIMinfo.height <= kExportPixels &&
        clut_entries <= kExportPixels) {
        uint32_t palettes = tim_picture_palettes(pic);
        uint32_t last = palettes > 0 ? palettes - 1 : 0;
        convert_tim();
        tool_png png;
        png.palette = last;
        png.alpha = static_cast<tim_alpha>(size % 3);
        // A writable folder of our own: every export must succeed, but for a PNG whose text
        // chunk would have to record a CLUT block beyond the bound, which must be refused.
        std::string text;
        bool recordable = tool_png_text(pic, png, &text);
        if (recordable != (text.size() > 0) || convertFailed ||
            (recordable && !tool_png_save("out.png", pic, png, text)))
            std::abort();
    }
}
