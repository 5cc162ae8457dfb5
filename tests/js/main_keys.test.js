// Window tests of the main page by keyboard and as people type: opening a list row, a dialog's Tab round,
// the first-run terms holding everything else back, Enter through the lines, undoing deletions, the
// safe first choice of a question, search as typed, dates day first and the names a screen reader hears.
'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const f = require('./main_fixture.js');
const { axeFaults } = require('./axe.js');

const { Core } = f;
const today = Core.today();
after(f.stopAll);

const active = (page) => page.evaluate(() => {
  const a = document.activeElement;
  return a ? a.id || a.getAttribute('aria-label') || a.textContent.trim() : '';
});
const current = (d) => Core.byId(d.docs, d.cur) || { lines: [], pays: [] };

function data() {
  return f.work((d) => {
    d.clients.push(Core.client({ id: 'c3', name: 'Levi Design', contact: 'Noa Ben-David' }));
    d.docs.push(Core.doc({ vat: 'none', id: 'q1', type: 'quote', no: 1, date: today, client: 'c1', title: 'מטבח', lines: [{ qty: 1, price: 9113 }] }));
    d.docs.push(Core.doc({ vat: 'none', id: 'q2', type: 'quote', no: 2, date: today, client: 'c3', title: 'Kitchen עם אי', lines: [{ qty: 2, price: 150 }] }));
    d.docs.push(Core.doc({ vat: 'none', id: 'd3', type: 'demand', no: 3, date: Core.addDays(today, -1), client: 'c2', title: 'גינה',
      lines: [{ desc: 'א', qty: 1, price: 10 }, { desc: 'ב', qty: 1, price: 20 }] }));
  });
}

test('a list row opens from the keyboard, and each row tells its place in the whole list', async () => {
  const { page } = await f.openMain({ data: data() });
  assert.equal(await page.getAttribute('#dTbl', 'aria-rowcount'), '4');
  const places = await page.$$eval('#dRows tr[data-o]', (trs) => trs.map((tr) => tr.dataset.o + ' ' + tr.getAttribute('aria-rowindex')));
  assert.deepEqual(places, ['q2 2', 'q1 3', 'd3 4']);
  const open = page.locator('#dRows tr[data-o="d3"] button[data-a="open"]');
  assert.equal(await open.getAttribute('aria-label'), 'דרישת תשלום מס׳ 3, דנה לוי – פתיחה');
  // Tab from the last control before the list reaches the first row's button.
  await page.focus('#fCsv');
  await page.keyboard.press('Tab');
  assert.equal(await active(page), 'הצעת מחיר מס׳ 2, Levi Design – פתיחה');
  await open.focus();
  await page.keyboard.press('Enter');
  assert.equal(await page.isVisible('section[data-p="ed"]'), true);
  assert.equal(await page.textContent('#eHead'), 'דרישת תשלום מס׳ 3');
  // A search keeps the count and places true to what is listed.
  await f.tab(page, 'docs');
  await page.fill('#fQ', 'גינה');
  assert.equal(await page.getAttribute('#dTbl', 'aria-rowcount'), '2');
  assert.equal(await page.getAttribute('#dRows tr[data-o="d3"]', 'aria-rowindex'), '2');
  assert.deepEqual(page.errors, []);
});

test('in a long list, the rows built after a scroll tell their places in the whole list', async () => {
  const { page } = await f.openMain({ data: f.work((d) => {
    for (let i = 1; i <= 300; i++) d.docs.push(Core.doc({ id: 'n' + i, no: i, date: today, client: 'c1' }));
  }) });
  assert.equal(await page.getAttribute('#dTbl', 'aria-rowcount'), '301');
  await page.locator('#dBox').evaluate((b) => { b.scrollTop = b.scrollHeight; });
  await f.until('the last rows', () => page.locator('#dRows tr[data-o="n1"]').count());
  // Highest number first: document n means row 302 - n, the header being row 1.
  const wrong = await page.$$eval('#dRows tr[data-o]', (trs) => trs
    .filter((tr) => Number(tr.getAttribute('aria-rowindex')) !== 302 - Number(tr.dataset.o.slice(1))).map((tr) => tr.dataset.o));
  assert.deepEqual(wrong, []);
  assert.equal(await page.getAttribute('#dRows tr[data-o="n1"]', 'aria-rowindex'), '301');
});

test('search as people type it: either case, the contact, the amount as shown; one document reads right', async () => {
  const { page } = await f.openMain({ data: data() });
  const found = async () => page.$$eval('#dRows tr[data-o]', (trs) => trs.map((tr) => tr.dataset.o));
  const cases = [
    ['kitchen', ['q2']], ['KITCHEN', ['q2']], ['levi', ['q2']], ['noa ben', ['q2']], ['רותי', ['q1']],
    ['9,113', ['q1']], ['300.00', ['q2']], ['3', ['q2', 'q1', 'd3']], ['מטבח', ['q1']], ['אין כזה', []],
  ];
  for (const [q, want] of cases) {
    await page.fill('#fQ', q);
    assert.deepEqual(await found(), want, q);
  }
  await page.fill('#fQ', 'מטבח');
  assert.equal(await page.textContent('#fN'), 'מסמך אחד · ' + Core.money(9113));
  await page.fill('#fQ', '');
  assert.equal(await page.textContent('#fN'), '3 מסמכים · ' + Core.money(9113 + 300 + 30));
});

test('first run: the terms take the keyboard first and nothing behind them answers', async () => {
  const { page, saves } = await f.openMain({ accepted: false });
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'agree');
  for (let i = 0; i < 12; i++) {
    await page.keyboard.press('Tab');
    assert.ok(await page.evaluate(() => document.getElementById('about').contains(document.activeElement)), 'Tab ' + i);
  }
  for (const id of ['hQuote', 'hDemand', 'fQ']) {
    await page.evaluate((x) => document.getElementById(x).focus(), id);
    assert.notEqual(await active(page), id);
    await page.keyboard.press('Enter');
  }
  await page.waitForTimeout(700);
  assert.equal(await page.isVisible('section[data-p="ed"]'), false);
  assert.deepEqual(saves, [], 'no document was made behind the terms');
  assert.equal(await page.evaluate(() => document.querySelector('main').inert), true);
});

test('dialogs hold the keyboard; a delete question starts on cancel, and Enter there keeps the document', async () => {
  const { host, page } = await f.openMain({ data: data() });
  await page.click('#hBk');
  await page.waitForFunction(() => document.activeElement.id === 'bkSave');
  const seen = [];
  for (let i = 0; i < 4; i++) {
    await page.keyboard.press('Tab');
    seen.push(await active(page));
  }
  assert.deepEqual(seen, ['bkOpen', 'סגירה', 'bkSave', 'bkOpen']);
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await active(page), 'סגירה');
  await page.keyboard.press('Escape');
  assert.equal(await active(page), 'hBk', 'the focus goes back to the button that opened it');

  await page.click('#dRows tr[data-o="q1"] button[data-a="open"]');
  await page.click('#eDel');
  await page.waitForFunction(() => document.activeElement.id === 'askNo');
  await page.keyboard.press('Enter');
  assert.equal(await page.isVisible('#askDlg'), false);
  assert.equal(await page.textContent('#eHead'), 'הצעת מחיר מס׳ 1');
  await page.click('#eDel');
  await page.waitForFunction(() => document.activeElement.id === 'askNo');
  await page.click('#askYes');
  await f.storedWhen(host, (d) => !Core.byId(d.docs, 'q1'));
});

test('Enter in a line\'s last field goes to the next line and adds one after the last', async () => {
  const { host, page } = await f.openMain({ data: data() });
  await page.click('#dRows tr[data-o="d3"] button[data-a="open"]');
  const disc = (i) => page.locator(`#eLines [data-l="${i}"] [data-k="disc"]`);
  await disc(0).focus();
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.activeElement.closest('[data-l]').dataset.l + ' ' + document.activeElement.dataset.k), '1 desc');
  assert.equal(await page.locator('#eLines .ln').count(), 2, 'no line is added in the middle');
  await disc(1).focus();
  await page.keyboard.type('5');
  await page.keyboard.press('Enter');
  assert.equal(await page.locator('#eLines .ln').count(), 3);
  assert.equal(await page.evaluate(() => document.activeElement.closest('[data-l]').dataset.l + ' ' + document.activeElement.dataset.k), '2 desc');
  await page.keyboard.type('שורה חדשה');
  const d = await f.storedWhen(host, (x) => current(x).lines.length === 3 && current(x).lines[2].desc === 'שורה חדשה');
  assert.equal(current(d).lines[1].disc, 5);
  // Enter in the description stays a line break of the description.
  await page.keyboard.press('Enter');
  assert.equal(await page.locator('#eLines .ln').count(), 3);
});

test('a deleted line, client or price-list item comes back from its message', async () => {
  const { host, page } = await f.openMain({ data: data() });
  await page.click('#dRows tr[data-o="d3"] button[data-a="open"]');
  await page.click('#eLines [data-l="0"] [data-m="del"]');
  assert.equal(await page.textContent('#toastText'), '✓ שורה 1 נמחקה.');
  await f.storedWhen(host, (x) => current(x).lines.length === 1);
  await page.click('#toastBtns button:text("↩️ ביטול")');
  assert.deepEqual(await page.$$eval('#eLines textarea', (ts) => ts.map((t) => t.value)), ['א', 'ב']);
  await f.storedWhen(host, (x) => current(x).lines.map((l) => l.desc).join() === 'א,ב');
  // From the keyboard the message takes the focus, so the undo is one key away, and the line comes
  // back with the focus in it.
  await page.focus('#eLines [data-l="1"] [data-m="del"]');
  await page.keyboard.press('Enter');
  assert.equal(await active(page), '↩️ ביטול');
  await page.keyboard.press('Enter');
  assert.deepEqual(await page.$$eval('#eLines textarea', (ts) => ts.map((t) => t.value)), ['א', 'ב']);
  assert.equal(await page.evaluate(() => document.activeElement.closest('[data-l]').dataset.l), '1');
  // Escape leaves the message and the deletion stands.
  await page.focus('#eLines [data-l="1"] [data-m="del"]');
  await page.keyboard.press('Space');
  assert.equal(await active(page), '↩️ ביטול');
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#toast'), false);
  await f.storedWhen(host, (x) => current(x).lines.map((l) => l.desc).join() === 'א');

  await f.tab(page, 'cl');
  const names = () => page.$$eval('#cRows input[data-k="name"]', (is) => is.map((i) => i.value));
  assert.deepEqual(await names(), ['אבי כהן', 'דנה לוי', 'Levi Design']);
  await page.click('#cAdd');
  await page.click('#cRows [data-c="0"] [data-m="del"]');
  assert.equal(await page.textContent('#toastText'), '✓ הלקוח "לקוח חדש" נמחק.');
  await page.click('#toastBtns button');
  assert.deepEqual(await names(), ['לקוח חדש', 'אבי כהן', 'דנה לוי', 'Levi Design']);
  await f.storedWhen(host, (x) => x.clients.length === 4 && x.clients[0].name === 'לקוח חדש');

  await f.tab(page, 'pr');
  await page.click('#pRows [data-r="0"] [data-m="del"]');
  assert.equal(await page.textContent('#toastText'), '✓ הפריט "צביעה" נמחק מהמחירון.');
  await f.storedWhen(host, (x) => x.products.length === 1);
  await page.click('#toastBtns button');
  assert.deepEqual(await page.$$eval('#pRows input[data-k="desc"]', (is) => is.map((i) => i.value)), ['צביעה', 'שעת עבודה']);
  await f.storedWhen(host, (x) => x.products.map((p) => p.desc).join() === 'צביעה,שעת עבודה');
  assert.deepEqual(page.errors, []);
});

test('date fields show and read day first, not in the form of the browser\'s own language', async () => {
  const { host, page } = await f.openMain({ data: data() });
  await page.click('#dRows tr[data-o="d3"] button[data-a="open"]');
  const [y, mo, d] = Core.addDays(today, -1).split('-').map(Number);
  assert.equal(await page.inputValue('#eDate'), `${d}.${mo}.${y}`);
  const cases = [['1.2.2027', '2027-02-01', '1.2.2027'], ['05/06/30', '2030-06-05', '5.6.2030'], ['', '', '']];
  for (const [typed, key, shown] of cases) {
    await page.fill('#eUntil', typed);
    await page.press('#eUntil', 'Tab');
    await f.storedWhen(host, (x) => current(x).until === key);
    assert.equal(await page.inputValue('#eUntil'), shown);
  }
  // Not a date: the field is marked and the stored date stays.
  await page.fill('#eDate', '12/19/2026');
  await page.press('#eDate', 'Tab');
  assert.equal(await page.getAttribute('#eDate', 'aria-invalid'), 'true');
  assert.ok(await page.$eval('#eDate', (e) => e.classList.contains('bad')));
  await page.fill('#eDate', '19.12.2026');
  await page.press('#eDate', 'Tab');
  await f.storedWhen(host, (x) => current(x).date === '2026-12-19');
  assert.equal(await page.getAttribute('#eDate', 'aria-invalid'), null);
  // A payment's date as well.
  await page.click('#yAdd');
  const pd = page.locator('#payRows [data-k="date"]');
  assert.equal(await pd.inputValue(), Core.dShow(today));
  await pd.fill('3.4.2027');
  await pd.press('Tab');
  await f.storedWhen(host, (x) => current(x).pays.length === 1 && current(x).pays[0].date === '2027-04-03');
});

test('every control has a Hebrew name for a screen reader', async () => {
  const { page } = await f.openMain({ data: data() });
  const unnamed = [];
  for (const t of ['docs', 'ed', 'cl', 'pr', 'biz']) {
    await f.tab(page, t);
    // A payment row too, where the document takes payments (a click on the hidden button would wait out its deadline).
    if (t === 'ed' && await page.isVisible('#yAdd')) await page.click('#yAdd');
    await page.waitForTimeout(200);
    await axeFaults(page, 'body');
    const bad = await page.evaluate(() => {
      window.axe.setup(document);
      const out = [];
      for (const el of document.querySelectorAll('main input, main select, main textarea, main button, header button')) {
        if (!el.getClientRects().length || el.type === 'hidden') continue;
        const name = window.axe.commons.text.accessibleText(el);
        if (!/[\u05d0-\u05ea]/.test(name)) out.push((el.id || el.dataset.k || el.tagName) + ': "' + name + '"');
      }
      window.axe.teardown();
      return out;
    });
    for (const b of bad) unnamed.push(t + ' ' + b);
  }
  assert.deepEqual(unnamed, []);
});
