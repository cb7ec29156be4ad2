#!/usr/bin/python3
# The pages of timscan --html and timvram --html in a real browser: Debian's chromium, headless,
# driven through chromium-driver and python3-selenium. Each case makes its TIMs, runs the tool,
# opens the page from file:// and uses it as a person would.
#   browser_pages.py BUILD_DIR scan|vram
# A missing browser, driver or module fails the case with the reason.
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

CHROMIUM = '/usr/bin/chromium'
DRIVER = '/usr/bin/chromedriver'
GENISOIMAGE = '/usr/bin/genisoimage'


def fail(why):
    print('FAIL: ' + why)
    sys.exit(1)


try:
    from PIL import Image
    from selenium import webdriver
    from selenium.common.exceptions import TimeoutException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError as e:
    fail('%s (scripts/install-deps installs python3-selenium and python3-pil)' % e)
for need in (CHROMIUM, DRIVER):
    if not os.access(need, os.X_OK):
        fail('%s is missing (scripts/install-deps installs chromium and chromium-driver)' % need)


def tim(mode, x, y, w_units, h, data, clut=None):
    """A TIM: mode 0-3, the pixel block at x, y of w_units x h words; clut (x, y, w, h, words)."""
    out = struct.pack('<II', 0x10, mode | (8 if clut else 0))
    if clut:
        cx, cy, cw, ch, words = clut
        body = struct.pack('<%dH' % len(words), *words)
        out += struct.pack('<IHHHH', 12 + len(body), cx, cy, cw, ch) + body
    assert len(data) == 2 * w_units * h
    return out + struct.pack('<IHHHH', 12 + len(data), x, y, w_units, h) + data


def ramp(n, seed):
    return bytes((i * 7 + seed * 13 + (i >> 3)) & 255 for i in range(n))


def word(r, g, b):
    return r | g << 5 | b << 10


def browser(tmp, width, height):
    opts = webdriver.ChromeOptions()
    opts.binary_location = CHROMIUM
    for flag in ('--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                 '--disable-background-networking', '--disable-component-update',
                 '--disable-sync', '--user-data-dir=' + os.path.join(tmp, 'profile'),
                 '--window-size=%d,%d' % (width, height), '--force-device-scale-factor=1',
                 '--force-color-profile=srgb', '--hide-scrollbars'):
        opts.add_argument(flag)
    if os.geteuid() == 0:
        opts.add_argument('--no-sandbox')
    opts.set_capability('goog:loggingPrefs', {'browser': 'ALL', 'performance': 'ALL'})
    return webdriver.Chrome(service=Service(DRIVER), options=opts)


def open_page(driver, path):
    # What the browser did before (its start page) is not the page's.
    driver.get_log('performance')
    driver.get_log('browser')
    started = time.monotonic()
    driver.get('file://' + path)
    try:
        WebDriverWait(driver, 10).until(
            lambda d: d.execute_script('return document.documentElement.dataset.ready') == '1')
    except TimeoutException:
        fail('the page did not finish its script: %s' % driver.get_log('browser'))
    print('%s: ready in %.2f s' % (os.path.basename(path), time.monotonic() - started))


def check_quiet(driver, folder):
    """No console message of any level and no request outside the page's folder or data:."""
    logs = driver.get_log('browser')
    if logs:
        fail('console: %s' % logs)
    for entry in driver.get_log('performance'):
        msg = json.loads(entry['message'])['message']
        if msg['method'] != 'Network.requestWillBeSent':
            continue
        # The browser's own pages (its new tab) load chrome:// resources of their own.
        if not msg['params'].get('documentURL', '').startswith('file://'):
            continue
        url = msg['params']['request']['url']
        if not (url.startswith('data:') or url.startswith('file://' + folder + '/')):
            fail('a request leaves the page: %s' % url)


def js(driver, script, *args):
    return driver.execute_script(script, *args)


def run(argv, cwd, expect=None):
    r = subprocess.run(argv, cwd=cwd, capture_output=True, text=True)
    if expect is not None and r.returncode != expect:
        fail('%s: status %d, not %d\n%s%s' % (argv, r.returncode, expect, r.stdout, r.stderr))
    return r


# A name with markup in it, which must show as text: a folder of the path holds "</script>".
EVIL_DIR = 'evil</script ><img src=x onerror="window.pwned=1">'
EVIL_FILE = 't#1 %<b>.bin'


def case_scan(build, tmp):
    os.makedirs(os.path.join(tmp, 'in', EVIL_DIR))
    two = [word(i * 2, 31 - i * 2, i) for i in range(16)] + [word(31 - i, i, 31) for i in range(16)]
    grey = [word(i >> 3, i >> 3, i >> 3) for i in range(256)]
    finds = [
        tim(0, 640, 0, 2, 8, ramp(32, 1), (0, 480, 16, 2, two)),        # 4-bit, 2 palettes
        tim(1, 640, 64, 8, 8, ramp(128, 2), (0, 482, 256, 1, grey)),    # 8-bit
        tim(2, 320, 0, 8, 4, ramp(64, 3)),                              # 15-bit
        tim(3, 0, 0, 6, 4, ramp(48, 4)),                                # 24-bit, 4 x 4
    ]
    cut = tim(0, 700, 0, 4, 16, ramp(128, 5), (0, 484, 16, 1, two[:16]))[:-40]  # truncated
    blob = b''.join(b'\0' * 37 + t for t in finds) + b'\0' * 11 + cut
    with open(os.path.join(tmp, 'in', 'blob.bin'), 'wb') as f:
        f.write(blob)
    with open(os.path.join(tmp, 'in', EVIL_DIR, EVIL_FILE), 'wb') as f:
        f.write(tim(0, 768, 0, 2, 8, ramp(32, 6), (16, 480, 16, 1, two[16:])))
    # A disc image whose file system names the file its TIM lies in.
    if not os.access(GENISOIMAGE, os.X_OK):
        fail('%s is missing (scripts/install-deps installs genisoimage)' % GENISOIMAGE)
    os.makedirs(os.path.join(tmp, 'tree', 'DATA'))
    with open(os.path.join(tmp, 'tree', 'DATA', 'FONT.TIM'), 'wb') as f:
        f.write(tim(0, 832, 0, 2, 8, ramp(32, 7), (32, 480, 16, 1, two[:16])))
    run([GENISOIMAGE, '-quiet', '-o', os.path.join('in', 'disc.iso'), 'tree'], tmp, 0)
    timscan = os.path.join(build, 'tools', 'timscan')
    records = [json.loads(l) for l in run([timscan, '--json', '-r', 'in'], tmp, 0).stdout.split('\n') if l]
    total = sum(1 for r in records if r['record'] == 'tim')
    if total != 7:
        fail('the fixture gives %d finds, not 7' % total)
    run([timscan, '-q', '-r', '-x', 'out', '--html', 'in'], tmp, 0)
    out = os.path.join(tmp, 'out')

    d = browser(tmp, 1280, 900)
    try:
        open_page(d, os.path.join(out, 'index.html'))
        shown = lambda: int(js(d, "return document.getElementById('count').dataset.shown"))
        cells = d.find_elements(By.CSS_SELECTOR, '#grid .cell')
        if len(cells) != total or shown() != total:
            fail('%d cells, %d shown, for %d finds' % (len(cells), shown(), total))

        # Every thumbnail in view loads: the extracted PNG under its escaped name.
        try:
            WebDriverWait(d, 10).until(lambda d: js(
                d, "return [...document.querySelectorAll('#grid img')]"
                   ".every(i => i.complete && i.naturalWidth > 0)"))
        except TimeoutException:
            fail('a thumbnail did not load: %s' % js(
                d, "return [...document.querySelectorAll('#grid img')]"
                   ".filter(i => !i.naturalWidth).map(i => i.src)"))
        if len(d.find_elements(By.CSS_SELECTOR, '#grid img')) != total - 1:
            fail('the truncated find has a picture, or another has none')
        if js(d, "return getComputedStyle(document.querySelector('#grid img')).imageRendering") != 'pixelated':
            fail('thumbnails are not drawn with crisp pixels')
        if js(d, "return document.querySelector('#grid img').loading") != 'lazy':
            fail('thumbnails do not load lazily')

        # The filters and the search change the count.
        box = d.find_element(By.CSS_SELECTOR, '#modes input[value="4-bit"]')
        box.click()
        if shown() != total - 4:
            fail('without 4-bit %d shown, not %d' % (shown(), total - 4))
        box.click()
        js(d, "const s = document.getElementById('problem'); s.value = 'p:truncated';"
              "s.dispatchEvent(new Event('change'))")
        if shown() != 1:
            fail('%d truncated finds shown, not 1' % shown())
        text = js(d, "return document.querySelector('#grid .cell:not([hidden]) .thumb.none').textContent")
        if 'truncated' not in text:
            fail('the truncated cell says %r' % text)
        js(d, "const s = document.getElementById('problem'); s.value = 'all';"
              "s.dispatchEvent(new Event('change'))")
        search = d.find_element(By.ID, 'search')
        for q, n in (('BLOB', 5), ('#1 %', 1), ('data/font', 1), ('0x000001', 0), ('', total)):
            search.clear()
            search.send_keys(q if q else ' ')
            if not q:
                search.send_keys(Keys.BACKSPACE)
            if shown() != n:
                fail('search %r shows %d, not %d' % (q, shown(), n))

        # A click opens the picture; a swatch switches it to that palette's PNG.
        cells[0].click()
        if not js(d, "return !document.getElementById('viewer').hidden"):
            fail('a click did not open the viewer')
        big = lambda: js(d, "const b = document.getElementById('big');"
                            "return [b.src, b.complete && b.naturalWidth]")
        WebDriverWait(d, 5).until(lambda d: big()[1] == 8)
        if not big()[0].endswith('_clut0.png'):
            fail('the viewer shows %s, not palette 0' % big()[0])
        # 1x, 2x, 4x and fit: the picture 8 pixels across at 8, 16, 32, and filling the stage.
        sizes = []
        for z in ('1', '2', '4', 'fit'):
            d.find_element(By.CSS_SELECTOR, '.zoom[data-z="%s"]' % z).click()
            sizes.append(js(d, "return document.getElementById('big').getBoundingClientRect().width"))
        stage = js(d, "return document.getElementById('stage').clientWidth")
        if sizes[:3] != [8, 16, 32] or not stage / 2 < sizes[3] <= stage:
            fail('the zooms give %s in a stage %d across' % (sizes, stage))
        swatches = d.find_elements(By.CSS_SELECTOR, '#swatches .swatch')
        if len(swatches) != 2:
            fail('%d swatches for 2 palettes' % len(swatches))
        swatches[1].click()
        WebDriverWait(d, 5).until(lambda d: big()[0].endswith('_clut1.png') and big()[1] == 8)
        links = js(d, "return [...document.querySelectorAll('#links a')].map(a => a.href)")
        if len(links) != 2 or not links[0].endswith('.tim') or not links[1].endswith('_clut1.png'):
            fail('the links are %s' % links)

        # The keyboard: the next and the previous find, Escape closes.
        body = d.find_element(By.TAG_NAME, 'body')
        body.send_keys(Keys.ARROW_RIGHT)
        if '8-bit' not in js(d, "return document.getElementById('facts').textContent"):
            fail('the right arrow did not show the next find')
        body.send_keys(Keys.ARROW_LEFT)
        body.send_keys(Keys.ESCAPE)
        if not js(d, "return document.getElementById('viewer').hidden"):
            fail('Escape did not close the viewer')

        # How each file was read, as the terminal said it.
        notes = js(d, "return [...document.querySelectorAll('#notes-list div')].map(e => e.textContent)")
        if len(notes) != 3 or not notes[0].startswith('in/blob.bin: 5 TIMs in '):
            fail('the notes read %s' % notes)

        # The disc file a find lies in, under its name.
        discs = js(d, "return [...document.querySelectorAll('#grid .disc')].map(e => e.textContent)")
        if len(discs) != 1 or 'DATA/FONT.TIM' not in discs[0]:
            fail('the disc files shown are %s' % discs)

        # The name with markup is text: nothing ran, no element came of it.
        name = os.path.join('in', EVIL_DIR, EVIL_FILE)
        names = js(d, "return [...document.querySelectorAll('#grid .name')].map(e => e.textContent)")
        if name not in names:
            fail('the name with markup shows as %s' % names)
        if js(d, "return window.pwned !== undefined || document.querySelectorAll('b, img[src=\"x\"]').length"):
            fail('markup in a name became part of the page')
        check_quiet(d, out)
    finally:
        d.quit()


def case_vram(build, tmp):
    NAME = '<b>x<img src=x onerror="window.pwned=2">.tim'  # a file name holds no "/"
    pal16 = [word(i * 2, 31 - i * 2, (i * 5) & 31) for i in range(16)]
    pal256 = [word(i & 31, (i >> 3) & 31, 31 - (i & 31)) for i in range(256)]
    files = {
        'a.tim': tim(0, 640, 0, 16, 32, ramp(1024, 1), (0, 480, 16, 1, pal16)),
        NAME: tim(1, 704, 100, 32, 16, ramp(1024, 2), (5, 490, 256, 1, pal256)),
        'c.tim': tim(2, 100, 300, 40, 30, ramp(2400, 3)),
        'd.tim': tim(3, 300, 50, 30, 10, ramp(600, 4)),
        'e.tim': tim(2, 1010, 500, 20, 20, ramp(800, 5)),  # wraps: outside
    }
    names = list(files)
    for n, b in files.items():
        with open(os.path.join(tmp, n), 'wb') as f:
            f.write(b)
    timvram = os.path.join(build, 'tools', 'timvram')
    plain = run([timvram] + names, tmp)
    run([timvram, '--view', 'tims', '-o', 'tims.png'] + names, tmp)
    paged = run([timvram, '--html', 'page.html'] + names, tmp)
    if paged.returncode != plain.returncode or plain.returncode != 1:
        fail('status %d with --html, %d without (1 expected)' % (paged.returncode, plain.returncode))
    expected = Image.open(os.path.join(tmp, 'tims.png')).convert('RGB')

    d = browser(tmp, 1500, 1000)
    try:
        open_page(d, os.path.join(tmp, 'page.html'))
        rect = js(d, "const r = document.getElementById('vram').getBoundingClientRect();"
                     "return [r.left, r.top, r.width, r.height]")
        if rect[2:] != [1024, 512] or any(v != int(v) for v in rect):
            fail('the picture is at %s, not 1024 x 512 on whole pixels' % rect)
        left, top = int(rect[0]), int(rect[1])

        def shot():
            png = os.path.join(tmp, 'shot.png')
            d.save_screenshot(png)
            return Image.open(png).convert('RGB').crop((left, top, left + 1024, top + 512))

        # Lines on: every pixel off the lines is the --view tims picture's.
        data = json.loads(js(d, "return document.getElementById('data').textContent"))
        mask = set()
        for x in range(0, 1024, 64):
            mask.update((x, y) for y in range(512))
        mask.update((x, 256) for x in range(1024))
        for f in data['files']:
            for p in f['pieces']['pixels'] + f['pieces']['clut']:
                x0, y0, x1, y1 = p['x'], p['y'], p['x'] + p['w'] - 1, p['y'] + p['h'] - 1
                for x in range(x0, x1 + 1):
                    mask.update(((x, y0), (x, y1)))
                for y in range(y0, y1 + 1):
                    mask.update(((x0, y), (x1, y)))
        got = shot()
        a, b = got.load(), expected.load()
        off = [(x, y) for y in range(512) for x in range(1024) if a[x, y] != b[x, y] and (x, y) not in mask]
        if off:
            fail('%d pixels off the lines differ from --view tims, the first at %s' % (len(off), off[0]))
        if a[64, 200] != (128, 128, 128) or a[900, 256] != (128, 128, 128):
            fail('no texture page line where one is drawn: %s %s' % (a[64, 200], a[900, 256]))
        # A block's edge in green, a CLUT's in magenta, a problem block's (a CLUT at x 5) in red.
        edges = (a[710, 100], a[8, 480], a[10, 490])
        if edges != ((0, 255, 0), (255, 0, 255), (255, 0, 0)):
            fail('the edges are drawn %s' % (edges,))
        # Lines off: the picture exactly.
        d.find_element(By.ID, 'lines-on').click()
        got = shot()
        if got.tobytes() != expected.tobytes():
            a = got.load()
            bad = [(x, y) for y in range(512) for x in range(1024) if a[x, y] != b[x, y]]
            fail('%d pixels differ from --view tims, the first at %s: %s not %s'
                 % (len(bad), bad[0], a[bad[0]], b[bad[0]]))

        # Pointing at a block names it; the name with markup stays text.
        img = d.find_element(By.ID, 'vram')

        def point(x, y):
            ActionChains(d).move_to_element_with_offset(img, x - 512, y - 256).perform()
            return js(d, "const i = document.getElementById('info');"
                         "return [i.querySelector('.name') ? i.querySelector('.name').textContent : '',"
                         " i.textContent, i.querySelectorAll('b, img').length]")
        name, text, tags = point(720, 108)
        if name != NAME or tags or 'clut-x' not in text or 'pixels at 704,100' not in text:
            fail('pointing at the 8-bit block shows %r' % [name, text, tags])
        name, text, _ = point(8, 490)
        if name != NAME or 'CLUT at 5,490' not in text:
            fail('pointing at its CLUT shows %r' % text)
        name, text, _ = point(2, 2)
        if name != 'e.tim' or 'outside' not in text:
            fail('pointing at the wrapped piece of e.tim shows %r' % text)
        lines = js(d, "return document.getElementById('lines').textContent")
        if NAME + ': 8-bit' not in lines or '5 TIMs:' not in lines:
            fail('the layout lines read %r' % lines)
        if js(d, "return window.pwned !== undefined || document.querySelectorAll('b, img').length != 1"):
            fail('markup in a name became part of the page')
        d.find_element(By.CSS_SELECTOR, '.zoom[data-z="2"]').click()
        if js(d, "return document.getElementById('vram').getBoundingClientRect().width") != 2048:
            fail('2x is not 2048 pixels across')
        check_quiet(d, tmp)
    finally:
        d.quit()


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in ('scan', 'vram'):
        fail('usage: browser_pages.py BUILD_DIR scan|vram')
    tmp = tempfile.mkdtemp(prefix='qivo-browser-')
    try:
        (case_scan if sys.argv[2] == 'scan' else case_vram)(os.path.abspath(sys.argv[1]), tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print('ok: ' + sys.argv[2])


if __name__ == '__main__':
    main()
