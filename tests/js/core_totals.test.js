// Tests of the business rules: document totals and VAT, numbering and new documents, payment statuses, sample data.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const Core = require('../../web/core.js');

function work(bizFields, docs) {
  return Core.normalize({ biz: bizFields, docs });
}
const L = (qty, price, disc) => ({ qty, price, disc });

// The totals record of a document whose lines sum to `lines`; the other figures as given.
const T = (lines, gross, disc, base, vat, rate, total, paid = 0, due = total - paid) =>
  ({ gross, disc, base, vat, rate, total, paid, due: Math.round(due * 100) / 100 + 0, lines });

test('a new document sums in whole agorot, each figure from the ones above it, halves away from zero', () => {
  const seven = Array.from({ length: 7 }, () => L(0.5, 1.45));
  const cases = [
    // [name, biz, doc, expected]
    ['empty document', {}, {}, T([], 0, 0, 0, 0, 0.18, 0)],
    ['VAT added', {}, { lines: [L(1, 100)] }, T([100], 100, 0, 100, 18, 0.18, 118)],
    // 422.235 of VAT is a half: 422.24, and the total is what the page shows above it.
    ['VAT of a half agora', {}, { lines: [L(1, 2345.75)] }, T([2345.75], 2345.75, 0, 2345.75, 422.24, 0.18, 2767.99)],
    ['VAT of 17.955', {}, { lines: [L(1, 99.75)] }, T([99.75], 99.75, 0, 99.75, 17.96, 0.18, 117.71)],
    // 1.5 h × 33.33 is 49.995: the line prints 50.00, and VAT and total follow the printed line.
    ['a line of a half agora', {}, { lines: [L(1.5, 33.33)] }, T([50], 50, 0, 50, 9, 0.18, 59)],
    ['seven lines of 0.725', {}, { lines: seven }, T(seven.map(() => 0.73), 5.11, 0, 5.11, 0.92, 0.18, 6.03)],
    ['line discount leaves 0.963', {}, { lines: [L(1, 1.07, 10)] }, T([0.96], 0.96, 0, 0.96, 0.17, 0.18, 1.13)],
    ['line discount of 12.5%', {}, { lines: [L(3, 19.99, 12.5)] }, T([52.47], 52.47, 0, 52.47, 9.44, 0.18, 61.91)],
    ['a third of an hour', {}, { lines: [L(0.333, 180)] }, T([59.94], 59.94, 0, 59.94, 10.79, 0.18, 70.73)],
    ['a thousandth of 5', {}, { vat: 'none', lines: [L(0.001, 5), L(0.001, 0.01)] }, T([0.01, 0], 0.01, 0, 0.01, 0, 0, 0.01)],
    // −2.355 is a half below zero: −2.36; its VAT −0.4248 gives −0.42.
    ['negative half', {}, { lines: [L(0.5, -4.71)] }, T([-2.36], -2.36, 0, -2.36, -0.42, 0.18, -2.78)],
    ['negative line', {}, { lines: [L(1, 200), L(1, -300)] }, T([200, -300], -100, 0, -100, -18, 0.18, -118)],
    // 10% of 0.05 is a half agora.
    ['document discount of a half agora', {}, { disc: 10, lines: [L(1, 0.05)] }, T([0.05], 0.05, 0.01, 0.04, 0.01, 0.18, 0.05)],
    ['line and document discounts', {}, { disc: 10, lines: [L(2, 500), L(1, 1000, 50)] }, T([1000, 500], 1500, 150, 1350, 243, 0.18, 1593)],
    ['discount of a negative sum', {}, { disc: 50, vat: 'none', lines: [L(1, -0.05)] }, T([-0.05], -0.05, -0.03, -0.02, 0, 0, -0.02)],
    ['VAT included', {}, { vat: 'incl', lines: [L(1, 118)] }, T([118], 118, 0, 100, 18, 0.18, 118)],
    ['VAT included, 1,180', {}, { vat: 'incl', lines: [L(2, 590)] }, T([1180], 1180, 0, 1000, 180, 0.18, 1180)],
    // 100 / 1.18 is 84.7457...: before VAT 84.75, and VAT what the total leaves.
    ['VAT included, 100', {}, { vat: 'incl', lines: [L(1, 100)] }, T([100], 100, 0, 84.75, 15.25, 0.18, 100)],
    // 5% of 99.99 is 4.9995: 5.00; 94.99 / 1.18 is 80.50 to the agora.
    ['VAT included after a discount', {}, { vat: 'incl', disc: 5, lines: [L(3, 33.33)] }, T([99.99], 99.99, 5, 80.5, 14.49, 0.18, 94.99)],
    ['no VAT', {}, { vat: 'none', lines: [L(1, 100)] }, T([100], 100, 0, 100, 0, 0, 100)],
    ['zero-rated', {}, { vat: 'zero', lines: [L(1, 100)] }, T([100], 100, 0, 100, 0, 0, 100)],
    ['exempt business, zero-rated', { kind: 'patur' }, { vat: 'zero', lines: [L(1, 100)] }, T([100], 100, 0, 100, 0, 0, 100)],
    ['exempt business, add', { kind: 'patur' }, { vat: 'add', lines: [L(1, 100)] }, T([100], 100, 0, 100, 0, 0, 100)],
    ['exempt business, incl', { kind: 'patur' }, { vat: 'incl', lines: [L(1, 118)] }, T([118], 118, 0, 118, 0, 0, 118)],
    ['business VAT 0, incl', { vat: 0 }, { vat: 'incl', lines: [L(1, 118)] }, T([118], 118, 0, 118, 0, 0, 118)],
    ['VAT 17.5', { vat: 17.5 }, { lines: [L(1, 99.99)] }, T([99.99], 99.99, 0, 99.99, 17.5, 0.175, 117.49)],
    ['payments over the total', {}, { lines: [L(1, 100)], pays: [{ amt: 100 }, { amt: 50 }] }, T([100], 100, 0, 100, 18, 0.18, 118, 150)],
    ['payments that cancel out', {}, { lines: [L(1, 100)], pays: [{ amt: 100 }, { amt: -100 }] }, T([100], 100, 0, 100, 18, 0.18, 118, 0)],
  ];
  for (const [name, b, o, want] of cases) {
    const d = work(b, [o]);
    assert.equal(d.docs[0].agorot, true, name);
    assert.deepEqual(Core.totals(d, d.docs[0]), want, name);
    assert.deepEqual(d.docs[0].lines.map((l) => Core.lineTotal(d.docs[0], l)), want.lines, name + ': one line at a time');
  }
});

test('figures at the model\'s limits are exact agorot and finite', () => {
  const hundred = Array.from({ length: 100 }, () => L(1, 9999999.99));
  const d = work({}, [
    { lines: hundred },
    { vat: 'incl', lines: [L(10000000, 1000000000)] },
    { lines: [L(10000000, -1000000000), L(0.001, 0.01)] },
  ]);
  const [a, b, c] = d.docs.map((o) => Core.totals(d, o));
  assert.deepEqual([a.gross, a.vat, a.total], [999999999, 179999999.82, 1179999998.82]);
  assert.deepEqual([b.total, b.base + b.vat], [1e16, 1e16]);
  assert.ok(Number.isFinite(b.base) && b.base > 8.474e15 && b.base < 8.475e15, String(b.base));
  assert.deepEqual([c.gross, c.vat, c.total], [-1e16, -1.8e15, -1.18e16]);
  assert.match(Core.money(a.total), /^1,179,999,998\.82 /);
});

test('nextNo gives the stored counter; newDoc numbers, dates and appends the new document', () => {
  const d = Core.normalize({ next: { quote: 7, demand: 3 }, biz: { validDays: 14, payDays: 0 } });
  assert.equal(Core.nextNo(d, 'quote'), 7);
  assert.equal(Core.nextNo(d, 'demand'), 3);
  const q = Core.newDoc(d, 'quote');
  assert.deepEqual([q.type, q.no, d.next.quote, d.next.demand], ['quote', 7, 8, 3]);
  assert.equal(q.date, Core.today());
  assert.equal(q.until, Core.addDays(Core.today(), 14));
  const { id, date, until, ...rest } = q;
  assert.deepEqual(rest, {
    type: 'quote', no: 7, client: '', title: '', lines: [], disc: 0, vat: 'add', rate: 18, exempt: false, agorot: true, notes: '', status: 'draft', pays: [], from: '', terms: true, lang: 'he', cur: 'ILS', fx: 0, fxDate: '',
  });
  const m = Core.newDoc(d, 'demand');
  assert.deepEqual([m.no, m.until, d.next.demand], [3, '', 4], 'payDays 0 leaves the date empty');
  assert.deepEqual(d.docs.map((o) => o.id), [q.id, m.id]);
  assert.deepEqual([Core.byId(d.docs, q.id), Core.byId(d.docs, m.id)], [q, m], 'each is found by its own id');
  d.biz.validDays = 0;
  assert.equal(Core.newDoc(d, 'quote').until, '');
});

test('newDoc copies a source into a fresh draft of the next number of its own type, leaving the source alone', () => {
  const d = Core.normalize({
    biz: { kind: 'patur', payDays: 10 },
    next: { quote: 5, demand: 20 },
    docs: [{
      id: 'src', type: 'quote', no: 4, date: '2020-01-01', until: '2020-01-31', client: 'c1', title: 'עבודה',
      lines: [{ id: 'l1', desc: 'א', qty: 2, price: 10, disc: 5 }, { id: 'l2', desc: 'ב' }],
      disc: 3, vat: 'incl', notes: 'הערה', status: 'ok', pays: [{ amt: 5 }], from: 'older', terms: false,
    }],
  });
  const src = d.docs[0];
  const before = JSON.stringify(src);
  const copy = Core.newDoc(d, 'demand', src);
  assert.equal(JSON.stringify(src), before);
  assert.equal(d.docs.length, 2);
  assert.equal(d.docs[1], copy);
  assert.deepEqual(
    [copy.type, copy.no, copy.date, copy.until, copy.status, copy.pays, copy.from, d.next.demand, d.next.quote],
    ['demand', 20, Core.today(), Core.addDays(Core.today(), 10), 'draft', [], 'src', 21, 5]);
  assert.deepEqual(
    [copy.client, copy.title, copy.disc, copy.vat, copy.notes, copy.terms],
    ['c1', 'עבודה', 3, 'incl', 'הערה', false], 'an exempt business still copies the VAT mode as stored');
  assert.notEqual(copy.id, 'src');
  assert.deepEqual(copy.lines.map(({ id, ...l }) => l), src.lines.map(({ id, ...l }) => l));
  for (const [i, l] of copy.lines.entries()) assert.ok(l.id && l.id !== src.lines[i].id);
  assert.notEqual(copy.lines[0], src.lines[0]);
  copy.lines[0].qty = 99;
  assert.equal(src.lines[0].qty, 2);
  const again = Core.newDoc(d, 'quote', src);
  assert.deepEqual([again.no, again.type, d.next.quote], [5, 'quote', 6]);
});

test('autoStatus moves a payment demand with its payments and leaves quotes and cancelled ones alone', () => {
  const cases = [
    // [type, status, lines, pays, expected]
    ['demand', 'draft', [], [], 'draft'],
    ['demand', 'paid', [], [], 'sent'],
    ['demand', 'part', [], [], 'sent'],
    ['demand', 'ok', [], [], 'ok'],
    ['demand', 'sent', [L(1, 100)], [{ amt: 118 }], 'paid'],
    ['demand', 'draft', [L(1, 100)], [{ amt: 200 }], 'paid'],
    ['demand', 'sent', [L(1, 100)], [{ amt: 117.99 }], 'part'],
    ['demand', 'paid', [L(1, 100)], [{ amt: 50 }], 'part'],
    ['demand', 'draft', [], [{ amt: 100 }], 'part'],
    ['demand', 'part', [L(1, -100)], [], 'sent'],
    ['demand', 'paid', [L(1, 100)], [{ amt: 100 }, { amt: -100 }], 'sent'],
    ['demand', 'ok', [L(1, 100)], [{ amt: -10 }], 'ok'],
    ['demand', 'cancel', [L(1, 100)], [{ amt: 118 }], 'cancel'],
    ['demand', 'cancel', [L(1, 100)], [{ amt: 5 }], 'cancel'],
    ['quote', 'draft', [L(1, 100)], [{ amt: 118 }], 'draft'],
    ['quote', 'paid', [], [], 'paid'],
  ];
  for (const [type, status, lines, pays, want] of cases) {
    const d = work({}, [{ type, status, lines, pays }]);
    assert.equal(Core.autoStatus(d, d.docs[0]), undefined);
    assert.equal(d.docs[0].status, want, JSON.stringify({ type, status, lines, pays }));
  }
});

test('sample data: the renovation business, two clients, three prices, a quote and its payment demand', () => {
  const d = Core.sample();
  assert.deepEqual(d, Core.normalize(JSON.parse(JSON.stringify(d))), 'the sample is valid work data');
  const b = d.biz;
  assert.deepEqual([b.name, b.kind, b.theme, b.vat, b.validDays, b.payDays, b.logo, b.sig],
    ['דוגמה שירותי שיפוצים', 'murshe', 'navy', 18, 30, 30, '', '']);
  assert.ok(b.owner && b.addr && b.email && /^\d{9}$/.test(b.bn) && /^05\d-?\d{7}$/.test(b.phone));
  const bank = b.bank.split('\n');
  assert.equal(bank.length, 2);
  assert.match(bank[0], /^[^1-9]*$/, 'bank numbers are zeros');
  assert.ok(bank[1].includes(b.owner));
  assert.equal(b.terms, 'ההצעה כוללת חומרים ועבודה כמפורט.\nתשלום: 30% מקדמה, והיתרה בסיום העבודה.');
  assert.equal(b.footer, 'תודה שבחרתם בנו!');
  assert.equal(d.clients.length, 2);
  assert.equal(d.clients[1].name, 'תלמוד תורה לדוגמה');
  assert.ok(d.clients[0].phone && d.clients[0].addr && d.clients[1].contact && d.clients[1].phone);
  assert.deepEqual(d.products.map((p) => [p.desc, p.unit, p.price]), [
    ['צביעת חדר (קירות ותקרה)', 'חדר', 850], ['החלפת ברז מטבח', 'יח׳', 350], ['שעת עבודה', 'שעה', 180],
  ]);
  const [q, m] = d.docs;
  assert.equal(d.docs.length, 2);
  assert.deepEqual([q.type, q.no, q.date, q.until, q.status, q.client, q.title],
    ['quote', 1, Core.today(), Core.addDays(Core.today(), 30), 'sent', d.clients[0].id, 'שיפוץ חדרי ילדים']);
  assert.deepEqual(q.lines.map((l) => [l.desc, l.qty, l.unit, l.price, l.disc]), [
    ['צביעת חדר (קירות ותקרה)', 3, 'חדר', 850, 0], ['החלפת ברז מטבח', 1, 'יח׳', 350, 0], ['פירוק והתקנה של ארון', 1, 'יח׳', 600, 10],
  ]);
  assert.deepEqual(Core.totals(d, q), { gross: 3440, disc: 0, base: 3440, vat: 619.2, rate: 0.18, total: 4059.2, paid: 0, due: 4059.2, lines: [2550, 350, 540] });
  assert.deepEqual([m.type, m.no, m.date, m.until, m.status, m.from, m.client],
    ['demand', 1, Core.today(), Core.addDays(Core.today(), 30), 'part', q.id, q.client]);
  assert.deepEqual(m.lines.map(({ id, ...l }) => l), q.lines.map(({ id, ...l }) => l));
  assert.deepEqual(m.pays.map(({ id, ...p }) => p), [{ date: Core.today(), amt: 1200, method: 'transfer', note: 'מקדמה' }]);
  const t = Core.totals(d, m);
  assert.deepEqual([t.total, t.paid, t.due], [4059.2, 1200, 2859.2]);
  assert.equal(Core.money(t.due), '2,859.20 \u20aa');
  assert.deepEqual([d.cur, d.next], [q.id, { quote: 2, demand: 2 }]);
  assert.notEqual(Core.sample().docs[0].id, q.id, 'each call makes new records');
});

test('a document keeps the VAT it was made with when the business kind or rate changes', () => {
  const d = Core.normalize({ biz: { kind: 'patur', vat: 17 } });
  const exempt = Core.newDoc(d, 'quote');
  exempt.lines = [Core.line({ qty: 1, price: 1000 })];
  d.biz.kind = 'murshe';
  const at17 = Core.newDoc(d, 'quote', exempt);
  d.biz.vat = 18;
  const at18 = Core.newDoc(d, 'demand', exempt);
  const want = [
    [exempt, { rate: 17, exempt: true }, 1000],
    [at17, { rate: 17, exempt: false }, 1170],
    [at18, { rate: 18, exempt: false }, 1180],
  ];
  // Switching the business back and forth moves none of them, in the page's copy or after a save and a read.
  for (const biz of [{ kind: 'patur', vat: 0 }, { kind: 'company', vat: 40 }]) {
    Object.assign(d.biz, biz);
    const read = Core.normalize(JSON.parse(JSON.stringify(d)));
    for (const [o, kept, total] of want) {
      assert.deepEqual({ rate: o.rate, exempt: o.exempt }, kept);
      assert.equal(Core.totals(d, o).total, total, JSON.stringify(biz));
      assert.equal(Core.totals(read, Core.byId(read.docs, o.id)).total, total, 'read back ' + JSON.stringify(biz));
    }
  }
  // The document's own VAT mode still applies to its stored rate.
  at18.vat = 'incl';
  assert.deepEqual([Core.totals(d, at18).base, Core.totals(d, at18).vat], [847.46, 152.54]);
  at18.vat = 'none';
  assert.equal(Core.totals(d, at18).rate, 0);
});

test('a document stored without its VAT reads it from the business details it is read with, once', () => {
  const old = [{ id: 'a', lines: [L(1, 6545.38)] }, { id: 'b', vat: 'incl', lines: [L(1, 1170)] }];
  const cases = [
    // [business, rate and exemption each old document gets, their totals as they computed before]
    [{ kind: 'patur', vat: 18 }, { rate: 18, exempt: true }, [6545.38, 1170]],
    [{ kind: 'murshe', vat: 17 }, { rate: 17, exempt: false }, [7658.09, 1170]],
    [{ kind: 'company' }, { rate: 18, exempt: false }, [7723.55, 1170]],
  ];
  for (const [b, kept, totals] of cases) {
    const before = { biz: b, docs: old };
    assert.deepEqual(old.map((o) => Core.totals(before, o).total), totals, 'unread ' + JSON.stringify(b));
    const d = Core.normalize(before);
    for (const o of d.docs) assert.deepEqual({ rate: o.rate, exempt: o.exempt }, kept, JSON.stringify(b));
    assert.deepEqual(d.docs.map((o) => Core.totals(d, o).total), totals, JSON.stringify(b));
    // From then on the business may change: the stored fields hold.
    d.biz = Core.biz({ kind: b.kind === 'patur' ? 'murshe' : 'patur', vat: 30 });
    const again = Core.normalize(JSON.parse(JSON.stringify(d)));
    assert.deepEqual(again.docs.map((o) => Core.totals(again, o).total), totals, 'after the switch ' + JSON.stringify(b));
  }
  // Stored fields of the wrong kind count as missing; a stored rate is clamped like the business's.
  const odd = Core.normalize({ biz: { vat: 17 }, docs: [{ rate: '5', exempt: 'yes' }, { rate: 55, exempt: true }, { rate: null }] });
  assert.deepEqual(odd.docs.map((o) => [o.rate, o.exempt]), [[17, false], [40, true], [17, false]]);
});

test('a validity or payment period beyond the model\'s range counts as its limit when a document is made', () => {
  const d = Core.normalize({});
  d.biz.validDays = 999; // as a business tab may hold it before the next read
  d.biz.payDays = -4;
  assert.equal(Core.newDoc(d, 'quote').until, Core.addDays(Core.today(), 365));
  assert.equal(Core.newDoc(d, 'demand').until, '');
});

test('removing the sample leaves the user\'s own records and numbers from 1 again', () => {
  const d = Core.sample();
  assert.ok(Core.hasSample(d));
  // The user adds a client and a product of their own and changes some business details.
  d.clients.push(Core.client({ name: 'לקוח אמיתי' }));
  d.products.push(Core.product({ desc: 'ייעוץ', price: 300 }));
  d.biz.name = 'העסק שלי';
  d.biz.vat = 17;
  Core.dropSample(d);
  assert.equal(Core.hasSample(d), false);
  assert.deepEqual(d.docs, []);
  assert.deepEqual([d.clients.map((c) => c.name), d.products.map((p) => p.desc)], [['לקוח אמיתי'], ['ייעוץ']]);
  assert.deepEqual([d.biz.name, d.biz.vat, d.biz.owner, d.biz.phone, d.biz.bank, d.biz.terms, d.biz.footer], ['העסק שלי', 17, '', '', '', '', '']);
  assert.deepEqual([d.cur, d.next], ['', { quote: 1, demand: 1 }]);
  assert.equal(Core.newDoc(d, 'quote').no, 1);
  // A real document made beside the sample keeps its number, and so does a counter set higher by hand.
  const e = Core.sample();
  const real = Core.newDoc(e, 'quote');
  e.next.demand = 40;
  Core.dropSample(e);
  assert.deepEqual([e.docs.map((o) => o.id), e.next], [[real.id], { quote: 3, demand: 40 }]);
  assert.equal(Core.hasSample(Core.normalize({ docs: [{}], clients: [{}] })), false);
});

test('statuses by type, a number shared within a type, and the payment demand made from a quote', () => {
  assert.deepEqual(Core.STATUS_FOR.quote, ['draft', 'sent', 'ok', 'cancel']);
  assert.deepEqual(Core.STATUS_FOR.demand, Object.keys(Core.STATUS));
  for (const t of Object.keys(Core.TYPES)) for (const k of Core.STATUS_FOR[t]) assert.ok(k in Core.STATUS, k);
  const d = Core.normalize({ docs: [
    { id: 'q1', type: 'quote', no: 4 }, { id: 'q2', type: 'quote', no: 5 }, { id: 'm1', type: 'demand', no: 4, from: 'q2' },
    { id: 'm2', type: 'demand', no: 7, from: 'q2' },
  ] });
  const [q1, q2, m1] = d.docs;
  assert.equal(Core.sameNo(d, q1), null, 'a payment demand of the same number is no clash');
  q2.no = 4;
  assert.equal(Core.sameNo(d, q2), q1);
  assert.equal(Core.sameNo(d, q1), q2);
  assert.equal(Core.demandOf(d, q2), m1, 'the first one made');
  assert.equal(Core.demandOf(d, q1), null);
});

test('a file holds work data only with business details or one of the lists, and its summary says what', () => {
  const cases = [
    [{ hello: 'world' }, false], [5, false], ['text', false], [null, false], [[], false], [[{ docs: [] }], false],
    [{ biz: 'x' }, false], [{ docs: 3 }, false], [{ next: { quote: 4 } }, false],
    [{ biz: {} }, true], [{ docs: [] }, true], [{ clients: [{}] }, true], [{ products: [] }, true], [Core.sample(), true],
  ];
  for (const [x, want] of cases) assert.equal(Core.isWork(x), want, JSON.stringify(x).slice(0, 60));
  const d = Core.normalize({ clients: [{}, {}], products: [{}], docs: [{ date: '2024-05-01' }, { date: '2025-02-03' }, { date: '2024-12-31' }] });
  assert.deepEqual(Core.summary(d), { docs: 3, clients: 2, products: 1, last: '2025-02-03' });
  assert.deepEqual(Core.summary(Core.blank()), { docs: 0, clients: 0, products: 0, last: '' });
});
