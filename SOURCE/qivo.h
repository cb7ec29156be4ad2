// QIVO's shared header: the picture record TIMinfo, the TIM stream TIMf and the operations
// that cross modules (reader, viewer, video layer, export).
#pragma once
#include "io/names.h"
#include "tim/colour.h"
#include "tim/layout.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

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
    // Beyond the viewer's fields, what the converters need.
    // Read with LOAD_EXACT only: a 15-bit picture's colour words keep the file's STP bit as
    // bit 15, and a 24-bit picture keeps its rows' 8-bit R, G, B here, width x height x 3.
    uint8_t* rgb24;
    uint32_t idWord;  // the first header word as stored: ID, version and the upper half
    uint32_t flag;    // the flag word as stored
    uint32_t clutLen; // the CLUT block's length as stored
    uint32_t picLen;  // the pixel block's length as stored
    // The whole CLUT block, so that the exports choose the palette: clutEntries is what the
    // block holds ((length - 12) / 2, or the fixed 16 or 256 entries of a length under 12).
    // Only the entries the file delivered are kept (clutKept of them, file words as stored);
    // the rest repeat clutFill, the unit the short-file rule carries on.
    uint32_t clutEntries;
    uint32_t clutKept;
    uint16_t clutFill;
    uint16_t* clut;
};

extern TIMINFO TIMinfo;
extern FILE* TIMf;

// Reader (tim.cpp)

// How loadTIM reads, bits or-ed together.
enum {
    LOAD_QUIET = 1,    // no report lines at all, the open error included: the caller speaks
    LOAD_EXACT = 2,    // keep what an exact export needs beside the viewer's picture
    LOAD_TIM_ONLY = 4, // refuse a file whose first byte (the ID) is not 10h, or an empty one
};
// What loadTIM did.
enum { LOAD_OK = 0, LOAD_NO_FILE = 1, LOAD_NOT_TIM = 2 };
// Reads a whole TIM from f, from where it stands to the end of the pixel block: the ID, the
// flag, the CLUT when flagged and the pixels, with the report lines (name is the name they
// give). The one reader of every program: files, standard input, pipes and memory (fmemopen)
// all come through here. f is left open; TIMf is f during the read.
int loadTIMf(FILE* f, const char* name, unsigned how);
// Opens name, reads it through loadTIMf and closes it.
int loadTIM(const char* name, unsigned how);
// The bits of the loadTIM call under way; the decoders read LOAD_EXACT from it.
extern unsigned TIMload;
// CLUT entry i of the block (i < clutEntries) as the file stores it.
uint16_t clutENTRY(uint32_t i);

// A file name as the report lines show it: C0 controls, DEL and C1 controls (raw, or written
// in UTF-8) as \xNN; every other byte, valid UTF-8 included, as it is.
inline std::string shownNAME(const char* name)
{
    return io_shown_name(name);
}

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
// Frees the reader's buffers and zeroes its globals (TIMinfo, TIMf, the counts).
void resetTIM(void);
void resetVIEW(void);
// The full reset (view.cpp): the reader, the viewer and the export, so that a harness or a test
// can run another file as if the process had just started.
void resetALL(void);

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
// The export for the picture's pixel mode (one of the three above).
void convert_tim(void);
// How the C header is written (tim2h's options). The defaults give pic.h as it always was:
// int width, int height, unsigned short pic[], the screen's colour words, CR LF line ends.
struct CONVERTOPT {
    std::string path = "pic.h"; // "-": standard output
    std::string sym;            // "": width, height, pic; else SYM_width, SYM_height, SYM[] and
                                // an include guard TIM2H_SYM_H (at most 200 bytes)
    bool statik = false;        // every definition static const
    bool console = false;       // the console's words: red in bits 0-4, bit 15 = STP
    uint16_t clut[256] = {};    // with console: the palette's words as stored (4- and 8-bit)
};
extern CONVERTOPT convertOPT;
// The bytes of a file as "int length = N;" and "unsigned char pic[N]" (names and static as
// convertOPT says), 16 bytes a line; sets convertFailed.
void convert_raw(const uint8_t* bytes, size_t len);
// The same two exports for a caller that holds its picture itself (tim2h), with options of its
// own; true when written. Row y's width_px words, already in the order to write, come from row.
using convert_row_fn = std::function<void(uint32_t y, uint16_t* words)>;
bool convert_rows(const CONVERTOPT& opt, uint32_t width_px, uint32_t height,
                  const convert_row_fn& row);
// The same for a palette picture: row y's indices from row, each written as words[index] (256
// words).
using convert_index_fn = std::function<void(uint32_t y, uint8_t* indices)>;
bool convert_indexed(const CONVERTOPT& opt, uint32_t width_px, uint32_t height,
                     const uint16_t* words, const convert_index_fn& row);
bool convert_bytes(const CONVERTOPT& opt, const uint8_t* bytes, size_t len);
// Set by each export: 1 when pic.h was not written (no pixels, or the file could not be
// written whole); an existing pic.h is then as it was.
extern int convertFailed;
