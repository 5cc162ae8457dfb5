// Property tests of normalize over generated JSON values: it never throws, its result holds every rule of the
// work data, and reading that result again (also through its JSON text) gives it back unchanged.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const Core = require('../../web/core.js');

// A small seeded generator (mulberry32), so every failure can be replayed from its seed.
function random(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (lo, hi) => lo + Math.floor(next() * (hi - lo + 1));
  const pick = (xs) => xs[int(0, xs.length - 1)];
  return { next, int, pick, chance: (p) => next() < p };
}

const FIELDS = ['biz', 'clients', 'products', 'docs', 'next', 'cur', 'quote', 'demand', 'name', 'owner', 'bn',
  'kind', 'addr', 'phone', 'email', 'web', 'payUrl', 'bank', 'logo', 'sig', 'vat', 'terms', 'footer', 'theme', 'validDays',
  'payDays', 'id', 'contact', 'note', 'desc', 'unit', 'price', 'qty', 'disc', 'date', 'amt', 'method', 'type', 'no',
  'until', 'client', 'title', 'lines', 'notes', 'status', 'pays', 'from', 'rate', 'exempt', 'agorot', 'lang', 'fx', 'fxDate'];
const BUILTIN = ['__proto__', 'constructor', 'toString', 'valueOf', 'hasOwnProperty', 'length', 'prototype'];
const KEYS = ['patur', 'murshe', 'company', 'other', ...Object.keys(Core.THEMES), ...Object.keys(Core.TYPES),
  ...Object.keys(Core.STATUS), ...Object.keys(Core.VAT), ...Object.keys(Core.PAY), ...Object.keys(Core.LANGS), ...Object.keys(Core.CURS)];
const TEXTS = ['', ' ', '0', 'https://pay.example/a b?x=ש', 'http://pay.example/', '-0', '12.5', ' 12 ', '1,200', '0x1F', '0b101', '0o17', '1e3', '1e400', 'Infinity',
  'NaN', 'abc', '2024-03-07', '2024-3-7', '2024-13-45', '2024-03-07\n', 'data:image/png;base64,AAAA',
  'data:image/gif;base64,AAAA', 'data:image/webp;base64,', 'javascript:alert(1)', '<img src=x onerror=alert(1)>',
  '"\'&', 'שלום עולם', '\u202Eevil', 'a\u200Fb', '\u00A0\u3000\uFEFF', 'tab\there', 'a\r\nb', '\u0000\u0007\u001F',
  '\uD83D\uDE00', '\uD83D', ' x ', 'לקוח', 'מוצר'];
const NUMBERS = [0, 1, -1, 0.5, 1.5, 2.5, -2.5, 0.005, 1.005, 2.345, -0.025, 0.4, 3.6, 17.456, 40, 40.01, 100, 365,
  365.5, 1e7, 1e7 + 1, 1e9, -1e9, 1e9 + 1, 2e9, 1e308, -1e308, 5e-324, 1234.5];

function makeText(r) {
  if (r.chance(0.5)) return r.pick(r.chance(0.5) ? TEXTS : r.chance(0.5) ? KEYS : BUILTIN);
  const parts = [];
  const n = r.chance(0.05) ? r.int(100, 700) : r.int(0, 12);
  for (let i = 0; i < n; i++) parts.push(r.pick(TEXTS));
  let s = parts.join(r.pick(['', ' ', '  ', '\n', '\u2028']));
  if (r.chance(0.05)) s = 'data:image/png;base64,' + 'A'.repeat(r.int(0, 3000));
  return s;
}

function makeNumber(r) {
  return r.chance(0.6) ? r.pick(NUMBERS) * (r.chance(0.2) ? -1 : 1) : Math.round((r.next() - 0.3) * 10 ** r.int(0, 10) * 1000) / 1000;
}

// An object whose keys may be "__proto__" and the like; JSON.parse later makes them plain own keys.
function makeObject(r, entries) {
  const o = {};
  for (const [k, v] of entries) Object.defineProperty(o, k, { value: v, enumerable: true, writable: true, configurable: true });
  return o;
}

function makeValue(r, depth) {
  const roll = r.next();
  if (depth <= 0 || roll < 0.35) {
    return r.pick([() => null, () => r.chance(0.5), () => makeNumber(r), () => makeText(r), () => makeText(r)])();
  }
  if (roll < 0.55) return Array.from({ length: r.int(0, 4) }, () => makeValue(r, depth - 1));
  const entries = Array.from({ length: r.int(0, 6) }, () => [
    r.chance(0.8) ? r.pick(FIELDS) : r.chance(0.5) ? r.pick(BUILTIN) : makeText(r),
    makeValue(r, depth - 1),
  ]);
  return makeObject(r, entries);
}

// A record-shaped value: mostly the right keys with values of any kind, sometimes something else entirely.
function makeRecord(r, keys, ids) {
  if (r.chance(0.1)) return makeValue(r, 2);
  const entries = [];
  for (const k of keys) {
    if (r.chance(0.25)) continue;
    let v;
    if (k === 'id') v = r.chance(0.7) ? r.pick(ids) : makeValue(r, 1);
    else if (k === 'lines') v = Array.from({ length: r.chance(0.03) ? 205 : r.int(0, 5) }, () => makeRecord(r, LINE_KEYS, ids));
    else if (k === 'pays') v = Array.from({ length: r.chance(0.03) ? 104 : r.int(0, 3) }, () => makeRecord(r, PAY_KEYS, ids));
    else v = r.pick([() => makeValue(r, 1), () => makeNumber(r), () => makeText(r), () => r.pick(KEYS)])();
    entries.push([k, v]);
  }
  if (r.chance(0.2)) entries.push([r.pick(BUILTIN), makeValue(r, 1)]);
  return makeObject(r, entries);
}

const BIZ_KEYS = ['name', 'owner', 'bn', 'kind', 'addr', 'phone', 'email', 'web', 'payUrl', 'bank', 'logo', 'sig', 'vat', 'terms',
  'footer', 'theme', 'validDays', 'payDays'];
const CLIENT_KEYS = ['id', 'name', 'contact', 'phone', 'email', 'addr', 'bn', 'note', 'lang', 'cur'];
const PRODUCT_KEYS = ['id', 'desc', 'unit', 'price'];
const LINE_KEYS = ['id', 'desc', 'qty', 'unit', 'price', 'disc'];
const PAY_KEYS = ['id', 'date', 'amt', 'method', 'note'];
const DOC_KEYS = ['id', 'type', 'no', 'date', 'until', 'client', 'title', 'lines', 'disc', 'vat', 'rate', 'exempt', 'agorot', 'notes', 'status',
  'pays', 'from', 'terms', 'lang', 'cur', 'fx', 'fxDate'];

function makeWorkData(r) {
  if (r.chance(0.15)) return makeValue(r, 4);
  const ids = ['', 'a', 'b', 'doc-1', 'x'.repeat(31), '__proto__', ...Array.from({ length: 4 }, () => makeText(r))];
  const many = (keys, n) => Array.from({ length: r.int(0, n) }, () => makeRecord(r, keys, ids));
  const entries = [
    ['biz', makeRecord(r, BIZ_KEYS, ids)],
    ['clients', r.chance(0.9) ? many(CLIENT_KEYS, 5) : makeValue(r, 2)],
    ['products', r.chance(0.9) ? many(PRODUCT_KEYS, 5) : makeValue(r, 2)],
    ['docs', r.chance(0.9) ? many(DOC_KEYS, 8) : makeValue(r, 2)],
    ['next', makeObject(r, [['quote', makeValue(r, 1)], ['demand', r.pick([makeNumber(r), makeText(r)])]])],
    ['cur', r.pick(ids)],
  ].filter(() => r.chance(0.9));
  return makeObject(r, entries);
}

// Checks of the rules, written out independently of the model script.
const ONE_LINE_BAD = /[\u0000-\u001F\u200E\u200F\u202A-\u202E]|\s\s|^\s|\s$/;
const FREE_BAD = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\u200E\u200F\u202A-\u202E]/;
const own = (table, k) => Object.keys(table).includes(k);

function oneLine(v, limit, where) {
  assert.equal(typeof v, 'string', where);
  assert.ok(v.length <= limit && !ONE_LINE_BAD.test(v), `${where}: ${JSON.stringify(v)}`);
}
function free(v, limit, where) {
  assert.equal(typeof v, 'string', where);
  assert.ok(v.length <= limit && !FREE_BAD.test(v), `${where}: ${JSON.stringify(v)}`);
}
// `places`: the decimals a fraction may have, 2 unless given.
function number(v, lo, hi, where, integer, places) {
  const k = Math.pow(10, places || 2);
  assert.ok(Number.isFinite(v) && v >= lo && v <= hi, `${where}: ${v}`);
  assert.ok(integer ? Number.isInteger(v) : Math.abs(v * k - Math.round(v * k)) < 1e-6 * Math.max(1, Math.abs(v)), `${where}: ${v}`);
  assert.ok(!Object.is(v, -0), `${where} is -0`);
}
function anId(v, where) {
  free(v, 30, where);
  assert.ok(v.length > 0, `${where} is empty`);
}
function image(v, where) {
  assert.ok(v === '' || (v.length < 2e6 && /^data:image\/(png|jpg|jpeg|webp);base64,/.test(v)), where);
}
const dateKey = (v) => typeof v === 'string' && /^\d{4}-\d{2}-\d{2}$/.test(v);

function checkWorkData(w) {
  assert.deepEqual(Object.keys(w), ['biz', 'clients', 'products', 'docs', 'next', 'cur']);
  const b = w.biz;
  assert.deepEqual(Object.keys(b), BIZ_KEYS);
  for (const [k, n] of [['name', 80], ['owner', 60], ['bn', 30], ['addr', 120], ['phone', 40], ['email', 80], ['web', 80]]) oneLine(b[k], n, 'biz.' + k);
  for (const [k, n] of [['bank', 400], ['terms', 1500], ['footer', 300]]) free(b[k], n, 'biz.' + k);
  assert.ok(['patur', 'murshe', 'company', 'other'].includes(b.kind));
  assert.ok(own(Core.THEMES, b.theme));
  image(b.logo, 'biz.logo');
  image(b.sig, 'biz.sig');
  number(b.vat, 0, 40, 'biz.vat');
  number(b.validDays, 0, 365, 'biz.validDays', true);
  number(b.payDays, 0, 365, 'biz.payDays', true);

  assert.ok(Array.isArray(w.clients) && w.clients.length <= 3000);
  for (const c of w.clients) {
    assert.deepEqual(Object.keys(c), CLIENT_KEYS);
    anId(c.id, 'client.id');
    oneLine(c.name, 80, 'client.name');
    assert.ok(c.name.length > 0);
    for (const [k, n] of [['contact', 60], ['phone', 40], ['email', 80], ['addr', 120], ['bn', 30]]) oneLine(c[k], n, 'client.' + k);
    free(c.note, 500, 'client.note');
  }
  assert.ok(Array.isArray(w.products) && w.products.length <= 2000);
  for (const p of w.products) {
    assert.deepEqual(Object.keys(p), PRODUCT_KEYS);
    anId(p.id, 'product.id');
    free(p.desc, 300, 'product.desc');
    assert.ok(p.desc.length > 0);
    oneLine(p.unit, 20, 'product.unit');
    number(p.price, 0, 1e9, 'product.price');
  }
  assert.ok(Array.isArray(w.docs) && w.docs.length <= 5000);
  for (const o of w.docs) {
    assert.deepEqual(Object.keys(o), DOC_KEYS);
    anId(o.id, 'doc.id');
    assert.ok(own(Core.TYPES, o.type) && own(Core.VAT, o.vat) && own(Core.STATUS, o.status));
    number(o.no, 1, 1e7, 'doc.no', true);
    assert.ok(dateKey(o.date) && (o.until === '' || dateKey(o.until)));
    free(o.client, 30, 'doc.client');
    free(o.from, 30, 'doc.from');
    oneLine(o.title, 120, 'doc.title');
    free(o.notes, 2000, 'doc.notes');
    number(o.disc, 0, 100, 'doc.disc');
    number(o.rate, 0, 40, 'doc.rate');
    assert.equal(typeof o.exempt, 'boolean');
    assert.equal(typeof o.agorot, 'boolean');
    assert.equal(typeof o.terms, 'boolean');
    assert.ok(own(Core.LANGS, o.lang));
    assert.ok(Array.isArray(o.lines));
    for (const l of o.lines) {
      assert.deepEqual(Object.keys(l), LINE_KEYS);
      anId(l.id, 'line.id');
      free(l.desc, 600, 'line.desc');
      oneLine(l.unit, 20, 'line.unit');
      number(l.qty, 0, 1e7, 'line.qty', false, o.agorot ? 3 : 2);
      number(l.price, -1e9, 1e9, 'line.price');
      number(l.disc, 0, 100, 'line.disc');
    }
    assert.ok(Array.isArray(o.pays));
    for (const p of o.pays) {
      assert.deepEqual(Object.keys(p), PAY_KEYS);
      anId(p.id, 'pay.id');
      assert.ok(dateKey(p.date));
      number(p.amt, -1e9, 1e9, 'pay.amt');
      assert.ok(own(Core.PAY, p.method));
      oneLine(p.note, 120, 'pay.note');
    }
  }
  assert.deepEqual(Object.keys(w.next), ['quote', 'demand']);
  for (const t of ['quote', 'demand']) {
    number(w.next[t], 1, 1e7 + 1, 'next.' + t, true);
    for (const o of w.docs) if (o.type === t) assert.ok(w.next[t] > o.no, `next.${t} ${w.next[t]} <= ${o.no}`);
  }
  assert.ok(w.cur === '' || w.docs.some((o) => o.id === w.cur), 'cur names a document');
}

test('normalize turns any generated JSON value into valid work data, and reads its own output back unchanged', () => {
  for (let seed = 1; seed <= 600; seed++) {
    const input = JSON.parse(JSON.stringify(makeWorkData(random(seed))));
    const inputText = JSON.stringify(input);
    let w;
    assert.doesNotThrow(() => { w = Core.normalize(input); }, `seed ${seed}`);
    assert.equal(JSON.stringify(input), inputText, `seed ${seed}: the input was changed`);
    checkWorkData(w);
    assert.deepEqual(Core.normalize(w), w, `seed ${seed}: not idempotent`);
    assert.deepEqual(Core.normalize(JSON.parse(JSON.stringify(w))), w, `seed ${seed}: not stable through JSON`);
  }
});

test('the generator reaches the cases that matter', () => {
  // Guards the property test above against a generator that silently stops producing hard input.
  let withDocs = 0, keptCur = 0, raised = 0, builtin = 0, cut = 0;
  for (let seed = 1; seed <= 600; seed++) {
    const text = JSON.stringify(makeWorkData(random(seed)));
    const input = JSON.parse(text);
    const w = Core.normalize(input);
    if (w.docs.length > 1) withDocs++;
    if (w.cur !== '') keptCur++;
    if (input && input.next && w.next.quote > Core.num(input.next.quote, 1, 1e7, 1)) raised++;
    if (/"(__proto__|constructor|toString)"/.test(text)) builtin++;
    if (w.docs.some((o) => o.lines.length > Core.MAX.lines)) cut++;
  }
  for (const [name, n] of Object.entries({ withDocs, keptCur, raised, builtin, cut })) assert.ok(n >= 5, `${name}: ${n}`);
});
