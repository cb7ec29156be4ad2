// Makes the state fuzz target's seed corpus: each emulator's layout with parts too small to
// pass (the fuzzer's inputs stay under 4 KiB), the whole ones that compress that far (zeros,
// DuckStation's zstd and xz, Beetle's RZIP), each container around them, and files of TIMs
// beside a VRAM holding some of them.
// Usage: mkcorpus_state DIR
#include "statemake.h"
#include "tim/writer.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: mkcorpus_state DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    int n = 0;
    bool ok = true;
    auto save = [&](const bytes_t& bytes) {
        if (bytes.size() > 4096)
            return;
        char name[32];
        std::snprintf(name, sizeof name, "/seed-%03d.bin", n++);
        ok = tim_save(dir + name, bytes) && ok;
    };
    const bytes_t small_vram(64, 0x21), small_ram(96, 0x43);
    const bytes_t vram(1u << 20, 0), ram(2u << 20, 0);
    for (const bytes_t* v : {&small_vram, &vram}) {
        const bytes_t& r = v == &vram ? ram : small_ram;
        for (unsigned method : {0u, 1u, 2u, 3u})
            save(state_duckstation(*v, r, method));
        save(state_redux(*v, r, 4, r.size()));
        save(gzip_of(state_epsxe_raw(*v, r)));
        bytes_t med = state_mednafen_raw(*v, r, v == &vram, 2, 2);
        save(med);
        save(gzip_of(med));
        save(rzip_of(med, 1u << 20));
        save(rastate_of(med));
        save(rzip_of(rastate_of(med), 1u << 20));
        save(state_nocash(*v, r));
    }
    bytes_t pcsxr_head = state_pcsxr_raw(vram, ram);
    pcsxr_head.resize(4000);
    save(pcsxr_head);
    save(gzip_of(pcsxr_head));

    // TIMs beside a VRAM of their bytes: in place, moved and cut.
    tim_image t;
    t.flags = 8 | 0;
    t.clut_w = 16, t.clut_h = 2;
    for (uint16_t i = 0; i < 32; i++)
        t.clut.push_back(static_cast<uint16_t>(i * 977));
    t.pic_dx = 3, t.pic_dy = 1, t.w_units = 5, t.h = 3;
    for (int i = 0; i < 30; i++)
        t.data.push_back(static_cast<uint8_t>(i * 37));
    bytes_t tims = tim_encode(t);
    t.flags = 2, t.clut.clear();
    t.w_units = 1, t.h = 4;
    t.data.resize(8);
    bytes_t more = tim_encode(t);
    state_append(tims, more);
    save(tims);
    save(bytes_t(tims.begin(), tims.end() - 3));
    return ok ? 0 : 1;
}
