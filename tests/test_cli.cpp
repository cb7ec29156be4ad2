// What every tool shares on the command line and in its files: usage errors in the tool's own
// words (never the option parser's), the line ends of standard output and error (LF, CR LF for
// the viewer-style report of tim2png and tim2h), outputs at the longest legal names, and the
// temporary file removed when a signal stops a write.
#include "helpers.h"
#include "io/input.h"
#include "io/safefile.h"
#include "pngmake.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves this declaration to the program. SignalsRemoveTheTemporaryFile copies the list to
// build the environment of the tool it starts.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The bytes go into the string one for one, so CR, LF and zero bytes survive and the line end
// tests see what was really written.
std::string text_of(const std::string& path)
{
    std::vector<uint8_t> b = read_file(path);
    return std::string(b.begin(), b.end());
}

// Lists what stands under dir at any depth, directories included, as paths relative to dir: a file
// in a subdirectory gives both "x" and "x/a_00000000.tim". The sort is needed because directory
// iteration has no fixed order and callers compare the whole list with a literal one.
std::vector<std::string> names(const std::string& dir)
{
    std::vector<std::string> n;
    for (auto& e : fs::recursive_directory_iterator(dir))
        n.push_back(fs::relative(e.path(), dir).string());
    std::sort(n.begin(), n.end());
    return n;
}

// A 4-bit TIM with a CLUT, and a PNG of 3 x 1 pixels with 2 colours (png2tim pads its width).
std::vector<uint8_t> tim4()
{
    tim_image t;
    // In a TIM's flag word the low three bits give the depth, 0 being 4-bit, and bit 3 says that a
    // CLUT follows, so 8 is 4-bit with a CLUT.
    t.flags = 8;
    t.clut_dy = 480, t.clut_w = 16, t.clut_h = 1;
    // Sixteen different colours with each channel within 0 to 31: entry 3 is (3, 28, 6) and the
    // only one whose last argument is true. The largest third value is 15 * 2 = 30.
    for (unsigned i = 0; i < 16; i++)
        t.clut.push_back(tim_entry(i, 31 - i, i * 2 % 32, i == 3));
    // The width counts 16-bit words, so 2 units are 4 bytes or 8 pixels a row at 4 bits. Two rows
    // need 8 bytes, which is the length of the data below; change one and the other must follow.
    t.w_units = 2, t.h = 2;
    t.data = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
    return tim_encode(t);
}

std::vector<uint8_t> png3()
{
    pngmake_image p;
    p.width = 3, p.height = 1, p.colour_type = 3, p.depth = 8;
    // Six bytes are two RGB triples, red then blue, and the samples index them: the row reads red,
    // blue, red. Each sample must stay below 2.
    p.plte = {255, 0, 0, 0, 0, 255};
    p.samples = {0, 1, 0};
    return pngmake_encode(p);
}

// What one run of a tool left behind, with the two output streams kept apart so that a test can
// say which of them a text went to.
struct ran {
    int status;
    std::string out, err;
};

// Runs a built tool inside dir, so the relative names in args resolve there and outputs land
// there. Standard error goes through the file .err in that directory and is read back after the
// run. With the default stdin_path a tool that reads standard input meets its end at once.
ran run(const std::string& tool, const std::vector<std::string>& args, const temp_dir& dir,
        const std::string& stdin_path = "/dev/null")
{
    std::vector<std::string> argv = {bin("tools/" + tool)};
    argv.insert(argv.end(), args.begin(), args.end());
    run_result r = run_program(argv, {}, stdin_path, 20, dir.path, dir.file(".err"));
    ran o{r.status, r.out, text_of(dir.file(".err"))};
    // The file must go before the caller looks at the directory: TheLongestLegalNames takes any
    // name that begins with a dot for a leftover temporary, and .err would count as one.
    fs::remove(dir.file(".err"));
    return o;
}

} // namespace

// Each wrong command line: status 2, nothing on standard output, one LF line on standard error
// in the tool's words, and none of the parser's own wording.
TEST(ToolUsage, ErrorsInTheToolsOwnWords)
{
    // The line is what must follow "tool: " at the start of the message, and it may stop early.
    // The --set row ends at "not" and leaves the rest open, and the empty line of the --org row
    // checks only the tool's name in front.
    const struct {
        const char* tool;
        std::vector<std::string> args;
        const char* line;
    } rows[] = {
        {"tim2png",  {},                                      "missing FILE"                                      },
        {"tim2png",  {"--foo", "a.tim"},                      "unknown option --foo"                              },
        {"tim2png",  {"-z", "a.tim"},                         "unknown option -z"                                 },
        {"tim2png",  {"-qz", "a.tim"},                        "unknown option -z"                                 },
        {"tim2png",  {"--clut", "x", "a.tim"},                "--clut takes a number 0 or more, not x"            },
        {"tim2png",  {"--clut", "-1", "a.tim"},               "--clut takes a number 0 or more, not -1"           },
        {"tim2png",  {"--clut", "1", "--clut", "2", "a.tim"}, "--clut given twice"                                },
        {"tim2png",  {"--alpha", "grey", "a.tim"},            "--alpha takes black, semi or opaque, not grey"     },
        {"tim2png",  {"a.tim", "--alpha"},                    "--alpha needs a value: black, semi or opaque"      },
        {"tim2png",  {"-o"},                                  "-o needs a value"                                  },
        {"tim2png",  {"--quiet=yes", "a.tim"},                "--quiet takes no value"                            },
        {"tim2png",
         {"--all-cluts", "--clut", "1", "a.tim"},
         "--all-cluts and --clut cannot go together"                                                              },
        {"tim2png",
         {"--all-cluts", "a.tim", "b.png"},
         "--all-cluts names its own PNGs: give inputs only"                                                       },
        {"tim2h",    {},                                      "missing FILE.TIM"                                  },
        {"tim2h",    {"a.tim", "b.tim"},                      "unexpected argument b.tim"                         },
        {"tim2h",    {"--output", "a.tim"},                   "missing FILE.TIM"                                  },
        {"tim2h",    {"-o"},                                  "-o needs a value: FILE.h"                          },
        {"tim2h",
         {"--name", "2d", "a.tim"},
         "--name takes a C identifier, not 2d (it begins with a digit)"                                           },
        {"tim2h",
         {"--name", "a.b", "a.tim"},
         "--name takes a C identifier (letters, digits, _), not a.b"                                              },
        {"tim2h",
         {"--name", "static", "a.tim"},
         "--name takes a C identifier, not the keyword static"                                                    },
        {"tim2h",    {"--name=", "a.tim"},                    "--name needs a value: SYM"                         },
        {"tim2h",    {"--name", "", "a.tim"},                 "--name takes a C identifier of 1 to 200 characters"},
        {"tim2h",
         {"--name", std::string(201, 'n'), "a.tim"},
         "--name takes a C identifier of 1 to 200 characters"                                                     },
        {"tim2h",    {"--raw", "--console", "a.tim"},         "--console and --raw cannot go together"            },
        {"tim2h",    {"--raw", "--clut", "1", "a.tim"},       "--clut and --raw cannot go together"               },
        {"timinfo",  {},                                      "missing FILE"                                      },
        {"timinfo",  {"--jsn", "a.tim"},                      "unknown option --jsn"                              },
        {"timinfo",  {"--json=1", "a.tim"},                   "--json takes no value"                             },
        {"timscan",  {},                                      "missing FILE"                                      },
        {"timscan",  {"--foo", "x"},                          "unknown option --foo"                              },
        {"timscan",  {"--png", "x"},                          "--png needs -x/--extract"                          },
        {"timscan",  {"x", "-x"},                             "-x needs a value: DIR"                             },
        {"timscan",  {"-rqx"},                                "-x needs a value: DIR"                             },
        {"png2tim",  {},                                      "missing FILE"                                      },
        {"png2tim",  {"--bpp"},                               "--bpp needs a value: 4, 8, 16 or 24"               },
        {"png2tim",  {"--bpp", "15", "a.png"},                "--bpp takes 4, 8, 16 or 24, not 15"                },
        {"png2tim",  {"--bpp=", "a.png"},                     "--bpp needs a value: 4, 8, 16 or 24"               },
        {"png2tim",  {"--bpp", "", "a.png"},                  "--bpp takes 4, 8, 16 or 24, not "                  },
        {"png2tim",
         {"--alpha-threshold", "257", "a.png"},
         "--alpha-threshold takes a number 0-256, not 257"                                                        },
        {"png2tim",
         {"--transparent-index", "1x", "a.png"},
         "--transparent-index takes a number 0-255, not 1x"                                                       },
        {"png2tim",  {"--org", "1", "a.png"},                 ""                                                  },
        {"timvram",  {},                                      "missing FILE"                                      },
        {"timvram",  {"--nope", "a.tim"},                     "unknown option --nope"                             },
        {"timvram",
         {"--view", "12bit", "a.tim"},
         "--view takes words, tims, 4bit, 8bit or 24bit, not 12bit"                                               },
        {"timpack",  {"-o", "d"},                             "missing IMAGE"                                     },
        {"timpack",  {"a.png"},                               "missing -o/--output-dir"                           },
        {"timpack",  {"--bpp", "24", "-o", "d", "a.png"},     "--bpp takes 4, 8 or 16, not 24"                    },
        {"timpack",  {"--quantize", "-o", "d", "a.png"},      "--quantize needs --bpp"                            },
        {"timpack",
         {"--reserve", "0,0,0,1", "-o", "d", "a.png"},
         "--reserve wants X,Y,W,H in words, inside the 1024 x 512 VRAM"                                           },
        {"timpatch", {},                                      "missing IMAGE"                                     },
        {"timpatch", {"x.bin"},                               "missing DIR or --at OFFSET NEW"                    },
        {"timpatch", {"x.bin", "--at", "0x10"},               "--at needs OFFSET and NEW"                         },
        {"timpatch", {"--nope", "x.bin"},                     "unknown option --nope"                             },
        {"timpal",   {},                                      "missing FILE.tim"                                  },
        {"timpal",   {"--export", "0", "a.tim"},              "--export needs -o OUT"                             },
        {"timpal",
         {"--export=0", "--import=p", "a.tim"},
         "--export and --import cannot go together"                                                               },
        {"timpal",   {"--export=x", "-op.gpl", "a.tim"},      "--export takes N or all, not x"                    },
        {"timpal",
         {"--export=0", "-op.png", "a.tim"},
         "-o p.png: no palette format by its extension"                                                           },
        {"timpal",
         {"--set=0:1=red", "-ob.tim", "a.tim"},
         "--set takes N:I=RRGGBB[:stp|:transparent], not"                                                         },
        {"timpal",   {"--delay", "5", "a.tim"},               "--delay needs --anim"                              },
        {"timpal",   {"--clut", "1", "a.tim"},                "--clut needs --import"                             },
        {"timpal",   {"-o", "x.gpl", "a.tim"},                "-o needs an action"                                },
        {"timpal",   {"--sheet", "-os.png", "a.tim", "b"},    "--sheet takes one FILE.tim, not 2"                 },
        {"timpal",   {"--anim", "--delay=0", "a.tim"},        "--delay takes a number 1-65535, not 0"             },
    };
    // The directory stays empty for all rows: a.tim and the other names don't exist. Status 2 thus
    // also shows that the command line is judged before a file is opened, since a file that can't
    // be opened gives status 1.
    temp_dir dir;
    for (const auto& row : rows) {
        std::string where = std::string(row.tool);
        for (const std::string& a : row.args)
            where += " " + a;
        ran r = run(row.tool, row.args, dir);
        EXPECT_EQ(r.status, 2) << where;
        EXPECT_EQ(r.out, "") << where;
        // Only the head is compared, cut to the length of the expected text. A message shorter
        // than that gives a shorter head and fails the comparison without an exception.
        std::string head = std::string(row.tool) + ": " + row.line;
        EXPECT_EQ(r.err.substr(0, head.size()), head) << where << "\n" << r.err;
        // The suffix " (see --help)\n" is 14 characters. Without this stop a shorter message would
        // make size() - 14 wrap round to a huge offset, and substr would throw.
        ASSERT_GE(r.err.size(), 14u) << where;
        EXPECT_EQ(r.err.substr(r.err.size() - 14), " (see --help)\n") << where << "\n" << r.err;
        // Together with the check above, which puts an LF at the very end, a count of one proves
        // that the message is a single line.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << where << "\n" << r.err;
        // The search is case-sensitive, and that matters: "Value " with a capital and a space must
        // not occur, while the tools' own "needs a value:" is allowed. New wording in a tool has
        // to keep clear of these fragments.
        for (const char* parser : {"is required", "not expected", "Usage", "requires", "excludes",
                                   "Could not convert", "not in {", "Value "})
            EXPECT_EQ(r.err.find(parser), std::string::npos) << where << ": " << r.err;
    }
}

// Numbers are decimal whatever their spelling: "010" is ten (not eight), "+2" two, and "0x1" is
// refused, in every form an option is written.
TEST(ToolUsage, NumbersAreDecimal)
{
    temp_dir dir;
    write_file(dir.file("a.tim"), tim4());
    // The same number as a separate word, joined with "=", and with a plus sign after the file
    // name. Read as octal, 010 would be 8 and the report would name palette 8.
    for (const std::vector<std::string>& args : {
             std::vector<std::string>{"--clut",     "010",   "a.tim"},
             {"--clut=010", "a.tim"},
             {"a.tim",    "--clut",  "+010"       },
    }) {
        ran r = run("tim2h", args, dir);
        // Status 1 and not 2: the number itself is accepted, and the run fails later because the
        // file from tim4 has one palette, number 0.
        EXPECT_EQ(r.status, 1) << args[0];
        // Only the end of the report is compared, so whatever stands before " : " isn't fixed
        // here. The CR LF belongs to the expected text, as this report goes to standard output.
        std::string want = " : no palette 10 [1 palettes]\r\n";
        ASSERT_GE(r.out.size(), want.size()) << args[0];
        EXPECT_EQ(r.out.substr(r.out.size() - want.size()), want) << args[0];
    }
    ran r = run("tim2h", {"--clut", "0x1", "a.tim"}, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tim2h: --clut takes a number 0 or more, not 0x1 (see --help)\n");
    // No a.png was written to the directory, so this exact message also shows that the number is
    // refused before the input is opened.
    r = run("png2tim", {"--transparent-index=0x1", "a.png"}, dir);
    EXPECT_EQ(r.err, "png2tim: --transparent-index takes a number 0-255, not 0x1 (see --help)\n");
}

// -h and -V win over a wrong option and print to standard output, LF, status 0; after "--"
// they are file names.
TEST(ToolUsage, HelpAndVersionAnywhereBeforeTheEnd)
{
    temp_dir dir;
    for (const char* tool : {"tim2png", "tim2h", "timinfo", "timscan", "png2tim"}) {
        // The wrong option comes first on purpose: a parser that stopped at --foo would end with
        // status 2 and never reach -V.
        ran r = run(tool, {"--foo", "-V"}, dir);
        EXPECT_EQ(r.status, 0) << tool;
        EXPECT_EQ(r.out, std::string(tool) + " 1.0\n") << tool;
        r = run(tool, {"x", "--help"}, dir);
        EXPECT_EQ(r.status, 0) << tool;
        EXPECT_EQ(r.out.find('\r'), std::string::npos) << tool;
        EXPECT_NE(r.out.find("--version"), std::string::npos) << tool;
        // The directory holds no file named -V, so reading it as a name gives status 1. Taken as
        // the option, it would print the version and give 0.
        r = run(tool, {"--", "-V"}, dir);
        EXPECT_EQ(r.status, 1) << tool << ": -V after -- is a file name\n" << r.out << r.err;
    }
}

// Every program in build/tools, the ones to come included: --version and --help are LF on
// standard output, a wrong option is one LF line in its words on standard error.
TEST(ToolLineEnds, EveryToolBuilt)
{
    temp_dir dir;
    int tools = 0;
    // The tools are found by walking the directory, so a new one is tested without a change here.
    // It must then print its own file name in --version and in its error line.
    for (const auto& e : fs::directory_iterator(bin("tools"))) {
        // Subdirectories and files that can't be executed are passed over, as build directories
        // often hold such things beside the programs.
        if (!e.is_regular_file() || access(e.path().c_str(), X_OK) != 0)
            continue;
        std::string tool = e.path().filename().string();
        tools++;
        ran r = run(tool, {"--version"}, dir);
        EXPECT_EQ(r.status, 0) << tool;
        EXPECT_EQ(r.out, tool + " 1.0\n") << tool;
        r = run(tool, {"--help"}, dir);
        EXPECT_EQ(r.status, 0) << tool;
        EXPECT_EQ(r.out.find('\r'), std::string::npos) << tool;
        r = run(tool, {"--no-such-option", "x"}, dir);
        EXPECT_EQ(r.status, 2) << tool;
        EXPECT_EQ(r.out, "") << tool;
        EXPECT_EQ(r.err, tool + ": unknown option --no-such-option (see --help)\n") << tool;
    }
    // A lower bound, so that an empty or half-built directory can't pass merely because the loop
    // had nothing to check.
    EXPECT_GE(tools, 5);
}

// The line ends of each tool's standard output and error: LF everywhere but the viewer-style
// report of tim2png and tim2h on standard output (CR LF), text and JSON Lines alike.
TEST(ToolLineEnds, EachStreamOfEachTool)
{
    // What a stream must hold: NONE means not a single byte, while LF and CRLF mean some text that
    // ends in a line end of that kind.
    enum ends { NONE, LF, CRLF };
    // Rows with missing files or a wrong kind of input are there to bring out standard error. With
    // "-o -" tim2h gives its standard output to the header, so its report moves to standard error
    // and keeps its CR LF there.
    const struct {
        const char* tool;
        std::vector<std::string> args;
        ends out, err;
    } rows[] = {
        {"timinfo", {"a.tim"},                      LF,   NONE},
        {"timinfo", {"--json", "a.tim", "b.png"},   LF,   LF  },
        {"timinfo", {"-"},                          LF,   NONE},
        {"timinfo", {"missing.tim"},                NONE, LF  },
        {"timscan", {"a.tim"},                      LF,   NONE},
        {"timscan", {"--json", "a.tim"},            LF,   NONE},
        {"timscan", {"-q", "a.tim", "missing"},     LF,   LF  },
        {"timscan", {"-x", "x", "--png", "a.tim"},  LF,   NONE},
        {"png2tim", {"b.png", "c.tim"},             LF,   LF  },
        {"png2tim", {"a.tim"},                      NONE, LF  },
        {"png2tim", {"--help"},                     LF,   NONE},
        {"tim2png", {"a.tim", "d.png"},             CRLF, NONE},
        {"tim2png", {"-q", "a.tim", "missing.tim"}, CRLF, NONE},
        {"tim2png", {"--help"},                     LF,   NONE},
        {"tim2png", {"--bogus"},                    NONE, LF  },
        {"tim2h",   {"a.tim"},                      CRLF, NONE},
        {"tim2h",   {"-o", "-", "a.tim"},           CRLF, CRLF},
        {"tim2h",   {"--version"},                  LF,   NONE},
        {"tim2h",   {"--name", "-", "a.tim"},       NONE, LF  },
        {"timpack", {"-o", "o", "a.tim", "b.png"},  LF,   NONE},
        {"timpack", {"-o", "o", "missing.tim"},     NONE, LF  },
        {"timpal",  {"a.tim", "-"},                 LF,   NONE},
        {"timpal",  {"--json", "a.tim", "b.png"},   LF,   LF  },
        {"timpal",  {"--anim", "-oa.png", "a.tim"}, LF,   NONE},
        {"timpal",  {"--import", "b.png", "a.tim"}, NONE, LF  },
    };
    // Each row gets a new directory with the same two inputs, because many rows write files that a
    // later row could otherwise pick up or trip over.
    for (const auto& row : rows) {
        temp_dir dir;
        write_file(dir.file("a.tim"), tim4());
        write_file(dir.file("b.png"), png3());
        std::string where = row.tool;
        for (const std::string& a : row.args)
            where += " " + a;
        // Standard input is a.tim in each row, so that the rows with "-" as an input read a good
        // TIM. The other rows don't name it.
        ran r = run(row.tool, row.args, dir, dir.file("a.tim"));
        for (int s = 0; s < 2; s++) {
            const std::string& text = s == 0 ? r.out : r.err;
            ends want = s == 0 ? row.out : row.err;
            std::string what = where + (s == 0 ? ": standard output" : ": standard error");
            if (want == NONE) {
                EXPECT_EQ(text, "") << what;
                continue;
            }
            // back() on an empty string is undefined, so an empty stream has to end the test here.
            ASSERT_FALSE(text.empty()) << what;
            EXPECT_EQ(text.back(), '\n') << what;
            // The two rules differ in strictness. For LF no CR may stand anywhere; for CRLF each
            // LF needs a CR just before it, so "a\r\n" passes and "a\n" fails at index 1, while a
            // CR on its own isn't looked for. The asserts stop at the first bad byte instead of
            // reporting each one.
            for (size_t i = 0; i < text.size(); i++) {
                if (want == LF) {
                    ASSERT_NE(text[i], '\r') << what << ": a CR at " << i << "\n" << text;
                } else if (text[i] == '\n') {
                    ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << what << ": a bare LF at " << i;
                }
            }
        }
    }
}

// "-" as OUT: the PNG on standard output is the file's bytes exactly, even though tim2png's
// console turns the report's "\n" into CR LF; the report then goes to no other stream.
TEST(ToolLineEnds, DataOnStandardOutputIsNeverTranslated)
{
    temp_dir dir;
    write_file(dir.file("a.tim"), tim4());
    // This first run makes the reference: without -o the header lands in pic.h, which the second
    // run's standard output must match byte for byte.
    ASSERT_EQ(run("tim2h", {"a.tim"}, dir).status, 0);
    ran r = run("tim2h", {"-o", "-", "a.tim"}, dir);
    EXPECT_EQ(r.status, 0);
    // Comparing inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print both headers in
    // full.
    EXPECT_TRUE(r.out == text_of(dir.file("pic.h"))) << "the header on standard output differs";
    std::string written = " : - written\r\n";
    EXPECT_EQ(r.err.substr(r.err.size() - written.size()), written);
}

// A signal while an output's temporary file stands (held at its rename) removes it, and the
// program ends by that signal (status 128 + signal in a shell): no temporary left, the target
// as it was.
TEST(SafeWrite, SignalsRemoveTheTemporaryFile)
{
    // The last column is the whole directory after the signal. What was finished before the held
    // write stays: timscan has already written x/a_00000000.tim when its PNG is held, and timpack
    // has already made its directory o.
    const struct {
        const char* tool;
        std::vector<std::string> args;
        const char* held; // the suffix of the output held at its rename
        std::vector<std::string> left;
    } rows[] = {
        {"tim2png", {"a.tim"},                     ".png", {"a.tim", "b.png"}                         },
        {"png2tim", {"b.png", "c.tim"},            ".tim", {"a.tim", "b.png"}                         },
        {"timscan",
         {"-x", "x", "--png", "a.tim"},
         ".png",                                           {"a.tim", "b.png", "x", "x/a_00000000.tim"}},
        {"tim2h",   {"a.tim"},                     ".h",   {"a.tim", "b.png"}                         },
        {"timpack", {"-o", "o", "a.tim", "b.png"}, ".tim", {"a.tim", "b.png", "o"}                    },
    };
    for (const auto& row : rows)
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            // A new directory for each signal, since the list compared at the end must show the
            // effect of one run only.
            temp_dir dir;
            write_file(dir.file("a.tim"), tim4());
            write_file(dir.file("b.png"), png3());
            std::string where = std::string(row.tool) + ", " + strsignal(sig);
            std::string marker = dir.file("..marker");
            std::vector<std::string> env_s;
            // The inherited ASAN_OPTIONS is dropped because another is added below. With two
            // entries of one name it would depend on the reader which of them counts.
            for (char** e = environ; *e; e++)
                if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0)
                    env_s.push_back(*e);
            // The dynamic loader brings in this library ahead of the others, so it can step in at
            // the rename. The test counts on two things from it: the marker file appears once the
            // write is held, and its text is the temporary's name.
            env_s.push_back(std::string("LD_PRELOAD=") + QIVO_HOLDRENAME);
            env_s.push_back("QIVO_HOLD_MARKER=" + marker);
            env_s.push_back(std::string("QIVO_HOLD_SUFFIX=") + row.held);
            // AddressSanitizer normally refuses to start when another library is loaded before its
            // runtime, which LD_PRELOAD causes, so that check is turned off for the child. Without
            // AddressSanitizer the variable has no effect.
            env_s.push_back("ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0");
            std::vector<std::string> argv_s = {bin("tools/" + std::string(row.tool))};
            argv_s.insert(argv_s.end(), row.args.begin(), row.args.end());
            // These arrays point into the strings of argv_s and env_s, which must not grow or
            // change from here on. execve needs a null pointer at the end of each. Building them
            // before the fork leaves the child little to do but exec.
            std::vector<char*> argv, env;
            for (std::string& a : argv_s)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            for (std::string& e : env_s)
                env.push_back(e.data());
            env.push_back(nullptr);

            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                // The test runner may ignore some of these; the tool starts with defaults.
                for (int s : {SIGINT, SIGTERM, SIGHUP})
                    std::signal(s, SIG_DFL);
                // A signal mask survives execve just as an ignored signal does. If the runner had
                // one of the signals blocked, it would stay pending in the tool and the waitpid
                // below would not return.
                sigset_t none;
                sigemptyset(&none);
                sigprocmask(SIG_SETMASK, &none, nullptr);
                int null = open("/dev/null", O_RDWR);
                dup2(null, 0), dup2(null, 1), dup2(null, 2);
                // The arguments and the expected names are relative to this directory. A child
                // that fails here or at execve leaves by _exit, so the test program's exit
                // handlers and buffered output don't run a second time; the statuses 126 and 127
                // tell the two cases apart.
                if (chdir(dir.path.c_str()) != 0)
                    _exit(126);
                execve(argv[0], argv.data(), env.data());
                _exit(127);
            }
            auto start = std::chrono::steady_clock::now();
            // Polls until the marker appears, for at most 20 seconds. The steady clock keeps that
            // limit true even if the system time is changed meanwhile.
            while (!fs::exists(marker) &&
                   std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            bool held = fs::exists(marker);
            // The name is relative to the directory, so it is joined to dir.path below. Before the
            // signal the temporary must really be there, or its absence afterwards would prove
            // nothing.
            std::string tmp = held ? text_of(marker) : "";
            EXPECT_TRUE(held) << where << ": the write was never held";
            EXPECT_TRUE(held && fs::exists(fs::path(dir.path) / tmp)) << where << ": " << tmp;
            // If the hold never came, SIGKILL makes sure that waitpid returns. Should the child
            // have ended already, its pid stays reserved until waitpid collects it, so the signal
            // can't reach another process.
            kill(pid, held ? sig : SIGKILL);
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            // Skips the remaining checks only after the child has been collected, so no zombie is
            // left behind.
            if (!held)
                continue;
            // WIFSIGNALED is true only when the signal itself ended the process. A tool that
            // cleaned up and then called exit(128 + sig) would fail here.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig)
                << where << ": status " << status;
            // The marker lies in the same directory and would show up in names, so it has to go
            // before the listing is compared.
            fs::remove(marker);
            EXPECT_FALSE(fs::exists(fs::path(dir.path) / tmp)) << where;
            EXPECT_EQ(names(dir.path), row.left) << where;
        }
}

// Writes under way at once, nested in one thread or side by side in two, each keep their own
// temporary: a signal while several stand removes every one of them, and the process ends by it.
TEST(SafeWrite, ASignalRemovesEveryLiveTemporary)
{
    const struct {
        const char* name;
        bool threads; // two threads side by side, else one write nested in another's fill
    } rows[] = {
        {"nested",      false},
        {"two threads", true },
    };
    for (const auto& row : rows) {
        temp_dir dir;
        std::string a = dir.file("a.png"), b = dir.file("b.png");
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child runs the writer directly, with no tool and no exec. It makes no test
        // assertions; its wait status and the files it leaves are all that the parent judges.
        if (pid == 0) {
            std::signal(SIGTERM, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            // Both fills wait until both temporaries stand, then the signal comes.
            std::atomic<int> live{0};
            // A fill that never finishes: it puts down a byte, counts itself, waits for the second
            // temporary and then signals its own process. The endless pause keeps it from
            // returning, so no write can reach its rename; the return only gives the lambda its
            // type.
            auto hold = [&](FILE* f) {
                std::fputs("x", f);
                live++;
                while (live < 2)
                    std::this_thread::yield();
                kill(getpid(), SIGTERM);
                for (;;)
                    pause();
                return true;
            };
            if (row.threads) {
                std::thread t1([&] { safe_write_file(a, hold); });
                std::thread t2([&] { safe_write_file(b, hold); });
                t1.join();
                t2.join();
            } else {
                // The outer fill counts itself and then starts the second write, whose hold raises
                // live to 2 and goes straight on. One thread then has two temporaries standing,
                // the outer one begun first.
                safe_write_file(a, [&](FILE*) {
                    live++;
                    return safe_write_file(b, hold);
                });
            }
            // If the writes return after all, the child ends normally with status 0, and the
            // parent's WIFSIGNALED check fails.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
            << row.name << ": status " << status;
        // Empty means that both temporaries are gone and also that neither a.png nor b.png was
        // made from the half-written contents.
        EXPECT_EQ(names(dir.path), std::vector<std::string>{}) << row.name;
    }
}

// Two threads writing through the writer at once, many files each: every file whole, with its
// own bytes, and no temporary left.
TEST(SafeWrite, TwoThreadsAtOnce)
{
    temp_dir dir;
    constexpr int FILES = 200;
    std::atomic<int> both{0};
    auto name_of = [&](char tag, int i) {
        std::string n(1, tag);
        n += std::to_string(i);
        n += ".bin";
        return dir.file(n);
    };
    // A thousand letters and then the number, so both the writing thread and the file can be told
    // from the contents: 'a' with 7 gives 1001 bytes, 'b' with 199 gives 1003. A truncated or
    // swapped file can't compare equal.
    auto bytes_of = [](char tag, int i) { return std::string(1000, tag) + std::to_string(i); };
    auto writer = [&](char tag) {
        for (int i = 0; i < FILES; i++) {
            std::string name = name_of(tag, i);
            bool ok = safe_write_file(name, [&](FILE* f) {
                // The first file of each thread waits for the other's, so that two stand at once.
                if (i == 0) {
                    // Each thread adds one and spins until the count is 2. The count never goes
                    // down, so the meeting happens once, at file 0, and after that the threads run
                    // freely.
                    both++;
                    while (both < 2)
                        std::this_thread::yield();
                }
                return std::fputs(bytes_of(tag, i).c_str(), f) >= 0;
            });
            EXPECT_TRUE(ok) << name;
        }
    };
    std::thread t1(writer, 'a'), t2(writer, 'b');
    t1.join();
    t2.join();
    for (char tag : {'a', 'b'})
        for (int i = 0; i < FILES; i++)
            ASSERT_EQ(text_of(name_of(tag, i)), bytes_of(tag, i)) << tag << i;
    // Two threads with 200 files each make 400 names. A single temporary left over would raise the
    // count.
    EXPECT_EQ(names(dir.path).size(), 2u * FILES);
}

// A bounded read of a device without an end stops at its bound; the counting read counts a
// file's every byte but keeps only the bound.
TEST(IoInput, BoundedReads)
{
    FILE* zero = std::fopen("/dev/zero", "rb");
    ASSERT_TRUE(zero);
    // The vector starts with one byte to show how the bound counts. The read appends, and the
    // bound covers the final size, the bytes already there included: 1 + 1048576 = 1048577.
    std::vector<uint8_t> got = {7};
    EXPECT_TRUE(io_read_upto(zero, 1048577, &got));
    EXPECT_EQ(got.size(), 1048577u);
    EXPECT_EQ(got[0], 7);
    EXPECT_EQ(got[1], 0);
    std::fclose(zero);

    temp_dir dir;
    std::vector<uint8_t> bytes(200000);
    // As 7 is odd, the low byte repeats only after 256 steps, so data that is shifted or has a
    // small piece missing differs from the original; index 37, for example, holds 259 - 256 = 3.
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = static_cast<uint8_t>(i * 7);
    write_file(dir.file("f"), bytes);
    // The bounds cover keeping nothing, a single byte, a cut in the middle, one byte short of the
    // file, exactly its size, and a value far beyond it that doesn't fit in 32 bits.
    for (uint64_t max : {uint64_t{0}, uint64_t{1}, uint64_t{65536}, uint64_t{199999},
                         uint64_t{200000}, uint64_t{1} << 40}) {
        FILE* f = std::fopen(dir.file("f").c_str(), "rb");
        ASSERT_TRUE(f);
        std::vector<uint8_t> kept;
        uint64_t total = 0;
        EXPECT_TRUE(io_read_bounded(f, max, &kept, &total)) << max;
        std::fclose(f);
        // The total is 200000 for each bound, even 0, so the function has to read on to the end of
        // the file after it has stopped keeping bytes.
        EXPECT_EQ(total, bytes.size()) << max;
        // The smaller value is taken in 64 bits before narrowing: 2 to the 40th becomes 200000
        // first and so fits a size_t of any width.
        size_t n = static_cast<size_t>(std::min<uint64_t>(max, bytes.size()));
        EXPECT_TRUE(kept == std::vector<uint8_t>(bytes.begin(), bytes.begin() + n)) << max;
    }
}

// Names of 249 to 255 bytes, the longest the file system takes, are written: the temporary's
// name stays within the limit. Through the writer and through each tool.
TEST(SafeWrite, TheLongestLegalNames)
{
    temp_dir dir;
    for (size_t len = 249; len <= 255; len++) {
        // The two characters of ".h" are part of the length, so the name is exactly len bytes
        // long.
        std::string name = std::string(len - 2, 'n') + ".h";
        std::string tmpl = safe_temp_template(dir.file(name));
        // This is the length of the last path component, the part the limit of 255 applies to: for
        // "/d/abc" it is 6 - 2 - 1 = 3. The directory in front doesn't count.
        EXPECT_LE(tmpl.size() - tmpl.rfind('/') - 1, 255u) << len;
        bool ok = safe_write_file(dir.file(name), [](FILE* f) { return std::fputs("x", f) >= 0; });
        EXPECT_TRUE(ok) << len << ": " << std::strerror(errno);
        EXPECT_EQ(text_of(dir.file(name)), "x") << len;
        // The directory has to be empty again after the loop, because the count of names further
        // down expects only the two files written there.
        fs::remove(dir.file(name));
    }
    // Two temporaries of names that share their first 40 bytes are still two files.
    std::string a = std::string(200, 'a') + "1.png", b = std::string(200, 'a') + "2.png";
    // The names differ only in byte 201, and both give the same template. Telling the two
    // temporaries apart is therefore left to the moment the files are created.
    EXPECT_EQ(safe_temp_template(dir.file(a)), safe_temp_template(dir.file(b)));
    // The second write runs inside the first one's fill, so both temporaries made from the same
    // template exist together. If they shared one file, the contents "a" and "b" would not come
    // out separately.
    EXPECT_TRUE(safe_write_file(dir.file(a), [&](FILE* f) {
        return safe_write_file(dir.file(b), [](FILE* g) { return std::fputs("b", g) >= 0; }) &&
               std::fputs("a", f) >= 0;
    }));
    EXPECT_EQ(text_of(dir.file(a)) + text_of(dir.file(b)), "ab");
    EXPECT_EQ(names(dir.path).size(), 2u);

    temp_dir t;
    write_file(t.file("a.tim"), tim4());
    write_file(t.file("b.png"), png3());
    // timscan adds "_00000000.tim" to the input's stem, which is 13 characters, so 241 + 13 gives
    // an output name of 254 bytes.
    std::string stem241(241, 's');
    write_file(t.file(stem241 + ".bin"), tim4());
    const struct {
        const char* tool;
        std::vector<std::string> args;
        std::string out;
    } rows[] = {
        {"tim2png",        {"a.tim", std::string(251, 'p') + ".png"}, std::string(251, 'p') + ".png"},
        {"png2tim",                {"b.png", std::string(251, 't') + ".tim"},                                                 std::string(251,        't') + ".tim"},
        {"tim2h",   {"-o", std::string(253, 'h') + ".h", "a.tim"},                                            std::string(253,                                              'h') + ".h"},
        {"timscan", {"-q", "-x", ".", stem241 + ".bin"},stem241 + "_00000000.tim"},
    };
    for (const auto& row : rows) {
        // Checks the table's own arithmetic before a tool is run: 251 + 4 and 253 + 2 both make
        // 255. Only timscan has an 's' at index 3, and its output name is one byte shorter.
        ASSERT_EQ(row.out.size(), row.tool[3] == 's' ? 254u : 255u) << row.tool;
        ran r = run(row.tool, row.args, t);
        EXPECT_EQ(r.status, 0) << row.tool << "\n" << r.out << r.err;
        EXPECT_TRUE(fs::exists(t.file(row.out))) << row.tool;
        // The rows share one directory, so each pass looks at the outputs of the earlier ones too.
        // The check relies on temporaries having names that begin with a dot, which none of the
        // inputs or outputs do.
        for (const std::string& n : names(t.path))
            EXPECT_NE(n[0], '.') << row.tool << ": a temporary left";
    }
}
