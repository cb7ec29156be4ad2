// C-header export: the decoded picture as "pic.h", its width, its height and one colour word a
// pixel (or, for tim2h, under other names, static, in the console's words, or the file's own
// bytes). Written through the safe writer, so a failed export never leaves a half-written or
// emptied pic.h. Every line ends in CR LF, as the DOS text-mode stream wrote it, whether to a
// file or to standard output.
#include "qivo.h"

#include "io/safefile.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <vector>

int convertFailed;
CONVERTOPT convertOPT;

namespace {

const char EOL[] = "\r\n";

// The text is built here and handed to the stream in large blocks.
constexpr size_t TEXT_BYTES = 1 << 16;
// Room for the longest piece appended between two checks: ",65535" plus a line end, and the
// fixed 8-byte copy of a table entry.
constexpr size_t TEXT_SLACK = 16;

struct picWriter {
    FILE* f;
    const CONVERTOPT& opt;
    std::vector<char> buf = std::vector<char>(TEXT_BYTES);
    char* text = buf.data();
    char* end = text;
    bool ok = true;

    void flush()
    {
        size_t n = static_cast<size_t>(end - text);
        if (ok && n > 0 && std::fwrite(text, 1, n, f) != n)
            ok = false;
        end = text;
    }
    void room()
    {
        if (static_cast<size_t>(text + TEXT_BYTES - end) < TEXT_SLACK)
            flush();
    }
};

// ",%d" of each palette colour word, so a pixel costs one table copy instead of a conversion.
struct valueTable {
    char s[256][8];
    uint8_t len[256];

    explicit valueTable(const uint16_t* words)
    {
        for (int i = 0; i < 256; i++) {
            std::memset(s[i], 0, sizeof s[i]);
            s[i][0] = ',';
            char* e = std::to_chars(s[i] + 1, s[i] + 8, words[i]).ptr;
            len[i] = static_cast<uint8_t>(e - s[i]);
        }
    }
};

// Palette pictures: one index byte a pixel.
struct indexPut {
    const uint8_t* px;
    const valueTable* t;
    char* operator()(char* out, size_t i) const
    {
        uint8_t v = px[i];
        std::memcpy(out, t->s[v], 8);
        return out + t->len[v];
    }
};

// Direct-colour pictures: the buffer holds the colour words themselves, bit 15 perhaps the
// file's STP bit, which the screen's words do not carry.
struct wordPut {
    const uint16_t* px;
    char* operator()(char* out, size_t i) const
    {
        *out++ = ',';
        return std::to_chars(out, out + 5, px[i] & 0x7FFF).ptr;
    }
};

// Values another caller gives row by row (tim2h): colour words, or indices into a table. The
// pixels come in order, so a row is asked for when the first of its pixels is.
template <typename T> struct rowPut {
    const std::function<void(uint32_t, T*)>* row;
    size_t width;
    const valueTable* t = nullptr; // indices: their values
    std::vector<T> values = std::vector<T>(width);
    size_t first = 0, end = 0; // the pixels of the row in values
    char* operator()(char* out, size_t i)
    {
        if (i >= end) {
            first = i / width * width, end = first + width;
            (*row)(static_cast<uint32_t>(i / width), values.data());
        }
        T v = values[i - first];
        if constexpr (sizeof(T) == 1) {
            std::memcpy(out, t->s[v], 8);
            return out + t->len[v];
        } else {
            *out++ = ',';
            return std::to_chars(out, out + 5, v).ptr;
        }
    }
};

// The same in the console's order: red in bits 0-4, the STP bit kept (LOAD_EXACT keeps it for
// 15-bit pictures; a 24-bit picture has none).
struct consoleWordPut {
    const uint16_t* px;
    char* operator()(char* out, size_t i) const
    {
        unsigned w = px[i];
        *out++ = ',';
        return std::to_chars(out, out + 5, tim_entry(w >> 10, w >> 5, w, w & TIM_STP)).ptr;
    }
};

// The names and the storage class the options give: pic, SYM; "" or "static const ".
std::string symbol(const CONVERTOPT& opt, const char* plain, const char* suffix)
{
    return opt.sym.empty() ? plain : opt.sym + suffix;
}
const char* storage(const CONVERTOPT& opt)
{
    return opt.statik ? "static const " : "";
}

// The include guard's opening, with --name only (pic.h stays as it always was).
void writeGUARD(picWriter& w)
{
    if (w.opt.sym.empty())
        return;
    std::string g = "TIM2H_" + w.opt.sym + "_H";
    w.end += std::snprintf(w.end, TEXT_BYTES, "#ifndef %s%s#define %s%s", g.c_str(), EOL, g.c_str(),
                           EOL);
}
void writeEND(picWriter& w)
{
    std::memcpy(w.end, "};\r\n", 4);
    w.end += 4;
    if (!w.opt.sym.empty()) {
        std::memcpy(w.end, "#endif\r\n", 8);
        w.end += 8;
    }
}

// Writes the head and the values: row 0 has no line end of its own, so it shares the first
// value line with row 1; every later line starts with a comma and holds one row.
template <typename Put> bool writeTEXT(picWriter& w, size_t width_px, size_t height, Put put)
{
    const char* st = storage(w.opt);
    writeGUARD(w);
    int n = std::snprintf(w.end, TEXT_BYTES / 2,
                          "%sint %s = %d;%s%sint %s = %d;%s"
                          "%sunsigned short %s[%d] = {%s",
                          st, symbol(w.opt, "width", "_width").c_str(), static_cast<int>(width_px),
                          EOL, st, symbol(w.opt, "height", "_height").c_str(),
                          static_cast<int>(height), EOL, st, symbol(w.opt, "pic", "").c_str(),
                          static_cast<int>(width_px * height), EOL);
    w.end += n;

    // The first value goes without its comma.
    char* first = w.end;
    w.end = put(w.end, 0);
    std::memmove(first, first + 1, static_cast<size_t>(w.end - first - 1));
    w.end--;

    size_t i = 1;
    for (size_t y = 0; y < height; y++) {
        for (size_t row_end = (y + 1) * width_px; i < row_end; i++) {
            w.end = put(w.end, i);
            w.room();
        }
        if (y > 0) {
            std::memcpy(w.end, EOL, 2);
            w.end += 2;
        }
    }
    writeEND(w);
    w.flush();
    return w.ok;
}

// The whole text goes through the safe writer, so a failure leaves pic.h untouched. An array
// of length 0 is not valid C: a picture without pixels writes nothing.
template <typename Put>
bool writePIC(const CONVERTOPT& opt, uint32_t width_px, uint32_t height, Put put)
{
    if (uint64_t{width_px} * height == 0)
        return false;
    return safe_write_file(opt.path, [&](FILE* f) {
        picWriter w{f, opt};
        return writeTEXT(w, width_px, height, put);
    });
}

// The viewer's picture in TIMinfo.
template <typename Put> void exportPIC(Put put)
{
    convertFailed = 1;
    if (!TIMinfo.pixels)
        return;
    convertFailed = writePIC(convertOPT, TIMinfo.width, TIMinfo.height, put) ? 0 : 1;
}

uint16_t colourWORD(const TIMPAL& p)
{
    return tim_screen_rgb(p.r, p.g, p.b);
}

} // namespace

void convert_4bit(void)
{
    // The 16 colour words live in the record, where the viewer keeps its own.
    for (int i = 0; i < 16; i++)
        TIMinfo.colors[i] = colourWORD(TIMinfo.pal4[i]);
    valueTable t(convertOPT.console ? convertOPT.clut : TIMinfo.colors);
    exportPIC(indexPut{static_cast<const uint8_t*>(TIMinfo.pixels), &t});
}

void convert_8bit(void)
{
    // A table of its own: the record's colors stay as they were.
    uint16_t colors[256];
    for (int i = 0; i < 256; i++)
        colors[i] = colourWORD(TIMinfo.pal8[i]);
    valueTable t(convertOPT.console ? convertOPT.clut : colors);
    exportPIC(indexPut{static_cast<const uint8_t*>(TIMinfo.pixels), &t});
}

void convert_15bit(void)
{
    const uint16_t* px = static_cast<const uint16_t*>(TIMinfo.pixels);
    if (convertOPT.console)
        exportPIC(consoleWordPut{px});
    else
        exportPIC(wordPut{px});
}

bool convert_rows(const CONVERTOPT& opt, uint32_t width_px, uint32_t height,
                  const convert_row_fn& row)
{
    return writePIC(opt, width_px, height, rowPut<uint16_t>{&row, width_px});
}

bool convert_indexed(const CONVERTOPT& opt, uint32_t width_px, uint32_t height,
                     const uint16_t* words, const convert_index_fn& row)
{
    valueTable t(words);
    return writePIC(opt, width_px, height, rowPut<uint8_t>{&row, width_px, &t});
}

void convert_raw(const uint8_t* bytes, size_t len)
{
    convertFailed = convert_bytes(convertOPT, bytes, len) ? 0 : 1;
}

bool convert_bytes(const CONVERTOPT& opt, const uint8_t* bytes, size_t len)
{
    if (len == 0)
        return false;
    return safe_write_file(opt.path, [&](FILE* f) {
        picWriter w{f, opt};
        const char* st = storage(opt);
        writeGUARD(w);
        w.end +=
            std::snprintf(w.end, TEXT_BYTES / 2, "%sint %s = %zu;%s%sunsigned char %s[%zu] = {%s",
                          st, symbol(opt, "length", "_length").c_str(), len, EOL, st,
                          symbol(opt, "pic", "").c_str(), len, EOL);
        static const char HEX[] = "0123456789abcdef";
        for (size_t i = 0; i < len; i++) {
            char* o = w.end;
            o[0] = '0', o[1] = 'x', o[2] = HEX[bytes[i] >> 4], o[3] = HEX[bytes[i] & 15];
            o[4] = ',';
            w.end += 5;
            if (i % 16 == 15 || i + 1 == len) {
                std::memcpy(w.end, EOL, 2);
                w.end += 2;
            }
            w.room();
        }
        writeEND(w);
        w.flush();
        return w.ok;
    });
}

void convert_tim(void)
{
    switch (TIMinfo.pmode) {
    case 0: convert_4bit(); break;
    case 1: convert_8bit(); break;
    default: convert_15bit(); break;
    }
}
