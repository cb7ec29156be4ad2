// The interrupt entry: int 31h goes to the DPMI host; int 10h is passed down to the video BIOS
// as the DOS extender does, with the general registers (segment registers do not cross).
#include "int.h"
#include "chips.h"
#include "machine.h"

void pc_int386(uint8_t vector, pc_regs* r)
{
    machine();
    switch (vector) {
    case 0x31: dpmi_int31(r); break;
    case 0x10: {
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
