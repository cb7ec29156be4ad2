// The terminal monitor: the controlling terminal (/dev/tty, never standard output) shows the
// frame on its alternate screen in the best protocol it has: kitty graphics or sixel in real
// pixels at the largest whole scale that fits, else half blocks. QIVO_TERMINAL picks the
// protocol (auto, kitty, sixel, blocks); auto asks the terminal, except where the answer cannot
// be trusted (tmux and screen pass queries to the outer terminal) or there is nothing to ask
// (the Linux console).
#include "monitors.h"
#include "term.h"
#include "tty.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

enum class proto { blocks, kitty, sixel };

int tty = -1;
volatile sig_atomic_t alt_screen, kitty_shown, alt_before_stop;
bool chosen;
proto kind = proto::blocks;
int answered_px_w, answered_px_h; // the text area from CSI 14 t when TIOCGWINSZ has none
int sixel_max_w, sixel_max_h;     // the largest sixel picture the terminal takes, 0: not said
std::string kept;                 // keys typed while the terminal was asked

const char ENTER_SEQ[] = "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[2J\x1b[H";
const char EXIT_ALT_SEQ[] = "\x1b[0m\x1b[?1049l\x1b[?25h";
// What the BIOS does on text mode 3: blank screen, cursor home.
const char TEXT_SEQ[] = "\x1b[0m\x1b[?25h\x1b[2J\x1b[H";
const char CLEAR_HOME[] = "\x1b[2J\x1b[H";

// Runs in a signal handler: only write().
void term_restore(void)
{
    if (kitty_shown && tty >= 0) {
        kitty_shown = 0;
        tty_write(tty, KITTY_DELETE, sizeof KITTY_DELETE - 1);
    }
    if (alt_screen && tty >= 0) {
        alt_screen = 0;
        tty_write(tty, EXIT_ALT_SEQ, sizeof EXIT_ALT_SEQ - 1);
    }
}

// Ctrl-Z: the shell's screen back, the cursor shown. Signal handler: only write().
void term_stop(void)
{
    alt_before_stop = alt_screen;
    term_restore();
}

// Continued: the picture's screen again; the wait redraws the frame.
void term_cont(void)
{
    if ((alt_before_stop || alt_screen) && tty >= 0) {
        tty_write(tty, ENTER_SEQ, sizeof ENTER_SEQ - 1);
        alt_screen = 1;
    }
    alt_before_stop = 0;
}

bool starts_with(const char* s, const char* prefix)
{
    return s && std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

void choose(void)
{
    chosen = true;
    const char* v = std::getenv("QIVO_TERMINAL");
    const char* term = std::getenv("TERM");
    const char* tmux = std::getenv("TMUX");
    const struct {
        const char* name;
        proto kind;
    } NAMED[] = {
        {"kitty",  proto::kitty },
        {"sixel",  proto::sixel },
        {"blocks", proto::blocks},
    };
    bool is_auto = true;
    if (v && *v && std::strcmp(v, "auto") != 0) {
        for (const auto& n : NAMED)
            if (std::strcmp(v, n.name) == 0)
                kind = n.kind, is_auto = false;
        if (is_auto) {
            std::string say = "QIVO_TERMINAL=" + std::string(v) +
                              " is not auto, kitty, sixel or blocks: taken as auto\n";
            tty_write(tty, say);
        }
    }
    bool multiplexer = (tmux && *tmux) || starts_with(term, "screen") || starts_with(term, "tmux");
    bool linux_console = term && std::strcmp(term, "linux") == 0;
    if (is_auto && (multiplexer || linux_console)) {
        kind = proto::blocks;
        return;
    }
    tty_size s = tty_get_size(tty);
    bool ask_size = s.px_w == 0 || s.px_h == 0;
    term_questions ask;
    ask.kitty = is_auto;
    ask.size = ask_size && kind != proto::blocks;
    ask.sixel_max = is_auto || kind == proto::sixel;
    if (ask.kitty || ask.size || ask.sixel_max) {
        bool raw = tty_raw_begin(tty);
        term_answer a = term_query(tty, ask, TERM_QUERY_MS);
        if (raw)
            tty_raw_end();
        kept += a.kept;
        answered_px_w = a.px_w, answered_px_h = a.px_h;
        sixel_max_w = a.sixel_max_w, sixel_max_h = a.sixel_max_h;
        if (is_auto)
            kind = a.kitty ? proto::kitty : a.sixel ? proto::sixel : proto::blocks;
    }
    if (kind == proto::sixel && !term_sixel_ready())
        kind = proto::blocks;
}

void draw(const mon_frame* f)
{
    tty_size s = tty_get_size(tty);
    if (s.px_w == 0 || s.px_h == 0)
        s.px_w = answered_px_w, s.px_h = answered_px_h;
    term_image img = term_image_of(f);
    std::string out;
    if (kind == proto::kitty) {
        out = KITTY_DELETE;
        out += CLEAR_HOME;
        out += term_kitty_encode(term_image_scaled(img, term_fit_scale(img, s.px_w, s.px_h)));
        kitty_shown = 1;
    } else if (kind == proto::sixel) {
        // One text row kept free: the cursor goes below a sixel picture, and a picture that
        // ends on the last row would scroll the screen. No larger than the terminal takes.
        int room_w = s.px_w, room_h = s.px_h - (s.rows > 0 ? s.px_h / s.rows : 0);
        if (sixel_max_w > 0)
            room_w = std::min(room_w, sixel_max_w), room_h = std::min(room_h, sixel_max_h);
        std::string six;
        if (term_sixel_encode(term_image_scaled(img, term_fit_scale(img, room_w, room_h)), &six))
            out = CLEAR_HOME + six;
        else
            kind = proto::blocks;
    }
    if (kind == proto::blocks)
        out = term_blocks_encode(img, s.cols, s.rows);
    tty_write(tty, out);
}

// Redraws on a resize and when the frame memory changed since it was last drawn.
struct redraw_watch final : tty_waiter {
    const mon_frame* f;
    std::vector<uint8_t> shown;
    explicit redraw_watch(const mon_frame* frame) : f(frame)
    {
        snapshot();
    }
    size_t len_bytes() const
    {
        return static_cast<size_t>(f->pitch_bytes) * static_cast<size_t>(f->height_px);
    }
    void snapshot()
    {
        shown.assign(f->base, f->base + len_bytes());
    }
    void tick(bool resized) override
    {
        if (!resized && std::memcmp(shown.data(), f->base, len_bytes()) == 0)
            return;
        snapshot();
        draw(f);
    }
};

constexpr int FRAME_CHECK_MS = 50;

int read_key(const mon_frame* f)
{
    // Raw before the picture shows, so a key pressed as soon as it appears is neither echoed
    // nor held in a line.
    bool raw = tty_raw_begin(tty);
    tty_on_signal(tty_raw_end);
    int key;
    std::optional<redraw_watch> watch;
    if (f) {
        watch.emplace(f);
        draw(f);
    }
    for (;;) {
        std::string rest;
        key = tty_read_key(tty, &kept, f ? &*watch : nullptr, FRAME_CHECK_MS, &rest);
        if (key != 0x1b || rest.empty())
            break;
        // A terminal's answer to the query that came after its time-out is no key; what was
        // typed right after it is.
        std::string keys = term_drop_replies("\x1b" + rest);
        if (keys.empty())
            continue;
        key = static_cast<unsigned char>(keys[0]);
        if (key != 0x1b)
            kept = keys.substr(1) + kept;
        break;
    }
    if (raw)
        tty_raw_end();
    return key;
}

bool term_enter(const mon_frame*)
{
    tty = tty_open();
    if (tty < 0)
        return false;
    tty_on_signal(term_restore);
    tty_on_signal(tty_raw_end);
    tty_on_stop(term_stop, term_cont);
    tty_watch_resize();
    if (!chosen)
        choose();
    if (!alt_screen)
        tty_write(tty, ENTER_SEQ, sizeof ENTER_SEQ - 1);
    alt_screen = 1;
    return true;
}

int term_wait(const mon_frame* f)
{
    tty = tty_open();
    return tty < 0 ? 0 : read_key(f);
}

int term_text_key(void)
{
    tty = tty_open();
    return tty < 0 ? 0 : read_key(nullptr);
}

void term_leave(void)
{
    tty = tty_open();
    if (tty < 0)
        return;
    term_restore();
    tty_write(tty, TEXT_SEQ, sizeof TEXT_SEQ - 1);
}

void term_shutdown(void)
{
    term_restore();
    tty_raw_end();
}

} // namespace

const monitor mon_terminal = {"terminal",    term_enter, term_wait,
                              term_text_key, term_leave, term_shutdown};
