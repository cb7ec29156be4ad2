// The flat address space: the first MiB of conventional memory at linear 0, then the ranges
// that DPMI maps and the windows onto the program's own data. A linear address means nothing
// until one of these covers it, so every access is checked here.
#include "chips.h"

#include <cstring>
#include <vector>

namespace {

struct mem_region {
    uint32_t linear, len;
    uint8_t* host;
};

// Mappings from DPMI 0800h start here; the program's data windows at MEM_DATA_BASE.
constexpr uint32_t MEM_MAP_BASE = 0x80000000;
constexpr uint32_t MEM_DATA_BASE = 0x40000000;
constexpr uint32_t MEM_PAGE = 0x1000;

uint8_t conventional[MEM_CONV_BYTES];
std::vector<mem_region> regions;
uint32_t next_map = MEM_MAP_BASE;
uint32_t next_data = MEM_DATA_BASE;

uint32_t page_up(uint32_t v)
{
    return (v + MEM_PAGE - 1) & ~(MEM_PAGE - 1);
}

const mem_region* find(uint32_t linear, uint32_t len)
{
    for (const auto& r : regions)
        if (linear >= r.linear && uint64_t{linear} + len <= uint64_t{r.linear} + r.len)
            return &r;
    return nullptr;
}

} // namespace

void mem_reset(machine_state&)
{
    // Zero at start already; later resets (tests) wipe it.
    static bool dirty;
    if (dirty)
        std::memset(conventional, 0, sizeof conventional);
    dirty = true;
    regions.clear();
    regions.push_back({0, MEM_CONV_BYTES, conventional});
    next_map = MEM_MAP_BASE;
    next_data = MEM_DATA_BASE;
}

uint8_t* mem_conv(void)
{
    return conventional;
}

bool mem_map(uint32_t linear, uint32_t len, uint8_t* host)
{
    for (const auto& r : regions)
        if (uint64_t{linear} + len > r.linear && uint64_t{r.linear} + r.len > linear)
            return false;
    regions.push_back({linear, len, host});
    return true;
}

uint32_t mem_free_linear(uint32_t len)
{
    uint32_t at = next_map;
    next_map = page_up(at + len);
    return at;
}

uint8_t* mem_host(uint32_t linear, uint32_t len)
{
    const mem_region* r = find(linear, len);
    if (!r)
        machine_halt("access to unmapped linear memory", linear, len);
    return r->host + (linear - r->linear);
}

uint32_t mem_window(const void* host, uint32_t len)
{
    auto* p = static_cast<uint8_t*>(const_cast<void*>(host));
    for (const auto& r : regions)
        if (r.linear >= MEM_DATA_BASE && r.linear < MEM_MAP_BASE && p >= r.host &&
            p + len <= r.host + r.len)
            return r.linear + static_cast<uint32_t>(p - r.host);
    // A new window onto the program's data; the data segment is flat, so it never moves.
    uint32_t at = next_data;
    if (uint64_t{at} + len > MEM_MAP_BASE)
        machine_halt("program data windows exhausted", at, len);
    next_data = page_up(at + len);
    regions.push_back({at, len, p});
    return at;
}
