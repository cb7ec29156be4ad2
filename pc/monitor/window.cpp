// The window monitor: the frame in an SDL2 window, the one file that includes SDL. The frame's
// colour words are converted here by the shared 5:5:5 rule into an 8-bit RGB texture: SDL's own
// 15-bit conversion rounds 15 of the 32 levels differently from the screenshot.
#include "window.h"
#include "dlib.h"
#include "monitors.h"
#include "pc/rgb555.h"

#include <SDL.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int WIN_SCALE_MAX = 3;
constexpr int WIN_REFRESH_MS = 16;

// libSDL2 is loaded only when a window is wanted: linked, it and the fifty-odd libraries it
// needs would be mapped before main on every run, the headless ones too. Only SDL's types
// and constants come from its headers; its functions come from this table.
// clang-format off
#define WIN_SDL_FUNCTIONS(X)                                                                   \
    X(Init) X(Quit) X(SetHint) X(GetCurrentVideoDriver) X(GetDisplayUsableBounds)              \
    X(CreateWindow) X(DestroyWindow) X(CreateRenderer) X(DestroyRenderer) X(CreateTexture)     \
    X(DestroyTexture) X(UpdateTexture) X(RenderSetLogicalSize) X(RenderSetIntegerScale)        \
    X(SetRenderDrawColor) X(RenderClear) X(RenderCopy) X(RenderPresent) X(WaitEventTimeout)    \
    X(PumpEvents)
// clang-format on

struct {
#define X(name) decltype(&SDL_##name) name;
    WIN_SDL_FUNCTIONS(X)
#undef X
} sdl;

// The library or one of its functions missing means no window, as when no display answers.
// Once found it stays loaded: the X and Wayland libraries SDL brings in are not made to be
// unloaded.
bool sdl_load()
{
#define X(name) {#name, reinterpret_cast<void**>(&sdl.name)},
    static const bool loaded = dlib_load("libSDL2-2.0.so.0", "SDL_", {WIN_SDL_FUNCTIONS(X)});
#undef X
    return loaded;
}

bool sdl_up;
SDL_Window* win;
SDL_Renderer* ren;
SDL_Texture* tex;
bool win_closed;             // the user closed the window: no more keys will come from it
std::vector<uint8_t> texels; // the frame as R G B bytes, for the texture

void win_destroy()
{
    if (tex)
        sdl.DestroyTexture(tex);
    if (ren)
        sdl.DestroyRenderer(ren);
    if (win)
        sdl.DestroyWindow(win);
    tex = nullptr, ren = nullptr, win = nullptr;
}

// The largest whole factor up to 3 at which the window fits the usable part of the screen.
int win_scale(int width_px, int height_px)
{
    SDL_Rect usable;
    if (sdl.GetDisplayUsableBounds(0, &usable) != 0)
        return WIN_SCALE_MAX;
    int scale = WIN_SCALE_MAX;
    while (scale > 1 && (width_px * scale > usable.w || height_px * scale > usable.h))
        scale--;
    return scale;
}

void win_present(const mon_frame* frame)
{
    const size_t w = static_cast<size_t>(frame->width_px),
                 h = static_cast<size_t>(frame->height_px);
    texels.resize(w * h * 3);
    std::vector<uint16_t> words(w);
    for (size_t y = 0; y < h; y++) {
        // Colour words are little-endian in the card's memory.
        const uint8_t* row = frame->base + y * static_cast<size_t>(frame->pitch_bytes);
        for (size_t x = 0; x < w; x++)
            words[x] = static_cast<uint16_t>(row[2 * x] | row[2 * x + 1] << 8);
        rgb_row_555(words.data(), frame->width_px, &texels[y * w * 3]);
    }
    sdl.UpdateTexture(tex, nullptr, texels.data(), static_cast<int>(w * 3));
    sdl.SetRenderDrawColor(ren, 0, 0, 0, 255);
    sdl.RenderClear(ren);
    sdl.RenderCopy(ren, tex, nullptr, nullptr);
    sdl.RenderPresent(ren);
}

bool win_enter_graphics(const mon_frame* frame)
{
    win_destroy();
    win_closed = false;
    int scale = win_scale(frame->width_px, frame->height_px);
    win = sdl.CreateWindow("QIVO", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                           frame->width_px * scale, frame->height_px * scale, SDL_WINDOW_RESIZABLE);
    if (win)
        ren = sdl.CreateRenderer(win, -1, 0);
    if (ren)
        tex = sdl.CreateTexture(ren, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING,
                                frame->width_px, frame->height_px);
    // Whole factors only, centred: a window of any other size gets black borders.
    if (!tex || sdl.RenderSetLogicalSize(ren, frame->width_px, frame->height_px) != 0 ||
        sdl.RenderSetIntegerScale(ren, SDL_TRUE) != 0) {
        win_destroy();
        return false;
    }
    win_present(frame);
    return true;
}

bool is_modifier(SDL_Keycode sym)
{
    return (sym >= SDLK_LCTRL && sym <= SDLK_RGUI) || sym == SDLK_CAPSLOCK ||
           sym == SDLK_NUMLOCKCLEAR || sym == SDLK_SCROLLLOCK || sym == SDLK_MODE;
}

// The key as the keyboard BIOS would give its first code: ASCII, or 0 for an extended key.
int key_code(const SDL_Keysym& k)
{
    if (k.sym > 0 && k.sym < 128) {
        if ((k.mod & KMOD_CTRL) && k.sym >= 'a' && k.sym <= 'z')
            return k.sym - 'a' + 1;
        return static_cast<int>(k.sym);
    }
    return 0;
}

int win_wait_key(const mon_frame* frame)
{
    if (!win || win_closed)
        return 0;
    const size_t len_bytes = size_t(frame->pitch_bytes) * size_t(frame->height_px);
    std::vector<uint8_t> shown(frame->base, frame->base + len_bytes);
    bool redraw = true;
    for (;;) {
        // Look at the frame memory after every event and at least once a frame, so stores into
        // it show while we wait; draw only when it changed or the window asks, so an idle
        // viewer costs no CPU.
        if (redraw || std::memcmp(shown.data(), frame->base, len_bytes) != 0) {
            std::memcpy(shown.data(), frame->base, len_bytes);
            win_present(frame);
        }
        redraw = false;
        SDL_Event ev;
        if (!sdl.WaitEventTimeout(&ev, WIN_REFRESH_MS))
            continue;
        if (ev.type == SDL_QUIT ||
            (ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_CLOSE)) {
            win_closed = true;
            return 0;
        }
        if (ev.type == SDL_WINDOWEVENT || ev.type == SDL_RENDER_TARGETS_RESET ||
            ev.type == SDL_RENDER_DEVICE_RESET)
            redraw = true; // exposed, resized, shown: the window's contents may be gone
        if (ev.type == SDL_KEYDOWN && !is_modifier(ev.key.keysym.sym)) {
            int key = key_code(ev.key.keysym);
            // Ctrl-C in the window breaks as it does at the terminal.
            if (key == 3)
                std::raise(SIGINT);
            return key;
        }
    }
}

// In text mode there is no window: keys come from standard input as on the headless monitor.
int win_text_key()
{
    return mon_none.text_key();
}

void win_leave_graphics()
{
    win_destroy();
    win_closed = false;
    sdl.PumpEvents();
}

void win_shutdown()
{
    win_destroy();
    if (sdl_up)
        sdl.Quit();
    sdl_up = false;
}

const monitor window_monitor = {"window",     win_enter_graphics, win_wait_key,
                                win_text_key, win_leave_graphics, win_shutdown};

bool env_set(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v;
}

// SDL starts the one driver asked for; the user's SDL_VIDEODRIVER still wins over the hint.
// Only a real display server counts: SDL would also start on KMS/DRM, offscreen or dummy
// drivers, which show nothing on the user's desktop.
bool sdl_start(const char* driver)
{
    sdl.SetHint(SDL_HINT_VIDEODRIVER, driver);
    if (sdl.Init(SDL_INIT_VIDEO) != 0)
        return false;
    const char* name = sdl.GetCurrentVideoDriver();
    if (name && (std::strcmp(name, "x11") == 0 || std::strcmp(name, "wayland") == 0))
        return true;
    sdl.Quit();
    return false;
}

} // namespace

const monitor* mon_window_open(void)
{
    if (sdl_up)
        return &window_monitor;
    // Only the servers the environment names are tried: a probe for the others prints errors
    // (libwayland complains about XDG_RUNTIME_DIR) where the user expects silence. With none
    // named, SDL is not even loaded.
    bool x11 = env_set("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    bool wayland_reachable =
        env_set("WAYLAND_DISPLAY") && (wayland[0] == '/' || env_set("XDG_RUNTIME_DIR"));
    if (!(x11 || wayland_reachable) || !sdl_load())
        return nullptr;
    // The stand-in PC handles SIGINT and SIGTERM itself; the user's screensaver stays allowed.
    sdl.SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    sdl.SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    sdl.SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    sdl_up = (x11 && sdl_start("x11")) || (wayland_reachable && sdl_start("wayland"));
    return sdl_up ? &window_monitor : nullptr;
}
