// Shared by the tests: temporary folders, fixtures on disk, running a program and capturing
// what the console shows, in process or as a child.
#pragma once
#include "tim/writer.h"

#include <cstdint>
#include <string>
#include <vector>

// A fresh folder under the test temp dir, removed with its contents at destruction.
struct temp_dir {
    std::string path;
    temp_dir();
    ~temp_dir();
    std::string file(const std::string& name) const
    {
        return path + "/" + name;
    }
};

// Writes bytes to path; fails the current test when it cannot.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_file(const std::string& path);

// What one run of a program gave.
struct run_result {
    std::string out; // standard output, bytes as written
    int status = -1; // exit status, or 128 + signal
    bool timed_out = false;
    long max_rss_kb = 0; // peak resident memory of the child
};

// Runs argv[0] with the given arguments and extra environment (NAME=value); stdin is the file
// stdin_path (default /dev/null). Killed after timeout_s seconds. Standard error goes to the
// file stderr_path when one is given.
run_result run_program(const std::vector<std::string>& argv,
                       const std::vector<std::string>& env = {},
                       const std::string& stdin_path = "/dev/null", int timeout_s = 20,
                       const std::string& cwd = "", const std::string& stderr_path = "");

// The path of a program of the build, such as "qivo" or "tools/tim2h".
std::string bin(const std::string& name);

// Turns LF into CR LF, so expected console text can be written plainly.
std::string crlf(const std::string& text);

// stdout becomes the text-mode console into a capture until capture_end, which returns what
// was printed.
void capture_begin();
std::string capture_end();

template <typename F> std::string capture_console(F fn)
{
    capture_begin();
    fn();
    return capture_end();
}
