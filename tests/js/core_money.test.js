// Tests that the printed page adds up to the agora: a seeded corpus of new documents read back from the
// page's own markup, and documents stored before whole agorot, which keep the figures they printed.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const Core = require('../../web/core.js');

function random(seed) {
  let t = seed >>> 0;
  const next = () => {
    t += 0x6d2b79f5;
    let x = t;
    x = Math.imul(x ^ (x >>> 15), x | 1);
    x ^= x + Math.imul(x ^ (x >>> 7), x | 61);
    return ((x ^ (x >>> 14)) >>> 0) / 4294967296;
  };
  const int = (lo, hi) => lo + Math.floor(next() * (hi - lo + 1));
  return { int, pick: (xs) => xs[int(0, xs.length - 1)], chance: (p) => next() < p };
}

// A decimal text (or number) as a BigInt of its value × 10^places; the text must not have more decimals.
function fixed(v, places) {
  const m = /^(-?)(\d+)(?:\.(\d*))?$/.exec(String(v));
  assert.ok(m, 'a plain decimal: ' + v);
  const frac = (m[3] || '').padEnd(places, '0');
  assert.equal(frac.length, places, 'too many decimals: ' + v);
  const n = BigInt(m[2] + frac);
  return m[1] ? -n : n;
}

// n / d rounded to a whole number, halves away from zero.
function roundDiv(n, d) {
  const q = n / d;
  const r = n % d;
  const twice = (r < 0n ? -r : r) * 2n;
  return twice >= d ? q + (n < 0n ? -1n : 1n) : q;
}

const SIGN = { ILS: '\u20aa', USD: '$', EUR: '\u20ac' };

// An amount as the Hebrew page prints it ("1,234.50 ₪", a minus sign U+2212 before a negative one) in
// agorot, or cents: `sign` is the currency's sign the amount must carry.
function agorot(cell, sign = '\u20aa') {
  const t = cell.replace(/<[^>]*>/g, '').replace(/\u2066|\u2069/g, '');
  const m = /^(\u2212?)([\d,]+\.\d\d) (.)$/.exec(t);
  assert.ok(m && m[3] === sign, 'an amount in ' + sign + ': ' + JSON.stringify(cell));
  const a = fixed(m[2].replace(/,/g, ''), 2);
  return m[1] ? -a : a;
}

// The figures of a printed page: each line's total, and the totals table by label.
function figures(html, sign) {
  const body = html.slice(html.indexOf('<tbody>'), html.indexOf('</tbody>'));
  const lines = [...body.matchAll(/<tr>(.*?)<\/tr>/g)]
    .map((m) => [...m[1].matchAll(/<td[^>]*>(.*?)<\/td>/g)].map((c) => c[1]))
    .filter((cells) => cells.length > 1)
    .map((cells) => agorot(cells[cells.length - 1], sign));
  const tt = html.slice(html.indexOf('<div class="tt">'));
  const at = tt.indexOf('</div><table>');
  const table = tt.slice(at, tt.indexOf('</table>', at));
  const rows = {};
  let ils;
  for (const m of table.matchAll(/<tr(?: class="(\w+)")?><td>(.*?)<\/td><td>(.*?)<\/td><\/tr>/g)) {
    // The shekel equivalent of a foreign total is in shekels whatever the document's currency.
    if (m[1] === 'fx') ils = agorot(m[3]);
    else rows[m[2].replace(/<[^>]*>/g, '')] = agorot(m[3], sign);
  }
  return { lines, rows, ils };
}

const sum = (xs) => xs.reduce((a, b) => a + b, 0n);

function corpusDoc(r, d) {
  const o = Core.newDoc(d, r.pick(['quote', 'demand']));
  o.vat = r.pick(['add', 'add', 'incl', 'none']);
  o.disc = r.pick([0, 0, 0, 5, 7.5, 10, 12.5, 33.33]);
  const n = r.int(1, 8);
  for (let i = 0; i < n; i++) {
    // Quarter hours mostly, now and then a third of an hour or a thousandth.
    const qty = r.chance(0.8) ? r.int(1, 40) / 4 : r.pick([0.333, 1.667, 0.001, 2.125]);
    const cents = r.chance(0.1) ? -r.int(1, 50000) : r.int(0, 500000);
    o.lines.push(Core.line({ desc: 'שורה ' + i, qty, price: cents / 100, disc: r.pick([0, 0, 0, 5, 10, 12.5, 33.33, 50]) }));
  }
  if (o.type === 'demand') for (let i = r.int(0, 3); i > 0; i--) o.pays.push(Core.pay({ amt: r.int(-1000, 300000) / 100 }));
  // Cents follow the agorot's rules; a foreign document may carry a rate to shekels.
  o.cur = r.pick(['ILS', 'ILS', 'USD', 'EUR']);
  if (o.cur !== 'ILS' && r.chance(0.5)) o.fx = r.pick([3.65, 3.7125, 4.0013, 0.0001, 999.9999]);
  return o;
}

test('every printed page of a random new document adds up to the agora, with each figure rounded once', () => {
  const r = random(2027);
  let discounted = 0, included = 0, paidRows = 0, credits = 0, foreign = 0, rated = 0;
  for (let i = 0; i < 4000; i++) {
    const vat = r.pick([18, 18, 17, 17.5, 0]);
    const d = Core.normalize({ biz: { kind: r.chance(0.15) ? 'patur' : 'murshe', vat } });
    const o = corpusDoc(r, d);
    const { lines, rows, ils } = figures(Core.kitParts({ data: JSON.parse(JSON.stringify(d)), doc: o.id }).body, SIGN[o.cur]);
    const where = JSON.stringify({ biz: d.biz.kind, vat, o: { vat: o.vat, disc: o.disc, lines: o.lines, pays: o.pays, cur: o.cur, fx: o.fx } });
    // Each line is quantity × price × what its discount leaves, rounded once.
    assert.deepEqual(lines, o.lines.map((l) => roundDiv(fixed(l.qty, 3) * fixed(l.price, 2) * (10000n - fixed(l.disc, 2)), 10n ** 7n)), where);
    const total = rows['סה״כ לתשלום'];
    if (o.cur !== 'ILS') foreign++;
    // The shekel equivalent is the total at the rate, rounded once to the agora, and only with a rate.
    if (o.cur !== 'ILS' && o.fx) {
      rated++;
      assert.equal(ils, roundDiv(total * fixed(o.fx, 4), 10000n), where);
    } else assert.equal(ils, undefined, where);
    const rateRow = Object.keys(rows).find((k) => /^מע״מ /.test(k));
    const base = rows['סכום לפני מע״מ'] !== undefined ? rows['סכום לפני מע״מ'] : total;
    let after = sum(lines);
    if (rows['סכום לפני הנחה'] !== undefined) {
      discounted++;
      assert.equal(rows['סכום לפני הנחה'], after, where);
      const discRow = Object.keys(rows).find((k) => /^הנחה /.test(k));
      assert.equal(rows[discRow], -roundDiv(after * fixed(o.disc, 2), 10000n), where);
      after += rows[discRow];
    }
    // A dealer who charges VAT prints its rows, at 0% too; an exempt dealer prints none.
    assert.equal(!!rateRow, d.biz.kind !== 'patur', where);
    if (rateRow) {
      const rate = o.vat === 'none' ? 0n : fixed(vat, 2);
      assert.equal(rateRow, 'מע״מ ' + vat * (o.vat === 'none' ? 0 : 1) + '%', where);
      assert.equal(rows['סכום לפני מע״מ'] + rows[rateRow], total, where);
      if (o.vat === 'incl' && rate !== 0n) {
        included++;
        assert.equal(total, after, where);
        assert.equal(base, roundDiv(after * 10000n, 10000n + rate), where);
      } else {
        assert.equal(base, after, where);
        assert.equal(rows[rateRow], roundDiv(base * rate, 10000n), where);
      }
    } else {
      assert.equal(total, after, where);
    }
    if (rows['שולם'] !== undefined) {
      paidRows++;
      assert.equal(rows['שולם'], sum(o.pays.map((p) => fixed(p.amt, 2))), where);
      // Paid beyond the total, the page shows the credit as a positive amount.
      const due = total - rows['שולם'];
      if (due < 0n) assert.deepEqual([rows['יתרת זכות'], rows['יתרה לתשלום']], [-due, undefined], where);
      else assert.deepEqual([rows['יתרה לתשלום'], rows['יתרת זכות']], [due, undefined], where);
      if (due < 0n) credits++;
    }
  }
  // The corpus reaches every kind of page.
  for (const [name, n] of Object.entries({ discounted, included, paidRows, credits, foreign, rated })) assert.ok(n > 50, `${name}: ${n}`);
});

test('a document stored before whole agorot prints what it printed, also after a save and a read', () => {
  const L = (qty, price, disc) => ({ qty, price, disc });
  const seven = Array.from({ length: 7 }, () => L(0.5, 1.45));
  const cases = [
    // [lines, line totals, before VAT, VAT, total] as such a document has always printed them
    [[L(1, 1.07, 10)], [96n], 96n, 17n, 114n],
    [[L(1, 2345.75)], [234575n], 234575n, 42223n, 276799n],
    [[L(1, 99.75)], [9975n], 9975n, 1795n, 11771n],
    [[L(1.5, 33.33)], [5000n], 5000n, 900n, 5899n],
    [seven, seven.map(() => 73n), 507n, 91n, 599n],
    // Odd stored figures: a quantity of four decimals and a price of three still read to two decimals.
    [[L(0.3333, 1.005)], [33n], 33n, 6n, 39n],
  ];
  for (const [lines, printed, base, vat, total] of cases) {
    const stored = { biz: { vat: 18 }, docs: [{ id: 'old', type: 'demand', status: 'sent', rate: 18, exempt: false, lines }] };
    let d = Core.normalize(JSON.parse(JSON.stringify(stored)));
    for (let round = 0; round < 2; round++) {
      assert.equal(d.docs[0].agorot, false);
      const f = figures(Core.kitParts({ data: d, doc: 'old' }).body);
      assert.deepEqual([f.lines, f.rows['סכום לפני מע״מ'], f.rows['מע״מ 18%'], f.rows['סה״כ לתשלום']], [printed, base, vat, total],
        JSON.stringify(lines) + ' read ' + (round + 1));
      d = Core.normalize(JSON.parse(JSON.stringify(d)));
    }
  }
});

test('a stored draft, a new document and a copy of an old one sum in whole agorot', () => {
  const line = { qty: 1.5, price: 33.33 };
  const d = Core.normalize({ docs: [
    { id: 'draft', status: 'draft', lines: [line] },
    { id: 'sent', status: 'sent', lines: [line] },
    { id: 'odd', status: 'ok', agorot: 'yes', lines: [line] },
    { id: 'marked', status: 'paid', agorot: true, lines: [{ qty: 0.3333, price: 1 }] },
  ] });
  assert.deepEqual(d.docs.map((o) => [o.agorot, Core.totals(d, o).total]),
    [[true, 59], [false, 58.99], [false, 58.99], [true, 0.39]]);
  assert.equal(d.docs[3].lines[0].qty, 0.333, 'a marked document keeps three decimals of a quantity');
  const copy = Core.newDoc(d, 'demand', Core.byId(d.docs, 'sent'));
  assert.deepEqual([copy.agorot, Core.totals(d, copy).total], [true, 59]);
  const fresh = Core.newDoc(d, 'quote');
  assert.equal(fresh.agorot, true);
  // What is stored reads back as it was.
  const again = Core.normalize(JSON.parse(JSON.stringify(d)));
  assert.deepEqual(again.docs.map((o) => o.agorot), d.docs.map((o) => o.agorot));
  assert.deepEqual(again.docs.map((o) => Core.totals(again, o)), d.docs.map((o) => Core.totals(d, o)));
});

test('a quantity is typed with up to three decimals, a price with up to two', () => {
  const { qty, price } = Core.LIMITS.line;
  const cases = [
    [qty, '0.333', { value: 0.333 }],
    [qty, '1.5', { value: 1.5 }],
    [qty, '0.3333', { hint: 'עד שלוש ספרות אחרי הנקודה' }],
    [price, '33.33', { value: 33.33 }],
    [price, '1.005', { hint: 'עד שתי ספרות אחרי הנקודה' }],
  ];
  for (const [lim, typed, want] of cases) assert.deepEqual(Core.typed(typed, lim), want, typed);
});
