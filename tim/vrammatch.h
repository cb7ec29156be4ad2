// Where a TIM's blocks are in a VRAM taken from a running game (a save state, a dump): its pixel
// block at its own position, whole at another, in part, or not at all, and which of its palettes
// are at its CLUT position. Blocks are found anywhere through an index of the VRAM's rows (runs
// of words, sorted), so a match costs a few lookups and the words compared, never a search word
// by word. Values the caller owns; no globals.
#pragma once
#include "vram.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

enum class vram_match_kind : uint8_t { in_place, moved, partial, absent };
// "in-place", "moved", "partial", "absent".
const char* vram_match_name(vram_match_kind k);

// A block counts as partial from this share of its words equal at its own position.
constexpr double VRAM_MATCH_PARTIAL = 0.5;

struct vram_match {
    vram_match_kind kind = vram_match_kind::absent;
    std::optional<vram_point> at;   // moved: the top-left word of the block found whole
    uint64_t words = 0;             // words of the pixel block the file holds (compared)
    uint64_t words_equal = 0;       // of them, equal at the block's own position
    uint32_t palette_count = 0;     // palettes of the CLUT block (0 without one)
    std::vector<uint32_t> palettes; // those whose words are all at the CLUT's position
};

// Runs of a VRAM's words along its rows, by value: for each run length 1-4 (built on first use),
// every place x, y where the run lies, no run crossing the right edge.
class vram_index {
  public:
    static constexpr uint32_t KEY_WORDS = 4;
    explicit vram_index(const vram& v);
    const vram& words() const
    {
        return v_;
    }
    // The places (y << 10 | x) of the k words at p (k 1-4), in order.
    std::pair<const uint32_t*, const uint32_t*> places(const uint16_t* p, uint32_t k) const;

  private:
    const vram& v_;
    struct table {
        std::vector<uint32_t> first;  // where the runs starting with each word begin (65537)
        std::vector<uint64_t> keys;   // the runs, sorted within each first word
        std::vector<uint32_t> places; // beside them
    };
    mutable table tables_[KEY_WORDS];
};

// Matches one TIM (its blocks as vram_tim_of gives them) against the indexed VRAM: in-place when
// every word it holds is at its position (wrapped as an upload wraps), else moved when they are
// all at one other position (inside VRAM, unwrapped), else partial from VRAM_MATCH_PARTIAL of
// them equal in place, else absent. A block holding no words is absent.
vram_match vram_match_tim(const vram_index& ix, const vram_tim& t);
