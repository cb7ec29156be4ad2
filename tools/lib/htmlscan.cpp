// timscan's page: a grid of every find with filters and a search, and a viewer for one picture
// with its palettes. The data is one JSON text in the page; the script builds every element
// from it and puts names in as text (textContent), never as markup.
#include "htmlpage.h"

namespace {

// Everything after the signature up to the data, then everything after the data. The content
// security policy keeps the page from reaching anything but the pictures beside it.
const char* const PAGE_HEAD =
    R"PAGE(<meta name="viewport" content="width=device-width, initial-scale=1">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src 'self' file: data:; style-src 'unsafe-inline'; script-src 'unsafe-inline'">
<link rel="icon" href="data:,">
<title>timscan</title>
<style>
:root { --bg: #1d1f23; --fg: #e4e6ea; --dim: #9aa1ab; --cell: #292c32; --line: #3b3f47;
        --bad: #ff7a6e; --accent: #74b4ff; color-scheme: dark; }
* { box-sizing: border-box; }
[hidden] { display: none !important; }
body { margin: 0; background: var(--bg); color: var(--fg); font: 13px/18px system-ui, sans-serif; }
header { position: sticky; top: 0; z-index: 2; display: flex; flex-wrap: wrap; align-items: center;
         gap: 6px 16px; padding: 8px 12px; background: var(--bg); border-bottom: 1px solid var(--line); }
h1 { font-size: 15px; margin: 0; }
#count { font-weight: 600; }
#modes label { margin-right: 8px; white-space: nowrap; }
input, select, button { font: inherit; color: inherit; background: var(--cell);
                        border: 1px solid var(--line); border-radius: 3px; }
input[type=search] { min-width: 16em; padding: 2px 6px; }
button { cursor: pointer; padding: 2px 8px; }
button[aria-pressed=true] { border-color: var(--accent); color: var(--accent); }
#grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(164px, 1fr)); gap: 8px;
        padding: 12px; }
.cell { min-width: 0; padding: 6px; background: var(--cell); border: 1px solid var(--line);
        border-radius: 4px; cursor: pointer; }
.cell:hover, .cell:focus { outline: 2px solid var(--accent); outline-offset: -1px; }
.cell.bad { border-color: var(--bad); }
.thumb { height: 136px; margin-bottom: 4px; display: flex; align-items: center;
         justify-content: center; overflow: hidden;
         background: repeating-conic-gradient(#3a3d44 0 25%, #30333a 0 50%) 0 0 / 16px 16px; }
.thumb img { width: 100%; height: 100%; object-fit: contain; image-rendering: pixelated; }
.thumb.none { padding: 8px; color: var(--dim); font-style: italic; text-align: center;
              background: repeating-linear-gradient(45deg, #2f2225 0 6px, #262325 6px 12px); }
.name { font-weight: 600; overflow-wrap: anywhere; }
.disc, .facts { color: var(--dim); overflow-wrap: anywhere; }
.problems, .bad-text { color: var(--bad); }
#empty { padding: 24px; color: var(--dim); }
#notes { margin: 8px 12px 0; color: var(--dim); }
#notes summary { cursor: pointer; }
#notes-list { padding: 4px 0 0 16px; font: 12px/17px ui-monospace, monospace;
              white-space: pre-wrap; overflow-wrap: anywhere; }
#viewer { position: fixed; inset: 0; z-index: 5; display: grid; grid-template-columns: 1fr 340px;
          grid-template-rows: auto 1fr; background: #0e0f12; }
#bar { grid-column: 1 / 3; display: flex; flex-wrap: wrap; gap: 6px; align-items: center;
       padding: 8px 12px; border-bottom: 1px solid var(--line); }
#bar .gap { flex: 1; }
#stage { display: flex; overflow: auto; min-width: 0; min-height: 0; padding: 8px; }
#big { margin: auto; image-rendering: pixelated; flex: none;
       background: repeating-conic-gradient(#3a3d44 0 25%, #30333a 0 50%) 0 0 / 16px 16px; }
#nopic { margin: auto; color: var(--dim); font-style: italic; }
#side { overflow: auto; padding: 10px 12px; border-left: 1px solid var(--line); }
#side h2 { font-size: 14px; margin: 0 0 4px; overflow-wrap: anywhere; }
#facts { border-collapse: collapse; margin: 8px 0; width: 100%; }
#facts th { text-align: left; font-weight: normal; color: var(--dim); padding: 1px 8px 1px 0;
            vertical-align: top; white-space: nowrap; }
#facts td { overflow-wrap: anywhere; }
#swatches { display: flex; flex-wrap: wrap; gap: 6px; margin: 8px 0; }
.swatch { display: flex; flex-direction: column; align-items: center; gap: 2px; padding: 3px; }
.swatch canvas { width: 64px; image-rendering: pixelated; }
#links a { color: var(--accent); margin-right: 12px; }
</style>
</head>
<body>
<header>
<h1>timscan</h1>
<span id="count"></span>
<span id="modes"></span>
<label>Problems <select id="problem"></select></label>
<input id="search" type="search" placeholder="Search names" aria-label="Search names">
</header>
<details id="notes" hidden><summary id="notes-head"></summary><div id="notes-list"></div></details>
<noscript><p>This page builds its grid with JavaScript.</p></noscript>
<main id="grid"></main>
<p id="empty" hidden></p>
<section id="viewer" hidden aria-label="Picture">
<div id="bar">
<button type="button" id="prev" title="Previous (Left)">&larr;</button>
<button type="button" id="next" title="Next (Right)">&rarr;</button>
<span id="pos"></span>
<span class="gap"></span>
<button type="button" class="zoom" data-z="1">1x</button>
<button type="button" class="zoom" data-z="2">2x</button>
<button type="button" class="zoom" data-z="4">4x</button>
<button type="button" class="zoom" data-z="fit">fit</button>
<button type="button" id="close" title="Close (Escape)">&times;</button>
</div>
<div id="stage"><img id="big" alt=""><div id="nopic" hidden></div></div>
<div id="side">
<h2 id="vname"></h2>
<div id="vdisc" class="disc"></div>
<table id="facts"></table>
<div id="swatches"></div>
<div id="links"></div>
</div>
</section>
<script type="application/json" id="data">)PAGE";

// After HTML_SCRIPT_HEAD.
const char* const PAGE_TAIL = R"PAGE(  const tims = data.tims;
  const hex = (v, digits) => '0x' + v.toString(16).padStart(digits, '0');
  // Where a find is named: its address in a save state's RAM, else its offset in the file.
  const place = (t) => hex(t.address !== undefined ? t.address : t.offset, 8);

  // The disc file a find lies in, when the scan could name it.
  function discText(t) {
    const d = t.disc_file;
    if (!d) return '';
    let s = d.path;
    if (d.offset !== undefined && d.offset !== null) s += ' at ' + hex(d.offset, 1);
    return s;
  }
  function missing(t) {
    if (t.problems.includes('truncated')) return 'truncated: not extracted';
    if (!t.tim && t.damaged) return 'damaged sector: not extracted (--keep-damaged)';
    if (!t.tim) return 'not extracted';
    if (t.width * t.height === 0) return 'no pixels';
    return 'no picture written';
  }

  // The grid: one cell per find.
  const grid = $('grid');
  const cells = new Array(tims.length);
  const frag = document.createDocumentFragment();
  const files = new Set();
  tims.forEach((t, i) => {
    files.add(t.file);
    t.key = (t.file + '\n' + (t.disc_file ? t.disc_file.path : '') + '\n' +
             place(t)).toLowerCase();
    const c = el('div', 'cell');
    c.tabIndex = 0;
    c.dataset.i = i;
    c.title = t.file;
    const th = el('div', 'thumb');
    if (t.pngs.length) {
      const img = document.createElement('img');
      img.loading = 'lazy';
      img.decoding = 'async';
      img.alt = '';
      img.src = t.pngs[0];
      th.append(img);
    } else {
      th.classList.add('none');
      th.textContent = missing(t);
    }
    c.append(th, el('div', 'name', t.file));
    if (t.disc_file) c.append(el('div', 'disc', discText(t)));
    c.append(el('div', 'facts', place(t) + ' \u00b7 ' + t.mode_name + ' ' + t.width +
                ' x ' + t.height +
                (t.clut ? ' \u00b7 ' + count(t.clut.palettes, 'palette', 'palettes') : '')));
    if (t.problems.length) {
      c.classList.add('bad');
      c.append(el('div', 'problems', t.problems.join(', ')));
    }
    cells[i] = c;
    frag.append(c);
  });
  grid.append(frag);

  // The lines of the run: how each file was read, and what went wrong.
  if (data.notes.length) {
    const bad = data.notes.filter((n) => n.error).length;
    $('notes').hidden = false;
    $('notes-head').textContent = 'How the files were read' +
        (bad ? ' (' + count(bad, 'problem', 'problems') + ')' : '');
    if (bad) $('notes-head').className = 'bad-text';
    const list = $('notes-list');
    data.notes.forEach((n) => list.append(el('div', n.error ? 'bad-text' : '', n.text)));
  }

  // Filters: each mode present, a problem, the search.
  const modes = new Map();
  tims.forEach((t) => {
    const m = modes.get(t.mode_name) || { mode: t.mode, n: 0, on: true };
    m.n++;
    modes.set(t.mode_name, m);
  });
  const modeBox = $('modes');
  [...modes.entries()].sort((a, b) => a[1].mode - b[1].mode).forEach(([name, m]) => {
    const label = el('label');
    const box = el('input');
    box.type = 'checkbox';
    box.checked = true;
    box.value = name;
    box.addEventListener('change', () => { m.on = box.checked; apply(); });
    label.append(box, ' ' + name + ' (' + m.n + ')');
    modeBox.append(label);
  });
  const problem = $('problem');
  const codes = new Map();
  let unextracted = 0, anyProblem = 0;
  tims.forEach((t) => {
    if (!t.tim) unextracted++;
    if (t.problems.length) anyProblem++;
    t.problems.forEach((p) => codes.set(p, (codes.get(p) || 0) + 1));
  });
  const option = (value, text) => {
    const o = el('option', '', text);
    o.value = value;
    problem.append(o);
  };
  option('all', 'all');
  option('none', 'none (' + (tims.length - anyProblem) + ')');
  option('any', 'any (' + anyProblem + ')');
  [...codes.keys()].sort().forEach((p) => option('p:' + p, p + ' (' + codes.get(p) + ')'));
  if (unextracted) option('unextracted', 'not extracted (' + unextracted + ')');
  problem.addEventListener('change', apply);
  const search = $('search');
  search.addEventListener('input', apply);

  const countEl = $('count'), empty = $('empty');
  function apply() {
    const q = search.value.trim().toLowerCase();
    const pf = problem.value;
    let shown = 0;
    for (let i = 0; i < tims.length; i++) {
      const t = tims[i];
      let ok = modes.get(t.mode_name).on;
      if (ok && pf !== 'all') {
        ok = pf === 'none' ? t.problems.length === 0
           : pf === 'any' ? t.problems.length > 0
           : pf === 'unextracted' ? !t.tim
           : t.problems.includes(pf.slice(2));
      }
      if (ok && q) ok = t.key.includes(q);
      cells[i].hidden = !ok;
      if (ok) shown++;
    }
    countEl.dataset.shown = shown;
    countEl.textContent = (shown === tims.length ? '' : shown + ' of ') +
        count(tims.length, 'TIM', 'TIMs') + ' from ' + count(files.size, 'file', 'files');
    empty.hidden = shown > 0;
    empty.textContent = tims.length ? 'No TIM matches.' : 'No TIM found.';
    document.title = 'timscan: ' + count(tims.length, 'TIM', 'TIMs');
  }
  apply();

  // The viewer: one find large, its palettes, its header facts and files.
  const viewer = $('viewer'), big = $('big'), stage = $('stage'), nopic = $('nopic');
  let cur = -1, pal = 0, zoom = 'fit';
  function openAt(i) {
    cur = i;
    pal = 0;
    viewer.hidden = false;
    show();
  }
  function closeViewer() {
    viewer.hidden = true;
    if (cur >= 0) cells[cur].focus();
    cur = -1;
  }
  function row(table, name, value) {
    const tr = el('tr');
    tr.append(el('th', '', name), el('td', '', value));
    table.append(tr);
  }
  function show() {
    const t = tims[cur];
    $('vname').textContent = t.file;
    $('vdisc').textContent = discText(t);
    let at = 0, of = 0;
    for (let j = 0; j < tims.length; j++) {
      if (cells[j].hidden) continue;
      of++;
      if (j <= cur) at = of;
    }
    $('pos').textContent = at + ' of ' + of;
    if (t.pngs.length) {
      pal = Math.min(pal, t.pngs.length - 1);
      big.hidden = false;
      nopic.hidden = true;
      big.src = t.pngs[pal];
    } else {
      big.hidden = true;
      big.removeAttribute('src');
      nopic.hidden = false;
      nopic.textContent = missing(t);
    }
    const facts = $('facts');
    facts.textContent = '';
    row(facts, 'file', t.file);
    if (t.disc_file) {
      row(facts, 'disc file', t.disc_file.path);
      if (t.disc_file.offset !== undefined && t.disc_file.offset !== null)
        row(facts, 'in it at', hex(t.disc_file.offset, 1) + ' (' + t.disc_file.offset + ')');
      if (t.disc_file.lba !== undefined && t.disc_file.lba !== null)
        row(facts, 'LBA', String(t.disc_file.lba));
    }
    if (t.address !== undefined) row(facts, 'address', hex(t.address, 8));
    row(facts, 'offset', hex(t.offset, 8) + ' (' + t.offset + ')');
    if (t.sector !== null) row(facts, 'sector', String(t.sector));
    if (t.track !== undefined) row(facts, 'track', String(t.track));
    row(facts, 'size', count(t.size, 'byte', 'bytes'));
    row(facts, 'mode', t.mode_name + ', flag ' + hex(t.flag, 8));
    row(facts, 'picture', t.width + ' x ' + t.height + ' pixels');
    const p = t.pixels;
    row(facts, 'pixels', 'at ' + p.x + ',' + p.y + ', ' + p.w + ' x ' + p.h + ' words');
    if (t.clut) {
      const c = t.clut;
      row(facts, 'CLUT', 'at ' + c.x + ',' + c.y + ', ' + c.w + ' x ' + c.h + ' words, ' +
          count(c.entries, 'entry', 'entries') + ', ' + count(c.palettes, 'palette', 'palettes'));
    }
    row(facts, 'tpage', t.tpage === null ? 'none' : hex(t.tpage, 4));
    row(facts, 'CLUT id', t.clutid === null ? 'none' : hex(t.clutid, 4));
    row(facts, 'problems', t.problems.length ? t.problems.join(', ') : 'none');
    if (t.problems.length) facts.lastChild.lastChild.className = 'bad-text';

    const sw = $('swatches');
    sw.textContent = '';
    if (t.clut && t.pngs.length) {
      t.pngs.forEach((u, n) => {
        const b = el('button', 'swatch');
        b.type = 'button';
        b.dataset.n = n;
        b.title = 'palette ' + n;
        b.setAttribute('aria-pressed', String(n === pal));
        const rgb = t.palettes_rgb[n];
        if (rgb) {
          const k = rgb.length / 6, cols = 16, rows = Math.ceil(k / cols);
          const cv = document.createElement('canvas');
          cv.width = cols;
          cv.height = rows;
          cv.style.height = (rows * 4) + 'px';
          const cx = cv.getContext('2d');
          const im = cx.createImageData(cols, rows);
          for (let e = 0; e < k; e++) {
            for (let ch = 0; ch < 3; ch++)
              im.data[4 * e + ch] = parseInt(rgb.substr(6 * e + 2 * ch, 2), 16);
            im.data[4 * e + 3] = 255;
          }
          cx.putImageData(im, 0, 0);
          b.append(cv);
        }
        b.append(el('span', '', String(n)));
        b.addEventListener('click', () => { pal = n; show(); });
        sw.append(b);
      });
    }
    const links = $('links');
    links.textContent = '';
    const link = (href, text) => {
      const a = el('a', '', text);
      a.href = href;
      links.append(a);
    };
    if (t.tim) link(t.tim, '.tim');
    if (t.pngs.length) link(t.pngs[pal], '.png' + (t.clut ? ' (palette ' + pal + ')' : ''));
    markZoom();
    applyZoom();
  }
  function markZoom() {
    document.querySelectorAll('.zoom').forEach((b) => {
      b.setAttribute('aria-pressed', String(b.dataset.z === String(zoom)));
    });
  }
  function applyZoom() {
    if (big.hidden || !big.naturalWidth) return;
    let z = zoom;
    if (z === 'fit')
      z = Math.min((stage.clientWidth - 16) / big.naturalWidth,
                   (stage.clientHeight - 16) / big.naturalHeight);
    if (!(z > 0)) z = 1;
    big.style.width = Math.max(1, Math.round(big.naturalWidth * z)) + 'px';
    big.style.height = Math.max(1, Math.round(big.naturalHeight * z)) + 'px';
  }
  function setZoom(z) {
    zoom = z;
    markZoom();
    applyZoom();
  }
  function step(d) {
    for (let j = cur + d; j >= 0 && j < tims.length; j += d) {
      if (!cells[j].hidden) {
        cur = j;
        pal = 0;
        show();
        return;
      }
    }
  }
  big.addEventListener('load', applyZoom);
  window.addEventListener('resize', applyZoom);
  document.querySelectorAll('.zoom').forEach((b) => {
    b.addEventListener('click', () => setZoom(b.dataset.z === 'fit' ? 'fit' : Number(b.dataset.z)));
  });
  $('prev').addEventListener('click', () => step(-1));
  $('next').addEventListener('click', () => step(1));
  $('close').addEventListener('click', closeViewer);
  grid.addEventListener('click', (e) => {
    const c = e.target.closest('.cell');
    if (c) openAt(Number(c.dataset.i));
  });
  document.addEventListener('keydown', (e) => {
    if (viewer.hidden) {
      if (e.key === 'Enter' && e.target.classList && e.target.classList.contains('cell')) {
        openAt(Number(e.target.dataset.i));
        e.preventDefault();
      }
      return;
    }
    if (e.key === 'Escape') closeViewer();
    else if (e.key === 'ArrowRight' || e.key === 'ArrowDown') step(1);
    else if (e.key === 'ArrowLeft' || e.key === 'ArrowUp') step(-1);
    else if (e.key === '1' || e.key === '2' || e.key === '4') setZoom(Number(e.key));
    else if (e.key === 'f') setZoom('fit');
    else return;
    e.preventDefault();
  });
  performance.mark('timscan-ready');
  document.documentElement.dataset.ready = '1';
})();
</script>
</body>
</html>
)PAGE";

} // namespace

// data_json goes in unchanged, so it must already be fit to stand inside a script element. The
// script reads `tims` and `notes` from it and makes cell i for find i; filters only hide cells, so
// these indexes stay valid. The viewer steps over hidden cells and counts the visible ones: with
// four finds and the second hidden, the third is "2 of 3". In each find, pngs[n] and
// palettes_rgb[n] must mean the same palette; a missing colour string leaves the button with its
// number alone. An empty `tims` still gives a working page, which says "No TIM found."
std::string html_scan_page(const std::string& data_json)
{
    // The order is fixed. The signature has to be the first bytes, or the page is not recognised
    // as the tool's own. PAGE_HEAD ends inside the open data element, HTML_SCRIPT_HEAD closes that
    // element and opens the script's function, and PAGE_TAIL uses its `data`, `$`, `el` and
    // `count` before closing the function and the document. Any text put between these parts would
    // become part of the JSON or of the script. The data block precedes the script because the
    // script parses it as soon as it runs.
    return HTML_SIGNATURE_TIMSCAN + PAGE_HEAD + data_json + HTML_SCRIPT_HEAD + PAGE_TAIL;
}
