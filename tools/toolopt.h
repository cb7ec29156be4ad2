// The option set every tool shares, on CLI11: -h/--help prints the usage with every option and
// exits 0, -V/--version prints the version and exits 0, a wrong option prints one line saying
// what is wrong, then the usage, and exits 2.
#pragma once
#include <CLI/CLI.hpp>

#define QIVO_VERSION "1.0"

// Exit statuses shared by the tools.
enum { TOOL_OK = 0, TOOL_FAILED = 1, TOOL_USAGE = 2 };

// Adds --help and --version to app (named after the program).
void tool_options(CLI::App& app);

// Parses the command line; returns -1 to go on, else the status to exit with.
int tool_parse(CLI::App& app, int argc, char** argv);
