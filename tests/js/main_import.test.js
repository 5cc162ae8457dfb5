// Window tests of importing clients and price-list items: a Windows-1255 CSV file and an .xlsx made
// from the same rows by LibreOffice import the same clients; the preview's counts, the columns matched
// by hand, the refusals, and the backup kept before the import restoring the list as it was.
'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const f = require('./main_fixture.js');
const { xlsxFrom } = require('./office.js');

const { Core } = f;

after(f.stopAll);

// Windows-1255 for the Hebrew letters, ASCII as it is.
const cp1255 = (s) => Buffer.from([...s].map((ch) => {
  const c = ch.charCodeAt(0);
  return c >= 0x5d0 && c <= 0x5ea ? 0xe0 + c - 0x5d0 : c;
}));

// A client of the fixture with a new phone, one renamed by its ID number, two new ones (one with a
// separator inside quotes), and a row without a name.
const ROWS = [
  ['שם', 'טלפון', 'מייל', 'ח.פ.'],
  ['אבי כהן', '052-9998877', '', ''],
  ['דנה לוי בעמ', '', 'dana@example.com', '51234'],
  ['רון; גיל', '054-1234567', 'ron@example.com', ''],
  ['', '03-5555555', '', ''],
  ['מיכל', '', '', '300111222'],
];
const csvText = (sep) => ROWS.map((r) => r.map((v) => (v.includes(sep) ? `"${v}"` : v)).join(sep)).join('\r\n') + '\r\n';

function importData() {
  return f.work((d) => {
    d.clients[1].bn = '51234';
  });
}

async function pick(page, button, file) {
  const chooser = page.waitForEvent('filechooser');
  await page.click(button);
  await (await chooser).setFiles(file);
}

const clientRows = (d) => d.clients.map((c) => [c.name, c.phone, c.email, c.bn]);

async function importClients(file) {
  const { host, page } = await f.openMain({ data: importData() });
  await f.tab(page, 'cl');
  await pick(page, '#cImp', file);
  await page.waitForSelector('#imDlg:not([hidden])');
  assert.equal(await page.textContent('#imTitle'), '📥 ייבוא לקוחות');
  assert.equal(await page.textContent('#imCount'), 'יתווספו 2 · יעודכנו 2 · ידולגו 1');
  assert.deepEqual(await page.$$eval('#imSkips li', (li) => li.map((x) => x.textContent)), ['שורה 5: אין שם']);
  const fields = await page.$$eval('#imRows select', (s) => s.map((x) => x.value));
  assert.deepEqual(fields, ['name', 'phone', 'email', 'bn']);
  await f.shot(page, 'import-preview');
  await page.click('#imGo');
  await page.waitForSelector('#toastText:has-text("✓ הייבוא הסתיים")');
  const d = await f.storedWhen(host, (x) => x.clients.length === 4);
  return { host, page, d };
}

const WANT = [
  ['אבי כהן', '052-9998877', 'avi@example.com', ''],
  ['דנה לוי בעמ', '03-1234567', 'dana@example.com', '51234'],
  ['רון; גיל', '054-1234567', 'ron@example.com', ''],
  ['מיכל', '', '', '300111222'],
];

test('a Windows-1255 CSV file with semicolons and an .xlsx made from the same rows import the same clients', async (t) => {
  const dir = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'ledgrove-import-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const csv = path.join(dir, 'לקוחות.csv');
  fs.writeFileSync(csv, cp1255(csvText(';')));
  const fromCsv = await importClients(csv);
  assert.deepEqual(clientRows(fromCsv.d), WANT);
  // The clients that were there keep their ids; the backup holds the list as it was.
  assert.deepEqual(fromCsv.d.clients.slice(0, 2).map((c) => c.id), ['c1', 'c2']);
  const kept = path.join(fromCsv.host.docsDir, 'גיבוי לפני ייבוא.mismach');
  assert.deepEqual(clientRows(JSON.parse(fs.readFileSync(kept, 'utf8'))), clientRows(importData()));

  const xlsx = xlsxFrom(csvText(','), path.join(dir, 'לקוחות.xlsx'));
  const fromXlsx = await importClients(xlsx);
  assert.deepEqual(clientRows(fromXlsx.d), WANT);

  // The kept backup, restored, brings the list back as it was.
  const { host, page } = fromCsv;
  await page.click('#hBk');
  const chooser = page.waitForEvent('filechooser');
  await page.click('#bkOpen');
  await (await chooser).setFiles(kept);
  await page.click('#askYes');
  const back = await f.storedWhen(host, (x) => x.clients.length === 2);
  assert.deepEqual(clientRows(back), clientRows(importData()));
});

test('price-list items from a file without headers: the columns taken in order, matched again by hand', async () => {
  const { host, page } = await f.openMain({ data: f.work() });
  await f.tab(page, 'pr');
  await pick(page, '#pImp', { name: 'מחירון.csv', mimeType: 'text/csv', buffer: Buffer.from('\ufeffצביעה,קיר,"1,200"\nטיח,מ"ר,85\nריצוף,מ"ר,abc\n') });
  await page.waitForSelector('#imDlg:not([hidden])');
  assert.equal(await page.isChecked('#imHead'), false);
  assert.equal(await page.textContent('#imCount'), 'יתווספו 1 · יעודכנו 1 · ידולגו 1');
  assert.deepEqual(await page.$$eval('#imSkips li', (li) => li.map((x) => x.textContent)), ['שורה 3: המחיר "abc" אינו מספר']);
  // Without the price column nothing is skipped, and the existing item keeps its price.
  await page.selectOption('#imRows select[data-i="2"]', '');
  assert.equal(await page.textContent('#imCount'), 'יתווספו 2 · יעודכנו 1 · ידולגו 0');
  // With no column for the description there is nothing to import.
  await page.selectOption('#imRows select[data-i="0"]', '');
  assert.equal(await page.textContent('#imCount'), 'צריך לבחור איזו עמודה היא התיאור.');
  assert.equal(await page.isDisabled('#imGo'), true);
  await page.selectOption('#imRows select[data-i="0"]', 'desc');
  await page.click('#imGo');
  await page.waitForSelector('#toastText:has-text("✓ הייבוא הסתיים")');
  const d = await f.storedWhen(host, (x) => x.products.length === 4);
  assert.deepEqual(d.products.map((p) => [p.desc, p.unit, p.price]),
    [['צביעה', 'קיר', 850], ['שעת עבודה', 'שעה', 180], ['טיח', 'מ"ר', 0], ['ריצוף', 'מ"ר', 0]]);
});

test('a file that is empty, of another kind, too large or without matching rows is refused and changes nothing', async () => {
  const { host, page, saves } = await f.openMain({ data: importData() });
  await f.tab(page, 'cl');
  const saved = saves.length;
  const cases = [
    [{ name: 'ריק.csv', mimeType: 'text/csv', buffer: Buffer.alloc(0) }, 'הקובץ ריק.'],
    [{ name: 'מסמך.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4') }, 'אפשר לייבא רק קובץ CSV או קובץ Excel (xlsx).'],
    [{ name: 'גדול.csv', mimeType: 'text/csv', buffer: Buffer.alloc(5 * 1024 * 1024 + 1, 0x41) }, 'הקובץ גדול מ-5 מגה-בייט, ולכן הוא לא נקרא.'],
    [{ name: 'שבור.xlsx', mimeType: 'application/octet-stream', buffer: Buffer.from('PK not really') }, 'הקובץ לא נראה כמו קובץ Excel תקין (xlsx).'],
  ];
  for (const [file, message] of cases) {
    await pick(page, '#cImp', file);
    await page.waitForSelector('#toast.bad');
    assert.equal(await page.textContent('#toastText'), message);
    assert.equal(await page.isHidden('#imDlg'), true);
    await page.click('#toastX');
  }
  await pick(page, '#cImp', { name: 'כותרות.csv', mimeType: 'text/csv', buffer: Buffer.from('שם,טלפון\n,050\n') });
  await page.waitForSelector('#imDlg:not([hidden])');
  assert.equal(await page.textContent('#imCount'), 'אין בקובץ שורות שמתאימות לייבוא.');
  assert.equal(await page.isDisabled('#imGo'), true);
  assert.equal(saves.length, saved);
  assert.deepEqual(clientRows(f.stored(host)), clientRows(importData()));
  assert.deepEqual(f.outputs(host), []);
});
