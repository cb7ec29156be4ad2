// The terminal monitor's pieces: the frame as 8-bit RGB, one encoder per drawing protocol
// (half blocks, kitty graphics, sixel) and the query that finds out what the terminal draws.
#pragma once
#include "monitor.h"

#include <cstdint>
#include <string>
#include <vector>

// The frame through the shared 5:5:5 conversion: R G B bytes, row after row.
struct term_image {
    int width_px = 0, height_px = 0;
    std::vector<uint8_t> rgb;
};
term_image term_image_of(const mon_frame* frame);
// Every pixel repeated scale x scale times (nearest neighbour).
term_image term_image_scaled(const term_image& img, int scale);

// The largest whole scale at which img fits room_w x room_h pixels; 1 when the room is
// unknown (0) or smaller than the image.
int term_fit_scale(const term_image& img, int room_w, int room_h);

// Half blocks: two pixel rows per character cell in 24-bit colour, the frame enlarged by a
// whole factor or shrunk to fit cols x rows cells. Starts by clearing the screen.
std::string term_blocks_encode(const term_image& img, int cols, int rows);

// kitty graphics: the image (already scaled) as 24-bit RGB, placed at the cursor as image
// KITTY_IMAGE_ID, the cursor left where it was.
constexpr int KITTY_IMAGE_ID = 31;
std::string term_kitty_encode(const term_image& img);
// Deletes that image and frees its data (a constant: the signal-time restore writes it).
constexpr char KITTY_DELETE[] = "\x1b_Ga=d,d=I,i=31,q=2\x1b\\";

// sixel through libsixel, loaded on first use; false when it cannot be loaded.
bool term_sixel_ready(void);
// The image (already scaled) as one sixel picture: raster attributes, P2 = 1, at most 256
// registers. An image of at most 256 colours has exactly its own colours as the registers;
// more are reduced to 256. False when libsixel fails.
bool term_sixel_encode(const term_image& img, std::string* out);

// What a terminal said to the query: kitty graphics, sixel among its attributes, its text
// area in pixels (CSI 14 t), the largest sixel picture it takes (XTSMGRAPHICS; xterm cuts
// larger ones off), 0 where it did not say; and the bytes that were no reply (keys typed
// meanwhile), kept for the key wait.
struct term_answer {
    bool da1 = false, kitty = false, sixel = false;
    int px_w = 0, px_h = 0;
    int sixel_max_w = 0, sixel_max_h = 0;
    std::string kept;
};
// What to ask besides the primary device attributes (CSI c), which every terminal answers.
struct term_questions {
    bool kitty = false;     // the kitty graphics query
    bool size = false;      // the text area in pixels
    bool sixel_max = false; // the largest sixel picture
};
// Sends the queries to terminal fd (in raw mode) and reads the replies until the primary
// device attributes arrive or timeout_ms pass.
term_answer term_query(int fd, term_questions ask, int timeout_ms);
constexpr int TERM_QUERY_MS = 300;
// The bytes of in that are no complete reply to the query: keys, or a reply cut short.
std::string term_drop_replies(const std::string& in);
