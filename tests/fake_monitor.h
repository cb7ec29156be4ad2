// A monitor for in-process tests: counts what the card and keyboard asked of it and keeps a
// copy of the screen as it was when the program waited for the key.
#pragma once
#include "pc/machine.h"
#include "pc/monitor/monitor.h"

#include <cstdint>
#include <cstring>
#include <vector>

struct fake_screen {
    bool can_show = true; // false: a monitor that cannot show a graphics mode
    int enters = 0, waits = 0, text_keys = 0, leaves = 0;
    std::vector<uint8_t> shown; // the frame at the last wait, 320 x 200 colour words

    static fake_screen& get()
    {
        static fake_screen s;
        return s;
    }
    // Colour word at (x, y) of the screen the program waited on.
    uint16_t at(int x, int y) const
    {
        size_t o = static_cast<size_t>(y) * 640 + static_cast<size_t>(x) * 2;
        return static_cast<uint16_t>(shown[o] | shown[o + 1] << 8);
    }
};

inline const monitor* fake_monitor()
{
    static const monitor m = {
        "fake",
        [](const mon_frame*) {
            fake_screen::get().enters++;
            return fake_screen::get().can_show;
        },
        [](const mon_frame* f) -> int {
            auto& s = fake_screen::get();
            s.waits++;
            s.shown.assign(f->base, f->base + f->pitch_bytes * f->height_px);
            return 'k';
        },
        []() -> int {
            fake_screen::get().text_keys++;
            return 'k';
        },
        [] { fake_screen::get().leaves++; },
        nullptr,
    };
    return &m;
}

// Powers the machine on afresh with the fake monitor and a clean count.
inline void fake_power_on(const machine_profile& p = {})
{
    fake_screen::get() = fake_screen{};
    machine_reset(p, fake_monitor());
}
