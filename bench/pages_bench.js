// Main page in Chromium against the real host: opening to the list drawn, search and editor keystrokes to the
// list, totals and preview redrawn. Prints figures only: `node bench/pages_bench.js` (LEDGROVE_BIN picks the host);
// `node bench/pages_bench.js list` measures only the opening and the search; LEDGROVE_BEFORE_BIN names an older
// build to measure those two beside, in turn.
'use strict';
const os = require('node:os');
const f = require('../tests/js/main_fixture.js');
const { filler } = require('./filler.js');

const { Core } = f;
const DOCS = 5000;
const CLIENTS = 3000;
const LOADS = 5;
const FRAME = 1000 / 60;
// No task of the opening may hold the page longer than this (the browser's own bound for a long task).
const LONG_TASK = 50;
// Two work data of 5,000 documents: a plain one, and one near the largest a save can carry (40 MiB).
const SIZES = [
  { name: 'typical', lines: 6, openGoal: 300 },
  { name: 'large', lines: 44, openGoal: 600 },
];

const STATUSES = Object.keys(Core.STATUS);

// 5,000 documents over three years with `lines` lines each, payments on the demands, and one quote of
// 200 lines open in the editor.
function workData(lines) {
  const { rand, words } = filler();
  const today = Core.today();
  const d = Core.blank();
  d.biz = Core.biz({ name: 'העסק שלי', kind: 'murshe', vat: 18 });
  for (let i = 0; i < CLIENTS; i++) d.clients.push(Core.client({ name: words(2) + ' ' + i, phone: '050-0000000', addr: words(3) }));
  for (let i = 0; i < 300; i++) d.products.push(Core.product({ desc: words(4), unit: 'יח׳', price: Math.round(rand() * 1e5) / 100 }));
  for (let i = 0; i < DOCS - 1; i++) {
    const type = i % 3 ? 'quote' : 'demand';
    const o = Core.doc({
      type, no: d.next[type]++, date: Core.addDays(today, -Math.floor(rand() * 1100)),
      client: d.clients[i % CLIENTS].id, title: words(3), notes: words(12), disc: i % 4 ? 0 : 5,
      status: STATUSES[i % STATUSES.length],
    });
    if (type === 'demand') o.until = Core.addDays(o.date, 30);
    for (let j = 0; j < lines; j++) {
      o.lines.push(Core.line({ desc: words(6), qty: 1 + (j % 5), unit: 'יח׳', price: Math.round(rand() * 1e6) / 100, disc: j % 7 ? 0 : 10 }));
    }
    if (type === 'demand') for (let j = 0; j < 3; j++) o.pays.push(Core.pay({ date: o.date, amt: Math.round(rand() * 1e5) / 100 }));
    d.docs.push(o);
  }
  const big = Core.newDoc(d, 'quote');
  big.client = d.clients[0].id;
  big.title = 'שיפוץ כללי';
  for (let j = 0; j < 200; j++) big.lines.push(Core.line({ desc: words(8), qty: 2, unit: 'יח׳', price: 99.9 + j, disc: j % 2 ? 0 : 5 }));
  d.cur = big.id;
  return Core.normalize(d);
}

// In the page before its own script: the time the first documents row is in the DOM and the frame after it
// (ms since the navigation started), long tasks, and `__arm` for one keystroke's marks.
function probe() {
  const afterFrame = (cb) => requestAnimationFrame(() => setTimeout(cb, 0));
  window.__long = [];
  new PerformanceObserver((l) => { for (const e of l.getEntries()) window.__long.push([e.startTime, e.duration]); })
    .observe({ type: 'longtask', buffered: true });
  // The browser's own event timing: from an event to the next frame presented after its handlers, raster
  // included, in steps of 8 ms; events done within 16 ms are not reported.
  window.__events = [];
  new PerformanceObserver((l) => { for (const e of l.getEntries()) window.__events.push([e.startTime, e.duration]); })
    .observe({ type: 'event', durationThreshold: 16, buffered: true });
  // Each keydown's wait: from the key reaching the page to its handlers running (a task in the way delays it).
  window.__waits = [];
  document.addEventListener('keydown', (e) => { window.__waits.push([e.timeStamp, performance.now() - e.timeStamp]); }, { capture: true });
  window.__load = null;
  // Watched from the page's first element on: the stored data may be drawn before the page has finished loading.
  // The cards and the count follow the first screen; their frame is marked as `rest`.
  // The browser's element timing tells when the first row's text was presented on screen (raster included):
  // the cell is marked for it before its first frame.
  window.__painted = null;
  new PerformanceObserver((l) => {
    for (const e of l.getEntries()) if (e.identifier === 'list' && window.__painted === null) window.__painted = e.renderTime;
  }).observe({ type: 'element', buffered: true });
  const seen = () => {
    const rows = document.getElementById('dRows');
    const cell = rows && rows.querySelector('tr[data-o] td:nth-child(4)');
    if (!cell) return false;
    cell.setAttribute('elementtiming', 'list');
    const dom = performance.now();
    afterFrame(() => {
      const frame = performance.now();
      const cards = document.getElementById('dCards');
      const counted = () => {
        if (cards.textContent.includes('…')) return false;
        afterFrame(() => { window.__load = { dom, frame, rest: performance.now() }; });
        return true;
      };
      if (counted()) return;
      const mo = new MutationObserver(() => { if (counted()) mo.disconnect(); });
      mo.observe(cards, { childList: true, subtree: true, characterData: true });
    });
    return true;
  };
  const look = new MutationObserver(() => { if (seen()) look.disconnect(); });
  look.observe(document, { childList: true, subtree: true });
  // `watch`: [name, element id, 'dom' | 'frame'] pairs; a 'dom' element counts when its content changes, a
  // 'frame' element when its srcdoc is set (name + 'Set') and its new page has loaded, or when its page is
  // changed in place. Each mark gives the time
  // of the change (name + 'Dom') and of the frame after it (name), with the keydown's own time as `key`.
  window.__arm = (watch) => {
    const out = {};
    document.addEventListener('keydown', (e) => { out.key = e.timeStamp; }, { capture: true, once: true });
    const marks = watch.map(([name, id, kind]) => new Promise((resolve) => {
      const el = document.getElementById(id);
      const done = () => {
        // A frame's new page is laid out here, so its mark includes the style and layout it costs.
        if (kind === 'frame' && el.contentDocument && el.contentDocument.body) void el.contentDocument.body.offsetHeight;
        out[name + 'Dom'] = performance.now();
        afterFrame(() => { out[name] = performance.now(); resolve(); });
      };
      if (kind === 'frame') {
        // A new page through srcdoc (marked when set, done when loaded), or the frame's page changed in place
        // (marked and done when the change is made).
        let inPlace = null;
        const mo = new MutationObserver(() => {
          mo.disconnect();
          if (inPlace) inPlace.disconnect();
          out[name + 'Set'] = performance.now();
        });
        mo.observe(el, { attributes: true, attributeFilter: ['srcdoc'] });
        el.addEventListener('load', done, { once: true });
        if (el.contentDocument && el.contentDocument.body) {
          inPlace = new MutationObserver(() => {
            inPlace.disconnect();
            mo.disconnect();
            el.removeEventListener('load', done);
            out[name + 'Set'] = performance.now();
            done();
          });
          inPlace.observe(el.contentDocument, { childList: true, subtree: true, characterData: true, attributes: true });
        }
      } else {
        const mo = new MutationObserver(() => { mo.disconnect(); done(); });
        mo.observe(el, { childList: true, subtree: true, characterData: true });
      }
    }));
    window.__marks = Promise.race([Promise.all(marks), new Promise((r) => setTimeout(r, 5000))]).then(() => out);
  };
}

// One key pressed with its marks; gives them.
async function keystroke(page, key, watch) {
  await page.evaluate((w) => window.__arm(w), watch);
  await page.keyboard.press(key);
  return page.evaluate(() => window.__marks);
}

// Keys pressed `every` ms apart (or as soon as the last one's marks came, when that is later).
async function typeAt(page, keys, every, watch) {
  const out = [];
  let next = Date.now();
  for (const k of keys) {
    const wait = next - Date.now();
    if (wait > 0) await f.sleep(wait);
    next = Date.now() + every;
    out.push(await keystroke(page, k, watch));
  }
  return out;
}

// For each keystroke, the longest event entry between it and the next one, as the browser counts an
// interaction's latency: the keystroke to its frame on screen. A keystroke without entries was presented within
// 16 ms and counts as 16. `ends` gives, beside it, the end of the latest entry from the keydown: the input
// events start a millisecond or two after it and are rounded from there, which that figure adds.
async function painted(page, marks) {
  await f.sleep(300);
  const events = await page.evaluate(() => window.__events);
  const mine = marks.map((m, i) => {
    const to = i + 1 < marks.length ? marks[i + 1].key - 1 : Infinity;
    return events.filter(([s]) => s >= m.key - 1 && s < to);
  });
  const out = mine.map((es) => Math.max(16, ...es.map(([, d]) => d)));
  out.ends = mine.map((es, i) => Math.max(16, ...es.map(([s, d]) => s + d - marks[i].key)));
  return out;
}

// The middle value; with an even count, the mean of the two middle ones (as bench/timing.h).
function median(xs) {
  const v = [...xs].sort((a, b) => a - b);
  const h = Math.floor(v.length / 2);
  return v.length % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}
const ms = (x) => x.toFixed(1).padStart(6);
// One figure: its median, range and count, and with `goal` (ms) the goal beside it and the median's ratio to it.
function line(label, xs, goal) {
  const ok = xs.filter((x) => Number.isFinite(x));
  if (!ok.length) return `${label.padEnd(50)} no figure (a mark never came)`;
  const m = median(ok);
  const against = goal === undefined ? ''
    : `  goal under ${+goal.toFixed(1)} ms: ${(m / goal).toFixed(2)}x, ${m < goal ? 'met' : 'NOT met'}`;
  return `${label.padEnd(50)} median ${ms(m)} ms (${(m / FRAME).toFixed(1).padStart(4)} frames)  min ${ms(Math.min(...ok))}  max ${ms(Math.max(...ok))}  n=${ok.length}${against}`;
}
const since = (marks, a, b) => marks.map((m) => m[a] - m[b]);

// One load of "/" (a reload after the first), with its marks in ms since the navigation started.
async function openOnce(page, origin, first) {
  if (!first) await page.reload();
  await page.waitForFunction(() => window.__load, null, { timeout: 60000 });
  await page.waitForFunction(() => window.__painted !== null, null, { timeout: 3000 }).catch(() => {});
  return page.evaluate((o) => {
    const st = performance.getEntriesByName(o + '/api/state')[0];
    const gl = performance.getEntriesByType('resource').find((e) => e.name.startsWith(o + '/api/glance'));
    const nav = performance.getEntriesByType('navigation')[0];
    // The longest main-thread task of the opening, up to the cards drawn (0: none over 50 ms).
    const long = window.__long.filter(([t]) => t < window.__load.rest).reduce((x, [, d]) => Math.max(x, d), 0);
    return {
      ...window.__load, long, painted: window.__painted === null ? NaN : window.__painted,
      state: st ? st.responseEnd : NaN, glance: gl ? gl.responseEnd : NaN, html: nav ? nav.domContentLoadedEventEnd : NaN,
    };
  }, origin);
}

function openLines(loads, size, tag = '') {
  const load = {};
  for (const k of ['dom', 'frame', 'painted', 'rest', 'state', 'glance', 'html', 'long']) load[k] = loads.map((t) => t[k]);
  console.log(line(tag + 'open "/": page parsed, drawn empty', load.html));
  console.log(line(tag + 'open "/": "/api/glance" answer received', load.glance));
  console.log(line(tag + 'open "/": "/api/state" answer received', load.state));
  console.log(line(tag + 'open "/": first rows in the DOM', load.dom));
  // From the answer the rows were drawn from: the glance's when they came before the whole data.
  const from = load.dom.map((x, i) => x - (load.glance[i] < x ? load.glance[i] : load.state[i]));
  console.log(line(tag + '  of which: reading the answer and drawing', from));
  console.log(line(tag + 'open "/": the frame after the first rows', load.frame));
  console.log(line(tag + 'open "/": list on screen (element timing)', load.painted, size.openGoal));
  console.log(line(tag + 'open "/": cards, count and chart drawn too', load.rest));
  console.log(line(tag + 'open "/": longest task on the way (0: <50 ms)', load.long, LONG_TASK));
  return median(load.painted.filter(Number.isFinite));
}

// Keystrokes in the search box (digits: the keyboard knows no Hebrew keys): a number narrowing the list
// from thousands of matches to a few, then back to the whole list, twice.
const BS = 'Backspace';
const SEARCH = ['1', '2', '3', BS, BS, BS, '4', '0', '7', '9', BS, BS, BS, BS];

async function searchOnce(page) {
  await page.click('#fQ');
  const marks = await typeAt(page, SEARCH, 250, [['rows', 'dRows', 'dom']]);
  const shown = await painted(page, marks);
  let q = '';
  const whole = [];
  SEARCH.forEach((k, i) => {
    q = k === BS ? q.slice(0, -1) : q + k;
    if (!q) whole.push(shown[i]);
  });
  return { dom: since(marks, 'rowsDom', 'key'), frame: since(marks, 'rows', 'key'), shown, ends: shown.ends, whole };
}

function searchLines(runs, tag = '') {
  const all = (k) => runs.flatMap((r) => r[k]);
  console.log(line(tag + 'search keystroke: list redrawn in the DOM', all('dom')));
  console.log(line(tag + 'search keystroke: frame after the redraw', all('frame')));
  console.log(line(tag + 'search keystroke: on screen (event timing)', all('shown'), 2 * FRAME));
  console.log(line(tag + '  the latest entry\'s end from the keydown', all('ends')));
  // The figures come in steps of 8 ms, so a median moves a whole step at once: the share within the goal too.
  const within = all('shown').filter((x) => x < 2 * FRAME).length;
  console.log(`${tag}  within two frames: ${within} of ${all('shown').length} keystrokes (${Math.round((100 * within) / all('shown').length)} %)`);
  console.log(line(tag + '  back to all 5,000 rows: on screen', all('whole')));
  return median(all('shown'));
}

// What the browser alone spends on the state answer of the opening figures, in the open page, each step
// after the other: its bytes read to the last (kept as they came), decoded piece by piece and joined (as the
// page does), parsed. The page decodes each piece as it comes, so its first two steps overlap; its opening
// adds the page itself and the first screen's drawing.
async function floorLines(page) {
  const steps = await page.evaluate(async (rounds) => {
    const token = document.head.textContent.match(/"X-Token": "([^"]+)"/)[1];
    const out = { bytes: [], decode: [], parse: [] };
    for (let i = 0; i < rounds; i++) {
      let t = performance.now();
      const res = await fetch('/api/state', { headers: { 'X-Token': token }, cache: 'no-store' });
      const reader = res.body.getReader();
      const pieces = [];
      for (let r = await reader.read(); !r.done; r = await reader.read()) pieces.push(r.value);
      out.bytes.push(performance.now() - t);
      t = performance.now();
      const decoder = new TextDecoder();
      const text = pieces.map((p) => decoder.decode(p, { stream: true })).join('') + decoder.decode();
      out.decode.push(performance.now() - t);
      t = performance.now();
      JSON.parse(text);
      out.parse.push(performance.now() - t);
    }
    return out;
  }, LOADS);
  console.log(line('open "/", browser alone: answer read to its end', steps.bytes));
  console.log(line('open "/", browser alone: pieces decoded, joined', steps.decode));
  console.log(line('open "/", browser alone: text parsed', steps.parse));
}

async function listBench(page, origin, size) {
  const loads = [];
  for (let i = 0; i < LOADS; i++) loads.push(await openOnce(page, origin, i === 0));
  openLines(loads, size);
  // The same openings as for work data stored by an older version or another program: no first screen kept.
  await page.route('**/api/glance', (r) => r.fulfill({ status: 404, contentType: 'application/json', body: '{}' }));
  const bare = [];
  for (let i = 0; i < LOADS; i++) bare.push(await openOnce(page, origin, false));
  openLines(bare, size, 'no kept first screen: ');
  await page.unroute('**/api/glance');
  searchLines([await searchOnce(page)]);
  console.log(`  after the last keystroke: ${await page.textContent('#fN')}; rows built: ${await page.locator('#dRows tr[data-o]').count()}`);
}

// The same figures for two builds of the host side by side (LEDGROVE_BEFORE_BIN and LEDGROVE_BIN), their
// loads and keystroke runs taken in turn, so a busy machine weighs on both alike: openings with the kept first
// screen, then without it.
async function sideBySide(data, size) {
  const sides = [];
  for (const [tag, bin] of [['before', BEFORE], ['after', undefined]]) {
    const { host, page } = await f.openMain({ data, record: false, bin, before: (p) => p.addInitScript(probe) });
    sides.push({ tag, host, page, loads: [], bare: [], runs: [] });
  }
  for (let i = 0; i < 2 * LOADS; i++) for (const s of sides) s.loads.push(await openOnce(s.page, s.host.origin, i === 0));
  for (const s of sides) await s.page.route('**/api/glance', (r) => r.fulfill({ status: 404, contentType: 'application/json', body: '{}' }));
  for (let i = 0; i < 2 * LOADS; i++) for (const s of sides) s.bare.push(await openOnce(s.page, s.host.origin, false));
  for (const s of sides) await s.page.unroute('**/api/glance');
  for (let i = 0; i < 3; i++) for (const s of sides) s.runs.push(await searchOnce(s.page));
  const open = [];
  const bare = [];
  const search = [];
  for (const s of sides) {
    open.push(openLines(s.loads, size, s.tag.padEnd(7)));
    bare.push(openLines(s.bare, size, s.tag.padEnd(7) + 'no kept first screen: '));
    search.push(searchLines(s.runs, s.tag.padEnd(7)));
  }
  console.log(`after/before, medians: list on screen ${(open[1] / open[0]).toFixed(2)}x, without a kept first screen `
    + `${(bare[1] / bare[0]).toFixed(2)}x, search keystroke on screen ${(search[1] / search[0]).toFixed(2)}x`);
  for (const s of sides) await s.host.stop();
}

// The page's main-thread tasks while `run` runs, from the browser's own trace: [start, duration] in ms
// on the page's performance.now() clock.
async function traced(page, run) {
  const b = await f.browser();
  await b.startTracing(page, { categories: ['disabled-by-default-devtools.timeline', 'devtools.timeline'] });
  const now = await page.evaluate(() => {
    const t = performance.now();
    console.timeStamp('pages-bench-sync');
    return t;
  });
  const out = await run();
  const events = JSON.parse((await b.stopTracing()).toString()).traceEvents;
  const sync = events.find((e) => e.name === 'TimeStamp' && e.args && e.args.data && e.args.data.message === 'pages-bench-sync');
  const shift = sync.ts / 1000 - now;
  const tasks = events.filter((e) => e.ph === 'X' && e.name === 'RunTask' && e.pid === sync.pid && e.tid === sync.tid)
    .map((e) => [e.ts / 1000 - shift, e.dur / 1000]);
  return { out, tasks };
}
// The longest of `tasks` that overlaps [from, to].
const longest = (tasks, from, to) => tasks.filter(([t, d]) => t + d > from && t < to).reduce((x, [, d]) => Math.max(x, d), 0);

// Keystrokes into line `at`'s `field` of the document open in the editor, `every` ms apart: the longest
// main-thread task of each keystroke's preview refresh (from its timer to the frame after the new preview),
// then keystrokes 160-185 ms apart, most of them arriving while the last one's refresh runs: how long each
// waited for its handlers, and the longest task meanwhile.
async function refreshBench(page, label, at, every) {
  const desc = page.locator(`#eLines [data-l="${at}"] [data-k="desc"]`);
  await desc.scrollIntoViewIfNeeded();
  await desc.click();
  await page.keyboard.press('End');
  await f.sleep(1000);
  const keys = [...'abcdefgh'];
  const alone = await traced(page, () => typeAt(page, keys, every, [['tots', 'tots', 'dom'], ['pv', 'sf', 'frame']]));
  const ok = alone.out.filter((m) => Number.isFinite(m.pv));
  console.log(line(`${label}: refresh's longest main-thread task`, ok.map((m) => longest(alone.tasks, m.totsDom + 140, m.pv)), FRAME));
  console.log(line(`${label}: refresh's span, its timer to laid out`, ok.map((m) => m.pvDom - m.totsDom - 150)));
  await f.sleep(1500);
  const paced = [...'ijklmnopqrstuvwx'];
  const from = await page.evaluate(() => performance.now());
  const during = await traced(page, async () => {
    for (let i = 0; i < paced.length; i++) {
      await page.keyboard.press(paced[i]);
      await f.sleep(160 + (i % 6) * 5);
    }
  });
  const to = await page.evaluate(() => performance.now());
  const waits = (await page.evaluate(() => window.__waits)).filter(([t]) => t >= from && t <= to).map(([, w]) => w);
  console.log(line(`${label}: keystroke during refreshes: wait for handlers`, waits, FRAME));
  // Every task meanwhile: the keystrokes' own handlers and frames and the autosave's slices as well.
  console.log(line(`${label}:   longest main-thread task of any kind meanwhile`, [longest(during.tasks, from, to - 400)]));
  for (let i = 0; i < keys.length + paced.length; i++) await page.keyboard.press('Backspace');
  await f.sleep(1500);
}

async function editorBench(page, size) {
  await f.tab(page, 'ed');
  await page.waitForFunction(() => document.querySelectorAll('#eLines .ln').length === 200);
  await f.sleep(400);
  const price = page.locator('#eLines [data-l="99"] [data-k="price"]');
  await price.scrollIntoViewIfNeeded();
  await price.click();
  await page.keyboard.press('End');
  await f.sleep(1000);
  const BS = 'Backspace';
  const burst = ['1', '2', '3', '4', '5', '6', '7', '8', BS, BS, BS, BS, BS, BS, BS, BS];

  // A fast typist, 120 ms apart: no preview refresh (150 ms after the last change) nor autosave in between.
  const fast = await typeAt(page, burst, 120, [['tots', 'tots', 'dom']]);
  const fastShown = await painted(page, fast);
  console.log(line('line keystroke 120 ms apart: totals in the DOM', since(fast, 'totsDom', 'key')));
  console.log(line('line keystroke 120 ms apart: frame after', since(fast, 'tots', 'key')));
  console.log(line('line keystroke 120 ms apart: on screen', fastShown));
  await f.sleep(1500);

  // One keystroke at a time: its preview refresh, then its autosave, both done before the next.
  const alone = await typeAt(page, burst.slice(4, 12), 2500, [['tots', 'tots', 'dom'], ['pv', 'sf', 'frame']]);
  await f.sleep(2500);
  console.log(line('single keystroke: preview on screen (150 ms wait)', since(alone, 'pv', 'key')));
  // The refresh's timer starts as the keystroke's totals are drawn: from the end of its 150 ms to the new
  // preview laid out. The refresh runs in steps with other tasks between them, so this is its span, not
  // one task: the longest task of a refresh is the figure below, per document.
  console.log(line('  refresh: its timer to the preview laid out', alone.map((m) => m.pvDom - m.totsDom - 150)));
  console.log(line('  refresh: its timer to the frame after', alone.map((m) => m.pv - m.totsDom - 150)));
  const same = alone.filter((m) => !Number.isFinite(m.pv)).length;
  // A price rounded to the same cents leaves the preview as it was: a page changed in place then changes nothing.
  if (same) console.log(`  (${same} of ${alone.length} keystrokes left the preview as it was: no mark, nothing redrawn)`);
  const tasks = await page.evaluate(() => window.__long);
  const saves = alone.map((m) => tasks.filter(([t]) => t > m.key + 450 && t < m.key + 2400).reduce((x, [, d]) => Math.max(x, d), 0));
  console.log(line('  autosave 500 ms later: longest task (0: <50 ms)', saves, 50));

  // Ordinary typing, 220 ms apart: a preview refresh runs in most gaps.
  const steady = await typeAt(page, burst, 220, [['tots', 'tots', 'dom']]);
  console.log(line('line keystroke 220 ms apart: on screen', await painted(page, steady)));
  await f.sleep(1500);

  // Keystroke to preview, on the long document (its pages) and on one as long as the others here.
  const pages = () => page.getAttribute('#sheet', 'data-pages');
  await refreshBench(page, `200 lines, ${await pages()} pages`, 99, 1500);
  await page.evaluate((n) => {
    const o = Main.D.docs.find((x) => x.type === 'quote' && x.lines.length === n);
    Main.D.cur = o.id;
    Main.save();
    Main.tab('ed');
  }, size.lines);
  await f.sleep(1500);
  await refreshBench(page, `${size.lines} lines, ${await pages()} page(s)`, Math.floor(size.lines / 2), 1500);
}

const listOnly = process.argv.includes('list');
const BEFORE = process.env.LEDGROVE_BEFORE_BIN || '';

async function main() {
  const b = await f.browser();
  console.log(`Chromium ${b.version()}, node ${process.version}, ${os.cpus().length} cores; host ${f.BIN}`);
  for (const size of SIZES) {
    const data = JSON.stringify(workData(size.lines));
    console.log(`\n== ${size.name}: ${DOCS} documents of ${size.lines} lines (one of 200), ${CLIENTS} clients, `
      + `${(Buffer.byteLength(data) / 1048576).toFixed(1)} MB of JSON`);
    if (BEFORE) {
      await sideBySide(data, size);
      if (listOnly) continue;
    }
    const { host, page } = await f.openMain({ data, record: false, before: (p) => p.addInitScript(probe) });
    await listBench(page, host.origin, size);
    if (!listOnly) await editorBench(page, size);
    // Last, so that collecting the tens of megabytes it reads and drops falls into no measured keystroke.
    await floorLines(page);
    if (page.errors.length) console.log('page errors: ' + page.errors.map(String).join('; '));
    await host.stop();
  }
  console.log(`\nMedians over ${LOADS} loads and over the keystrokes, in ms from the navigation or from the keydown reaching`
    + ' the page. "Frame after": the first frame the page script sees after the change; "on screen": the browser\'s event'
    + ' timing up to the frame presented, raster included (8 ms steps, 16 at least).');
}

if (require.main === module) {
  main().then(f.stopAll, async (e) => {
    console.error(e);
    await f.stopAll();
    process.exitCode = 1;
  });
}
module.exports = { workData };
