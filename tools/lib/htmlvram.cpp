// timvram's page: the composed VRAM as timvram --view tims draws it (a PNG inside the page,
// exact at 1x), lines over it on the texture pages and the blocks' edges, what the block under
// the pointer is, and the layout lines beside it.
#include "htmlpage.h"

#include "io/pngwrite.h"
#include "io/safefile.h"

#include <cerrno>

namespace {

// Builds one HTML page in memory and writes it out, with nothing in it that has to be loaded from
// elsewhere. The page is made of text constants with generated parts set between them: the picture
// goes as base64 PNG into the src attribute that PAGE_HEAD leaves open, and the layout goes as
// JSON into the data element that PAGE_MIDDLE opens. PAGE_TAIL is the script that reads that data.
// The browser then does the rest from the data, drawing lines on a canvas above the image and
// looking up the block under the pointer, so a change of zoom needs no new run.
const char* const PAGE_HEAD =
    R"PAGE(<meta name="viewport" content="width=device-width, initial-scale=1">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src data:; style-src 'unsafe-inline'; script-src 'unsafe-inline'">
<link rel="icon" href="data:,">
<title>timvram</title>
<style>
:root { --bg: #1d1f23; --fg: #e4e6ea; --dim: #9aa1ab; --cell: #292c32; --line: #3b3f47;
        --bad: #ff5c50; --accent: #74b4ff; color-scheme: dark; }
* { box-sizing: border-box; }
[hidden] { display: none !important; }
body { margin: 0; background: var(--bg); color: var(--fg); font: 13px/18px system-ui, sans-serif; }
header { display: flex; flex-wrap: wrap; align-items: center; gap: 6px 16px; padding: 8px 12px;
         border-bottom: 1px solid var(--line); }
h1 { font-size: 15px; margin: 0; }
button { font: inherit; color: inherit; background: var(--cell); border: 1px solid var(--line);
         border-radius: 3px; cursor: pointer; padding: 2px 8px; }
button[aria-pressed=true] { border-color: var(--accent); color: var(--accent); }
.key { display: inline-block; width: 10px; height: 10px; margin: 0 3px 0 8px; }
#main { display: flex; align-items: flex-start; gap: 12px; padding: 12px; }
#pane { flex: 0 1 auto; max-width: calc(100vw - 320px); overflow: auto; }
#stage { position: relative; width: max-content; line-height: 0; }
#vram { display: block; image-rendering: pixelated; }
#over, #hi { position: absolute; left: 0; top: 0; pointer-events: none; }
#hi { outline: 1px dashed #fff; }
#side { flex: 1 1 320px; min-width: 280px; }
#info { min-height: 7em; padding: 8px; background: var(--cell); border: 1px solid var(--line);
        border-radius: 4px; overflow-wrap: anywhere; }
#info .name { font-weight: 600; }
#info .bad { color: var(--bad); }
#info .dim { color: var(--dim); }
#lines { white-space: pre-wrap; overflow-wrap: anywhere; font: 12px/1.35 ui-monospace, monospace;
         margin: 12px 0 0; }
</style>
</head>
<body>
<header>
<h1>timvram</h1>
<span id="summary"></span>
<span>
<button type="button" class="zoom" data-z="1">1x</button>
<button type="button" class="zoom" data-z="2">2x</button>
<button type="button" class="zoom" data-z="4">4x</button>
</span>
<label><input type="checkbox" id="lines-on" checked> lines</label>
<span><span class="key" style="background:#808080"></span>texture pages<span class="key" style="background:#00ff00"></span>pixels<span class="key" style="background:#ff00ff"></span>CLUT<span class="key" style="background:#ff0000"></span>a problem</span>
</header>
<div id="main">
<div id="pane"><div id="stage"><img id="vram" alt="VRAM" width="1024" height="512" src="data:image/png;base64,)PAGE";

// The first two characters close the src attribute left open at the end of PAGE_HEAD, so only the
// base64 text may stand between the two constants. The canvas and the dashed box share #stage with
// the image and are laid over its top left corner; both let pointer events through, so the script
// can measure from the image alone. At 2x, a pointer 131 pixels from the left edge is word
// floor(131 / 2) = 65, just right of the page line drawn at 64 * 2 = 128.
const char* const PAGE_MIDDLE =
    R"PAGE("><canvas id="over"></canvas><div id="hi" hidden></div></div></div>
<div id="side">
<div id="info"><span class="dim">Point at a block.</span></div>
<pre id="lines"></pre>
</div>
</div>
<script type="application/json" id="data">)PAGE";

// After HTML_SCRIPT_HEAD.
const char* const PAGE_TAIL = R"PAGE(  const files = data.files;
  const hex = (v) => '0x' + v.toString(16).padStart(4, '0');
  const s = data.summary;
  $('summary').textContent = count(s.files, 'TIM', 'TIMs') + ': ' + s.words_used +
      ' words used, ' + s.words_free + ' free, ' + count(s.problems, 'problem', 'problems');
  $('lines').textContent = data.lines;

  // Whether a block is one the file's problems are about. The record does not say which block
  // lies in a frame buffer or a reserved area: both are then marked.
  function bad(f, which) {
    return f.problems.some((p) => {
      if (p === 'overlap')
        return f.overlaps.some((o) => o.block === which ||
                                      (o.with === f.file && o.with_block === which));
      if (p === 'clut-x') return which === 'clut';
      if (p === 'tpage-x' || p === 'tpage-y') return which === 'pixels';
      if (p === 'outside') return f.pieces[which].length > 1;
      return true;
    });
  }
  // The blocks as drawn: file by file, CLUT then pixels, later over earlier.
  const blocks = [];
  files.forEach((f, i) => {
    if (f.clut) blocks.push({ f, i, which: 'clut', rect: f.clut, pieces: f.pieces.clut });
    blocks.push({ f, i, which: 'pixels', rect: f.pixels, pieces: f.pieces.pixels });
  });
  blocks.forEach((b) => { b.bad = bad(b.f, b.which); });

  const img = $('vram'), over = $('over'), hi = $('hi'), stage = $('stage');
  const linesOn = $('lines-on');
  let zoom = 1;
  function draw() {
    const z = zoom;
    img.style.width = 1024 * z + 'px';
    img.style.height = 512 * z + 'px';
    over.width = 1024 * z;
    over.height = 512 * z;
    over.style.width = over.width + 'px';
    over.style.height = over.height + 'px';
    const g = over.getContext('2d');
    g.clearRect(0, 0, over.width, over.height);
    document.querySelectorAll('.zoom').forEach((b) => {
      b.setAttribute('aria-pressed', String(Number(b.dataset.z) === z));
    });
    if (!linesOn.checked) return;
    g.fillStyle = '#808080';
    for (let x = 0; x < 1024; x += 64) g.fillRect(x * z, 0, 1, 512 * z);
    g.fillRect(0, 256 * z, 1024 * z, 1);
    const outline = (r) => {
      const x = r.x * z, y = r.y * z, w = r.w * z, h = r.h * z;
      g.fillRect(x, y, w, 1);
      g.fillRect(x, y + h - 1, w, 1);
      g.fillRect(x, y, 1, h);
      g.fillRect(x + w - 1, y, 1, h);
    };
    for (const pass of [false, true]) {
      for (const b of blocks) {
        if (b.bad !== pass) continue;
        g.fillStyle = b.bad ? '#ff0000' : b.which === 'clut' ? '#ff00ff' : '#00ff00';
        b.pieces.forEach(outline);
      }
    }
  }
  function line(box, cls, text) {
    box.append(el('div', cls, text));
  }
  function point(e) {
    const r = img.getBoundingClientRect();
    const x = Math.floor((e.clientX - r.left) / zoom), y = Math.floor((e.clientY - r.top) / zoom);
    if (x < 0 || y < 0 || x >= 1024 || y >= 512) return;
    let found = null;
    for (let k = blocks.length - 1; k >= 0 && !found; k--) {
      if (blocks[k].pieces.some((p) => x >= p.x && x < p.x + p.w && y >= p.y && y < p.y + p.h))
        found = blocks[k];
    }
    const info = $('info');
    info.textContent = '';
    if (!found) {
      hi.hidden = true;
      line(info, 'dim', 'word ' + x + ',' + y + ': no block');
      return;
    }
    const f = found.f, b = found.rect;
    line(info, 'name', f.file);
    line(info, '', (found.which === 'clut' ? 'CLUT' : 'pixels') + ' at ' + b.x + ',' + b.y +
         ', ' + b.w + ' x ' + b.h + ' words');
    line(info, '', (f.bpp === null ? 'no pixel mode' : (f.bpp === 16 ? 15 : f.bpp) + '-bit') +
         ', tpage ' + (f.tpage === null ? 'none' : hex(f.tpage)) +
         ', clutid ' + (f.clutid === null ? 'none' : hex(f.clutid)));
    line(info, f.problems.length ? 'bad' : '',
         'problems: ' + (f.problems.length ? f.problems.join(', ') : 'none'));
    f.overlaps.forEach((o) => {
      line(info, 'bad', 'overlap: ' + o.block + ' with ' + o.with + ' ' + o.with_block + ', ' +
           o.w + ' x ' + o.h + ' at ' + o.x + ',' + o.y);
    });
    f.shared.forEach((o) => {
      line(info, 'dim', 'shared CLUT with ' + o.with + ', ' + o.w + ' x ' + o.h + ' at ' + o.x +
           ',' + o.y);
    });
    if (f.words_missing) line(info, 'bad', count(f.words_missing, 'word', 'words') + ' missing');
    line(info, 'dim', 'word ' + x + ',' + y);
    const p = found.pieces.find((q) => x >= q.x && x < q.x + q.w && y >= q.y && y < q.y + q.h);
    hi.hidden = false;
    hi.style.left = p.x * zoom + 'px';
    hi.style.top = p.y * zoom + 'px';
    hi.style.width = p.w * zoom + 'px';
    hi.style.height = p.h * zoom + 'px';
  }
  stage.addEventListener('pointermove', point);
  stage.addEventListener('pointerleave', () => { hi.hidden = true; });
  document.querySelectorAll('.zoom').forEach((b) => {
    b.addEventListener('click', () => { zoom = Number(b.dataset.z); hi.hidden = true; draw(); });
  });
  linesOn.addEventListener('change', draw);
  draw();
  document.documentElement.dataset.ready = '1';
})();
</script>
</body>
</html>
)PAGE";

// libdeflate level 6: one picture a run, so a smaller page costs little time.
constexpr int PNG_LEVEL = 6;

} // namespace

// Encodes the picture, joins the page around it and writes the file, in that order, so a failed
// encoding leaves path untouched. The picture has to be 1024 x 512, one pixel a word: the img tag
// and the script's canvas have that size fixed, and another size would be stretched until the
// outlines no longer lie on their blocks. Returns false when the encoder fails, with errno set
// here, or when safe_write_file does.
bool html_write_vram_page(const std::string& path, const vram_rgb& picture,
                          const std::vector<std::string>& names, const std::vector<vram_tim>& tims,
                          const vram_report& rep, const std::vector<uint64_t>& words_missing,
                          const std::string& lines)
{
    // Only describes the image; the pixels stay in picture.rgb and are handed to the encoder by
    // pointer, so picture must outlive the call below.
    pngw_image png;
    png.width = picture.width, png.height = picture.height;
    // Three bytes a pixel without alpha. This has to agree with the row length given to the
    // encoder below: at 1024 pixels a row is 3 * 1024 = 3072 bytes.
    png.color = PNGW_RGB;
    // The choice of filter changes only how small the rows compress. PNG is lossless, so the
    // colours on the page stay those of the picture whichever filter a row gets.
    png.filter = PNGW_FILTER_HEURISTIC;
    std::vector<uint8_t> bytes;
    // The width is widened to size_t before it is multiplied, so the row length is worked out in
    // that type. The rows lie one after another in picture.rgb with no padding between them.
    if (pngw_encode_buffer(&bytes, png, picture.rgb.data(), 3 * size_t{picture.width}, PNG_LEVEL) !=
        PNGW_OK) {
        // The encoder answers with a status of its own, while this function's callers get only
        // false, so errno is set to give them a cause. Each failure of the encoder is told as this
        // one.
        errno = ENOMEM;
        return false;
    }
    // The signature has to come first: a check of a file's first bytes, such as tool_outputs
    // makes, can know the page only by how it begins. The other parts must keep this order too, as
    // each constant ends where the next generated part belongs. Base64 turns 3 bytes into 4
    // characters, so the picture takes a third more room here than as a PNG.
    std::string page = HTML_SIGNATURE_TIMVRAM + PAGE_HEAD + html_base64(bytes) + PAGE_MIDDLE +
                       vram_json_page(names, tims, rep, words_missing, lines) + HTML_SCRIPT_HEAD +
                       PAGE_TAIL;
    // A short count from fwrite makes the callback return false, so a page written only in part is
    // not taken for success.
    return safe_write_file(
        path, [&](FILE* f) { return std::fwrite(page.data(), 1, page.size(), f) == page.size(); });
}
