#!/usr/bin/env bash
# A real emulator's save state: a PS-X EXE of our own (tests/psx/: start-up code, linker script,
# the uploads; the header from psxfixture) sends a set of TIMs to VRAM with GP0 A0h; pcsxr runs
# it under an Xvfb of the test's own, F1 saves a state, and
#   timvram --load STATE gives the words timvram composes from the same TIMs, and
#   timvram --load STATE --match finds each TIM in place (or in part, where a later one covers it),
#   timscan STATE finds each TIM in the RAM at the address the program holds it.
#   e2e_pcsxr.sh BUILD_DIR SOURCE_DIR
# A missing part (the cross compiler, pcsxr, its GPU plugin, Xvfb, xdotool) fails with its name.
set -u

build=$1 src=$2
tmp=$(mktemp -d)
xvfb_pid='' emu_pid=''

cleanup()
{
    [ -n "$emu_pid" ] && kill "$emu_pid" 2>/dev/null && wait "$emu_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT

fail()
{
    echo "FAIL: $*"
    [ -s "$tmp/pcsxr.log" ] && { echo "--- pcsxr:"; tail -n 20 "$tmp/pcsxr.log"; }
    exit 1
}

source "$(dirname "$0")/xvfb.sh"

pcsxr=/usr/games/pcsxr
plugins=/usr/lib/x86_64-linux-gnu/psemu
for p in mipsel-linux-gnu-gcc mipsel-linux-gnu-objcopy mipsel-linux-gnu-nm Xvfb xdotool gzip cmp; do
    command -v "$p" >/dev/null || fail "$p is missing (scripts/install-deps installs it)"
done
[ -x "$pcsxr" ] || fail "$pcsxr is missing (the Debian package pcsxr)"
[ -f "$plugins/libpeopsxgl.so" ] || fail "the GPU plugin $plugins/libpeopsxgl.so is missing"

# The TIMs, their blob and the program around it.
"$build/tests/psxfixture" tims "$tmp" || fail "psxfixture tims"
cp "$src"/tests/psx/* "$tmp/"
flags=(-march=r3000 -mabi=32 -EL -mno-abicalls -fno-pic -G0 -msoft-float -ffreestanding -nostdlib
       -no-pie -static -O2 -Wl,--build-id=none)
(cd "$tmp" && mipsel-linux-gnu-gcc "${flags[@]}" -T psx.ld -o prog.elf crt0.S main.c blob.S) \
    >"$tmp/cc.log" 2>&1 || { cat "$tmp/cc.log"; fail "the program did not build"; }
mipsel-linux-gnu-objcopy -O binary "$tmp/prog.elf" "$tmp/prog.bin" || fail "objcopy"
sym() { mipsel-linux-gnu-nm "$tmp/prog.elf" | awk -v s="$1" '$3 == s { print substr($1, length($1) - 7) }'; }
pc=$(sym _start) gp=$(sym _gp) tims_at=$(sym tims)
[ -n "$pc" ] && [ -n "$gp" ] && [ -n "$tims_at" ] || fail "symbols missing from the program"
"$build/tests/psxfixture" exe "$tmp/prog.bin" "$pc" "$gp" "$tmp/prog.exe" || fail "psxfixture exe"

# What the uploads must leave: timvram's own composition (the overlaps are on purpose).
"$build/tools/timvram" -q --bin "$tmp/expect.bin" "$tmp"/t*.tim >"$tmp/compose.log" 2>&1
[ "$(stat -c %s "$tmp/expect.bin" 2>/dev/null)" = 1048576 ] || fail "timvram composed no dump"

# pcsxr's configuration under a HOME of its own; the keys in the order pcsxr writes them.
export HOME=$tmp/home
mkdir -p "$HOME/.pcsxr/plugins" "$HOME/.pcsxr/bios" "$HOME/.pcsxr/memcards"
cat >"$HOME/.pcsxr/pcsxr.cfg" <<EOF
Bios = HLE
Gpu = libpeopsxgl.so
Spu = libDFSound.so
Cdr = libDFCdrom.so
Sio1 = libBladeSio1.so
Net = Disabled
Pad1 = libDFInput.so
Pad2 = libDFInput.so
Mcd1 = $HOME/.pcsxr/memcards/card1.mcd
Mcd2 = $HOME/.pcsxr/memcards/card2.mcd
BiosDir = $HOME/.pcsxr/bios/
PluginsDir = $HOME/.pcsxr/plugins/
IsoImgDir = 
Xa = 0
SioIrq = 0
Mdec = 0
PsxAuto = 1
Cdda = 0
SlowBoot = 0
Dbg = 0
PsxOut = 0
SpuIrq = 0
RCntFix = 0
VSyncWA = 0
Widescreen = 0
Cpu = 1
PsxType = 0
EOF

start_xvfb 640x480
SDL_AUDIODRIVER=dummy SDL_NO_SIGNAL_HANDLERS=1 "$pcsxr" -nogui "$tmp/prog.exe" \
    >"$tmp/pcsxr.log" 2>&1 &
emu_pid=$!

# F1 saves slot 0; the key's press and release in different frames. The program may still be
# uploading when the first state is saved, so a state whose VRAM is not yet the composition is
# taken again (the slot is written over), a few times at most.
save_state()
{
    rm -f "$HOME"/.pcsxr/sstates/*.000
    for _ in $(seq 20); do
        kill -0 "$emu_pid" 2>/dev/null || fail "pcsxr stopped"
        xdotool mousemove 10 10 keydown F1 2>/dev/null
        sleep 0.3
        xdotool keyup F1 2>/dev/null
        for _ in $(seq 10); do
            state=$(ls "$HOME"/.pcsxr/sstates/*.000 2>/dev/null | head -n 1)
            [ -n "$state" ] && gzip -t "$state" 2>/dev/null && return 0
            sleep 0.1
        done
    done
    fail "no save state after F1"
}
state=''
sleep 0.25
for attempt in 1 2 3 4 5; do
    save_state
    "$build/tools/timvram" --load "$state" --bin "$tmp/got.bin" >"$tmp/load.log" 2>&1 ||
        { cat "$tmp/load.log"; fail "timvram --load of pcsxr's state failed"; }
    cmp "$tmp/expect.bin" "$tmp/got.bin" >"$tmp/cmp.log" && break
    echo "attempt $attempt: $(head -n 1 "$tmp/cmp.log")" >>"$tmp/attempts.log"
    [ "$attempt" = 5 ] &&
        { cat "$tmp/attempts.log"; fail "the state's VRAM is not timvram's composition"; }
    sleep 0.5
done
kill "$emu_pid" 2>/dev/null && wait "$emu_pid" 2>/dev/null
emu_pid=''

# Each TIM looked for in that VRAM: the two partly covered by later uploads are partial.
cat "$tmp"/t*.tim >"$tmp/all.bin"
"$build/tools/timvram" --load "$state" --match "$tmp/all.bin" >"$tmp/match.log" 2>&1 ||
    { cat "$tmp/match.log"; fail "timvram --match failed"; }
grep -qx "$tmp/all.bin: 7 TIMs: 5 in-place, 0 moved, 2 partial, 0 absent" "$tmp/match.log" ||
    { cat "$tmp/match.log"; fail "--match did not place the TIMs"; }

# The TIMs lie in the program's RAM: the blob at tims_at holds each after its length word.
"$build/tools/timscan" -q -x "$tmp/found" "$state" >"$tmp/scan.log" 2>&1 ||
    { cat "$tmp/scan.log"; fail "timscan of the state failed"; }
stem=$(basename "$state" .000)
addr=$((0x$tims_at + 4))
for t in "$tmp"/t*.tim; do
    name=$(printf '%s/found/%s_%08x.tim' "$tmp" "$stem" $((addr + 4)))
    cmp -s "$t" "$name" || fail "$(basename "$t") not found at $(printf '0x%08x' $((addr + 4)))"
    len=$(stat -c %s "$t")
    addr=$((addr + 4 + (len + 3) / 4 * 4))
done
echo "pcsxr's state: the VRAM as composed, the TIMs in RAM at their addresses"
