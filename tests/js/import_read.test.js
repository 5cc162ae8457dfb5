// Tests of reading an import file: encodings, separators and quoted fields of CSV files, the columns
// matched to fields, and what an import adds, updates and skips (the .xlsx reading runs in the page,
// in main_import.test.js).
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const Core = require('../../web/core.js');
const R = require('../../web/import_read.js');

const utf8 = (s) => new TextEncoder().encode(s);
// Windows-1255 for the Hebrew letters א to ת, ASCII as it is.
const cp1255 = (s) => Uint8Array.from([...s].map((ch) => {
  const c = ch.charCodeAt(0);
  if (c >= 0x5d0 && c <= 0x5ea) return 0xe0 + c - 0x5d0;
  if (c < 0x80) return c;
  throw new Error('not in the table: ' + ch);
}));

test('a CSV file reads the same in UTF-8 with or without its mark and in Windows-1255', async () => {
  const text = 'שם,טלפון\r\nאבי כהן,050-1112233\r\n';
  const want = [['שם', 'טלפון'], ['אבי כהן', '050-1112233']];
  const files = {
    'UTF-8 with its mark': Uint8Array.from([0xef, 0xbb, 0xbf, ...utf8(text)]),
    'UTF-8 alone': utf8(text),
    'Windows-1255': cp1255(text),
  };
  for (const [what, bytes] of Object.entries(files)) assert.deepEqual(await R.read('לקוחות.csv', bytes), want, what);
});

test('fields split on the separator the first line uses, quotes keep what is inside them', () => {
  const cases = [
    ['a,b,c\n1,2,3', [['a', 'b', 'c'], ['1', '2', '3']]],
    ['a;b;c\r\n1;2,5;3', [['a', 'b', 'c'], ['1', '2,5', '3']]],
    ['a\tb\n1\t2', [['a', 'b'], ['1', '2']]],
    ['"כהן, אבי";"x;y"\n"א ""ב"" ג";" רווח "', [['כהן, אבי', 'x;y'], ['א "ב" ג', ' רווח ']]],
    ['"שתי\nשורות",b\r\n\r\n,,\n c , d ', [['שתי\nשורות', 'b'], ['c', 'd']]],
    ['"a;b",c,d;e\n1', [['a;b', 'c', 'd;e'], ['1']]],
    ['only\r', [['only']]],
    ['x,"open\nto the end', [['x', 'open\nto the end']]],
  ];
  for (const [text, want] of cases) assert.deepEqual(R.parseCsv(text), want, JSON.stringify(text));
});

test('a file that is empty, too large, of another kind or without rows is refused with a message', async () => {
  const cases = [
    ['a.csv', new Uint8Array(0), 'הקובץ ריק.'],
    ['a.csv', new Uint8Array(R.MAX_BYTES + 1).fill(0x41), 'הקובץ גדול מ-5 מגה-בייט, ולכן הוא לא נקרא.'],
    ['a.pdf', utf8('%PDF'), 'אפשר לייבא רק קובץ CSV או קובץ Excel (xlsx).'],
    ['a.csv', Uint8Array.from([0x50, 0x4b, 0x03, 0x04, 0, 0, 0x14]), 'הקובץ לא נראה כמו קובץ CSV.'],
    ['a.xlsx', utf8('name,phone'), 'הקובץ לא נראה כמו קובץ Excel תקין (xlsx).'],
    ['a.csv', utf8('\r\n , \r\n,,\n'), 'אין בקובץ שורות.'],
  ];
  for (const [name, bytes, message] of cases) await assert.rejects(R.read(name, bytes), { message }, name);
});

test('headers in Hebrew or English name the fields; without any, the columns are taken in order', () => {
  assert.deepEqual(R.guess('clients', ['שם הלקוח', 'Phone', 'דוא"ל', 'ח.פ.', 'משהו', 'טלפון']),
    { map: ['name', 'phone', 'email', 'bn', '', ''], header: true });
  assert.deepEqual(R.guess('products', ['פריט', 'יח׳', 'מחיר ליחידה']), { map: ['desc', 'unit', 'price'], header: true });
  assert.deepEqual(R.guess('clients', ['אבי כהן', '050-1112233']), { map: ['', ''], header: false });
});

test('an import adds new records, updates those of the same name or ID number, and skips the rest with the reason', () => {
  const d = Core.normalize({
    clients: [{ id: 'c1', name: 'אבי כהן', phone: '050' }, { id: 'c2', name: 'דנה', bn: '5123' }, { id: 'c3', name: 'גיל', email: 'g@x.example' }],
    products: [{ id: 'p1', desc: 'צביעה', price: 800 }],
  });
  const map = ['name', 'phone', 'bn', 'email'];
  const rows = [
    ['אבי כהן', '052', '', ''], // same name: phone updated
    ['דנה לוי', '', '5123', ''], // same ID number: name updated
    ['גיל', '', '', 'g@x.example'], // same, nothing new
    ['', '03', '', ''], // no name
    ['רון', '04', '', ''], // new
    ['רון', '04', '', ''], // twice in the file
  ];
  const p = R.plan('clients', d, rows, map);
  assert.deepEqual(p.add.map((a) => [a.row, a.record.name, a.record.phone]), [[4, 'רון', '04']]);
  assert.deepEqual(p.update.map((u) => [u.row, u.target.id, u.changes]), [[0, 'c1', { phone: '052' }], [1, 'c2', { name: 'דנה לוי' }]]);
  assert.deepEqual(p.skip, [{ row: 2, why: 'כבר קיים בלי שינוי' }, { row: 3, why: 'אין שם' }, { row: 5, why: 'כפולה בקובץ' }]);
  R.apply('clients', d, p);
  assert.deepEqual(d.clients.map((c) => [c.name, c.phone, c.bn]), [['אבי כהן', '052', ''], ['דנה לוי', '', '5123'], ['גיל', '', ''], ['רון', '04', '']]);
  // Importing never removes: every client kept its id.
  assert.deepEqual(d.clients.slice(0, 3).map((c) => c.id), ['c1', 'c2', 'c3']);

  const items = R.plan('products', d, [['צביעה', 'חדר', '₪ 1,250.50'], ['שפכטל', '', '12abc'], ['טיח', '', ''], ['ריצוף', 'מ"ר', '-5']], ['desc', 'unit', 'price']);
  assert.deepEqual(items.update.map((u) => u.changes), [{ unit: 'חדר', price: 1250.5 }]);
  assert.deepEqual(items.add.map((a) => [a.record.desc, a.record.price]), [['טיח', 0]]);
  assert.deepEqual(items.skip.map((s) => s.why), ['המחיר "12abc" אינו מספר', 'המחיר "-5" שלילי']);
});
