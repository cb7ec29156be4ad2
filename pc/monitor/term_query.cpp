// What the terminal can draw, asked of the terminal itself: the kitty graphics query (a=q, a
// 1 x 1 image that is checked, never stored), the text area size (CSI 14 t), the largest sixel
// picture (XTSMGRAPHICS, CSI ? 2 ; 1 ; 0 S) and the primary device attributes (CSI c), which
// every terminal answers and so ends the wait.
#include "term.h"
#include "tty.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <poll.h>
#include <unistd.h>

namespace {

const char KITTY_QUERY[] = "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\";
const char SIZE_QUERY[] = "\x1b[14t";
const char SIXEL_MAX_QUERY[] = "\x1b[?2;1;0S";
const char DA1_QUERY[] = "\x1b[c";

// The numbers of a parameter string "a;b;c" (empty fields as 0).
std::vector<long> params(const std::string& s)
{
    std::vector<long> out;
    size_t at = 0;
    for (;;) {
        size_t semi = s.find(';', at);
        out.push_back(std::strtol(s.substr(at, semi - at).c_str(), nullptr, 10));
        if (semi == std::string::npos)
            return out;
        at = semi + 1;
    }
}

// Takes the complete replies off the front of in; what is no reply goes to a->kept. Stops
// at a sequence that has not fully arrived, which stays in in.
void parse(std::string& in, term_answer* a)
{
    size_t i = 0;
    while (i < in.size()) {
        if (in[i] != '\x1b') {
            a->kept += in[i++];
            continue;
        }
        if (i + 1 >= in.size())
            break;
        if (in[i + 1] == '[') {
            // CSI: parameter and intermediate bytes, then a final byte 40h-7Eh.
            size_t j = i + 2;
            while (j < in.size() && !(in[j] >= 0x40 && in[j] <= 0x7e))
                j++;
            if (j >= in.size())
                break;
            std::string body = in.substr(i + 2, j - i - 2);
            if (in[j] == 'c' && !body.empty() && body[0] == '?') {
                // DA1: CSI ? class ; attribute ; ... c, where attribute 4 is sixel graphics.
                std::vector<long> p = params(body.substr(1));
                a->da1 = true;
                for (size_t k = 1; k < p.size(); k++)
                    a->sixel = a->sixel || p[k] == 4;
            } else if (in[j] == 'S' && body.rfind("?2;0;", 0) == 0) {
                // CSI ? 2 ; 0 ; width ; height S: the largest sixel picture (status 0: done).
                std::vector<long> p = params(body.substr(1));
                if (p.size() == 4 && p[2] > 0 && p[3] > 0 && p[2] < 65536 && p[3] < 65536)
                    a->sixel_max_w = static_cast<int>(p[2]),
                    a->sixel_max_h = static_cast<int>(p[3]);
            } else if (in[j] == 'S' && body.rfind("?2;", 0) == 0) {
                // The same with an error status: no size to go by.
            } else if (in[j] == 't' && body.rfind("4;", 0) == 0) {
                // CSI 4 ; height ; width t: the text area in pixels.
                std::vector<long> p = params(body);
                if (p.size() == 3 && p[1] > 0 && p[2] > 0 && p[1] < 65536 && p[2] < 65536)
                    a->px_h = static_cast<int>(p[1]), a->px_w = static_cast<int>(p[2]);
            } else {
                a->kept += in.substr(i, j + 1 - i); // a key such as an arrow
            }
            i = j + 1;
        } else if (in[i + 1] == '_') {
            // APC ... ST: the kitty reply "Gi=31;OK", or an error message in place of OK.
            size_t st = in.find("\x1b\\", i + 2);
            if (st == std::string::npos)
                break;
            std::string body = in.substr(i + 2, st - i - 2);
            if (body.rfind("Gi=31;", 0) == 0 && body.substr(6) == "OK")
                a->kitty = true;
            i = st + 2;
        } else {
            a->kept += in[i++]; // Escape, or Alt with a key
        }
    }
    in.erase(0, i);
}

} // namespace

term_answer term_query(int fd, term_questions ask, int timeout_ms)
{
    term_answer a;
    std::string q;
    if (ask.kitty)
        q += KITTY_QUERY;
    if (ask.size)
        q += SIZE_QUERY;
    if (ask.sixel_max)
        q += SIXEL_MAX_QUERY;
    q += DA1_QUERY;
    if (!tty_write(fd, q))
        return a;
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string in;
    while (!a.da1) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0)
            break;
        pollfd p = {fd, POLLIN, 0};
        int n = poll(&p, 1, static_cast<int>(left.count()));
        if (n == 0 || (n < 0 && errno == EINTR))
            continue;
        if (n < 0)
            break;
        char buf[256];
        ssize_t k = read(fd, buf, sizeof buf);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            break;
        in.append(buf, static_cast<size_t>(k));
        parse(in, &a);
    }
    // A sequence cut off by the time-out was typed, not sent by the terminal.
    a.kept += in;
    return a;
}

std::string term_drop_replies(const std::string& in)
{
    term_answer a;
    std::string rest = in;
    parse(rest, &a);
    return a.kept + rest;
}
