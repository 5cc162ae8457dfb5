// Window tests of the CSV files: the documents as the list shows them, the clients and the price list,
// saved through the host and read back by an independent CSV reader.
'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const f = require('./main_fixture.js');
const { csvRecords, calcRecords } = require('./office.js');

const { Core } = f;
const today = Core.today();
const yesterday = Core.addDays(today, -1);

after(f.stopAll);

const awkward = 'כהן, "אבי" ובניו';

function csvData() {
  return f.work((d) => {
    d.clients[0] = Core.client({ id: 'c1', name: awkward, contact: 'רותי', phone: '050-1112233', email: 'avi@example.com',
      addr: 'הרצל 1, חיפה', bn: '012345678', note: 'שורה ראשונה\nשורה "שנייה", אחרונה' });
    d.products.push(Core.product({ id: 'p3', desc: 'פירוק, "ארון"\nוהרכבה', unit: 'יח׳', price: 1234.5 }));
    const doc = (x) => d.docs.push(Core.doc(x));
    doc({ id: 'q1', type: 'quote', no: 1, date: yesterday, client: 'c1', title: 'מטבח, "חדש"', status: 'sent', lines: [{ qty: 1, price: 1000 }] });
    doc({ id: 'd5', type: 'demand', no: 5, date: today, client: 'c2', title: 'תיקון', status: 'part',
      lines: [{ qty: 2, price: 250.25 }], pays: [{ date: today, amt: 200 }] });
    doc({ id: 'd6', type: 'demand', no: 6, date: yesterday, client: 'c1', title: 'זיכוי', status: 'cancel', vat: 'incl',
      lines: [{ qty: 1, price: -118 }] });
    doc({ id: 'q2', type: 'quote', no: 2, date: today, client: 'nobody', title: '', status: 'draft', vat: 'none', lines: [] });
  });
}

// Clicks `button` and gives the path of the CSV file the host saved, once it answered (the file is
// whole by then), after checking its name against `name`.
async function savedCsv(page, button, name) {
  const answer = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/csv');
  await page.click(button);
  const res = await answer;
  assert.equal(res.status(), 200);
  const file = (await res.json()).path;
  assert.match(path.basename(file), name);
  return file;
}

// Records as Calc writes them back: the given columns as plain numbers (no trailing zeros).
function asCalc(records, numeric) {
  return records.map((r, i) => r.map((v, j) => (i > 0 && numeric.includes(j) && v !== '' ? String(Number(v)) : v)));
}

const HEAD = ['סוג', 'מספר', 'תאריך', 'לקוח', 'נושא', 'לפני מע״מ', 'מע״מ', 'סה״כ', 'שולם', 'יתרה', 'מצב', 'מטבע', 'שער לשקל', 'סה״כ בשקלים'];

// What one document's record must hold, from the model's own figures.
function expected(d, o) {
  const t = Core.totals(d, o);
  const c = Core.byId(d.clients, o.client);
  const demand = o.type === 'demand';
  const n = (v) => v.toFixed(2);
  return [Core.TYPES[o.type], String(o.no), o.date, c ? c.name : '', o.title, n(t.base), n(t.vat), n(t.total),
    demand ? n(t.paid) : '', demand ? n(t.due) : '', Core.STATUS[o.status].label, o.cur || 'ILS', '', n(t.total)];
}

test('documents CSV: one record per listed document, in the list\'s order, under every filter', async () => {
  const data = csvData();
  const { host, page } = await f.openMain({ data });
  const cases = [
    { filters: {}, want: ['d5', 'q2', 'd6', 'q1'] }, // same date: the higher number first
    { filters: { fT: 'demand' }, want: ['d5', 'd6'] },
    { filters: { fT: 'quote', fS: 'sent' }, want: ['q1'] },
    { filters: { fQ: 'אבי' }, want: ['d6', 'q1'] },
    { filters: { fQ: 'לא קיים' }, want: [] },
  ];
  for (const c of cases) {
    await page.selectOption('#fT', c.filters.fT || '');
    await page.selectOption('#fS', c.filters.fS || '');
    await page.fill('#fQ', c.filters.fQ || '');
    const shown = await page.$$eval('#dRows tr[data-o]', (trs) => trs.map((tr) => tr.dataset.o));
    assert.deepEqual(shown, c.want, JSON.stringify(c.filters));
    const file = await savedCsv(page, '#fCsv', new RegExp(`^מסמכים ${today}( \\(\\d+\\))?\\.csv$`));
    assert.equal(path.dirname(file), host.docsDir);
    const bytes = fs.readFileSync(file);
    assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
    assert.equal(bytes.includes('\u20aa'), false, 'amounts carry no shekel sign');
    const records = csvRecords(file);
    assert.deepEqual(records, [HEAD, ...c.want.map((id) => expected(data, Core.byId(data.docs, id)))], JSON.stringify(c.filters));
    // Calc reads one row per document with the Hebrew whole, and the number and amounts as numbers.
    if (!c.filters.fT && !c.filters.fQ) assert.deepEqual(calcRecords(file), asCalc(records, [1, 5, 6, 7, 8, 9, 13]));
  }
  // A credit note keeps its minus sign as a plain number; the message offers the folder, and the host opened the file.
  await page.selectOption('#fT', 'demand');
  await page.fill('#fQ', '');
  const file = await savedCsv(page, '#fCsv', /^מסמכים .*\.csv$/);
  assert.deepEqual(csvRecords(file)[2].slice(5, 8), ['-100.00', '-18.00', '-118.00']);
  assert.equal(await page.textContent('#toastText'), `✓ קובץ ה-CSV נשמר בתיקייה "${host.docsDir}" ונפתח.`);
  await f.until('the file to be opened', () => host.calls('xdg-open').some((a) => a[0] === file));
});

test('documents CSV: amounts in each document\'s currency, and shekels only where they are known', async () => {
  const data = csvData();
  data.docs = [
    Core.doc({ id: 'u1', type: 'demand', no: 8, date: today, client: 'c2', vat: 'none', cur: 'USD', fx: 3.65, fxDate: today, lines: [{ qty: 1, price: 100 }] }),
    Core.doc({ id: 'e1', type: 'demand', no: 9, date: today, client: 'c2', vat: 'none', cur: 'EUR', lines: [{ qty: 1, price: 200 }] }),
  ];
  const { page } = await f.openMain({ data });
  const records = csvRecords(await savedCsv(page, '#fCsv', /^מסמכים .*\.csv$/));
  assert.deepEqual(records.map((r) => [r[1], r[7], ...r.slice(11)]), [
    ['מספר', 'סה״כ', 'מטבע', 'שער לשקל', 'סה״כ בשקלים'],
    ['9', '200.00', 'EUR', '', ''],
    ['8', '100.00', 'USD', '3.65', '365.00'],
  ]);
  // The list's count sums the shekels it knows and shows the rest apart.
  assert.equal(await page.textContent('#fN'), '2 מסמכים · 365.00 ₪ ועוד 200.00 € בלי שער לשקל');
  assert.equal(await page.textContent('#dRows tr[data-o="u1"] td:nth-child(6)'), '100.00 $ (365.00 ₪)');
  assert.equal(await page.textContent('#dRows tr[data-o="e1"] td:nth-child(6)'), '200.00 €');
});

test('clients and price-list CSV: every field whole, commas, quotes and line feeds inside', async () => {
  const data = csvData();
  const { host, page } = await f.openMain({ data });
  await f.tab(page, 'cl');
  let records = csvRecords(await savedCsv(page, '#cCsv', new RegExp(`^לקוחות ${today}\\.csv$`)));
  assert.deepEqual(records, [
    ['שם', 'איש קשר', 'טלפון', 'מייל', 'כתובת', 'ח.פ./ת.ז.', 'הערה'],
    [awkward, 'רותי', '050-1112233', 'avi@example.com', 'הרצל 1, חיפה', '012345678', 'שורה ראשונה\nשורה "שנייה", אחרונה'],
    ['דנה לוי', '', '03-1234567', '', '', '', ''],
  ]);
  // In Calc: one row per client, names and notes whole.
  const calc = calcRecords(await savedCsv(page, '#cCsv', /^לקוחות .*\.csv$/));
  assert.deepEqual(calc.map((r) => [r[0], r[6]]), records.map((r) => [r[0], r[6]]));

  await f.tab(page, 'pr');
  records = csvRecords(await savedCsv(page, '#pCsv', new RegExp(`^מחירון ${today}\\.csv$`)));
  assert.deepEqual(records, [
    ['תיאור', 'יחידה', 'מחיר'],
    ['צביעה', 'חדר', '850.00'],
    ['שעת עבודה', 'שעה', '180.00'],
    ['פירוק, "ארון"\nוהרכבה', 'יח׳', '1234.50'],
  ]);
  assert.deepEqual(calcRecords(await savedCsv(page, '#pCsv', /^מחירון .*\.csv$/)), asCalc(records, [2]));
});

test('a failed CSV save shows the host\'s text', async () => {
  const { page } = await f.openMain({
    data: csvData(),
    before: (p) => p.route('**/api/csv', (r) => r.fulfill({ status: 400, contentType: 'application/json', body: '{"error":"השמירה לא הצליחה"}' })),
  });
  await page.click('#fCsv');
  await page.waitForSelector('#toast.bad');
  assert.equal(await page.textContent('#toastText'), 'השמירה לא הצליחה');
});

test('texts that a spreadsheet would run as formulas reach the file with a leading apostrophe', async () => {
  // [field, what the user typed, what the file's cell holds]
  const cells = [
    ['name', '=HYPERLINK("http://example.com/x","a")', '\'=HYPERLINK("http://example.com/x","a")'],
    ['name', '=1+1', "'=1+1"],
    ['contact', '+972 50 111 2233', "'+972 50 111 2233"],
    ['note', '-2+3', "'-2+3"],
    ['phone', '@SUM(1)', "'@SUM(1)"],
    ['note', '\t=1+1', "'\t=1+1"],
    ['note', '\r=1+1', "'\r=1+1"],
    // A sign or an at-sign anywhere but first is plain text.
    ['note', '2-3+4', '2-3+4'],
    ['email', 'a@example.com', 'a@example.com'],
  ];
  const data = f.work((d) => {
    d.clients = cells.map(([field, typed], i) => Core.client({ id: 'c' + i, name: 'לקוח ' + i, [field]: typed }));
    d.products = [Core.product({ id: 'p1', desc: '=1+1', unit: '@SUM(1)', price: 12.5 })];
  });
  const { page } = await f.openMain({ data });
  const column = { name: 0, contact: 1, phone: 2, email: 3, note: 6 };
  await f.tab(page, 'cl');
  const file = await savedCsv(page, '#cCsv', /^לקוחות .*\.csv$/);
  const records = csvRecords(file).slice(1);
  const calc = calcRecords(file).slice(1);
  cells.forEach(([field, typed, held], i) => {
    assert.equal(records[i][column[field]], held, JSON.stringify(typed));
    // Calc shows the cell as text, never the result of a formula (a carriage return inside reads as a
    // line break there).
    assert.equal(calc[i][column[field]], held.replace(/\r/g, '\n'), JSON.stringify(typed));
  });
  await f.tab(page, 'pr');
  const prices = await savedCsv(page, '#pCsv', /^מחירון .*\.csv$/);
  // The amount stays a plain number beside the guarded texts.
  assert.deepEqual(csvRecords(prices)[1], ["'=1+1", "'@SUM(1)", '12.50']);
  assert.deepEqual(calcRecords(prices)[1], ["'=1+1", "'@SUM(1)", '12.5']);
});
