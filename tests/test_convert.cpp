// The C-header export: pic.h byte for byte, the colour words, what each operation leaves in
// colors, and that a failed or empty export leaves an existing pic.h as it was.
#include "helpers.h"
#include "qivo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct op {
    const char* name;
    void (*convert)(void);
};
const op OPS[] = {
    {"convert_4bit",  convert_4bit },
    {"convert_8bit",  convert_8bit },
    {"convert_15bit", convert_15bit}
};

// Exports run in a temporary current folder, where pic.h is written.
struct Export : ::testing::Test {
    temp_dir dir;
    std::string old_cwd;

    void SetUp() override
    {
        resetALL();
        old_cwd = fs::current_path().string();
        fs::current_path(dir.path);
    }
    void TearDown() override
    {
        fs::current_path(old_cwd);
        resetALL();
    }

    // A picture of palette indexes (modes 0, 1) or colour words (mode 2), as the decoders
    // leave it: a buffer of exactly width x height elements.
    void set_indexes(int32_t mode, uint32_t w, uint32_t h, const std::vector<uint8_t>& px)
    {
        resetALL();
        TIMinfo.pmode = mode;
        TIMinfo.width = w, TIMinfo.height = h;
        TIMinfo.pixels = std::malloc(px.size());
        std::memcpy(TIMinfo.pixels, px.data(), px.size());
    }
    void set_words(uint32_t w, uint32_t h, const std::vector<uint16_t>& px)
    {
        resetALL();
        TIMinfo.pmode = 2;
        TIMinfo.width = w, TIMinfo.height = h;
        TIMinfo.pixels = std::malloc(px.size() * 2);
        std::memcpy(TIMinfo.pixels, px.data(), px.size() * 2);
    }
    // Index i of either palette as the colour word i (blue only), so values read plainly.
    void plain_palettes()
    {
        for (int i = 0; i < 16; i++)
            TIMinfo.pal4[i] = {0, 0, static_cast<uint8_t>(i)};
        for (int i = 0; i < 256; i++)
            TIMinfo.pal8[i] = {static_cast<uint8_t>(i >> 5), 0, static_cast<uint8_t>(i & 31)};
    }
    // The same picture for each operation: values[i] is pixel i's colour word in plain_palettes.
    void set_for(const op& o, uint32_t w, uint32_t h, const std::vector<uint16_t>& values)
    {
        if (o.convert == convert_15bit) {
            set_words(w, h, values);
            return;
        }
        std::vector<uint8_t> idx;
        for (uint16_t v : values)
            idx.push_back(static_cast<uint8_t>(v >> 10 << 5 | (v & 31)));
        set_indexes(o.convert == convert_4bit ? 0 : 1, w, h, idx);
        plain_palettes();
    }

    static std::string pic_h()
    {
        auto b = read_file("pic.h");
        return std::string(b.begin(), b.end());
    }
    // Every name in the folder: a failed export must not leave its temporary file behind.
    std::vector<std::string> names() const
    {
        std::vector<std::string> n;
        for (auto& e : fs::directory_iterator(dir.path))
            n.push_back(e.path().filename().string());
        std::sort(n.begin(), n.end());
        return n;
    }
};

const std::string OLD_PIC = "int width = 9;\r\nold\r\n";

void write_text(const std::string& path, const std::string& s)
{
    write_file(path, std::vector<uint8_t>(s.begin(), s.end()));
}

} // namespace

// --- Layout -----------------------------------------------------------------------------------

// Row 0 shares the first value line with row 1; each later row is a line starting with a comma;
// one row ends in "};" on its own value line. The same for every operation.
TEST_F(Export, LayoutsByteForByte)
{
    const struct {
        uint32_t w, h;
        std::vector<uint16_t> values;
        const char* text;
    } rows[] = {
        {3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, "unsigned short pic[9] = {\n1,2,3,4,5,6\n,7,8,9\n};\n"},
        {4, 1, {10, 0, 15, 3},              "unsigned short pic[4] = {\n10,0,15,3};\n"            },
        {1, 1, {7},                         "unsigned short pic[1] = {\n7};\n"                    },
        {1, 3, {1, 2, 3},                   "unsigned short pic[3] = {\n1,2\n,3\n};\n"            },
        {2, 2, {4, 3, 2, 1},                "unsigned short pic[4] = {\n4,3,2,1\n};\n"            },
        {2, 4, {1, 2, 3, 4, 5, 6, 7, 8},    "unsigned short pic[8] = {\n1,2,3,4\n,5,6\n,7,8\n};\n"},
    };
    for (const auto& row : rows)
        for (const op& o : OPS) {
            set_for(o, row.w, row.h, row.values);
            convertFailed = 1;
            o.convert();
            EXPECT_EQ(convertFailed, 0) << o.name << " " << row.w << "x" << row.h;
            EXPECT_EQ(pic_h(), crlf("int width = " + std::to_string(row.w) +
                                    ";\nint height = " + std::to_string(row.h) + ";\n" + row.text))
                << o.name << " " << row.w << "x" << row.h;
        }
}

// A text far larger than one write block, with values of every length: compared with the same
// text built plainly, so a value or line end lost or doubled at a block edge shows.
TEST_F(Export, LargePictureMatchesPlainText)
{
    const uint32_t w = 333, h = 1000;
    std::vector<uint16_t> words(size_t{w} * h);
    uint32_t seed = 7;
    for (uint16_t& v : words) {
        seed = seed * 1103515245 + 12345;
        unsigned digits = seed >> 29 & 3; // 1 to 5 digits
        v = static_cast<uint16_t>((seed >> 8) % (digits == 0 ? 10 : digits == 1 ? 1000 : 32768));
    }
    set_words(w, h, words);
    convert_15bit();
    ASSERT_EQ(convertFailed, 0);

    std::string want = "int width = 333;\nint height = 1000;\nunsigned short pic[333000] = {\n";
    for (size_t i = 0; i < words.size(); i++) {
        if (i > 0)
            want += ',';
        want += std::to_string(words[i]);
        if (i >= w && (i + 1) % w == 0)
            want += '\n';
    }
    want += "};\n";
    EXPECT_EQ(pic_h(), crlf(want));
}

// --- Colour words and the colour table ---------------------------------------------------------

// r, g and b land in bits 10-14, 5-9 and 0-4: the red/blue swap of the file's layout undone.
TEST_F(Export, PaletteEntriesBecomeColourWords)
{
    const TIMPAL entries[] = {
        {31, 0,  0 },
        {0,  31, 0 },
        {0,  0,  31},
        {31, 31, 31},
        {1,  2,  3 },
        {0,  0,  0 }
    };
    const char* want = "31744,992,31,32767,1091,0};\n";
    // Indexes from the top of the 8-bit palette, so a lookup into the wrong palette shows.
    for (int mode : {0, 1}) {
        std::vector<uint8_t> idx;
        for (uint8_t i = 0; i < 6; i++) {
            uint8_t k = static_cast<uint8_t>(mode == 0 ? 10 + i : 250 + i);
            idx.push_back(k);
        }
        set_indexes(mode, 6, 1, idx);
        for (uint8_t i = 0; i < 6; i++)
            (mode == 0 ? TIMinfo.pal4 : TIMinfo.pal8)[idx[i]] = entries[i];
        (mode == 0 ? convert_4bit : convert_8bit)();
        EXPECT_EQ(pic_h(), crlf(std::string("int width = 6;\nint height = 1;\n"
                                            "unsigned short pic[6] = {\n") +
                                want))
            << "mode " << mode;
    }
}

// convert_4bit keeps its 16 words in colors; convert_8bit and convert_15bit leave it alone.
TEST_F(Export, ColorsAfterEachOperation)
{
    for (const op& o : OPS) {
        set_for(o, 2, 1, {1, 2});
        for (int i = 0; i < 16; i++)
            TIMinfo.pal4[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(31 - i), 5};
        for (uint16_t& c : TIMinfo.colors)
            c = 0xABCD;
        o.convert();
        ASSERT_EQ(convertFailed, 0) << o.name;
        for (int i = 0; i < 256; i++) {
            uint16_t want = o.convert == convert_4bit && i < 16
                                ? static_cast<uint16_t>(i * 1024 + (31 - i) * 32 + 5)
                                : 0xABCD;
            ASSERT_EQ(TIMinfo.colors[i], want) << o.name << " colors[" << i << "]";
        }
    }
}

// --- Replacing pic.h --------------------------------------------------------------------------

// A short export after a long one leaves nothing of the long one, and the file gets the mode a
// plain create gives it, not the temporary file's private one.
TEST_F(Export, SecondExportOverwritesFromTheStart)
{
    set_words(200, 50, std::vector<uint16_t>(10000, 32767));
    convert_15bit();
    ASSERT_GT(fs::file_size("pic.h"), 60000u);
    set_words(1, 1, {5});
    mode_t mask = umask(022);
    convert_15bit();
    umask(mask);
    EXPECT_EQ(pic_h(), crlf("int width = 1;\nint height = 1;\nunsigned short pic[1] = {\n5};\n"));
    struct stat st;
    ASSERT_EQ(stat("pic.h", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(names(), std::vector<std::string>{"pic.h"});
}

// Width or height 0, or no buffer: nothing is written (an array of length 0 is not valid C),
// the failure is told, and an old pic.h stays.
TEST_F(Export, PictureWithoutPixelsWritesNothing)
{
    const struct {
        uint32_t w, h;
        bool buffer;
    } rows[] = {
        {0, 5, true },
        {5, 0, true },
        {0, 0, false},
        {4, 4, false}
    };
    for (const auto& row : rows)
        for (const op& o : OPS)
            for (bool old : {false, true}) {
                fs::remove("pic.h");
                if (old)
                    write_text("pic.h", OLD_PIC);
                resetALL();
                TIMinfo.width = row.w, TIMinfo.height = row.h;
                if (row.buffer)
                    TIMinfo.pixels = std::malloc(1);
                convertFailed = 0;
                o.convert();
                std::string where = std::string(o.name) + " " + std::to_string(row.w) + "x" +
                                    std::to_string(row.h) + (row.buffer ? "" : " no buffer");
                EXPECT_EQ(convertFailed, 1) << where;
                if (old) {
                    EXPECT_EQ(pic_h(), OLD_PIC) << where;
                    EXPECT_EQ(names(), std::vector<std::string>{"pic.h"}) << where;
                } else {
                    EXPECT_TRUE(names().empty()) << where;
                }
            }
}

// A write that fails part way (a file size limit, hit in the middle of the text or only when
// the close flushes it) or a rename that cannot be done: the failure is told, the old pic.h
// stays as it was and no temporary file is left. The limit works for root too; it is set in a
// child so the test process keeps its own.
TEST_F(Export, FailedWriteLeavesOldPicIntact)
{
    const struct {
        const char* name;
        uint32_t w, h;
        rlim_t limit_bytes; // 0: no limit, pic.h is a folder instead
    } rows[] = {
        {"limit hit while writing", 512, 512, 100000},
        {"limit hit at the close",  20,  20,  50    },
        {"limit of one byte",       2,   2,   1     },
        {"pic.h is a folder",       20,  20,  0     },
    };
    for (const auto& row : rows)
        for (const op& o : OPS) {
            std::string where = std::string(row.name) + ", " + o.name;
            fs::remove_all("pic.h");
            if (row.limit_bytes)
                write_text("pic.h", OLD_PIC);
            else
                fs::create_directory("pic.h");
            set_for(o, row.w, row.h, std::vector<uint16_t>(size_t{row.w} * row.h, 9));

            std::fflush(nullptr);
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                std::signal(SIGXFSZ, SIG_IGN);
                rlimit lim{row.limit_bytes, row.limit_bytes};
                if (row.limit_bytes && setrlimit(RLIMIT_FSIZE, &lim) != 0)
                    _exit(3);
                convertFailed = 0;
                o.convert();
                _exit(convertFailed == 1 ? 0 : 1);
            }
            int st = 0;
            waitpid(pid, &st, 0);
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0)
                << where << ": failure not told, status " << st;
            if (row.limit_bytes)
                EXPECT_EQ(pic_h(), OLD_PIC) << where;
            else
                EXPECT_TRUE(fs::is_directory("pic.h") && fs::is_empty("pic.h")) << where;
            EXPECT_EQ(names(), std::vector<std::string>{"pic.h"}) << where;
        }
}

// Without write permission on the folder: only where that stops us, which it does not for root.
TEST_F(Export, ReadOnlyFolderLeavesOldPicIntact)
{
    write_text("pic.h", OLD_PIC);
    fs::permissions(dir.path, fs::perms::owner_read | fs::perms::owner_exec);
    if (FILE* probe = std::fopen("probe", "w")) {
        std::fclose(probe);
        std::remove("probe");
        GTEST_SKIP() << "a read-only folder does not stop this user from writing";
    }
    set_words(3, 3, std::vector<uint16_t>(9, 1));
    convertFailed = 0;
    convert_15bit();
    EXPECT_EQ(convertFailed, 1);
    EXPECT_EQ(pic_h(), OLD_PIC);
    EXPECT_EQ(names(), std::vector<std::string>{"pic.h"});
}
