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
  await page.waitForSelector('#busy', { state: 'hidden' });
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
  await page.waitForSelector('#busy', { state: 'hidden' });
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
  // Neither the backup nor a temporary of it is left behind once the save's failed backup is over (data.json
  // is in place before the host tries the backup).
  await f.until('no backup and no temporary', () => fs.readdirSync(path.join(host.configDir, 'backups')).length === 0);
});
