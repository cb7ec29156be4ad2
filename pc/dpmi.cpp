// The DPMI host behind interrupt 31h: DOS memory blocks (0100h, 0101h) carved out of
// conventional memory, simulated real-mode interrupts (0300h) and physical address mapping
// (0800h). Failures set carry with the documented code in AX.
#include "chips.h"

#include <map>

namespace {

constexpr uint16_t DPMI_ALLOC_DOS_MEMORY = 0x0100;
constexpr uint16_t DPMI_FREE_DOS_MEMORY = 0x0101;
constexpr uint16_t DPMI_SIMULATE_RM_INT = 0x0300;
constexpr uint16_t DPMI_MAP_PHYSICAL = 0x0800;

// Error codes: DOS errors pass through for the DOS memory calls, DPMI 1.0 codes otherwise.
constexpr uint16_t DOS_ERR_NO_MEMORY = 0x0008;
constexpr uint16_t DPMI_ERR_UNSUPPORTED = 0x8001;
constexpr uint16_t DPMI_ERR_NO_DESCRIPTOR = 0x8011;
constexpr uint16_t DPMI_ERR_INVALID_VALUE = 0x8021;
constexpr uint16_t DPMI_ERR_INVALID_SELECTOR = 0x8022;

// The real-mode call structure of 0300h: 32h bytes.
constexpr uint32_t RMCS_EDI = 0x00, RMCS_ESI = 0x04, RMCS_EBP = 0x08, RMCS_EBX = 0x10,
                   RMCS_EDX = 0x14, RMCS_ECX = 0x18, RMCS_EAX = 0x1C, RMCS_FLAGS = 0x20,
                   RMCS_ES = 0x22, RMCS_DS = 0x24, RMCS_BYTES = 0x32;

// DOS blocks live between these segments; below is DOS and the extender.
constexpr uint32_t DOS_ARENA_SEGMENT = 0x1000;

// Local descriptors of the DOS blocks; selector = (slot + 8) << 3 | TI | RPL 3.
constexpr int DESCRIPTORS = 32;
struct descriptor {
    bool used;
    uint32_t base, limit; // linear base, size in bytes
    uint16_t segment, paragraphs;
};
descriptor ldt[DESCRIPTORS];
std::map<uint16_t, uint32_t> calls_by_function;
// Handed over by the reset.
const machine_profile* profile;
const std::vector<dpmi_fault>* faults;
machine_counters* counters;

uint16_t slot_selector(int slot)
{
    return static_cast<uint16_t>((slot + 8) << 3 | 7);
}

int selector_slot(uint16_t sel)
{
    int slot = (sel >> 3) - 8;
    if ((sel & 7) != 7 || slot < 0 || slot >= DESCRIPTORS || !ldt[slot].used)
        return -1;
    return slot;
}

void fail(pc_regs* r, uint16_t error)
{
    r->eax = (r->eax & 0xFFFF0000) | error;
    r->carry = true;
}

// First fit: the lowest free run of paragraphs, or the largest free run when none fits.
uint32_t dos_fit(uint32_t want, uint32_t* largest)
{
    uint32_t end = DOS_ARENA_SEGMENT + profile->conv_free_paragraphs;
    uint32_t at = DOS_ARENA_SEGMENT;
    *largest = 0;
    for (;;) {
        uint32_t next_used = end, next_end = end;
        for (const auto& d : ldt)
            if (d.used && d.segment >= at && d.segment < next_used)
                next_used = d.segment, next_end = d.segment + d.paragraphs;
        uint32_t gap = next_used - at;
        if (gap >= want)
            return at;
        if (gap > *largest)
            *largest = gap;
        if (next_used == end)
            return 0;
        at = next_end;
    }
}

void dos_alloc(pc_regs* r)
{
    uint32_t want = r->ebx & 0xFFFF, largest = 0;
    if (want == 0)
        return fail(r, DPMI_ERR_INVALID_VALUE);
    uint32_t segment = dos_fit(want, &largest);
    if (segment == 0) {
        fail(r, DOS_ERR_NO_MEMORY);
        r->ebx = (r->ebx & 0xFFFF0000) | largest;
        return;
    }
    int slot = 0;
    while (slot < DESCRIPTORS && ldt[slot].used)
        slot++;
    if (slot == DESCRIPTORS)
        return fail(r, DPMI_ERR_NO_DESCRIPTOR);
    ldt[slot] = {true, segment * 16, want * 16, static_cast<uint16_t>(segment),
                 static_cast<uint16_t>(want)};
    counters->dos_allocs++;
    r->eax = (r->eax & 0xFFFF0000) | segment;
    r->edx = (r->edx & 0xFFFF0000) | slot_selector(slot);
}

void dos_free(pc_regs* r)
{
    int slot = selector_slot(static_cast<uint16_t>(r->edx));
    if (slot < 0) {
        counters->dos_free_errors++;
        return fail(r, DPMI_ERR_INVALID_SELECTOR);
    }
    ldt[slot] = {};
    counters->dos_frees++;
}

void simulate_rm_int(pc_regs* r)
{
    uint8_t vector = static_cast<uint8_t>(r->ebx);
    if ((r->ecx & 0xFFFF) != 0)
        return fail(r, DPMI_ERR_INVALID_VALUE); // no protected-mode stack words to copy here
    uint32_t at = 0;
    if (!dpmi_linear(r->es, r->edi, RMCS_BYTES, &at))
        return fail(r, DPMI_ERR_INVALID_SELECTOR);
    uint8_t* s = mem_host(at, RMCS_BYTES);
    rm_regs rm{};
    rm.edi = get32(s, RMCS_EDI), rm.esi = get32(s, RMCS_ESI), rm.ebp = get32(s, RMCS_EBP);
    rm.ebx = get32(s, RMCS_EBX), rm.edx = get32(s, RMCS_EDX), rm.ecx = get32(s, RMCS_ECX);
    rm.eax = get32(s, RMCS_EAX);
    rm.flags = static_cast<uint16_t>(get16(s, RMCS_FLAGS));
    rm.es = static_cast<uint16_t>(get16(s, RMCS_ES));
    rm.ds = static_cast<uint16_t>(get16(s, RMCS_DS));
    // SS:SP 0:0 asks the host for a real-mode stack; the emulated BIOS needs none either way.
    switch (vector) {
    case 0x10: vbe_int10(&rm, true); break;
    default: machine_halt("real-mode interrupt with no handler in the stand-in", vector, 0);
    }
    put32(s, RMCS_EDI, rm.edi), put32(s, RMCS_ESI, rm.esi), put32(s, RMCS_EBP, rm.ebp);
    put32(s, RMCS_EBX, rm.ebx), put32(s, RMCS_EDX, rm.edx), put32(s, RMCS_ECX, rm.ecx);
    put32(s, RMCS_EAX, rm.eax);
    put16(s, RMCS_FLAGS, rm.flags), put16(s, RMCS_ES, rm.es), put16(s, RMCS_DS, rm.ds);
}

void map_physical(pc_regs* r)
{
    uint32_t phys = (r->ebx & 0xFFFF) << 16 | (r->ecx & 0xFFFF);
    uint32_t len = (r->esi & 0xFFFF) << 16 | (r->edi & 0xFFFF);
    // The first MiB is mapped already; below it 0800h is not to be used.
    if (len == 0 || phys < MEM_CONV_BYTES)
        return fail(r, DPMI_ERR_INVALID_VALUE);
    // Pages are mapped whole, as far as the device behind them reaches.
    uint32_t in_page = phys & 0xFFF;
    uint32_t whole = ((in_page + len + 0xFFF) & ~0xFFFu) - in_page;
    uint8_t* host = vbe_phys(phys, whole);
    if (!host)
        host = vbe_phys(phys, whole = len);
    if (!host)
        return fail(r, DPMI_ERR_INVALID_VALUE);
    uint32_t linear = mem_free_linear(in_page + whole) + in_page;
    if (!mem_map(linear, whole, host))
        machine_halt("linear mapping window overlaps", linear, whole);
    counters->mappings++;
    r->ebx = (r->ebx & 0xFFFF0000) | linear >> 16;
    r->ecx = (r->ecx & 0xFFFF0000) | (linear & 0xFFFF);
}

} // namespace

void dpmi_reset(machine_state& state)
{
    profile = &state.profile, faults = &state.faults, counters = &state.counters;
    for (auto& d : ldt)
        d = {};
    calls_by_function.clear();
}

bool dpmi_linear(uint16_t selector, uint32_t offset, uint32_t len, uint32_t* linear)
{
    // Selector 0 in a pc_regs is the flat data segment that int386 leaves in ES.
    if (selector == 0) {
        *linear = offset;
        return true;
    }
    int slot = selector_slot(selector);
    if (slot < 0 || uint64_t{offset} + len > ldt[slot].limit)
        return false;
    *linear = ldt[slot].base + offset;
    return true;
}

void dpmi_int31(pc_regs* r)
{
    uint16_t ax = static_cast<uint16_t>(r->eax);
    dpmi_call log{ax, static_cast<uint16_t>(r->ebx), static_cast<uint16_t>(r->edx), 0, 0, 0, false};
    r->carry = false;
    uint32_t nth = ++calls_by_function[ax];
    bool faulted = false;
    for (const auto& f : *faults)
        if (f.ax == ax && f.nth == nth) {
            fail(r, f.error);
            faulted = true;
        }
    if (!faulted) {
        switch (ax) {
        case DPMI_ALLOC_DOS_MEMORY: // allocate DOS memory block
            dos_alloc(r);
            break;
        case DPMI_FREE_DOS_MEMORY: // free DOS memory block
            dos_free(r);
            break;
        case DPMI_SIMULATE_RM_INT: // simulate real mode interrupt
            simulate_rm_int(r);
            break;
        case DPMI_MAP_PHYSICAL: // physical address mapping
            map_physical(r);
            break;
        default: fail(r, DPMI_ERR_UNSUPPORTED);
        }
    }
    log.ax_out = static_cast<uint16_t>(r->eax);
    log.bx_out = static_cast<uint16_t>(r->ebx);
    log.dx_out = static_cast<uint16_t>(r->edx);
    log.carry = r->carry;
    counters->dpmi_log.push_back(log);
}
