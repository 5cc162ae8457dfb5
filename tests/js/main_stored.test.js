// Window tests of what the user stored surviving odd input and bad files: an emoji cut at a name's
// limit, a damaged data.json kept aside with the daily backup offered, a daily backup that failed.
'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const os = require('node:os');
const { spawnSync } = require('node:child_process');
const f = require('./main_fixture.js');

const { Core } = f;

after(f.stopAll);

// 79 letters and spaces, then an emoji: 80 characters, 81 UTF-16 units.
const NAME = ('משפחת כהן ').repeat(7) + 'ושותפים ' + 'א' + '🎉';

test('an 80-character client name ending in an emoji goes from the editor to data.json and a PDF', async () => {
  assert.equal([...NAME].length, 80);
  const data = f.work((x) => x.docs.push(Core.doc({ id: 'q', type: 'quote', no: 3, lines: [{ desc: 'שורה', qty: 1, price: 10 }] })));
  data.cur = 'q';
  const { host, page } = await f.openMain({ data });
  await f.tab(page, 'ed');
  await page.click('#eNewC');
  await page.waitForFunction(() => document.activeElement.id === 'inText');
  await page.fill('#inText', NAME);
  await page.press('#inText', 'Enter');
  // The cut at 80 units falls inside the emoji: the whole emoji goes, never half of it.
  const want = NAME.slice(0, 79);
  const d = await f.storedWhen(host, (x) => x.clients.some((c) => c.name === want));
  const raw = fs.readFileSync(path.join(host.configDir, 'data.json'), 'utf8');
  // A browser writes half a pair as an escape, and a whole one as the character itself.
  assert.doesNotMatch(raw, /\\ud[89a-f][0-9a-f]{2}/i, 'no half of a surrogate pair is stored');
  assert.equal(Core.byId(d.docs, 'q').client, d.clients.find((c) => c.name === want).id);

  await page.click('#ePdf');
  await page.waitForSelector('#busy', { state: 'hidden', timeout: 60000 });
  const pdf = f.outputs(host).find((n) => n.endsWith('.pdf'));
  assert.ok(pdf, 'a PDF was saved: ' + f.outputs(host).join(', '));
  assert.ok(pdf.startsWith('הצעת מחיר 3 - משפחת כהן'), pdf);
  const text = spawnSync('pdftotext', ['-enc', 'UTF-8', path.join(host.docsDir, pdf), '-'], { encoding: 'utf8' }).stdout;
  assert.ok(text.replace(/[\u200e\u200f\u202a-\u202e\u2066-\u2069]/g, '').includes('ושותפים'), text);
});

test('work data that already holds half a pair still saves, backs up and prints', async () => {
  // As an earlier version stored it: the emoji's first half alone, written as an escape.
  const data = JSON.stringify(f.work((x) => {
    x.clients[0].name = 'אבי כהן \ud83c';
    x.docs.push(Core.doc({ id: 'q', type: 'quote', no: 8, client: 'c1', lines: [{ desc: 'שורה', qty: 1, price: 10 }] }));
    x.cur = 'q';
  }));
  assert.match(data, /\\ud83c/);
  const { host, page } = await f.openMain({ data });
  await f.tab(page, 'ed');
  await page.fill('#eTitle', 'עבודה');
  await f.storedWhen(host, (x) => Core.byId(x.docs, 'q').title === 'עבודה');
  // The day's backup follows data.json within the same save.
  const backups = path.join(host.configDir, 'backups');
  // Its temporary is renamed into place, so once the day's name shows the folder holds only it.
  const day = `data-${Core.today()}.json`;
  await f.until('the daily backup', () => fs.existsSync(path.join(backups, day)));
  assert.deepEqual(fs.readdirSync(backups), [day]);
  await page.click('#ePdf');
  await page.waitForSelector('#busy', { state: 'hidden', timeout: 60000 });
  assert.ok(f.outputs(host).some((n) => /^הצעת מחיר 8 - אבי כהן.*\.pdf$/.test(n)), f.outputs(host).join(', '));
  assert.deepEqual(page.errors, []);
});

test('a damaged data.json is kept aside, told in Hebrew, and the newest daily backup offered', async () => {
  const damaged = '{"docs":[{"id":"q","type":"quote","no":1},{"id":';
  const older = f.work((x) => { x.clients[0].name = 'ישן'; });
  const newest = f.work((x) => { x.clients[0].name = 'מהגיבוי'; });
  const { host, page } = await f.openMain({
    data: damaged,
    files: {
      'config/Tarvelin/backups/data-2026-12-01.json': JSON.stringify(older),
      'config/Tarvelin/backups/data-2026-12-18.json': JSON.stringify(newest),
    },
  });
  await page.waitForSelector('#askDlg:not([hidden])');
  assert.equal(await page.textContent('#askTitle'), 'קובץ המידע לא נקרא');
  const said = await page.textContent('#askText');
  const kept = fs.readdirSync(host.configDir).filter((n) => n.startsWith('data.damaged-'));
  assert.equal(kept.length, 1, fs.readdirSync(host.configDir).join(', '));
  assert.equal(fs.readFileSync(path.join(host.configDir, kept[0]), 'utf8'), damaged);
  assert.ok(said.includes(path.join(host.configDir, kept[0])), said);
  assert.ok(said.includes('18.12.2026'), said);
  assert.equal(await page.textContent('#askYes'), '📥 להתחיל מהגיבוי');
  await page.click('#askYes');
  const d = await f.storedWhen(host, (x) => x.clients.some((c) => c.name === 'מהגיבוי'));
  assert.equal(d.clients.length, newest.clients.length);
  assert.equal(await page.textContent('#toastText'), '✓ הגיבוי היומי שוחזר.');
  // The kept file and the backups are as they were.
  assert.equal(fs.readFileSync(path.join(host.configDir, kept[0]), 'utf8'), damaged);
  assert.equal(fs.readFileSync(path.join(host.configDir, 'backups', 'data-2026-12-18.json'), 'utf8'), JSON.stringify(newest));
});

test('without a daily backup the damaged file is only told about, and the page starts empty', async () => {
  const { host, page } = await f.openMain({ data: '' });
  await page.waitForSelector('#askDlg:not([hidden])');
  assert.match(await page.textContent('#askText'), /^קובץ המידע השמור לא נקרא, ולכן התוכנה נפתחה בלי מידע\. הקובץ נשמר כמו שהוא: .*data\.damaged-.*\.json\.$/);
  assert.equal(await page.textContent('#askYes'), 'הבנתי');
  assert.equal(await page.isVisible('#askAlt'), false);
  await page.click('#askYes');
  assert.equal(fs.readdirSync(host.configDir).filter((n) => n.startsWith('data.damaged-')).length, 1);
});

test('a daily backup that could not be written is told, and saves go on', async () => {
  const data = f.work((x) => {
    x.docs.push(Core.doc({ id: 'q', type: 'quote', no: 2 }));
    x.cur = 'q';
  });
  // The host's flush of today's backup fails as a failing disk's would (a library loaded into it
  // for tests); the data file's own writes go through.
  const lib = path.join(path.dirname(f.BIN), 'libfailflush.so');
  assert.ok(fs.existsSync(lib), `${lib} is built with the host`);
  const list = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'ledgrove-fail-')), 'list');
  fs.writeFileSync(list, `*/backups/data-${Core.today()}.json*\n`);
  const { host, page } = await f.openMain({ data, env: { LD_PRELOAD: lib, FAILFLUSH_LIST: list } });
  await f.tab(page, 'ed');
  await page.fill('#eTitle', 'א');
  await page.waitForSelector('#toast:not([hidden])');
  assert.equal(await page.textContent('#toastText'), 'הגיבוי היומי לא נשמר. השמירה לא הצליחה.');
  await f.storedWhen(host, (x) => Core.byId(x.docs, 'q').title === 'א');
  await page.fill('#eTitle', 'אב');
  await f.storedWhen(host, (x) => Core.byId(x.docs, 'q').title === 'אב');
  // Neither the backup nor a temporary of it is left behind.
  assert.deepEqual(fs.readdirSync(path.join(host.configDir, 'backups')), []);
});

// Bytes for the decoding cases: texts, and raw runs a decoder must mend (a lone continuation byte, a sequence cut
// short by a plain letter, an overlong form, a cut sequence at the very end).
const enc = (t) => [...Buffer.from(t, 'utf8')];
const BROKEN = [0x41, 0x80, 0x42, 0xe2, 0x82, 0x43, 0xc0, 0xaf, 0xf0, 0x9f, 0x8e, 0x44, 0xd7];
const DECODING = [
  { name: 'Hebrew letters (two bytes each)', bytes: enc('שלום עולם, מה נשמע? '.repeat(400)) },
  { name: 'signs of three bytes', bytes: enc('₪12,345.00 €—… '.repeat(500)) },
  { name: 'emoji of four bytes and joined ones', bytes: enc('🎉📄✍️👩‍👩‍👧 '.repeat(400)) },
  { name: 'work data as JSON', bytes: enc(JSON.stringify(Core.sample())) },
  { name: 'byte-order marks inside the text (kept) and one in front (dropped, as a whole read drops it)', bytes: enc('\uFEFF' + 'א\uFEFF'.repeat(2000)) },
  { name: 'broken bytes among the letters', bytes: [].concat(...Array.from({ length: 300 }, (_, i) => (i % 2 ? BROKEN : enc('דף ' + i)))) },
];

test('a large answer decoded in stretches by workers reads exactly as the same bytes decoded whole', async () => {
  const { host, page } = await f.openMain({ data: f.work() });
  // Every piece size puts the cuts between the stretches at other places within the characters.
  const out = await page.evaluate(async (cases) => {
    let made = 0;
    const Real = window.Worker;
    window.Worker = function (url) {
      made++;
      return new Real(url);
    };
    const res = [];
    for (const c of cases) {
      const all = new Uint8Array(c.bytes);
      const whole = await new Response(all).text();
      for (const piece of [1, 3, 7, 100, 4096, all.length]) {
        // Announced sizes as the host sends them, and one that says less than comes.
        for (const said of [all.length, Math.floor(all.length / 2)]) {
          const before = made;
          let at = 0;
          const body = new ReadableStream({
            pull(ctl) {
              if (at >= all.length) return ctl.close();
              ctl.enqueue(all.slice(at, at + piece));
              at += piece;
            },
          });
          const text = await Base.readText(new Response(body, { headers: { 'Content-Length': String(said) } }), true, 0);
          res.push({ name: c.name, piece, said, same: text === whole, split: made > before, length: text.length, want: whole.length });
        }
      }
    }
    window.Worker = Real;
    return res;
  }, DECODING);
  for (const r of out) {
    assert.ok(r.split, `${r.name}, pieces of ${r.piece}: decoded by workers`);
    assert.ok(r.same, `${r.name}, pieces of ${r.piece}, ${r.said} bytes announced: ${r.length} characters read, ${r.want} expected`);
  }
  assert.deepEqual(page.errors, []);
  await host.stop();
});

test('a stored file of several megabytes opens with every text as stored, read through the split decoding', async () => {
  const titles = ['שיפוץ מטבח 🛠️', 'צביעת דירה ₪ — קומה ג׳', 'גינון\uFEFF וגיזום 🌳🌿', '"ציטוט" \\ קו נטוי'];
  const data = f.work((d) => {
    for (let i = 0; i < 5000; i++) {
      const o = Core.doc({ type: i % 3 ? 'quote' : 'demand', no: i + 1, date: '2026-03-01', client: 'c1', title: titles[i % titles.length] + ' ' + i });
      for (let j = 0; j < 16; j++) o.lines.push(Core.line({ desc: 'עבודה ✍️ מס׳ ' + j + ' — ' + 'חומרים '.repeat(8), qty: 1, price: 10 + j }));
      d.docs.push(o);
    }
  });
  const text = JSON.stringify(data);
  assert.ok(Buffer.byteLength(text) > 16 * 1024 * 1024, 'the stored file is above the size decoded in stretches');
  const { host, page } = await f.openMain({
    data: text,
    before: (p) => p.addInitScript(() => {
      window.__workers = 0;
      const Real = window.Worker;
      window.Worker = function (url) {
        window.__workers++;
        return new Real(url);
      };
    }),
  });
  await page.waitForFunction(() => Main.loaded);
  const read = await page.evaluate(() => ({
    workers: window.__workers,
    titles: Main.D.docs.map((o) => o.title),
    lines: Main.D.docs.map((o) => o.lines.map((l) => l.desc).join('|')),
  }));
  assert.ok(read.workers > 0, 'the state answer was decoded by workers');
  assert.deepEqual(read.titles, data.docs.map((o) => o.title));
  assert.deepEqual(read.lines, data.docs.map((o) => o.lines.map((l) => l.desc).join('|')));
  assert.deepEqual(page.errors, []);
  await host.stop();
});
