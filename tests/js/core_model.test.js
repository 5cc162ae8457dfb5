// Tests of the work data model: text, number and money helpers, the records with their limits and defaults, and normalize.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const Core = require('../../web/core.js');
const Merge = require('../../web/merge.js');

const MINUS = '\u2212';
const SHEKEL = ' \u20aa';

test('esc escapes the five markup characters and turns null and undefined into ""', () => {
  const cases = [
    [null, ''],
    [undefined, ''],
    [0, '0'],
    [false, 'false'],
    ['<img src=x onerror="alert(\'1\')">&', '&lt;img src=x onerror=&quot;alert(&#39;1&#39;)&quot;&gt;&amp;'],
    ['&amp;', '&amp;amp;'],
  ];
  for (const [input, want] of cases) assert.equal(Core.esc(input), want, JSON.stringify(input));
});

test('clean makes one-line text: controls and direction marks become spaces, runs collapse, ends trimmed, then cut', () => {
  const cases = [
    [[null], ''],
    [[undefined], ''],
    [[515], '515'],
    [[true], 'true'],
    [['  a \t\n b  '], 'a b'],
    [['a\u202Eb'], 'a b'],
    [['\u200F \u200E\u00A0\u3000\uFEFF'], ''],
    [['a\u0000\u001Fb'], 'a b'],
    [['x'.repeat(100)], 'x'.repeat(80)],
    [['abcdef', 3], 'abc'],
    [['ab   cd', 4], 'ab c'],
    // A cut that ends on a space drops it, so the text reads back the same.
    [['abc def', 4], 'abc'],
    // Never half an emoji: a cut inside a surrogate pair leaves the whole pair out.
    [['x'.repeat(79) + '😀'], 'x'.repeat(79)],
    [['x'.repeat(78) + '😀'], 'x'.repeat(78) + '😀'],
    [['ab😀', 3], 'ab'],
    [['😀😀', 3], '😀'],
    [['😀', 1], ''],
  ];
  for (const [args, want] of cases) assert.equal(Core.clean(...args), want, JSON.stringify(args));
  for (const once of ['abc def', ' a  b ', 'x\u2028y']) {
    assert.equal(Core.clean(Core.clean(once, 4), 4), Core.clean(once, 4));
  }
});

// Texts that need no change come back as they are without the cleaning: over mixes of every kind of space,
// control and direction mark, plain letters and emoji, the results must equal the full cleaning's.
test('clean and str give what the full cleaning gives, also for texts left as they are', () => {
  const LINE = /[\u0000-\u001F\u200E\u200F\u202A-\u202E]/g;
  const FREE = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\u200E\u200F\u202A-\u202E]/g;
  const fullClean = (v, n) => Core.cut(v.replace(LINE, ' ').replace(/\s+/g, ' ').trim(), n).trimEnd();
  const fullStr = (v, n) => Core.cut(v.replace(FREE, ''), n);
  const parts = ['a', 'ש', 'לום', '12', ' ', '  ', '\t', '\n', '\r', '\u000B', '\u0000', '\u001F', '\u00A0', '\u3000',
    '\uFEFF', '\u2028', '\u200E', '\u200F', '\u202A', '\u202E', '😀', '\uD83D', 'x'.repeat(30)];
  let seed = 7;
  const next = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  const texts = ['', ' ', 'a b', 'a  b', ' a', 'a ', 'x'.repeat(80), 'x'.repeat(81), 'x'.repeat(79) + '😀'];
  for (let i = 0; i < 3000; i++) {
    let t = '';
    const k = Math.floor(next() * 6);
    for (let j = 0; j < k; j++) t += parts[Math.floor(next() * parts.length)];
    texts.push(t);
  }
  for (const t of texts) {
    for (const n of [undefined, 3, 40, 80]) {
      assert.equal(Core.clean(t, n), fullClean(t, n === undefined ? 80 : n), JSON.stringify([t, n]));
      assert.equal(Core.str(t, n), fullStr(t, n === undefined ? 200 : n), JSON.stringify([t, n]));
    }
  }
});

test('cut keeps the first units but never splits a surrogate pair', () => {
  const cases = [
    [['abc', 5], 'abc'],
    [['abc', 2], 'ab'],
    [['a😀b', 2], 'a'],
    [['a😀b', 3], 'a😀'],
    [['😀😀', 2], '😀'],
    // A lone half already in the text is left as it is; only the cut is watched.
    [['a\ud83d', 2], 'a\ud83d'],
    [['\ude00ab', 2], '\ude00a'],
  ];
  for (const [args, want] of cases) assert.equal(Core.cut(...args), want, JSON.stringify(args));
  // A client name of 79 letters and an emoji, as the editor stores it, reads back whole.
  const name = 'ש'.repeat(79) + '🎉';
  assert.equal(Core.client({ name }).name, 'ש'.repeat(79));
  assert.doesNotMatch(Core.normalize({ clients: [{ name }] }).clients[0].name, /[\ud800-\udbff]$/);
});

test('text and number helpers never throw on values that cannot be turned into text or numbers', () => {
  const hostile = JSON.parse('{"toString":1,"valueOf":1}');
  for (const v of [hostile, [hostile]]) {
    assert.equal(Core.clean(v), '');
    assert.equal(Core.esc(v), '');
    assert.equal(Core.num(v, 0, 10, 7), 7);
    assert.equal(Core.r2(v), 0);
  }
  let deep = [];
  for (let i = 0; i < 200000; i++) deep = [deep];
  assert.equal(typeof Core.clean(deep), 'string');
  assert.equal(typeof Core.num(deep, 0, 10, 7), 'number');
});

test('num converts like Number, then clamps; non-finite gives the default', () => {
  const cases = [
    [null, 0], [false, 0], [true, 1], ['', 0], ['   ', 0],
    [undefined, 9], [{}, 9], ['abc', 9], ['1,200', 9], [NaN, 9], [Infinity, 9], ['-Infinity', 9],
    [' 12.5 ', 12.5], ['1e2', 100], ['0x1F', 31], ['0b101', 5], ['0o17', 15], ['-0x10', 9],
    [-5, 0], [500, 100], [[], 0], [[42], 42],
  ];
  for (const [v, want] of cases) assert.equal(Core.num(v, 0, 100, 9), want, JSON.stringify(v));
});

test('r2 rounds to cents with halves towards plus infinity, in double precision', () => {
  const cases = [
    [2.345, 2.35], [-0.025, -0.02], [1.005, 1], [0.125, 0.13], [-2.5, -2.5], [-0.005, 0],
    ['3.456', 3.46], ['abc', 0], [undefined, 0], [null, 0], [1e9, 1e9],
  ];
  for (const [v, want] of cases) assert.equal(Core.r2(v), want, JSON.stringify(v));
  assert.ok(Object.is(Core.r2(-0.004), 0), 'a value that rounds to zero is +0');
});

// A negative amount's sign and digits sit in a left-to-right isolate, so the sign stays before the digits
// in right-to-left text.
const LRI = '\u2066';
const PDI = '\u2069';

test('money writes he-IL grouping, two decimals, U+2212 for negatives and the shekel sign', () => {
  const cases = [
    [1234.5, '1,234.50' + SHEKEL],
    [-0.004, '0.00' + SHEKEL],
    [-3, LRI + MINUS + '3.00' + PDI + SHEKEL],
    [-1234567.891, LRI + MINUS + '1,234,567.89' + PDI + SHEKEL],
    [0.005, '0.01' + SHEKEL],
    ['abc', '0.00' + SHEKEL],
    [1e9, '1,000,000,000.00' + SHEKEL],
  ];
  for (const [v, want] of cases) assert.equal(Core.money(v), want, JSON.stringify(v));
});

test('dShow shows day.month.year without leading zeros and "" for anything else', () => {
  const cases = [
    ['2024-03-07', '7.3.2024'],
    ['2024-12-25', '25.12.2024'],
    ['0099-01-01', '1.1.0099'],
    ['', ''], ['2024-3-7', ''], ['2024-03-07 ', ''], ['x2024-03-07', ''], [20240307, ''], [null, ''],
  ];
  for (const [v, want] of cases) assert.equal(Core.dShow(v), want, JSON.stringify(v));
});

// Ids are made from the clock and chance; what counts is that records made in one millisecond, in
// one window or in two, stay apart through a save and a merge.
test('records made in the same millisecond are all kept and each is found by its id after a save and a merge', () => {
  const copy = (d) => Core.normalize(JSON.parse(JSON.stringify(d)));
  const ids = (list) => list.map((r) => r.id);
  const base = Core.normalize({});
  const mine = copy(base), theirs = copy(base);
  const now = Date.now;
  Date.now = () => 1767225600000;
  try {
    for (let i = 0; i < 300; i++) {
      mine.clients.push(Core.client({ name: 'כאן ' + i }));
      theirs.clients.push(Core.client({ name: 'שם ' + i }));
      const q = Core.newDoc(mine, 'quote');
      q.lines = [Core.line({ desc: 'שורה ' + i }), Core.line({ desc: 'עוד ' + i })];
    }
  } finally {
    Date.now = now;
  }
  const saved = copy(mine);
  assert.equal(saved.docs.length, 300);
  for (const q of mine.docs) {
    const found = Core.byId(saved.docs, q.id);
    assert.equal(found && found.no, q.no, q.id);
    for (const l of q.lines) assert.equal(Core.byId(found.lines, l.id).desc, l.desc, l.id);
  }
  for (const c of mine.clients) assert.equal(Core.byId(saved.clients, c.id).name, c.name, c.id);
  // Two windows that each added clients in that millisecond: the merge keeps every one of them.
  const merged = Merge.merge(Merge.snapshot(base), mine, theirs, true).data;
  assert.equal(merged.clients.length, 600);
  for (const c of [...mine.clients, ...theirs.clients]) assert.equal(Core.byId(merged.clients, c.id).name, c.name, c.id);
  // The sample's records, whose ids are longer, keep them through a save too.
  const sample = Core.sample();
  for (const k of ['docs', 'clients', 'products']) assert.deepEqual(ids(copy(sample)[k]), ids(sample[k]), k);
});

test('byId gives the first record with exactly that id, or null', () => {
  const rows = [{ id: 'a', n: 1 }, null, 'a', { id: 'b' }, { id: 'a', n: 2 }];
  assert.equal(Core.byId(rows, 'a').n, 1);
  assert.equal(Core.byId(rows, 'b').id, 'b');
  assert.equal(Core.byId(rows, 'A'), null);
  assert.equal(Core.byId(rows, ''), null);
  assert.equal(Core.byId(null, 'a'), null);
});

test('records keep exactly their keys, in order, with defaults for missing input', () => {
  const keys = {
    biz: ['name', 'owner', 'bn', 'kind', 'addr', 'phone', 'email', 'web', 'payUrl', 'bank', 'logo', 'sig', 'vat', 'terms', 'footer', 'theme', 'validDays', 'payDays'],
    client: ['id', 'name', 'contact', 'phone', 'email', 'addr', 'bn', 'note', 'lang', 'cur'],
    product: ['id', 'desc', 'unit', 'price'],
    line: ['id', 'desc', 'qty', 'unit', 'price', 'disc'],
    pay: ['id', 'date', 'amt', 'method', 'note'],
    doc: ['id', 'type', 'no', 'date', 'until', 'client', 'title', 'lines', 'disc', 'vat', 'rate', 'exempt', 'agorot', 'notes', 'status', 'pays', 'from', 'terms', 'lang', 'cur', 'fx', 'fxDate'],
  };
  for (const [kind, want] of Object.entries(keys)) {
    for (const input of [undefined, null, {}, [], 'text', 5, { extra: 1, constructor: 'x' }]) {
      assert.deepEqual(Object.keys(Core[kind](input)), want, `${kind}(${JSON.stringify(input)})`);
    }
  }
  const today = Core.today();
  assert.deepEqual(Core.biz(), {
    name: '', owner: '', bn: '', kind: 'murshe', addr: '', phone: '', email: '', web: '', payUrl: '', bank: '', logo: '', sig: '',
    vat: 18, terms: '', footer: '', theme: 'navy', validDays: 30, payDays: 30,
  });
  const { id: lineId, ...line } = Core.line({});
  assert.ok(lineId);
  assert.deepEqual(line, { desc: '', qty: 1, unit: '', price: 0, disc: 0 });
  const { id: payId, ...pay } = Core.pay({ amt: 250 });
  assert.ok(payId);
  assert.deepEqual(pay, { date: today, amt: 250, method: 'transfer', note: '' });
  const { id: docId, ...doc } = Core.doc(null);
  assert.ok(docId);
  assert.deepEqual(doc, {
    type: 'quote', no: 1, date: today, until: '', client: '', title: '', lines: [], disc: 0, vat: 'add', rate: 18, exempt: false,
    agorot: true, notes: '', status: 'draft', pays: [], from: '', terms: true, lang: 'he', cur: 'ILS', fx: 0, fxDate: '',
  });
  assert.equal(Core.client({ name: 'דנה' }).name, 'דנה');
  assert.equal(Core.product({ desc: '' }).desc, 'מוצר');
});

test('field rules: numbers, texts, dates, images, booleans and ids', () => {
  const png = 'data:image/png;base64,iVBORw0KGgo=';
  const cases = [
    // [maker, input, field, expected]
    ['line', {}, 'qty', 1],
    ['line', { qty: null }, 'qty', 0],
    ['line', { qty: -5 }, 'qty', 0],
    ['line', { qty: 'lots' }, 'qty', 1],
    ['line', { qty: 2e7 }, 'qty', 1e7],
    ['line', { price: '12.5' }, 'price', 12.5],
    ['line', { price: '1,200' }, 'price', 0],
    ['line', { price: -2e9 }, 'price', -1e9],
    ['line', { price: 0.125 }, 'price', 0.13],
    ['line', { disc: 150 }, 'disc', 100],
    ['line', { desc: 'a\nb\tc\u200Ed\u0007' }, 'desc', 'a\nb\tcd'],
    ['line', { unit: 'x'.repeat(30) }, 'unit', 'x'.repeat(20)],
    ['biz', {}, 'vat', 18],
    ['biz', { vat: 50 }, 'vat', 40],
    ['biz', { vat: 17.456 }, 'vat', 17.46],
    ['biz', { vat: null }, 'vat', 0],
    ['biz', { validDays: 400 }, 'validDays', 365],
    ['biz', { payDays: 14.5 }, 'payDays', 15],
    ['biz', { payDays: -1 }, 'payDays', 0],
    ['biz', { bn: 515 }, 'bn', '515'],
    ['biz', { bank: 12345 }, 'bank', ''],
    ['biz', { bank: 'בנק\nסניף\r\n1' }, 'bank', 'בנק\nסניף\r\n1'],
    ['biz', { bank: 'a\u200Eb' }, 'bank', 'ab'],
    ['biz', { name: 'x'.repeat(90) }, 'name', 'x'.repeat(80)],
    ['biz', { terms: 't'.repeat(1600) }, 'terms', 't'.repeat(1500)],
    ['biz', { logo: png }, 'logo', png],
    ['biz', { logo: 'data:image/jpeg;base64,AAAA' }, 'logo', 'data:image/jpeg;base64,AAAA'],
    ['biz', { logo: 'data:image/gif;base64,R0lGOD' }, 'logo', ''],
    ['biz', { logo: 'data:image/png,raw' }, 'logo', ''],
    ['biz', { logo: 'javascript:alert(1)//data:image/png;base64,' }, 'logo', ''],
    ['biz', { sig: png + 'A'.repeat(2e6 - png.length - 1) }, 'sig', png + 'A'.repeat(2e6 - png.length - 1)],
    ['biz', { sig: png + 'A'.repeat(2e6 - png.length) }, 'sig', ''],
    ['client', { name: '  \u200F \u202B ' }, 'name', 'לקוח'],
    ['client', { name: 'דן\u202Eכהן' }, 'name', 'דן כהן'],
    ['client', { id: 'keep-me' }, 'id', 'keep-me'],
    ['client', { id: 'y'.repeat(40) }, 'id', 'y'.repeat(30)],
    ['doc', { no: 0 }, 'no', 1],
    ['doc', { no: 3.6 }, 'no', 4],
    ['doc', { no: 0.4 }, 'no', 1],
    ['doc', { no: 2.5 }, 'no', 3],
    ['doc', { no: 1e8 }, 'no', 1e7],
    ['doc', { no: '0x10' }, 'no', 16],
    ['doc', { date: '2024-13-45' }, 'date', '2024-13-45'],
    ['doc', { until: '2024-1-5' }, 'until', ''],
    ['doc', { until: '2025-01-05' }, 'until', '2025-01-05'],
    ['doc', { terms: 'false' }, 'terms', true],
    ['doc', { terms: 0 }, 'terms', true],
    ['doc', { terms: false }, 'terms', false],
    ['doc', { client: 42 }, 'client', ''],
    ['doc', { from: 'f'.repeat(31) }, 'from', 'f'.repeat(30)],
    ['doc', { title: 'a\nb' }, 'title', 'a b'],
    ['pay', { date: 20240101 }, 'date', Core.today()],
    ['pay', { note: 'n'.repeat(130) }, 'note', 'n'.repeat(120)],
  ];
  for (const [maker, input, field, want] of cases) {
    assert.deepEqual(Core[maker](input)[field], want, `${maker}(${JSON.stringify(input).slice(0, 60)}).${field}`);
  }
  for (const badId of [undefined, '', 7, null, {}]) assert.ok(Core.client({ id: badId }).id.length > 0);
  // Lines and payments over the editors' limits are read whole.
  const lines = Core.doc({ lines: Array.from({ length: 210 }, (_, i) => ({ desc: String(i) })) }).lines;
  assert.deepEqual([lines.length, lines[209].desc], [210, '209']);
  const pays = Core.doc({ pays: Array.from({ length: 120 }, (_, i) => ({ amt: i })) }).pays;
  assert.deepEqual([pays.length, pays[119].amt], [120, 119]);
});

test('enumeration fields accept only their own keys; built-in property names give the default', () => {
  const fields = [
    ['biz', 'kind', 'murshe', ['patur', 'murshe', 'company', 'other']],
    ['biz', 'theme', 'navy', Object.keys(Core.THEMES)],
    ['doc', 'type', 'quote', Object.keys(Core.TYPES)],
    ['doc', 'status', 'draft', Object.keys(Core.STATUS)],
    ['doc', 'vat', 'add', Object.keys(Core.VAT)],
    ['pay', 'method', 'transfer', Object.keys(Core.PAY)],
  ];
  const wrong = ['constructor', '__proto__', 'toString', 'hasOwnProperty', 'valueOf', 'length', 'label',
    'NAVY', ' navy', '', null, 1, true, ['navy'], { navy: 1 }];
  for (const [maker, field, def, valid] of fields) {
    for (const k of valid) assert.equal(Core[maker]({ [field]: k })[field], k);
    for (const k of wrong) {
      const input = JSON.parse(`{${JSON.stringify(field)}:${JSON.stringify(k)}}`);
      assert.equal(Core[maker](input)[field], def, `${maker}.${field} = ${JSON.stringify(k)}`);
    }
  }
});

test('enumerations list their entries in order with their labels and colours', () => {
  assert.deepEqual(Core.TYPES, { quote: 'הצעת מחיר', demand: 'דרישת תשלום' });
  assert.deepEqual(Object.keys(Core.STATUS), ['draft', 'sent', 'ok', 'paid', 'part', 'cancel']);
  assert.deepEqual(Core.STATUS.part, { label: 'שולם חלקית', color: '#a35e00' });
  assert.deepEqual(Object.keys(Core.VAT), ['none', 'add', 'incl', 'zero']);
  assert.equal(Core.VAT.none, 'בלי מע״מ (עוסק פטור)');
  assert.deepEqual(Object.keys(Core.PAY), ['cash', 'transfer', 'check', 'card', 'bit', 'other']);
  assert.deepEqual(Object.keys(Core.THEMES), ['navy', 'green', 'wine', 'black', 'teal']);
  assert.deepEqual(Core.THEMES.wine, { label: 'בורדו', main: '#7b1630', accent: '#8f6420' });
  assert.throws(() => { Core.THEMES.navy.main = '#000'; }, TypeError, 'shared tables cannot be changed by a page');
});

test('normalize of anything that is not an object gives blank work data', () => {
  const blank = Core.blank();
  assert.deepEqual(blank, { biz: Core.biz({}), clients: [], products: [], docs: [], next: { quote: 1, demand: 1 }, cur: '' });
  for (const v of [undefined, null, 0, 42, 'text', true, [], [{ docs: [] }], {}]) {
    assert.deepEqual(Core.normalize(v), blank, JSON.stringify(v));
  }
  assert.deepEqual(Object.keys(Core.normalize({ cur: 1, extra: 2, next: 3, docs: 4, biz: 5 })),
    ['biz', 'clients', 'products', 'docs', 'next', 'cur']);
});

test('normalize keeps stored lists over the editors\' limits whole, never dropping a record', () => {
  const docs = Array.from({ length: Core.MAX.docs + 200 }, (_, i) => ({ id: 'd' + i, no: i + 1 }));
  const clients = Array.from({ length: Core.MAX.clients + 200 }, (_, i) => ({ id: 'c' + i }));
  const products = Array.from({ length: Core.MAX.products + 100 }, (_, i) => ({ id: 'p' + i }));
  const d = Core.normalize({ docs, clients, products, cur: 'd100' });
  assert.deepEqual([d.docs.length, d.docs[0].id, d.docs[5199].id], [5200, 'd0', 'd5199']);
  assert.deepEqual([d.clients.length, d.clients[3199].id], [3200, 'c3199']);
  assert.deepEqual([d.products.length, d.products[2099].id], [2100, 'p2099']);
  assert.equal(d.cur, 'd100');
  assert.equal(d.next.quote, 5201);
});

test('normalize raises the counters above every number in use and checks cur', () => {
  const cases = [
    // [stored next, docs, expected next]
    [{ quote: 5 }, [{ type: 'quote', no: 7 }, { type: 'quote', no: 12 }], { quote: 13, demand: 1 }],
    [{ demand: 40 }, [{ type: 'demand', no: 9 }], { quote: 1, demand: 40 }],
    [{ quote: '3', demand: null }, [{ type: 'demand', no: 3 }], { quote: 3, demand: 4 }],
    [{ quote: 2e7, demand: 0 }, [], { quote: 1e7, demand: 1 }],
    [[5, 6], [{ no: 1e7 }], { quote: 1e7 + 1, demand: 1 }],
    [undefined, [{ type: 'demand', no: 2 }, { type: 'demand', no: 2 }], { quote: 1, demand: 3 }],
  ];
  for (const [next, docs, want] of cases) assert.deepEqual(Core.normalize({ next, docs }).next, want, JSON.stringify({ next, docs }));
  const docs = [{ id: 'a' }, { id: 'b' }];
  const curCases = [['b', 'b'], ['B', ''], ['gone', ''], [' b', ''], [null, ''], [['b'], '']];
  for (const [cur, want] of curCases) assert.equal(Core.normalize({ docs, cur }).cur, want, JSON.stringify(cur));
});

test('glance reads the documents it is asked for, and the clients they name, exactly as normalize reads them', () => {
  const x = {
    biz: { kind: 'patur', vat: 17 },
    clients: [{ id: 'c1', name: '  אבי   כהן ' }, { id: 'c1', name: 'second with the same id' }, { id: '', name: 'no id' }, { id: 'c2' }, 'junk'],
    docs: [
      { id: 'a', no: 3, date: '2026-01-01', client: 'c1', title: ' a\tb ', lines: [{ id: 'l1', qty: '2', price: 5 }], pays: [{ id: 'p1', date: '2026-01-02', amt: 1 }] },
      { id: 'b', no: 'x', date: 'not a date', client: '', lines: [] },
      { id: 'c', no: 7.6, date: '2026-02-01', client: 'c2', type: 'demand', rate: 5 },
      null,
      { id: 'd', no: -4, client: 'gone' },
    ],
  };
  const all = Core.normalize(x);
  let keys = null;
  const seen = Core.glance(x, (k) => {
    keys = k;
    return [2, 0, 1];
  });
  assert.deepEqual(keys, all.docs.map((o) => ({ date: o.date, no: o.no })), 'each date and number as normalize reads it');
  assert.equal(seen.count, all.docs.length);
  assert.deepEqual(seen.docs, [all.docs[2], all.docs[0], all.docs[1]]);
  // The first client of each named id; a client without an id gets a new one from normalize, so none is named.
  assert.deepEqual(seen.clients, [all.clients[0], all.clients[3]]);
  for (const v of [null, 5, [], 'text', { docs: 'no' }]) {
    assert.deepEqual(Core.glance(v, () => []), { count: 0, docs: [], clients: [] }, JSON.stringify(v));
  }
});

test('jsonParts joins to exactly the text of JSON.stringify, for work data and for odd members', () => {
  const d = Core.sample();
  const q = d.docs[0];
  q.lines[0].price = 1234.5;
  q.title = 'מרכאות " ולוכסן \\ ושורה\u2028חדשה';
  Core.newDoc(d, 'demand', q).pays.push(Core.pay({ amt: -0, note: '<b>&' }));
  const cases = [
    ['sample work data after edits', d],
    ['blank work data', Core.blank()],
    ['members that JSON leaves out or turns to null', {
      a: undefined, f() {}, s: Symbol('x'), n: NaN, z: -0, i: Infinity, when: new Date(0),
      list: [undefined, () => 1, Symbol('y'), { k: undefined }, [undefined]], e: [], o: {},
    }],
    ['an array at the top', [1, 'two', { three: [3] }, undefined]],
    ['an array with toJSON', { a: Object.assign([1, 2], { toJSON: () => 'mine' }) }],
    ['an object with toJSON', { toJSON: () => ({ x: 1 }) }],
    ['text', 'אבג\u2029'], ['number', 12.5], ['null', null], ['true', true],
  ];
  for (const [name, v] of cases) assert.equal([...Core.jsonParts(v)].join(''), JSON.stringify(v), name);
  assert.deepEqual([...Core.jsonParts(undefined)], [], 'undefined has no JSON text');
});

test('jsonParts takes the arrays as they stood at its first piece', () => {
  const d = Core.sample();
  const want = JSON.stringify(d);
  const [a, b] = d.docs.map((o) => JSON.stringify(o));
  const it = Core.jsonParts(d);
  const got = [it.next().value];
  d.docs.push(Core.doc({ type: 'quote' }));
  d.docs.shift();
  d.clients.length = 0;
  for (const p of it) got.push(p);
  assert.equal(got.join(''), want);
  assert.ok(got.includes(a) && got.includes(',' + b), 'each document is a piece of its own');
});

test('jsonParts tells each member and each element of a member list with the text it wrote', () => {
  const d = Core.sample();
  const seen = [];
  const text = [...Core.jsonParts(d, (k, v, t) => seen.push([k, v, t]))].join('');
  assert.equal(text, JSON.stringify(d));
  const docs = seen.filter(([k]) => k === 'docs');
  assert.deepEqual(docs.map(([, v]) => v), d.docs);
  assert.deepEqual(docs.map(([, , t]) => t), d.docs.map((o) => JSON.stringify(o)));
  assert.deepEqual(seen.filter(([k]) => k === 'biz').map(([, , t]) => t), [JSON.stringify(d.biz)]);
  assert.equal(seen.filter(([k]) => k === 'clients').length, d.clients.length);
});

test('typed reads a number as the editors take it, or says why the model would not keep it', () => {
  const L = Core.LIMITS;
  const cases = [
    // [typed, limit, value kept or the hint shown]
    ['12.5', L.line.qty, { value: 12.5 }],
    ['1,250 ₪', L.line.price, { value: 1250 }],
    [' 1,234,567.8 ', L.line.price, { value: 1234567.8 }],
    ['', L.line.price, { value: 0 }],
    ['-250', L.line.price, { value: -250 }],
    ['\u2212250', L.pay.amt, { value: -250 }],
    ['.5', L.line.disc, { value: 0.5 }],
    ['3.10', L.line.qty, { value: 3.1 }],
    ['12,5', L.line.qty, { hint: 'נקודה עשרונית, לא פסיק: 12.5' }],
    ['1,25', L.line.price, { hint: 'נקודה עשרונית, לא פסיק: 12.5' }],
    ['12,50,0', L.line.price, { hint: 'נקודה עשרונית, לא פסיק: 12.5' }],
    ['abc', L.line.price, { hint: 'צריך מספר, למשל 12.5' }],
    ['2x', L.line.qty, { hint: 'צריך מספר, למשל 12.5' }],
    ['0x10', L.line.qty, { hint: 'צריך מספר, למשל 12.5' }],
    ['1e3', L.line.qty, { hint: 'צריך מספר, למשל 12.5' }],
    ['1.005', L.line.price, { hint: 'עד שתי ספרות אחרי הנקודה' }],
    ['-2', L.line.qty, { hint: 'בין 0 ל-10,000,000' }],
    ['150', L.line.disc, { hint: 'בין 0 ל-100' }],
    ['-20', L.product.price, { hint: 'בין 0 ל-1,000,000,000' }],
    ['999', L.biz.validDays, { hint: 'בין 0 ל-365' }],
    ['55', L.biz.vat, { hint: 'בין 0 ל-40' }],
    ['3.5', L.doc.no, { hint: 'מספר שלם, בלי נקודה' }],
    ['3.0', L.doc.no, { value: 3 }],
    ['', L.doc.no, { hint: 'בין 1 ל-10,000,000' }],
  ];
  for (const [v, lim, want] of cases) assert.deepEqual(Core.typed(v, lim), want, JSON.stringify(v));
  // Whatever typed keeps, reading it into the record gives back unchanged.
  for (const [v, lim, want] of cases) {
    if (!('value' in want)) continue;
    const field = lim === L.line.qty ? 'qty' : lim === L.line.disc ? 'disc' : 'price';
    if (lim === L.line.qty || lim === L.line.price || lim === L.line.disc) assert.equal(Core.line({ [field]: want.value })[field], want.value, v);
  }
});

test('the typing limits are the limits the records read with', () => {
  const L = Core.LIMITS;
  const long = 'א'.repeat(3000);
  for (const [kind, limits] of Object.entries({ biz: L.biz, client: L.client, product: L.product, line: L.line, pay: L.pay, doc: L.doc })) {
    for (const [k, lim] of Object.entries(limits)) {
      const r = Core[kind]({ [k]: typeof lim === 'number' ? long : 1e12 });
      if (typeof lim === 'number') assert.equal(r[k].length, lim, `${kind}.${k}`);
      else {
        assert.equal(r[k], lim.hi, `${kind}.${k} above`);
        assert.equal(Core[kind]({ [k]: -1e12 })[k], lim.lo, `${kind}.${k} below`);
      }
    }
  }
  const n = Core.normalize({ next: { quote: 1e12, demand: -1 } }).next;
  assert.deepEqual([n.quote, n.demand], [L.next.hi, L.next.lo]);
});
