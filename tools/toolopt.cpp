// See toolopt.h.
#include "toolopt.h"

#include <cstdio>

// Call before tool_parse, with app already named: the version text is built here, so a later
// rename would not reach it.
void tool_options(CLI::App& app)
{
    app.set_help_flag("-h,--help", "print this help and exit");
    app.set_version_flag("-V,--version", app.get_name() + " " QIVO_VERSION,
                         "print the version and exit");
}

int tool_parse(CLI::App& app, int argc, char** argv)
{
    // Help and version requests also derive from ParseError, so their handlers must come first or
    // they would exit 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return TOOL_OK;
    } catch (const CLI::CallForVersion& v) {
        std::printf("%s\n", v.what());
        return TOOL_OK;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "%s: %s\n%s", app.get_name().c_str(), e.what(), app.help().c_str());
        return TOOL_USAGE;
    }
    // Not 0, since TOOL_OK already means stop.
    return -1;
}
