// The fuzz harness: see harness.h.
#include "harness.h"

#include "lib/converter.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "qivo.h"
#include "tim/record.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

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

void harness_run(const uint8_t* data, size_t size)
{
    resetALL();
    machine_reset();

    // Read as the tools read: the exact export's buffers are kept beside the viewer's.
    FILE* f = openInput(data, size);
    int got = tool_readTIMf(f, "fuzz");
    std::fclose(f);
    if (got == LOAD_OK)
        checkAgree(data, size);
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
        uint32_t palettes = tool_palettes();
        tool_use_palette(palettes > 0 ? palettes - 1 : 0);
        convert_tim();
        tim_alpha alpha = static_cast<tim_alpha>(size % 3);
        // A writable folder of our own: every export must succeed, but for a PNG whose text
        // chunk would have to record a CLUT block beyond the bound, which must be refused.
        bool recordable = tool_recordable("fuzz", palettes > 0 ? palettes - 1 : 0, alpha);
        bool saved = tool_savePNG("out.png", palettes > 0 ? palettes - 1 : 0, alpha);
        if (convertFailed || saved != recordable)
            std::abort();
    }
}
