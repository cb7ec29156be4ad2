// The console program of the emulator test: clears VRAM, then sends each TIM of the blob (u32
// count, then each TIM after its u32 length, padded to 4 bytes) to VRAM, its CLUT block first,
// through the GPU's CPU-to-VRAM copy (GP0 A0h: the command, y << 16 | x, h << 16 | w, then the
// halfwords two to a word, the last padded when w x h is odd), and spins.
#define GP0 (*(volatile unsigned*)0x1F801810)
#define GP1 (*(volatile unsigned*)0x1F801814)
extern const unsigned char tims[];
volatile unsigned done;
static unsigned rd16(const unsigned char* p)
{
    return p[0] | p[1] << 8;
}
static unsigned rd32(const unsigned char* p)
{
    return rd16(p) | rd16(p + 2) << 16;
}
static void wait_ready(void)
{
    while (!(GP1 & (1u << 26)))
        ;
}
static void begin(unsigned x, unsigned y, unsigned w, unsigned h)
{
    wait_ready();
    GP0 = 0xA0000000;
    GP0 = y << 16 | x;
    GP0 = h << 16 | w;
}
static void upload(const unsigned char* block)
{
    unsigned w = rd16(block + 8), h = rd16(block + 10), n = w * h, i;
    const unsigned char* d = block + 12;
    begin(rd16(block + 4), rd16(block + 6), w, h);
    for (i = 0; i < n; i += 2)
        GP0 = rd16(d + 2 * i) | (i + 1 < n ? rd16(d + 2 * i + 2) : 0) << 16;
}
void main(void)
{
    unsigned k, at = 4, y, i;
    GP1 = 0x00000000; // reset
    GP1 = 0x03000000; // display on
    for (y = 0; y < 512; y += 128) {
        begin(0, y, 1024, 128);
        for (i = 0; i < 1024 * 128 / 2; i++)
            GP0 = 0;
    }
    for (k = 0; k < rd32(tims); k++) {
        unsigned len = rd32(tims + at);
        const unsigned char* t = tims + at + 4;
        const unsigned char* b = t + 8;
        if (rd32(t + 4) & 8) { // a CLUT block first: the pixel block after its stored length
            upload(b);
            b += rd32(b);
        }
        upload(b);
        at += 4 + ((len + 3) & ~3u);
    }
    done = 0x600DF00D; // for a look at the RAM in a debugger: the uploads are over
    for (;;)
        ;
}
