// What shows the video card's output. The card calls into the monitor chosen by QIVO_DISPLAY
// (none, terminal, window, auto); every monitor shares the 5:5:5 conversion of rgb555.h, so a
// PNG screenshot shows what the window and the terminal show.
#pragma once
#include <cstdint>

// The picture a graphics mode puts out: colour words 0RRRRRGGGGGBBBBB, pitch in bytes.
struct mon_frame {
    const uint8_t* base;
    int width_px, height_px, pitch_bytes;
};

struct monitor {
    const char* name;
    // The card enters a graphics mode; false when this monitor cannot show one.
    bool (*enter_graphics)(const mon_frame* frame);
    // The program waits for a key: show the frame (kept live until a key) and return the key.
    // With no more input the monitor returns at once with 0.
    int (*wait_key)(const mon_frame* frame);
    // A key while in text mode.
    int (*text_key)(void);
    // The card is back in text mode 3: the screen is cleared, the cursor home.
    void (*leave_graphics)(void);
    // The machine stops (normal end or signal): put the user's terminal or desktop back.
    void (*shutdown)(void);
};

// The monitor chosen by the platform setting, picked once on first use.
const monitor* mon_current(void);
