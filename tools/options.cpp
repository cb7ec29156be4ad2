// The option tables on CLI11, the one file that includes it (its header costs seconds to
// compile): each table is turned into a CLI::App, which parses and writes the usage.
#include "options.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>

namespace {

// CLI11 finds an option by any one of its names: the last of the row's.
CLI::Option* named(CLI::App& app, const char* names)
{
    std::string n = names;
    size_t comma = n.rfind(',');
    return app.get_option(comma == std::string::npos ? n : n.substr(comma + 1));
}

// The app for cmd, with --help and --version first, then the table's rows in order.
std::unique_ptr<CLI::App> build(const tool_command& cmd)
{
    auto app = std::make_unique<CLI::App>(cmd.about, cmd.name);
    if (cmd.footer)
        app->footer(cmd.footer);
    app->set_help_flag("-h,--help", "print this help and exit");
    app->set_version_flag("-V,--version", app->get_name() + " " QIVO_VERSION,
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
        if (o.required)
            opt->required();
        // Without this a list option swallows the names after its value.
        if (o.one_each)
            opt->allow_extra_args(false);
        if (!o.choices.empty())
            opt->check(CLI::IsMember(o.choices));
        if (!o.numbers.empty())
            opt->check(CLI::IsMember(o.numbers));
        if (o.max >= o.min)
            opt->check(CLI::Range(o.min, o.max));
        if (o.needs)
            opt->needs(named(*app, o.needs));
        if (o.excludes)
            opt->excludes(named(*app, o.excludes));
    }
    return app;
}

} // namespace

std::string tool_usage(const tool_command& cmd)
{
    return build(cmd)->help();
}

int tool_parse(const tool_command& cmd, int argc, char** argv)
{
    std::unique_ptr<CLI::App> app = build(cmd);
    try {
        app->parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app->help().c_str(), stdout);
        return TOOL_OK;
    } catch (const CLI::CallForVersion& v) {
        std::printf("%s\n", v.what());
        return TOOL_OK;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "%s: %s\n%s", app->get_name().c_str(), e.what(), app->help().c_str());
        return TOOL_USAGE;
    }
    for (const tool_option& o : cmd.options)
        if (o.given)
            *o.given = named(*app, o.names)->count() > 0;
    return -1;
}
