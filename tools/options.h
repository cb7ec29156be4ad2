// The tools' command lines as data: each program lists its options in one table, from which
// the parser and the usage text both come. -h/--help prints the usage with every option and
// exits 0, -V/--version prints the version and exits 0; a wrong command line is one line in the
// tool's own words on standard error ("timscan: unknown option --foo (see --help)"), status
// 2. The parser library stays inside options.cpp.
//
// "-" is a value like any other (the tools read it as standard input or output); after "--"
// every argument is a positional value, and one that is "-" reaches the tool as "./-", the
// file of that name, so that a tool compares with "-" alone (tool_stdio) to tell them apart.
#pragma once
#include <string>
#include <variant>
#include <vector>

#define QIVO_VERSION "1.0"

// Exit statuses shared by the tools.
enum { TOOL_OK = 0, TOOL_FAILED = 1, TOOL_USAGE = 2 };

// The variable an option fills: a flag, a number, a text, or every value of a positional list.
using tool_value = std::variant<bool*, int*, unsigned*, std::string*, std::vector<std::string>*>;

// One row of the table. A name without a leading dash is a positional argument; a table has
// at most one, and it must be given (a tool without its files has nothing to do).
struct tool_option {
    const char* names; // "-o,--output-dir"
    tool_value value;
    const char* help;
    bool required = false; // an option that must be given (a positional row always must)
    std::vector<std::string> choices = {}; // a text must be one of these
    std::vector<int> numbers = {};         // a number must be one of these
    int min = 0, max = -1;                 // a number must lie in min..max when max >= min
    const char* type_name = nullptr;       // shown for the value in place of its type
    const char* needs = nullptr;           // the names of an option that must come with this one
    const char* excludes = nullptr;        // the names of an option that must not
    bool* given = nullptr;                 // set when the option is on the command line
    bool one_each = false; // a list option takes one value each time it is given (repeatable)
    bool may_omit = false; // a positional list that may be empty (otherwise "missing NAME")
};

struct tool_command {
    const char* name;
    const char* about;
    std::vector<tool_option> options;
    const char* footer = nullptr;
};

// Parses the command line by the table; returns -1 to go on, else the status to exit with.
// On -1 the tool's console starts, when it links one (tools/console.h).
int tool_parse(const tool_command& cmd, int argc, char** argv);
// The usage text, as --help prints it.
std::string tool_usage(const tool_command& cmd);
// A wrong command line the tool finds itself: "TOOL: why (see --help)" on standard error;
// returns TOOL_USAGE.
int tool_usage_error(const tool_command& cmd, const std::string& why);
// What is wrong with the command line, as the one line tool_parse prints (without "\n"), or ""
// when it is right.
std::string tool_check(const tool_command& cmd, const std::vector<std::string>& args);

// True when a name given on the command line means standard input or output.
inline bool tool_stdio(const std::string& name)
{
    return name == "-";
}
