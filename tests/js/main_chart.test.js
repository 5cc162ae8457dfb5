// Window tests of the income chart on the documents tab: twelve months in Hebrew, the amounts
// demanded and received per month, the figures on hover and in a table for screen readers, the
// list's type filter followed.
'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const f = require('./main_fixture.js');

const { Core } = f;

after(f.stopAll);

const HEBREW = ['ינואר', 'פברואר', 'מרץ', 'אפריל', 'מאי', 'יוני', 'יולי', 'אוגוסט', 'ספטמבר', 'אוקטובר', 'נובמבר', 'דצמבר'];

// The 15th of the month `back` months before this one, as a date key.
function day(back) {
  const t = new Date();
  const d = new Date(t.getFullYear(), t.getMonth() - back, 15);
  return d.getFullYear() + '-' + String(d.getMonth() + 1).padStart(2, '0') + '-15';
}
const name = (back) => HEBREW[Number(day(back).slice(5, 7)) - 1] + ' ' + day(back).slice(0, 4);

function chartData() {
  return f.work((d) => {
    const doc = (x) => d.docs.push(Core.doc({ vat: 'none', status: 'sent', ...x }));
    doc({ id: 'a', type: 'demand', no: 1, date: day(0), lines: [{ qty: 1, price: 1000 }], pays: [{ date: day(0), amt: 200 }, { date: day(1), amt: 50 }] });
    doc({ id: 'b', type: 'demand', no: 2, date: day(2), lines: [{ qty: 1, price: 500 }] });
    doc({ id: 'c', type: 'demand', no: 3, date: day(0), status: 'cancel', lines: [{ qty: 1, price: 300 }] });
    doc({ id: 'q', type: 'quote', no: 1, date: day(0), lines: [{ qty: 1, price: 700 }] });
    // Outside the twelve months: neither its total nor its payment counts.
    doc({ id: 'old', type: 'demand', no: 4, date: day(12), lines: [{ qty: 1, price: 9000 }], pays: [{ date: day(12), amt: 9000 }] });
    doc({ id: 'neg', type: 'demand', no: 5, date: day(3), lines: [{ qty: 1, price: -40 }] });
  });
}

// The screen readers' table, newest month last as in the data: [month, first figure, received].
const table = (page) => page.$$eval('#dChart .sr table tbody tr', (trs) => trs.map((tr) => [...tr.children].map((c) => c.textContent)));

function want(figures) {
  const out = [];
  for (let back = 11; back >= 0; back--) {
    const [a, r] = figures[back] || [0, 0];
    out.push([name(back), Core.money(a), Core.money(r)]);
  }
  return out;
}

test('twelve months in Hebrew with the demanded and received sums; the type filter is followed', async () => {
  const { page } = await f.openMain({ data: chartData() });
  const cases = [
    { type: '', title: '📊 הכנסות ב-12 החודשים האחרונים', first: 'נדרש', figures: { 0: [1000, 200], 1: [0, 50], 2: [500, 0], 3: [-40, 0] } },
    { type: 'demand', title: '📊 הכנסות ב-12 החודשים האחרונים', first: 'נדרש', figures: { 0: [1000, 200], 1: [0, 50], 2: [500, 0], 3: [-40, 0] } },
    { type: 'quote', title: '📊 הצעות מחיר ב-12 החודשים האחרונים', first: 'הוצע', figures: { 0: [700, 0] } },
  ];
  for (const c of cases) {
    await page.selectOption('#fT', c.type);
    assert.equal(await page.textContent('#dChartT'), c.title);
    assert.deepEqual(await page.$$eval('#dChart .sr table thead th', (ths) => ths.map((t) => t.textContent)), ['חודש', c.first, 'התקבל']);
    assert.deepEqual(await table(page), want(c.figures), c.type);
    // The month names under the bars, and the year under the oldest month and every January.
    const labels = await page.$$eval('#dChart g.m', (gs) => gs.map((g) => [g.querySelector('.mn').textContent, !!g.querySelector('.yr')]));
    assert.deepEqual(labels.map((l) => l[0]), [...Array(12)].map((_, i) => HEBREW[Number(day(11 - i).slice(5, 7)) - 1]));
    assert.deepEqual(labels.map((l) => l[1]), [...Array(12)].map((_, i) => i === 0 || day(11 - i).slice(5, 7) === '01'));
  }
});

test('bars to scale, the oldest month at the right; figures on hover; a status change redraws', async () => {
  const { page } = await f.openMain({ data: chartData() });
  const bars = () => page.$$eval('#dChart g.m', (gs) => gs.map((g) => ({
    k: g.dataset.k,
    x: g.querySelector('rect.hit').x.baseVal.value,
    a: g.querySelector('rect.a').height.baseVal.value,
    r: g.querySelector('rect.b').height.baseVal.value,
  })));
  let b = await bars();
  assert.equal(b.length, 12);
  assert.ok(b[0].x > b[11].x, 'time runs from right to left');
  const now = b[11];
  const two = b[9];
  assert.ok(now.a > 0);
  assert.ok(Math.abs(now.a / two.a - 2) < 0.01, `1000 against 500: ${now.a} and ${two.a}`);
  assert.ok(Math.abs(now.a / now.r - 5) < 0.01, `1000 against 200: ${now.a} and ${now.r}`);
  assert.equal(b[8].a, 0, 'a negative month draws no bar');
  assert.deepEqual([b[5].a, b[5].r], [0, 0], 'an empty month');

  await page.hover(`#dChart g.m[data-k="${day(0).slice(0, 7)}"] rect.hit`);
  assert.equal(await page.textContent('#dChartV'), `${name(0)}: נדרש ${Core.money(1000)}, התקבל ${Core.money(200)}`);
  assert.equal(await page.textContent(`#dChart g.m[data-k="${day(0).slice(0, 7)}"] title`), `${name(0)}: נדרש ${Core.money(1000)}, התקבל ${Core.money(200)}`);
  await page.hover(`#dChart g.m[data-k="${day(1).slice(0, 7)}"] rect.hit`);
  assert.equal(await page.textContent('#dChartV'), `${name(1)}: נדרש ${Core.money(0)}, התקבל ${Core.money(50)}`);
  await page.hover('#fQ');
  assert.equal(await page.textContent('#dChartV'), '');

  // Cancelling this month's demand in the list takes it out of the chart; its payment stays received.
  await page.selectOption('#dRows tr[data-o="a"] select.st', 'cancel');
  assert.deepEqual((await table(page))[11], [name(0), Core.money(0), Core.money(200)]);
  b = await bars();
  assert.equal(b[11].a, 0);
});

test('without documents the chart shows twelve empty months', async () => {
  const { page } = await f.openMain({ data: f.work() });
  assert.deepEqual(await table(page), want({}));
  await f.shot(page, 'main-chart-empty');
});
