// Tests of the balances model: ages by days past the payment date, the balances per client against
// sums worked by hand, and a client's statement with its balance brought forward.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const Core = require('../../web/core.js');
const Balances = require('../../web/balances.js');

const TODAY = '2027-01-04';
const ago = (n) => Core.addDays(TODAY, -n);

// Payment demands (no VAT) of three clients: late, partly paid, paid, not yet due, cancelled; a quote.
function fixture() {
  const dem = (id, client, price, until, pays = [], x = {}) => ({
    id, type: 'demand', no: Number(id.slice(1)), client, date: ago(120), until, vat: 'none',
    lines: [{ qty: 1, price }], pays: pays.map(([amt, date]) => ({ amt, date: date || ago(5) })), status: 'sent', ...x,
  });
  return Core.normalize({
    clients: [{ id: 'c1', name: 'אבי כהן' }, { id: 'c2', name: 'דנה לוי' }, { id: 'c3', name: 'גיל' }],
    docs: [
      dem('d1', 'c1', 1000, ago(10)),
      dem('d2', 'c1', 500, ago(45), [[200]]),
      dem('d3', 'c2', 800, ago(100), [[800]], { status: 'paid' }),
      dem('d4', 'c2', 1200, Core.addDays(TODAY, 5)),
      dem('d5', 'c2', 300, ago(75), [], { status: 'cancel' }),
      dem('d6', 'c3', 250, ago(95), [[50]]),
      { id: 'q7', type: 'quote', no: 7, client: 'c1', date: ago(3), vat: 'none', lines: [{ qty: 1, price: 999 }] },
      dem('d8', 'c1', 400, ago(30)),
      dem('d9', 'c3', 100, ago(31)),
    ],
  });
}

test('a payment demand\'s age counts the days past its payment date, from the day after it', () => {
  const cases = [
    [TODAY, -1, 0], [Core.addDays(TODAY, 3), -1, 0], ['', -1, 0],
    [ago(1), 1, 1], [ago(30), 30, 1], [ago(31), 31, 2], [ago(60), 60, 2], [ago(61), 61, 3], [ago(90), 90, 3],
    [ago(91), 91, 4], [ago(400), 400, 4],
  ];
  for (const [until, days, age] of cases) {
    const o = Core.doc({ type: 'demand', until, vat: 'none', lines: [{ qty: 1, price: 10 }] });
    assert.equal(Balances.daysLate(o, TODAY), days, until);
    const b = Balances.balances({ docs: [o], clients: [] }, TODAY);
    assert.deepEqual(b.sums.ages, Balances.AGES.map((_, i) => (i === age ? 10 : 0)), until);
  }
});

test('balances per client match the sums worked by hand, sorted by what is due', () => {
  const b = Balances.balances(fixture(), TODAY);
  const row = (r) => [r.name, r.open.map((x) => x.o.id), r.total, r.paid, r.due, r.late, r.ages];
  assert.deepEqual(b.rows.map(row), [
    ['אבי כהן', ['d2', 'd8', 'd1'], 1900, 200, 1700, 1700, [0, 1400, 300, 0, 0]],
    ['דנה לוי', ['d4'], 1200, 0, 1200, 0, [1200, 0, 0, 0, 0]],
    ['גיל', ['d6', 'd9'], 350, 50, 300, 300, [0, 0, 100, 0, 200]],
  ]);
  const s = b.sums;
  assert.deepEqual([s.count, s.total, s.paid, s.due, s.late, s.ages], [6, 3450, 250, 3200, 2000, [1200, 1400, 400, 0, 200]]);
  // Whatever the mix, the ages split exactly what is due.
  assert.equal(Core.r2(s.ages.reduce((a, v) => a + v, 0)), s.due);
});

test('a client\'s statement brings the balance forward and runs it through charges and payments', () => {
  const d = Core.normalize({
    clients: [{ id: 'c1', name: 'אבי כהן' }, { id: 'c2', name: 'אחר' }],
    docs: [
      { id: 'a', type: 'demand', no: 1, client: 'c1', date: '2026-10-01', vat: 'none', lines: [{ qty: 1, price: 1000 }],
        pays: [{ date: '2026-10-20', amt: 300, method: 'cash' }, { date: '2026-11-10', amt: 200, method: 'transfer', note: 'קבלה 5' }] },
      { id: 'b', type: 'demand', no: 2, client: 'c1', date: '2026-11-05', title: 'שיפוץ', vat: 'none', lines: [{ qty: 2, price: 250 }] },
      { id: 'c', type: 'demand', no: 3, client: 'c1', date: '2026-11-06', vat: 'none', lines: [{ qty: 1, price: 70 }], status: 'cancel' },
      { id: 'q', type: 'quote', no: 4, client: 'c1', date: '2026-11-07', vat: 'none', lines: [{ qty: 1, price: 90 }] },
      { id: 'e', type: 'demand', no: 5, client: 'c2', date: '2026-11-08', vat: 'none', lines: [{ qty: 1, price: 40 }] },
      { id: 'f', type: 'demand', no: 6, client: 'c1', date: '2026-12-15', vat: 'none', lines: [{ qty: 1, price: 60 }] },
    ],
  });
  const s = Balances.statement(d, 'c1', '2026-11-01', '2026-11-30');
  assert.equal(s.opening, 700);
  assert.deepEqual(s.entries.map((e) => [e.date, e.doc, e.text, e.debit, e.credit, e.balance]), [
    ['2026-11-05', 'דרישת תשלום מס׳ 2', 'שיפוץ', 500, 0, 1200],
    ['2026-11-07', 'הצעת מחיר מס׳ 4', 'על סך ' + Core.money(90), 0, 0, 1200],
    ['2026-11-10', 'תשלום', 'העברה בנקאית · על דרישת תשלום מס׳ 1 · קבלה 5', 0, 200, 1000],
  ]);
  assert.deepEqual([s.debit, s.credit, s.closing], [500, 200, 1000]);
  // From the beginning to today the statement ends at what the balances say is due.
  const all = Balances.statement(d, 'c1', '', '2027-01-04');
  assert.equal(all.opening, 0);
  assert.equal(all.closing, Balances.balances(d, '2027-01-04').rows.find((r) => r.id === 'c1').due);
});

test('the printed statement names the client and the period and ends at the balance; an unknown job prints an empty statement', () => {
  const d = fixture();
  d.biz.payUrl = 'https://pay.example/x';
  const k = Balances.kitParts({ data: d, statement: { client: 'c1', from: ago(200), to: TODAY } });
  assert.equal(k.title, 'דף חשבון אבי כהן');
  assert.match(k.body, /<h1>דף חשבון<\/h1><div class="pr">מ-[\d.]+ עד 4\.1\.2027<\/div>/);
  assert.match(k.body, new RegExp('<tr class="tot"><td colspan="3">יתרה לתשלום</td><td class="n">' + Core.money(1900) + '</td><td class="n">'
    + Core.money(200) + '</td><td class="n">' + Core.money(1700) + '</td></tr>'));
  assert.ok(k.body.includes('<svg'), 'a balance due carries the payment link');
  const none = Balances.kitParts({ data: d, statement: { client: 'nobody' } });
  assert.match(none.body, /<td class="n">0\.00 ₪<\/td><\/tr><\/tbody>/);
  assert.ok(!none.body.includes('<svg'));
});

test('foreign payment demands count in shekels at their rate; one without a rate stays out of every sum and is counted apart', () => {
  const d = fixture();
  const more = (o) => d.docs.push(Core.doc({ type: 'demand', client: 'c3', date: ago(40), until: ago(20), vat: 'none', status: 'sent', ...o }));
  // $100 at 3.65 with $40 paid: 365 ₪ of which 146 ₪ paid; €500 without a rate.
  more({ id: 'u1', no: 21, cur: 'USD', fx: 3.65, lines: [{ qty: 1, price: 100 }], pays: [{ amt: 40, date: ago(5) }] });
  more({ id: 'u2', no: 22, cur: 'EUR', lines: [{ qty: 1, price: 500 }] });
  const b = Balances.balances(d, TODAY);
  const gil = b.rows.find((r) => r.id === 'c3');
  assert.deepEqual([gil.open.map((x) => x.o.id), gil.count, gil.total, gil.paid, gil.due, gil.apart],
    [['d6', 'd9', 'u1', 'u2'], 3, 350 + 365, 50 + 146, 300 + 219, 1]);
  const s = b.sums;
  assert.deepEqual([s.count, s.total, s.paid, s.due, s.apart], [7, 3450 + 365, 250 + 146, 3200 + 219, 1]);
  assert.equal(Core.r2(s.ages.reduce((a, v) => a + v, 0)), s.due);

  const st = Balances.statement(d, 'c3', '', TODAY);
  assert.equal(st.apart, 1);
  assert.ok(!st.entries.some((e) => /מס׳ 22/.test(e.doc) || /מס׳ 22/.test(e.text)), 'the demand without a rate is not in the statement');
  assert.deepEqual(st.entries.filter((e) => / 21/.test(e.doc + e.text)).map((e) => [e.doc, e.text, e.debit, e.credit]), [
    ['דרישת תשלום מס׳ 21', Core.docMoney(d.docs.find((o) => o.id === 'u1'), 100), 365, 0],
    ['תשלום', 'העברה בנקאית · על דרישת תשלום מס׳ 21', 0, 146],
  ]);
  assert.equal(st.closing, gil.due);
  const printed = Balances.kitParts({ data: d, statement: { client: 'c3', to: TODAY } }).body;
  assert.ok(printed.includes('<div class="nb">דרישת תשלום אחת במטבע חוץ, בלי שער לשקל, אינה כלולה בסכומים.</div>'));
});
