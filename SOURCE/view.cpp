// The picture viewer: mode 10Dh, the picture in the top-left corner cut to 320 x 200, one key,
// text mode 3 and the closing line.
#include "qivo.h"

#include "../pc/conio.h"
#include "../pc/int.h"

uint32_t Hmax, Wmax, additiv, TVmode;
int viewFailed;

static constexpr uint32_t VBE_MODE_10D = 0x10D;
static constexpr uint32_t SCREEN_W = 320, SCREEN_H = 200;

// Set by a drawing routine that got no frame from vbemode.
static bool noFrame;

void resetALL(void)
{
    resetTIM();
    resetVIEW();
    convertFailed = 0;
    convertOPT = CONVERTOPT{};
}

void resetVIEW(void)
{
    Hmax = Wmax = additiv = TVmode = 0;
    viewFailed = 0;
    noFrame = false;
}

void clear_screen(uint16_t* frame)
{
    uint32_t words = TVmode == VBE_MODE_10D ? SCREEN_W * SCREEN_H : 0;
    for (uint32_t i = 0; i < words; i++)
        frame[i] = 0;
}

// Palette pictures: one table lookup and one store per pixel, running positions on both sides.
static void drawPAL(uint16_t* frame)
{
    const uint8_t* row = static_cast<const uint8_t*>(TIMinfo.pixels);
    const uint16_t* colors = TIMinfo.colors;
    if (!row)
        return;
    for (uint32_t y = 0; y < Hmax; y++, row += TIMinfo.width) {
        const uint8_t* src = row;
        for (uint32_t x = 0; x < Wmax; x++)
            *frame++ = colors[*src++];
        frame += additiv;
    }
}

// Direct-colour pictures are colour words already. Bit 15 may hold the file's STP bit (an
// exact read keeps it); the screen's colour word has it clear.
static void drawWORDS(uint16_t* frame)
{
    const uint16_t* row = static_cast<const uint16_t*>(TIMinfo.pixels);
    if (!row)
        return;
    for (uint32_t y = 0; y < Hmax; y++, row += TIMinfo.width) {
        const uint16_t* src = row;
        for (uint32_t x = 0; x < Wmax; x++)
            *frame++ = *src++ & 0x7FFF;
        frame += additiv;
    }
}

static void buildCOLORS(const TIMPAL* pal, int count)
{
    for (int i = 0; i < count; i++)
        TIMinfo.colors[i] = tim_screen_rgb(pal[i].r, pal[i].g, pal[i].b);
}

// Mode 10Dh and a cleared frame, or null (and noFrame) when the mode cannot be had.
static uint16_t* openFRAME(void)
{
    uint16_t* frame = vbemode();
    noFrame = frame == nullptr;
    if (frame)
        clear_screen(frame);
    return frame;
}

void view_4bit(void)
{
    uint16_t* frame = openFRAME();
    if (!frame)
        return;
    buildCOLORS(TIMinfo.pal4, 16);
    drawPAL(frame);
}

void view_8bit(void)
{
    uint16_t* frame = openFRAME();
    if (!frame)
        return;
    buildCOLORS(TIMinfo.pal8, 256);
    drawPAL(frame);
}

void view_15bit(void)
{
    uint16_t* frame = openFRAME();
    if (frame)
        drawWORDS(frame);
}

void view_24bit(void)
{
    uint16_t* frame = openFRAME();
    if (frame)
        drawWORDS(frame);
}

// Video BIOS set mode 03h, as textmode does: the text screen is cleared, cursor home.
static void setTEXT(void)
{
    pc_regs r{};
    r.eax = 0x0003;
    pc_int386(0x10, &r);
}

void view_tim(void)
{
    static const char* const closing[4] = {" :  4bit picture\n", " :  8bit picture\n",
                                           " : 16bit picture\n", " : 24bit picture\n"};
    static void (*const draw[4])(void) = {view_4bit, view_8bit, view_15bit, view_24bit};

    Hmax = TIMinfo.height > SCREEN_H ? SCREEN_H : TIMinfo.height;
    if (TIMinfo.width < SCREEN_W) {
        Wmax = TIMinfo.width;
        additiv = SCREEN_W - TIMinfo.width;
    } else {
        Wmax = SCREEN_W;
        additiv = 0;
    }
    TVmode = VBE_MODE_10D;

    bool drawable = TIMinfo.pmode >= 0 && TIMinfo.pmode < 4;
    // The pixel buffer could not be had: there is nothing to show, so the display stays in
    // text mode with the report on it.
    if (drawable && !TIMinfo.pixels && Hmax > 0 && Wmax > 0) {
        std::printf(" : not enough memory for the picture\n");
        viewFailed = 1;
        return;
    }
    noFrame = false;
    if (drawable)
        draw[TIMinfo.pmode]();
    if (noFrame) {
        setTEXT();
        std::printf(" : couldn't set the 10Dh vesaMode\n");
        viewFailed = 1;
        return;
    }
    getch();
    setTEXT();
    if (drawable)
        std::printf("%s", closing[TIMinfo.pmode]);
}
