// Test helpers: see helpers.h.
#include "helpers.h"

#include "pc/dos.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Gives the tests scratch folders, whole-file reads and writes, child processes run under a
// deadline, and a capture of the console in process. run_program spawns the child, drains its
// output through a pipe and only then collects its exit status and peak memory. The capture pair
// shares two static variables, so capture_begin and capture_end must alternate and captures cannot
// nest.
extern char** environ;

temp_dir::temp_dir()
{
    std::string base = std::filesystem::temp_directory_path().string() + "/qivo-test-XXXXXX";
    std::vector<char> buf(base.begin(), base.end());
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable copy that ends
    // in NUL.
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        ADD_FAILURE() << "mkdtemp failed";
    path = buf.data();
}

temp_dir::~temp_dir()
{
    std::error_code ec;
    // Folders a test made read-only must be writable again to be removed.
    for (auto& e : std::filesystem::recursive_directory_iterator(path, ec))
        if (e.is_directory(ec))
            std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    // The walk above yields only what lies below path, so the folder itself needs its own change.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path, ec);
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // A failed ASSERT leaves only this function; the calling test is marked failed but runs on.
    ASSERT_TRUE(tim_save(path, bytes)) << path;
}

std::vector<uint8_t> read_file(const std::string& path)
{
    // A file that cannot be opened gives an empty vector, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string bin(const std::string& name)
{
    return std::string(QIVO_BIN) + "/" + name;
}

std::string crlf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

run_result run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const std::string& stdin_path, int timeout_s, const std::string& cwd,
                       const std::string& stderr_path)
{
    run_result r;
    int out[2];
    // Both ends close on exec, while the dup2 onto descriptor 1 makes a copy that stays open, so
    // the child holds the pipe only as its standard output.
    if (pipe2(out, O_CLOEXEC) != 0)
        return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, stdin_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    if (!stderr_path.empty())
        posix_spawn_file_actions_addopen(&fa, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    // File actions run in the order they were added: relative stdin and stderr paths resolve in
    // the caller's folder, as the change of folder comes last.
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());

    std::vector<std::string> envs;
    for (char** e = environ; *e; e++) {
        std::string s = *e;
        // The platform settings come only from the test.
        if (s.rfind("QIVO_", 0) != 0)
            envs.push_back(s);
    }
    envs.insert(envs.end(), env.begin(), env.end());
    // These arrays point into the strings of argv and envs, so envs must not change once ev is
    // filled.
    std::vector<char*> av, ev;
    for (auto& a : argv)
        av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    for (auto& e : envs)
        ev.push_back(const_cast<char*>(e.c_str()));
    ev.push_back(nullptr);

    pid_t pid;
    int rc = posix_spawn(&pid, av[0], &fa, nullptr, av.data(), ev.data());
    posix_spawn_file_actions_destroy(&fa);
    // The parent's write end has to go, or read would never report the end of output and each run
    // would last until the deadline.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return r;
    }
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    char buf[65536];
    for (;;) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Worked out afresh on each pass, so output or signals do not extend the deadline. The
        // nanosecond part may be negative: from 10.9 s to 12.1 s is 2000 - 800 = 1200 ms.
        long left_ms = timeout_s * 1000L - ((now.tv_sec - start.tv_sec) * 1000L +
                                            (now.tv_nsec - start.tv_nsec) / 1000000L);
        if (left_ms <= 0) {
            r.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        int n = poll(&p, 1, static_cast<int>(left_ms));
        if (n < 0 && errno == EINTR)
            continue;
        // On a timeout the next pass finds no time left and kills the child.
        if (n <= 0)
            continue;
        ssize_t k = read(out[0], buf, sizeof buf);
        if (k <= 0)
            break;
        r.out.append(buf, static_cast<size_t>(k));
    }
    close(out[0]);
    int st = 0;
    rusage ru{};
    while (wait4(pid, &st, 0, &ru) < 0 && errno == EINTR) {
    }
    r.max_rss_kb = ru.ru_maxrss;
    // A child killed at the deadline by SIGKILL (9) gives 137.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

static int capture_fd = -1;
static FILE* capture_prev = nullptr;

void capture_begin()
{
    // A file in memory takes any amount of text; a pipe would fill up and block, as the same
    // process prints and reads.
    capture_fd = memfd_create("console", MFD_CLOEXEC);
    capture_prev = dos_console(capture_fd);
}

std::string capture_end()
{
    dos_console_restore(capture_prev);
    std::string s;
    off_t size = lseek(capture_fd, 0, SEEK_END);
    s.resize(static_cast<size_t>(size));
    // pread starts at offset 0 whatever the file position; a short read gives an empty string
    // rather than part of the text.
    if (size > 0 && pread(capture_fd, s.data(), s.size(), 0) != size)
        s.clear();
    close(capture_fd);
    capture_fd = -1;
    return s;
}
