#!/usr/bin/python3
# timscan --html on 3,000 finds: the time timscan takes to extract them with their PNGs and
# write the page, the page's size, and in headless chromium the time from the navigation to the
# grid built and to the first screen of thumbnails drawn (goal: under 2 s). The median of 3 loads.
#   bench/pages.py BUILD_DIR
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests'))
from browser_pages import browser, fail, open_page, ramp, tim, word  # noqa: E402

FINDS = 3000
GOAL_S = 2.0


def blob():
    """3,000 TIMs of the four modes, small textures as games hold them, 64 bytes apart."""
    pal = [word(i & 31, (i * 3) & 31, 31 - (i & 31)) for i in range(256)]
    parts = []
    for i in range(FINDS):
        k = i % 4
        if k == 0:
            t = tim(0, 640 + i % 6 * 64, i % 8 * 32, 8, 32, ramp(512, i), (0, 480, 16, 1 + i % 2, pal[:16 * (1 + i % 2)]))
        elif k == 1:
            t = tim(1, 512, i % 4 * 64, 16, 32, ramp(1024, i), (0, 490, 256, 1, pal))
        elif k == 2:
            t = tim(2, 0, 0, 32, 24, ramp(1536, i))
        else:
            t = tim(3, 0, 256, 24, 16, ramp(768, i))
        parts.append(b'\0' * 64 + t)
    return b''.join(parts)


def main():
    if len(sys.argv) != 2:
        fail('usage: bench/pages.py BUILD_DIR')
    build = os.path.abspath(sys.argv[1])
    tmp = tempfile.mkdtemp(prefix='qivo-pages-')
    try:
        with open(os.path.join(tmp, 'finds.bin'), 'wb') as f:
            f.write(blob())
        started = time.monotonic()
        r = subprocess.run([os.path.join(build, 'tools', 'timscan'), '-q', '-x', 'out', '--html',
                            'finds.bin'], cwd=tmp, capture_output=True, text=True)
        took = time.monotonic() - started
        if r.returncode != 0 or ' %d TIMs ' % FINDS not in r.stdout:
            fail('timscan: status %d: %s%s' % (r.returncode, r.stdout, r.stderr))
        page = os.path.join(tmp, 'out', 'index.html')
        print('timscan -x --html, %d finds: %.2f s; index.html %.2f MB'
              % (FINDS, took, os.path.getsize(page) / 1e6))
        ready, drawn = [], []
        for run in range(3):
            d = browser(os.path.join(tmp, 'run%d' % run), 1280, 900)
            try:
                open_page(d, page)
                cells = d.execute_script("return document.querySelectorAll('#grid .cell').length")
                if cells != FINDS:
                    fail('%d cells, not %d' % (cells, FINDS))
                ready.append(d.execute_script(
                    "return performance.getEntriesByName('timscan-ready')[0].startTime") / 1000)
                # The thumbnails of the first screen, loaded and decoded.
                while not d.execute_script(
                        "return [...document.querySelectorAll('#grid img')].filter(i => {"
                        "  const r = i.getBoundingClientRect();"
                        "  return r.top < innerHeight && r.bottom > 0; })"
                        ".every(i => i.complete && i.naturalWidth > 0)"):
                    time.sleep(0.01)
                drawn.append(d.execute_script("return performance.now()") / 1000)
                loaded = d.execute_script(
                    "return [...document.querySelectorAll('#grid img')]"
                    ".filter(i => i.complete && i.naturalWidth > 0).length")
            finally:
                d.quit()
        at = statistics.median(drawn)
        print('page of %d finds: grid built %.3f s, first screen of thumbnails %.3f s after the '
              'navigation (%d of %d thumbnails loaded then: lazy)  %s (goal < %.0f s)'
              % (FINDS, statistics.median(ready), at, loaded, FINDS,
                 'goal met' if at < GOAL_S else 'GOAL MISSED', GOAL_S))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


main()
