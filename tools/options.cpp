// The option tables on CLI11, the one file that includes it (its header costs seconds to
// compile): each table is turned into a CLI::App, which parses and writes the usage. What is
// wrong with a command line is found here first, by the same table, and said in the tool's own
// words, so the parser's wording never reaches a user.
#include "options.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

const char HELP[] = "-h,--help";
const char VERSION[] = "-V,--version";

std::vector<std::string> split(const char* names)
{
    std::vector<std::string> out;
    std::string n = names;
    size_t start = 0;
    for (size_t comma; (comma = n.find(',', start)) != std::string::npos; start = comma + 1)
        out.push_back(n.substr(start, comma - start));
    out.push_back(n.substr(start));
    return out;
}

bool positional(const tool_option& o)
{
    return o.names[0] != '-';
}

bool is_flag(const tool_option& o)
{
    return std::holds_alternative<bool*>(o.value);
}

bool is_number(const tool_option& o)
{
    return std::holds_alternative<int*>(o.value) || std::holds_alternative<unsigned*>(o.value);
}

// "a, b or c"
std::string listed(const std::vector<std::string>& words)
{
    std::string s;
    for (size_t i = 0; i < words.size(); i++)
        s += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    return s;
}

// What an option's value may be, for the lines that say it is missing or wrong.
std::string value_words(const tool_option& o)
{
    if (!o.choices.empty())
        return listed(o.choices);
    if (!o.numbers.empty()) {
        std::vector<std::string> w;
        for (int n : o.numbers)
            w.push_back(std::to_string(n));
        return listed(w);
    }
    if (is_number(o)) {
        bool sign = std::holds_alternative<int*>(o.value);
        if (o.max >= o.min)
            return "a number " + std::to_string(o.min) + "-" + std::to_string(o.max);
        return sign ? "a number" : "a number 0 or more";
    }
    return o.type_name ? o.type_name : "";
}

// The names a row is known by on the command line, as the lines show them: "-x/--extract".
std::string shown(const char* names)
{
    std::string s;
    for (const std::string& n : split(names))
        s += (s.empty() ? "" : "/") + n;
    return s;
}

const tool_option* find_option(const tool_command& cmd, const std::string& name)
{
    for (const tool_option& o : cmd.options)
        if (!positional(o))
            for (const std::string& n : split(o.names))
                if (n == name)
                    return &o;
    return nullptr;
}

// Why value is not one the option takes, or "". A number is read in decimal and handed on as
// its plain digits (the parser would take "010" as octal and "0x10" as hex).
std::string wrong_value(const tool_option& o, const std::string& typed, std::string& value)
{
    std::string takes = typed + " takes " + value_words(o) + ", not " + value;
    if (is_number(o)) {
        const char* s = value.c_str();
        char* end = nullptr;
        errno = 0;
        long long n = std::strtoll(s, &end, 10);
        bool sign = std::holds_alternative<int*>(o.value);
        if (value.empty() || *end != '\0' || errno == ERANGE || (!sign && n < 0) ||
            (!sign && n > 0xFFFFFFFFll) || (sign && (n < INT32_MIN || n > INT32_MAX)))
            return takes;
        if (!o.numbers.empty() &&
            std::find(o.numbers.begin(), o.numbers.end(), n) == o.numbers.end())
            return takes;
        if (o.max >= o.min && (n < o.min || n > o.max))
            return takes;
        value = std::to_string(n);
    } else if (!o.choices.empty() &&
               std::find(o.choices.begin(), o.choices.end(), value) == o.choices.end()) {
        return takes;
    }
    return "";
}

bool looks_number(const std::string& a)
{
    return a.size() > 1 && a[0] == '-' && std::isdigit(static_cast<unsigned char>(a[1]));
}

// The app for cmd, with --help and --version first, then the table's rows in order.
std::unique_ptr<CLI::App> build(const tool_command& cmd)
{
    auto app = std::make_unique<CLI::App>(cmd.about, cmd.name);
    if (cmd.footer)
        app->footer(cmd.footer);
    app->set_help_flag(HELP, "print this help and exit");
    app->set_version_flag(VERSION, app->get_name() + " " QIVO_VERSION,
                          "print the version and exit");
    for (const tool_option& o : cmd.options) {
        CLI::Option* opt = std::visit(
            [&](auto* var) -> CLI::Option* {
                if constexpr (std::is_same_v<decltype(var), bool*>)
                    return app->add_flag(o.names, *var, o.help);
                else
                    return app->add_option(o.names, *var, o.help);
            },
            o.value);
        if (o.type_name)
            opt->type_name(o.type_name);
        if (positional(o) && !o.may_omit)
            opt->required();
        // The values are checked by tool_check; the choices and ranges show in the usage.
        // Without this a list option swallows the names after its value.
        if (o.one_each)
            opt->allow_extra_args(false);
        if (!o.choices.empty())
            opt->check(CLI::IsMember(o.choices));
        if (!o.numbers.empty())
            opt->check(CLI::IsMember(o.numbers));
        if (o.max >= o.min)
            opt->check(CLI::Range(o.min, o.max));
    }
    return app;
}

CLI::Option* named(CLI::App& app, const char* names)
{
    return app.get_option(split(names).back());
}

} // namespace

namespace {

// tool_check on args, whose numbers it writes as plain decimal digits.
std::string check(const tool_command& cmd, std::vector<std::string>& args)
{
    const tool_option* list = nullptr;
    for (const tool_option& o : cmd.options)
        if (positional(o))
            list = &o;
    std::vector<std::string> values;
    std::vector<const tool_option*> given;
    auto take = [&](const tool_option& o, const std::string& typed) -> std::string {
        if (!is_flag(o) && !o.one_each && std::find(given.begin(), given.end(), &o) != given.end())
            return typed + " given twice";
        given.push_back(&o);
        return "";
    };
    auto needs_value = [&](const tool_option& o, const std::string& typed) {
        std::string w = value_words(o);
        return typed + " needs a value" + (w.empty() ? "" : ": " + w);
    };

    // The value of o, written in the same word after prefix (joined) or the next word: checked,
    // and put back in the form it was checked in (numbers as plain digits).
    auto take_value = [&](const tool_option& o, const std::string& typed, size_t& i,
                          const std::string* joined, const std::string& prefix) -> std::string {
        if (joined) {
            std::string value = *joined;
            if (std::string why = wrong_value(o, typed, value); !why.empty())
                return why;
            args[i] = prefix + value;
            return "";
        }
        if (i + 1 < args.size() && (args[i + 1] == "-" || args[i + 1][0] != '-' ||
                                    (is_number(o) && looks_number(args[i + 1]))))
            return wrong_value(o, typed, args[++i]);
        return needs_value(o, typed);
    };

    bool rest = false;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& a = args[i];
        if (rest || a == "-" || a.empty() || a[0] != '-') {
            values.push_back(a);
            continue;
        }
        if (a == "--") {
            rest = true;
            continue;
        }
        if (a[1] == '-') {
            size_t eq = a.find('=');
            std::string typed = a.substr(0, eq);
            const tool_option* o = find_option(cmd, typed);
            if (!o)
                return "unknown option " + typed;
            if (std::string why = take(*o, typed); !why.empty())
                return why;
            if (is_flag(*o)) {
                if (eq != std::string::npos)
                    return typed + " takes no value";
                continue;
            }
            if (eq != std::string::npos && eq + 1 == a.size())
                return needs_value(*o, typed);
            std::string joined = eq != std::string::npos ? a.substr(eq + 1) : "";
            if (std::string why = take_value(
                    *o, typed, i, eq != std::string::npos ? &joined : nullptr, typed + "=");
                !why.empty())
                return why;
            continue;
        }
        // Short options, perhaps several flags together ("-qr") or a value joined ("-oDIR").
        for (size_t k = 1; k < a.size(); k++) {
            std::string typed = std::string("-") + a[k];
            const tool_option* o = find_option(cmd, typed);
            if (!o)
                return "unknown option " + (k == 1 ? a.substr(0, 2) : typed);
            if (std::string why = take(*o, typed); !why.empty())
                return why;
            if (is_flag(*o))
                continue;
            std::string joined = k + 1 < a.size() ? a.substr(k + 1) : "";
            if (std::string why = take_value(*o, typed, i, k + 1 < a.size() ? &joined : nullptr,
                                             a.substr(0, k + 1));
                !why.empty())
                return why;
            break;
        }
    }
    if (list) {
        const char* what = list->type_name ? list->type_name : list->names;
        if (values.empty() && !list->may_omit)
            return std::string("missing ") + what;
        if (!std::holds_alternative<std::vector<std::string>*>(list->value) && values.size() > 1)
            return "unexpected argument " + values[1];
    } else if (!values.empty()) {
        return "unexpected argument " + values[0];
    }
    for (const tool_option& o : cmd.options)
        if (o.required && !positional(o) &&
            std::find(given.begin(), given.end(), &o) == given.end())
            return "missing " + shown(o.names);
    for (const tool_option* o : given) {
        auto in = [&](const char* names) {
            for (const tool_option* g : given)
                if (g == find_option(cmd, split(names).back()))
                    return true;
            return false;
        };
        if (o->needs && !in(o->needs))
            return shown(o->names) + " needs " + shown(o->needs);
        if (o->excludes && in(o->excludes))
            return shown(o->names) + " and " + shown(o->excludes) + " cannot go together";
    }
    return "";
}

} // namespace

std::string tool_check(const tool_command& cmd, const std::vector<std::string>& args)
{
    std::vector<std::string> copy = args;
    return check(cmd, copy);
}

std::string tool_usage(const tool_command& cmd)
{
    return build(cmd)->help();
}

int tool_usage_error(const tool_command& cmd, const std::string& why)
{
    std::fprintf(stderr, "%s: %s (see --help)\n", cmd.name, why.c_str());
    return TOOL_USAGE;
}

int tool_parse(const tool_command& cmd, int argc, char** argv)
{
    // -h and -V before "--" win over anything else on the line.
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string& a : args) {
        if (a == "--")
            break;
        if (a == "-h" || a == "--help") {
            std::fputs(tool_usage(cmd).c_str(), stdout);
            return TOOL_OK;
        }
        if (a == "-V" || a == "--version") {
            std::printf("%s %s\n", cmd.name, QIVO_VERSION);
            return TOOL_OK;
        }
    }
    if (std::string why = check(cmd, args); !why.empty())
        return tool_usage_error(cmd, why);
    // After "--", "-" is the file of that name.
    bool rest = false;
    for (std::string& a : args) {
        if (rest && a == "-")
            a = "./-";
        rest = rest || a == "--";
    }
    std::vector<char*> parsed{argv[0]};
    for (std::string& a : args)
        parsed.push_back(a.data());
    std::unique_ptr<CLI::App> app = build(cmd);
    try {
        app->parse(static_cast<int>(parsed.size()), parsed.data());
    } catch (const CLI::ParseError&) {
        // tool_check lets through only what the table allows; this is a fault of ours.
        std::fprintf(stderr, "%s: the command line could not be read (see --help)\n", cmd.name);
        return TOOL_USAGE;
    }
    for (const tool_option& o : cmd.options)
        if (o.given)
            *o.given = named(*app, o.names)->count() > 0;
    // Each line out as it ends, as the console does, so that standard output and error keep
    // their order in one file or terminal.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    return -1;
}
