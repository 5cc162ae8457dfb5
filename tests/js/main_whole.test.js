// Window tests of what the screens keep: a typed value is stored whole or not at all (read back from
// data.json), every figure of the list follows a change at once, the keyboard lands where the work is,
// and the texts read as a person writes them.
'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const f = require('./main_fixture.js');

const { Core } = f;
const today = Core.today();
after(f.stopAll);

const isBad = (loc) => loc.evaluate((e) => e.classList.contains('bad'));
const active = (page) => page.evaluate(() => {
  const el = document.activeElement;
  return el === document.body ? 'body' : (el.id || el.dataset.k || el.dataset.m || el.dataset.a || el.tagName) + (el.closest('[data-y]') ? ' pay' : '');
});

test('a new price-list item takes what is typed in place of its default description', async () => {
  const { host, page } = await f.openMain({ data: f.work() });
  await f.tab(page, 'pr');
  for (const typed of ['ניקוי מרזבים', 'החלפת ברז']) {
    await page.click('#pAdd');
    await page.keyboard.type(typed);
  }
  const d = await f.storedWhen(host, (x) => x.products.length === 4 && x.products[3].desc === 'החלפת ברז');
  assert.deepEqual(d.products.map((p) => p.desc), ['צביעה', 'שעת עבודה', 'ניקוי מרזבים', 'החלפת ברז']);
});

// Fields that store on each keystroke. `mark` is a second field of the same screen whose stored change
// shows that the page has saved everything typed before it.
function typedData() {
  const d = f.work((x) => x.docs.push(Core.doc({ id: 'q', type: 'quote', no: 1, disc: 5, title: 'מטבח',
    lines: [{ desc: 'ריצוף', qty: 2, unit: 'מ״ר', price: 10 }] })));
  d.cur = 'q';
  return d;
}
const FIELDS = [
  { name: 'line price', tab: 'ed', sel: '#eLines .ln >> nth=0 >> [data-k="price"]', mark: '#eLines .ln >> nth=0 >> [data-k="unit"]',
    got: (x) => x.docs[0].lines[0].price, shown: '10', was: 10, marked: (x) => x.docs[0].lines[0].unit },
  { name: 'line quantity', tab: 'ed', sel: '#eLines .ln >> nth=0 >> [data-k="qty"]', mark: '#eTitle',
    got: (x) => x.docs[0].lines[0].qty, shown: '2', was: 2, marked: (x) => x.docs[0].title },
  // A number input: the browser shows what is typed but gives the page no value for "12,5".
  { name: 'overall discount', tab: 'ed', sel: '#eDisc', mark: '#eTitle', number: true,
    got: (x) => x.docs[0].disc, shown: '5', was: 5, marked: (x) => x.docs[0].title },
  { name: 'price-list price', tab: 'pr', sel: '#pRows .prow >> nth=0 >> [data-k="price"]', mark: '#pRows .prow >> nth=0 >> [data-k="unit"]',
    got: (x) => x.products[0].price, shown: '850', was: 850, marked: (x) => x.products[0].unit },
];
// What is typed into the field, and how: keystroke by keystroke, or pasted at once.
const TYPED = [
  { what: '12,5', type: true },
  { what: '12abc', paste: true },
  { what: '1.2555', type: true },
];

test('a refused number changes nothing stored, stays shown and marked, and Escape brings back the stored value', async () => {
  const { host, page } = await f.openMain({ data: typedData() });
  let n = 0;
  for (const c of FIELDS) {
    for (const t of TYPED) {
      if (c.number && t.paste) continue;
      const at = `${c.name} "${t.what}"`;
      await f.tab(page, c.tab);
      const field = page.locator(c.sel);
      await field.click();
      await field.press('Control+A');
      if (t.paste) await field.evaluate((el, text) => { el.value = text; el.dispatchEvent(new Event('input', { bubbles: true })); }, t.what);
      else await page.keyboard.type(t.what);
      if (!c.number || t.what === '1.2555') assert.equal(await field.inputValue(), t.what, at);
      assert.equal(await isBad(field), true, at);
      // A later edit elsewhere is stored with what the refused field left: its value from before.
      const stamp = 'x' + (++n);
      await page.locator(c.mark).fill(stamp);
      const d = await f.storedWhen(host, (x) => c.marked(x) === stamp);
      assert.equal(c.got(d), c.was, at + ': stored');
      if (!c.number || t.what === '1.2555') assert.equal(await field.inputValue(), t.what, at + ': still shown');
      assert.equal(await isBad(field), true, at + ': still marked');
      await field.focus();
      await field.press('Escape');
      assert.equal(await field.inputValue(), c.shown, at + ': Escape');
      assert.equal(await isBad(field), false, at + ': Escape');
    }
  }
  // Escape in the middle of a good value takes the whole edit back too.
  const price = page.locator(FIELDS[3].sel);
  await f.tab(page, 'pr');
  await price.click();
  await price.press('Control+A');
  await page.keyboard.type('12');
  await f.storedWhen(host, (x) => x.products[0].price === 12);
  await price.press('Escape');
  assert.equal(await price.inputValue(), '850');
  await f.storedWhen(host, (x) => x.products[0].price === 850);
  // After a tab change the screens show what is stored.
  await f.tab(page, 'ed');
  const line = page.locator(FIELDS[0].sel);
  await line.click();
  await line.press('Control+A');
  await page.keyboard.type('12,5');
  await f.tab(page, 'docs');
  await f.tab(page, 'ed');
  assert.equal(await line.inputValue(), '10');
});

test('a pasted text longer than its field keeps is refused whole, never cut', async () => {
  const { host, page } = await f.openMain({ data: typedData() });
  const long = 'ב'.repeat(10000);
  const cases = [
    { tab: 'ed', sel: '#eLines .ln >> nth=0 >> [data-k="desc"]', got: (x) => x.docs[0].lines[0].desc, was: 'ריצוף' },
    { tab: 'ed', sel: '#eTitle', got: (x) => x.docs[0].title, was: 'מטבח' },
    { tab: 'pr', sel: '#pRows .prow >> nth=0 >> [data-k="desc"]', got: (x) => x.products[0].desc, was: 'צביעה' },
    { tab: 'cl', sel: '#cRows .crow >> nth=0 >> [data-k="name"]', got: (x) => x.clients[0].name, was: 'אבי כהן' },
  ];
  for (const c of cases) {
    await f.tab(page, c.tab);
    const field = page.locator(c.sel);
    await field.fill(long);
    assert.equal((await field.inputValue()).length, long.length, c.sel + ': shown whole');
    assert.equal(await isBad(field), true, c.sel);
    await field.press('Escape');
    assert.equal(await field.inputValue(), c.was, c.sel + ': Escape');
    await field.fill(c.was + ' 2');
  }
  const d = await f.storedWhen(host, (x) => x.clients[0].name === 'אבי כהן 2');
  for (const c of cases) assert.equal(c.got(d), c.was + ' 2');
});

test('a payment recorded from the list redraws its row, the cards and the chart at once', async () => {
  const data = f.work((x) => {
    x.docs.push(Core.doc({ id: 'd1', type: 'demand', no: 1, date: today, client: 'c1', status: 'sent', vat: 'none', lines: [{ qty: 1, price: 1000 }] }));
    x.docs.push(Core.doc({ id: 'd2', type: 'demand', no: 2, date: today, client: 'c2', status: 'sent', vat: 'none', lines: [{ qty: 1, price: 300 }] }));
  });
  const { host, page } = await f.openMain({ data });
  const month = today.slice(0, 7);
  const bar = () => page.$eval(`#dChart g.m[data-k="${month}"]`, (g) => g.dataset.says);
  const due = () => page.$eval('#dRows tr[data-o="d1"]', (tr) => tr.cells[6].textContent);
  const waiting = () => page.$eval('#dCards .kc:nth-child(2) b', (b) => b.textContent);
  assert.equal(await due(), Core.money(1000));
  assert.equal(await waiting(), Core.money(1300));
  assert.ok((await bar()).endsWith('התקבל ' + Core.money(0)));
  await page.selectOption('#dRows tr[data-o="d1"] select.st', 'paid');
  await page.click('#askYes');
  assert.equal(await due(), Core.money(0));
  assert.equal(await waiting(), Core.money(300));
  assert.equal(await page.$eval('#dCards .kc:nth-child(3) b', (b) => b.textContent), Core.money(1000));
  assert.ok((await bar()).endsWith('התקבל ' + Core.money(1000)), await bar());
  const d = await f.storedWhen(host, (x) => x.docs[0].pays.length === 1);
  assert.deepEqual([d.docs[0].status, d.docs[0].pays[0].amt, d.docs[0].pays[0].date], ['paid', 1000, today]);
});

test('each action puts the keyboard on what it opened, or back where it came from', async () => {
  // First run: the business details open on their first field, and the sample's button is no warning.
  {
    const { page } = await f.openMain({ accepted: false });
    await page.check('#agree');
    await page.click('#startBtn');
    await page.waitForSelector('#askDlg:not([hidden])');
    assert.equal(await page.textContent('#askYes'), '🧪 עם דוגמה');
    assert.equal(await page.$eval('#askYes', (b) => b.classList.contains('btn--bad')), false);
    await page.click('#askAlt');
    assert.equal(await active(page), 'bName');
  }
  const data = f.work((x) => {
    x.docs.push(Core.doc({ id: 'q', type: 'quote', no: 1, date: today, status: 'sent', lines: [{ desc: 'L1', qty: 1, price: 1 }, { desc: 'L2', qty: 1, price: 2 }] }));
    x.docs.push(Core.doc({ id: 'd', type: 'demand', no: 1, date: Core.addDays(today, -1), lines: [{ desc: 'L', qty: 1, price: 5 }] }));
  });
  const { page } = await f.openMain({ data });
  // A document opened with Enter: the editor at its top, the keyboard on the document's heading.
  await page.focus('#dRows tr[data-o="d"] button[data-a="open"]');
  await page.keyboard.press('Enter');
  assert.equal(await active(page), 'eHead');
  assert.equal(await page.evaluate(() => window.scrollY), 0);
  // A payment added: its first field.
  await page.click('#yAdd');
  assert.equal(await active(page), 'date pay');
  // A line deleted from the keyboard: its message's undo takes the keyboard, and Escape gives it back to the line
  // that took the deleted one's place.
  await f.tab(page, 'docs');
  await page.click('#dRows tr[data-o="q"] [data-a="conv"]');
  assert.equal(await active(page), 'eHead', 'after converting');
  await page.focus('#eLines .ln >> nth=0 >> [data-m="del"]');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), '↩️ ביטול');
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#toast'), false);
  assert.equal(await page.evaluate(() => document.activeElement.closest('.ln') && document.activeElement.dataset.m), 'del');
  assert.equal(await page.$eval('#eLines .ln textarea', (t) => t.value), 'L2');
  // The last line deleted from the keyboard leaves it on "➕ שורה".
  await page.keyboard.press('Enter');
  await page.keyboard.press('Escape');
  assert.equal(await active(page), 'lAdd');
});

test('texts as a person writes them: counts, the payment app, the list\'s dates', async () => {
  const data = f.work((x) => {
    x.docs.push(Core.doc({ id: 'a', type: 'demand', no: 1, date: '2027-01-04', client: 'c1', pays: [{ date: '2027-01-04', method: 'bit', amt: 5 }] }));
    x.docs.push(Core.doc({ id: 'b', type: 'quote', no: 2, date: '2026-12-28', client: 'c2' }));
    x.docs.push(Core.doc({ id: 'c', type: 'quote', no: 3, date: '2026-11-11', client: 'c2' }));
  });
  const { page } = await f.openMain({ data });
  const counts = [
    { q: 'אבי', want: 'מסמך אחד' },
    { q: 'דנה', want: '2 מסמכים' },
    { q: 'אין כזה', want: 'אין מסמכים' },
  ];
  for (const c of counts) {
    await page.fill('#fQ', c.q);
    assert.equal((await page.textContent('#fN')).split(' · ')[0], c.want, c.q);
  }
  await page.fill('#fQ', '');
  // The years line up: each date's last four figures end at the same place.
  const ends = await page.$$eval('#dRows tr[data-o]', (trs) => trs.map((tr) => {
    const t = tr.cells[2].firstChild;
    const r = document.createRange();
    r.setStart(t, t.data.length - 4);
    r.setEnd(t, t.data.length);
    const b = r.getBoundingClientRect();
    return [Math.round(b.left), Math.round(b.right)];
  }));
  assert.equal(new Set(ends.map((e) => e.join())).size, 1, JSON.stringify(ends));
  assert.deepEqual(await page.$$eval('#dRows tr[data-o]', (trs) => trs.map((tr) => tr.cells[2].textContent)), ['4.1.2027', '28.12.2026', '11.11.2026']);
  // A client with one document says so in the singular.
  await f.tab(page, 'cl');
  await page.click('#cRows .crow >> nth=0 >> [data-m="del"]');
  assert.equal(await page.textContent('#toastText'), 'לאבי כהן יש מסמך אחד, ולכן אי אפשר למחוק.');
  await f.tab(page, 'docs');
  await page.click('#dRows tr[data-o="a"] button[data-a="open"]');
  assert.equal(await page.$eval('#payRows [data-k="method"]', (s) => s.selectedOptions[0].textContent), 'ביט / פייבוקס');
});

test('a stored copy\'s contents are counted as people say them', async () => {
  const { page } = await f.openMain({ data: f.work() });
  const cases = [
    [[3, 1], 'יש בו 3 מסמכים ולקוח אחד'],
    [[1, 4], 'יש בו מסמך אחד ו-4 לקוחות'],
    [[0, 2], 'אין בו מסמכים, ויש בו 2 לקוחות'],
    [[2, 0], 'יש בו 2 מסמכים ואין בו לקוחות'],
    [[0, 0], 'אין בו מסמכים ולא לקוחות'],
  ];
  for (const [[docs, clients], want] of cases) assert.equal(await page.evaluate(([a, b]) => Main.both(a, b), [docs, clients]), want);
});

test('a window resized while a save is on its way loses nothing', async () => {
  const { host, page } = await f.openMain({ data: typedData() });
  await f.tab(page, 'ed');
  const sizes = [[1024, 640], [700, 900], [1400, 700], [911, 512]];
  const desc = page.locator('#eLines .ln >> nth=0 >> [data-k="desc"]');
  await desc.click();
  await desc.press('Control+A');
  for (const [i, [width, height]] of sizes.entries()) {
    await page.keyboard.type(' שלב ' + i);
    await page.setViewportSize({ width, height });
  }
  await page.locator('#eTitle').fill('מטבח חדש');
  const d = await f.storedWhen(host, (x) => x.docs[0].title === 'מטבח חדש');
  assert.equal(d.docs[0].lines[0].desc, ' שלב 0 שלב 1 שלב 2 שלב 3');
});
