// QIVO's shared header: the picture record TIMinfo, the TIM stream TIMf and the operations
// that cross modules (reader, viewer, video layer, export).
#pragma once
#include <cstdint>
#include <cstdio>

// A palette entry as kept in memory: three 5-bit channels, in this order.
struct TIMPAL {
    uint8_t r, g, b;
};

// The picture record. Header fields hold the file's values unchanged; note clutH before clutW
// and picH before picW, the reverse of the file's order.
struct TIMINFO {
    uint8_t version;
    uint8_t id;
    int32_t pmode; // flag bits 0-2: 0 4-bit, 1 8-bit, 2 15-bit, 3 24-bit, 4-7 nothing
    int32_t cf;    // flag bit 3: a CLUT block follows the flag word
    uint32_t clutDX;
    uint32_t clutDY;
    uint32_t clutH;
    uint32_t clutW; // palette entries per CLUT row
    TIMPAL pal4[16];
    TIMPAL pal8[256];
    uint16_t colors[256]; // colour words of the palette, filled by the viewer and the export
    uint32_t picDX;
    uint32_t picDY;
    uint32_t picH;   // rows
    uint32_t picW;   // W counts 16-bit units, not pixels
    uint32_t width;  // pixels
    uint32_t height; // rows
    void* pixels;    // width x height bytes (modes 0, 1) or colour words (modes 2, 3)
};

extern TIMINFO TIMinfo;
extern FILE* TIMf;

// The pixel buffer is bounded: a larger one counts as memory that cannot be had. The fuzz
// build lowers the bound so that its runs stay fast.
#ifndef QIVO_PIXEL_BOUND_BYTES
#define QIVO_PIXEL_BOUND_BYTES (256u << 20)
#endif
constexpr uint64_t TIM_MAX_PIXEL_BYTES = QIVO_PIXEL_BOUND_BYTES;

// Reader (tim.cpp)
int openTIM(const char* name);
int closeTIM(void);
void readID(void);
void readFLAG(void);
void readCLUT(void);
void readPAL_4bit(void);
void readPAL_8bit(void);
void readDATA(void);
void readPIC_4bit(void);
void readPIC_8bit(void);
void readPIC_15bit(void);
void readPIC_24bit(void);
// Bytes the reader asked for since openTIM and did not get.
extern uint64_t TIMmissing;
// Frees the pixel buffer and zeroes the record, so a harness can read another file.
void resetTIM(void);

// Viewer (view.cpp)
void view_tim(void);
void view_4bit(void);
void view_8bit(void);
void view_15bit(void);
void view_24bit(void);
void clear_screen(uint16_t* frame);
extern uint32_t Hmax, Wmax, additiv, TVmode;
// Set by view_tim when the picture could not be shown (no video mode, no pixel buffer).
extern int viewFailed;

// Video layer (vbe.cpp)
int vbeDetect(void);
uint16_t* vbemode(void);
void textmode(void);

// Export (convert.cpp)
void convert_4bit(void);
void convert_8bit(void);
// Pixel modes 2 and 3: both decode to colour words, written in the same layout.
void convert_15bit(void);
// Set by each export: 1 when pic.h was not written (no pixels, or the file could not be
// written whole); an existing pic.h is then as it was.
extern int convertFailed;
