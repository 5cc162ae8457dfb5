// Tests of reading stored work data a piece at a time: the text parsed in pieces gives what JSON.parse gives,
// and the pieces normalised one by one give what normalize gives at once.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const Core = require('../../web/core.js');
const { filler } = require('../../bench/filler.js');

// Runs a generator to its end: its value and the number of pieces it gave.
function run(g) {
  let pieces = 0;
  let r = g.next();
  while (!r.done) {
    pieces++;
    r = g.next();
  }
  return { value: r.value, pieces };
}

// What JSON.parse gives for `text`, or the kind of error it throws.
function parsed(fn) {
  try {
    return { value: fn() };
  } catch (e) {
    return { error: e.constructor.name };
  }
}

// Texts JSON.parse reads, and after them texts it refuses.
const TEXTS = [
  '{}', '[]', ' \t\n\r{ } ', '{"a":[],"b":{}}', 'null', 'true', '0', '-0', '1e400', '-12.5e-3', '"x"', '"\\u05d0"',
  '{"data":{"docs":[{"id":"a","lines":[{"desc":"[{\\"}]"}]}]}}',
  '{"s":"a\\\\","t":"\\\\\\"","u":"\\\\\\\\"}',
  '{"a":1,"a":2}',
  '{"__proto__":{"polluted":1},"b":[{"__proto__":[]}]}',
  '{"a":[[[[[[1,{"b":[2]}]]]]]]}',
  '[1, "two" , {"three" : [3, null, false]} ]',
  '{"text":"שלום \\"עולם\\" ] } ,"}',
  '{"\\u0000k":"\\ud83c\\udfe1"}',
  // Refused: each of these throws a SyntaxError from JSON.parse.
  '', ' ', '{', '[', '}', '{"a":1,}', '[1,]', '[1 2]', '{"a" 1}', '{a:1}', '{"a":1}x', '[]]', '"open', '{"a":"b\\"}',
  '[01]', '[1.]', '{"a":undefined}', '[\'x\']', '{"a":1}{"b":2}', '[1,,2]', '[tru]', '{"a":[1}', '\u00a0[]', '[1\u00a0]',
];

test('parsing in pieces reads every text as JSON.parse does, and refuses what it refuses', () => {
  for (const t of TEXTS) {
    const want = parsed(() => JSON.parse(t));
    for (const depth of [0, 1, 3, 10]) {
      const got = parsed(() => run(Core.parsing(t, depth)).value);
      assert.deepEqual(got, want, JSON.stringify(t) + ' at depth ' + depth);
      if (got.value && typeof got.value === 'object') {
        assert.equal(Object.getPrototypeOf(got.value), Object.getPrototypeOf(want.value), 'the prototype of ' + JSON.stringify(t));
      }
    }
  }
  const own = run(Core.parsing('{"__proto__":{"polluted":1}}')).value;
  assert.ok(Object.hasOwn(own, '__proto__') && own.polluted === undefined, 'a "__proto__" key is an own key, as JSON.parse makes it');
});

// Work data of `docs` documents as a user's file holds it, with records of odd shapes among them: what an older
// version, a hand edit or another program may have left.
function storedData(docs) {
  const { rand, words } = filler();
  const d = Core.blank();
  d.biz = Core.biz({ name: 'העסק שלי', kind: 'murshe', vat: 18, terms: 'תנאים "במרכאות" \\ ולוכסן' });
  for (let i = 0; i < 300; i++) d.clients.push(Core.client({ name: words(2) + ' ' + i, phone: '050-0000000' }));
  for (let i = 0; i < 50; i++) d.products.push(Core.product({ desc: words(3), price: Math.round(rand() * 1e5) / 100 }));
  for (let i = 0; i < docs; i++) {
    const type = i % 3 ? 'quote' : 'demand';
    const o = Core.doc({ type, no: d.next[type]++, date: Core.addDays('2026-06-01', -i), client: d.clients[i % 300].id, title: words(3),
      status: Object.keys(Core.STATUS)[i % 5], disc: i % 4 ? 0 : 5 });
    for (let j = 0; j < 1 + (i % 7); j++) o.lines.push(Core.line({ desc: words(5), qty: 1 + (j % 3), price: Math.round(rand() * 1e6) / 100 }));
    if (type === 'demand') o.pays.push(Core.pay({ date: o.date, amt: 10 }));
    d.docs.push(o);
  }
  const x = JSON.parse(JSON.stringify(d));
  x.clients.splice(7, 0, null, 'junk', { id: 5, name: ['x'] }, { name: '' });
  x.products.push([], { price: 'abc', desc: '<b>' });
  x.docs.splice(100, 0, null, 17, { type: 'nope', no: 'x', date: '2026-13-45', lines: 'no', pays: [null, { amt: '1e9' }] },
    { id: 'high', type: 'demand', no: 9999, status: 'paid', agorot: 'yes', rate: -3, lines: [{ qty: -1, price: 1e20 }, 7] },
    { __proto__: null, id: 'bare', lines: [{ desc: '\u2028\u0000' }] });
  x.next = { quote: 3, demand: 'many' };
  x.cur = x.docs[5].id;
  x.extra = { kept: [1, 2, 3] };
  return x;
}

// `d` with each id the reading made up (for a record stored without one) as '*': those differ from one reading
// to the next.
function madeUp(d, text) {
  const walk = (v) => {
    if (Array.isArray(v)) return v.map(walk);
    if (v === null || typeof v !== 'object') return v;
    const out = {};
    for (const [k, w] of Object.entries(v)) out[k] = k === 'id' && !text.includes('"id":' + JSON.stringify(w)) ? '*' : walk(w);
    return out;
  };
  return walk(d);
}

test('stored work data parsed and normalised a piece at a time equals JSON.parse and normalize at once', () => {
  const x = storedData(3000);
  const text = JSON.stringify({ revision: 'r1', saved: 1, data: x, prefs: { accepted: true } });
  const want = Core.normalize(JSON.parse(text).data);

  const read = run(Core.parsing(text));
  assert.deepEqual(read.value, JSON.parse(text));
  const norm = run(Core.normalizing(read.value.data));
  assert.deepEqual(madeUp(norm.value, text), madeUp(want, text));
  assert.equal(norm.value.cur, x.cur);
  assert.equal(norm.value.next.quote, want.next.quote);
  // A piece is at most one record: the page is never held by a whole list at once.
  const records = x.docs.length + x.clients.length + x.products.length;
  assert.ok(read.pieces >= records, `parsed in ${read.pieces} pieces for ${records} records`);
  assert.ok(norm.pieces >= records, `normalised in ${norm.pieces} pieces for ${records} records`);

  // Anything that is no work data gives blank work data, in pieces as at once.
  for (const v of [null, 5, 'text', [], [{ docs: [] }], { docs: 'no', clients: {}, products: null }]) {
    assert.deepEqual(run(Core.normalizing(v)).value, Core.normalize(v), JSON.stringify(v));
  }
});

// Reads `pieces` through Core.reader, `bunch` of them handed over each time the reader waits for more (as a
// page hands over the pieces of an answer as they arrive, several at once while it was busy).
function streamed(pieces, depth, bunch = 1) {
  const r = Core.reader(depth);
  let at = 0;
  let x = r.steps.next();
  while (!x.done) {
    if (x.value === Core.MORE) {
      if (at === pieces.length) r.end();
      for (const stop = Math.min(at + bunch, pieces.length); at < stop; at++) r.push(pieces[at]);
    }
    x = r.steps.next();
  }
  return x.value;
}

test('a text read in pieces, cut anywhere, reads as JSON.parse reads it whole, and is refused where JSON.parse refuses it', () => {
  const cuts = (t, size) => {
    const out = [];
    for (let i = 0; i < t.length; i += size) out.push(t.slice(i, i + size));
    return out;
  };
  for (const t of TEXTS) {
    const want = parsed(() => JSON.parse(t));
    for (const depth of [0, 1, 3, 10]) {
      // Cut once at every place, and cut into pieces of one character: a piece may end inside a key, a string, an
      // escape, a number or white space, or between a value and its comma.
      const ways = [cuts(t, 1)];
      for (let at = 0; at <= t.length; at++) ways.push([t.slice(0, at), t.slice(at)]);
      for (const pieces of ways) {
        for (const bunch of [1, pieces.length]) {
          assert.deepEqual(parsed(() => streamed(pieces, depth, bunch)), want, `${JSON.stringify(pieces)} at depth ${depth}, ${bunch} at once`);
        }
      }
    }
  }

  // Stored work data in pieces of the sizes a browser hands over, and in ones far smaller than a record.
  const text = JSON.stringify({ revision: 'r1', saved: 1, data: storedData(600), prefs: { accepted: true } });
  for (const size of [65536, 1000, 7]) {
    for (const bunch of [1, 5]) assert.deepEqual(streamed(cuts(text, size), 3, bunch), JSON.parse(text), `pieces of ${size}, ${bunch} at once`);
  }
  // A value longer than many pieces (a logo of a few megabytes) is read too.
  const logo = { data: { biz: { logo: 'data:image/png;base64,' + 'QUJD\\"'.repeat(300000) }, docs: [] } };
  assert.deepEqual(streamed(cuts(JSON.stringify(logo), 4096), 3), logo);
});
