// The entry points of the stand-in PC: the software interrupt, getch, the pointers between
// linear and host addresses, the screenshot's outcome and the tests' queries. Only these power
// the machine on; the chips below never do.
#include "chips.h"
#include "conio.h"
#include "int.h"
#include "kbd.h"
#include "machine.h"
#include "mem.h"

void pc_int386(uint8_t vector, pc_regs* r)
{
    machine_power_on();
    switch (vector) {
    case 0x31: dpmi_int31(r); break;
    case 0x10: {
        // Passed down to the video BIOS as the DOS extender does, with the general registers
        // (segment registers do not cross).
        rm_regs rm{r->eax, r->ebx, r->ecx, r->edx, r->esi, r->edi, 0, 0, 0, 0};
        vbe_int10(&rm, false);
        r->eax = rm.eax, r->ebx = rm.ebx, r->ecx = rm.ecx, r->edx = rm.edx;
        r->esi = rm.esi, r->edi = rm.edi;
        r->carry = (rm.flags & FLAG_CARRY) != 0;
        break;
    }
    default: machine_halt("interrupt with no handler in the stand-in", vector, 0);
    }
}

int getch(void)
{
    machine_power_on();
    return kbd_getch();
}

uint8_t* mem_ptr(uint32_t linear, uint32_t len)
{
    machine_power_on();
    return mem_host(linear, len);
}

uint32_t mem_linear(const void* host, uint32_t len)
{
    machine_power_on();
    return mem_window(host, len);
}

void kbd_screenshot_keep(const char* path)
{
    machine_power_on();
    kbd_keep(path);
}

const char* kbd_screenshot_failed(const char** why)
{
    machine_power_on();
    return kbd_failed(why);
}

uint16_t vbe_current_mode(void)
{
    machine_power_on();
    return vbe_mode();
}

bool vbe_in_graphics(void)
{
    machine_power_on();
    return vbe_graphics();
}

uint8_t* vbe_memory(void)
{
    machine_power_on();
    return vbe_display_memory();
}

uint32_t vbe_calls(uint16_t ax)
{
    uint32_t n = 0;
    for (const auto& c : machine().counters.vbe_log)
        n += c.ax == ax;
    return n;
}
