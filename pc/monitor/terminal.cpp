// The terminal monitor: the controlling terminal (/dev/tty, never standard output) shows the
// frame in 24-bit colour, two pixel rows per character cell with the upper half block, scaled
// to fit and redrawn when the terminal is resized.
#include "monitors.h"
#include "pc/rgb555.h"
#include "tty.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace {

int tty = -1;
volatile sig_atomic_t alt_screen;
int winch_pipe[2] = {-1, -1};

const char ENTER_SEQ[] = "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[2J\x1b[H";
const char EXIT_ALT_SEQ[] = "\x1b[0m\x1b[?1049l\x1b[?25h";
// What the BIOS does on text mode 3: blank screen, cursor home.
const char TEXT_SEQ[] = "\x1b[0m\x1b[?25h\x1b[2J\x1b[H";
const char UPPER_HALF[] = "\xe2\x96\x80";

bool term_open(void)
{
    if (tty < 0)
        tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    return tty >= 0;
}

void term_send(const char* s, unsigned long len)
{
    if (tty >= 0)
        tty_write(tty, s, len);
}

// Runs in a signal handler: only write().
void term_restore(void)
{
    if (alt_screen && tty >= 0) {
        alt_screen = 0;
        tty_write(tty, EXIT_ALT_SEQ, sizeof EXIT_ALT_SEQ - 1);
    }
}

void on_winch(int)
{
    int e = errno;
    if (winch_pipe[1] >= 0) {
        char c = 'w';
        ssize_t ignored = write(winch_pipe[1], &c, 1);
        (void)ignored;
    }
    errno = e;
}

void watch_resize(void)
{
    if (winch_pipe[0] >= 0)
        return;
    if (pipe2(winch_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction sa = {};
    sa.sa_handler = on_winch;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, nullptr);
}

struct rgb {
    uint8_t r, g, b;
    bool operator==(const rgb&) const = default;
};

// The frame at dst_w x dst_h: integer enlargement repeats pixels, shrinking averages the box
// of source pixels each target pixel covers.
std::vector<rgb> scale(const mon_frame* f, int dst_w, int dst_h)
{
    int w = f->width_px, h = f->height_px;
    std::vector<rgb> src(static_cast<size_t>(w) * static_cast<size_t>(h));
    std::vector<uint16_t> words(static_cast<size_t>(w));
    for (int y = 0; y < h; y++) {
        const uint8_t* row = f->base + static_cast<size_t>(y) * static_cast<size_t>(f->pitch_bytes);
        for (int x = 0; x < w; x++)
            words[static_cast<size_t>(x)] = static_cast<uint16_t>(row[2 * x] | row[2 * x + 1] << 8);
        rgb_row_555(words.data(), w, &src[static_cast<size_t>(y * w)].r);
    }
    std::vector<rgb> dst(static_cast<size_t>(dst_w) * static_cast<size_t>(dst_h));
    for (int y = 0; y < dst_h; y++) {
        int y0 = y * h / dst_h, y1 = std::max(y0 + 1, (y + 1) * h / dst_h);
        for (int x = 0; x < dst_w; x++) {
            int x0 = x * w / dst_w, x1 = std::max(x0 + 1, (x + 1) * w / dst_w);
            unsigned r = 0, g = 0, b = 0, n = 0;
            for (int sy = y0; sy < y1; sy++)
                for (int sx = x0; sx < x1; sx++) {
                    const rgb& p = src[static_cast<size_t>(sy * w + sx)];
                    r += p.r, g += p.g, b += p.b, n++;
                }
            dst[static_cast<size_t>(y * dst_w + x)] = {static_cast<uint8_t>((r + n / 2) / n),
                                                       static_cast<uint8_t>((g + n / 2) / n),
                                                       static_cast<uint8_t>((b + n / 2) / n)};
        }
    }
    return dst;
}

void draw(const mon_frame* f)
{
    winsize ws = {};
    int cols = 80, rows = 24;
    if (ioctl(tty, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0)
        cols = ws.ws_col, rows = ws.ws_row;
    int w = f->width_px, h = f->height_px, room_h = 2 * rows;
    int dst_w, dst_h;
    if (cols >= w && room_h >= h) {
        int k = std::min(cols / w, room_h / h);
        dst_w = w * k, dst_h = h * k;
    } else if (cols * h <= room_h * w) {
        dst_w = cols, dst_h = std::max(1, cols * h / w);
    } else {
        dst_h = room_h, dst_w = std::max(1, room_h * w / h);
    }
    std::vector<rgb> px = scale(f, dst_w, dst_h);
    std::string out = "\x1b[0m\x1b[2J";
    char buf[64];
    for (int cy = 0; cy < (dst_h + 1) / 2; cy++) {
        snprintf(buf, sizeof buf, "\x1b[%d;1H", cy + 1);
        out += buf;
        rgb fg{}, bg{};
        bool first = true;
        for (int x = 0; x < dst_w; x++) {
            rgb top = px[static_cast<size_t>(2 * cy * dst_w + x)];
            rgb bottom =
                2 * cy + 1 < dst_h ? px[static_cast<size_t>((2 * cy + 1) * dst_w + x)] : rgb{};
            if (first || !(top == fg) || !(bottom == bg)) {
                snprintf(buf, sizeof buf, "\x1b[38;2;%u;%u;%u;48;2;%u;%u;%um", top.r, top.g, top.b,
                         bottom.r, bottom.g, bottom.b);
                out += buf;
                fg = top, bg = bottom, first = false;
            }
            out += UPPER_HALF;
        }
        out += "\x1b[0m";
    }
    term_send(out.data(), out.size());
}

// One key, raw; the rest of an escape sequence is read and dropped so it cannot reach the
// shell. While waiting, a resize redraws the frame. 0 when the terminal has gone.
int read_key(const mon_frame* f)
{
    // Raw before the picture shows, so a key pressed as soon as it appears is neither echoed
    // nor held in a line.
    bool raw = tty_raw_begin(tty);
    tty_on_signal(tty_raw_end);
    if (f)
        draw(f);
    int key = 0;
    for (;;) {
        pollfd p[2] = {
            {tty,           POLLIN, 0},
            {winch_pipe[0], POLLIN, 0}
        };
        int n = poll(p, f && winch_pipe[0] >= 0 ? 2 : 1, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        if (p[1].revents & POLLIN) {
            char sink[16];
            while (read(winch_pipe[0], sink, sizeof sink) > 0) {
            }
            draw(f);
        }
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            unsigned char c = 0;
            ssize_t k = read(tty, &c, 1);
            if (k < 0 && errno == EINTR)
                continue;
            key = k == 1 ? c : 0;
            if (k == 1 && c == 0x1b) {
                pollfd q = {tty, POLLIN, 0};
                char sink[64];
                while (poll(&q, 1, 30) > 0 && read(tty, sink, sizeof sink) > 0) {
                }
            }
            break;
        }
    }
    if (raw)
        tty_raw_end();
    return key;
}

bool term_enter(const mon_frame*)
{
    if (!term_open())
        return false;
    tty_on_signal(term_restore);
    watch_resize();
    if (!alt_screen)
        term_send(ENTER_SEQ, sizeof ENTER_SEQ - 1);
    alt_screen = 1;
    return true;
}

int term_wait(const mon_frame* f)
{
    if (!term_open())
        return 0;
    return read_key(f);
}

int term_text_key(void)
{
    if (!term_open())
        return 0;
    return read_key(nullptr);
}

void term_leave(void)
{
    if (!term_open())
        return;
    term_restore();
    term_send(TEXT_SEQ, sizeof TEXT_SEQ - 1);
}

void term_shutdown(void)
{
    term_restore();
    tty_raw_end();
}

} // namespace

const monitor mon_terminal = {"terminal",    term_enter, term_wait,
                              term_text_key, term_leave, term_shutdown};
