// Window tests of the guards around the work: statuses that fit the type and the money, a quote's
// payment demand, shared numbers, periods beyond range; restoring only work data, with what it holds
// shown and the current data kept as a backup file first; removing the sample; a failed save kept in
// view and retried; fields that store on change stored when the window goes.
'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const f = require('./main_fixture.js');

const { Core } = f;
const today = Core.today();
after(f.stopAll);

const current = (d) => Core.byId(d.docs, d.cur) || {};
const shown = (page, sel) => page.$$eval(sel + ' option', (os) => os.filter((o) => !o.hidden && !o.disabled).map((o) => o.value));
async function choose(page, button, file) {
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click(button)]);
  await chooser.setFiles(file);
}
async function asked(page) {
  await page.waitForSelector('#askDlg:not([hidden])');
  return [await page.textContent('#askTitle'), await page.textContent('#askText')];
}

function twoDocs() {
  return f.work((x) => {
    x.docs.push(Core.doc({ id: 'q', type: 'quote', no: 4, client: 'c1', status: 'sent', vat: 'none', lines: [{ desc: 'עבודה', qty: 1, price: 1000 }] }));
    x.docs.push(Core.doc({ id: 'q2', type: 'quote', no: 5, date: '2025-01-02', client: 'c2', vat: 'none', lines: [{ desc: 'עוד', qty: 1, price: 10 }] }));
  });
}

test('statuses fit the type, "paid" on a balance offers the payment, a converted quote opens its payment demand', async () => {
  const data = twoDocs();
  data.cur = 'q';
  const { host, page } = await f.openMain({ data });
  const demandStatuses = Object.keys(Core.STATUS);
  assert.deepEqual(await shown(page, '#dRows tr[data-o="q"] select.st'), Core.STATUS_FOR.quote);
  await f.tab(page, 'ed');
  assert.deepEqual(await shown(page, '#eStatus'), Core.STATUS_FOR.quote);
  assert.ok(!Core.STATUS_FOR.quote.includes('paid') && !Core.STATUS_FOR.quote.includes('part'));

  await page.click('#eConv');
  assert.equal(await page.textContent('#eHead'), 'דרישת תשלום מס׳ 1');
  assert.deepEqual(await shown(page, '#eStatus'), demandStatuses);
  // "Paid" with the whole balance open: record it, mark only, or leave it.
  const choices = [
    ['#askDlg button:text("ביטול")', 'draft', 0],
    ['#askAlt', 'paid', 0],
    ['#askYes', 'paid', 1],
  ];
  for (const [button, status, pays] of choices) {
    await page.selectOption('#eStatus', 'draft');
    await page.selectOption('#eStatus', 'paid');
    assert.deepEqual(await asked(page), ['לרשום תשלום על היתרה?', 'נשארה יתרה של ' + Core.money(1000) + '. לרשום עליה תשלום מהיום?']);
    await page.click(button);
    assert.equal(await page.inputValue('#eStatus'), status, button);
    const d = await f.storedWhen(host, (x) => current(x).status === status && current(x).pays.length === pays);
    if (pays) assert.deepEqual([current(d).pays[0].amt, current(d).pays[0].date], [1000, today]);
  }
  // Nothing left to pay: no question.
  await page.selectOption('#eStatus', 'sent');
  await page.selectOption('#eStatus', 'paid');
  assert.equal(await page.isVisible('#askDlg'), false);

  // The quote again: its payment demand is opened, or another one made when asked for.
  await f.tab(page, 'docs');
  await page.click('#dRows tr[data-o="q"] [data-a="conv"]');
  assert.deepEqual(await asked(page), ['כבר יש דרישת תשלום', 'מהצעת המחיר הזאת כבר נוצרה דרישת תשלום מס׳ 1. לפתוח אותה?']);
  await page.click('#askYes');
  assert.equal(await page.textContent('#eHead'), 'דרישת תשלום מס׳ 1');
  await f.tab(page, 'docs');
  await page.click('#dRows tr[data-o="q"] [data-a="conv"]');
  await page.click('#askAlt');
  assert.equal(await page.textContent('#eHead'), 'דרישת תשלום מס׳ 2');
  await f.storedWhen(host, (x) => x.docs.filter((o) => o.from === 'q').length === 2);
});

test('a number used by another document of the type is flagged, a period beyond a year is refused', async () => {
  const data = twoDocs();
  data.cur = 'q';
  const { host, page } = await f.openMain({ data });
  await f.tab(page, 'ed');
  const flagged = () => page.$eval('#eNo', (e) => [e.classList.contains('warn'), e.title]);
  assert.deepEqual(await flagged(), [false, '']);
  await page.fill('#eNo', '5');
  await page.press('#eNo', 'Tab');
  assert.deepEqual(await flagged(), [true, 'המספר הזה כבר שמור ל' + Core.TYPES.quote + ' מ-' + Core.dShow('2025-01-02') + '.']);
  await f.storedWhen(host, (x) => current(x).no === 5);
  await page.fill('#eNo', '6');
  await page.press('#eNo', 'Tab');
  assert.deepEqual(await flagged(), [false, '']);

  await f.tab(page, 'biz');
  for (const id of ['#bValid', '#bPayDays']) {
    await page.fill(id, '999');
    await page.press(id, 'Tab');
    assert.deepEqual(await page.$eval(id, (e) => [e.classList.contains('bad'), e.title]), [true, 'בין 0 ל-365'], id);
  }
  await page.waitForTimeout(700);
  assert.deepEqual([f.stored(host).biz.validDays, f.stored(host).biz.payDays], [30, 30]);
  await page.click('#hQuote');
  assert.equal(await page.inputValue('#eUntil'), Core.dShow(Core.addDays(today, 30)));
});

test('a restore takes only work data, says what it holds and keeps the current data as a backup file first', async () => {
  const data = twoDocs();
  const { host, page } = await f.openMain({ data });
  await page.click('#hBk');
  for (const file of ['{"hello":"world"}', '5', '[]', '{"docs":{"a":1},"clients":"x","biz":[]}']) {
    await choose(page, '#bkOpen', { name: 'b.json', mimeType: 'application/json', buffer: Buffer.from(file) });
    await page.waitForSelector('#toast.bad');
    assert.equal(await page.textContent('#toastText'), 'בקובץ הזה אין מסמכים, לקוחות או פרטי עסק, ולכן הוא לא נפתח.', file);
    assert.equal(await page.isVisible('#askDlg'), false, file);
    await f.dismiss(page);
  }
  const backup = f.work((d) => {
    d.clients.pop();
    for (let i = 1; i <= 3; i++) d.docs.push(Core.doc({ id: 'r' + i, no: i, date: '2024-0' + i + '-15' }));
  });
  await choose(page, '#bkOpen', { name: 'b.mismach', mimeType: 'application/octet-stream', buffer: Buffer.from(JSON.stringify(backup)) });
  assert.deepEqual(await asked(page), ['לחזור לגיבוי?',
    'יש בו 3 מסמכים ולקוח אחד, האחרון מ-' + Core.dShow('2024-03-15') + '. מה שיש עכשיו יוחלף, ולפני כן יישמר ממנו קובץ גיבוי.']);
  await page.click('#askYes');
  await f.storedWhen(host, (x) => x.docs.length === 3);
  const kept = f.outputs(host).filter((n) => n.endsWith('.mismach'));
  assert.equal(kept.length, 1, kept.join(', '));
  assert.ok(kept[0].startsWith('גיבוי לפני שחזור'), kept[0]);
  assert.deepEqual(JSON.parse(fs.readFileSync(path.join(host.docsDir, kept[0]), 'utf8')).docs.map((o) => o.id), ['q', 'q2']);
  await page.waitForSelector('#toastText:text("✓ הגיבוי שוחזר.")');
});

test('the sample is removed from the business tab, and the first real quote is number 1', async () => {
  const { host, page } = await f.openMain({ accepted: false });
  await page.waitForSelector('#about:not([hidden])');
  await page.check('#agree');
  await page.click('#startBtn');
  await page.click('#askYes');
  await f.storedWhen(host, (x) => x.docs.length === 2);
  await f.tab(page, 'biz');
  assert.equal(await page.isVisible('#bSample'), true);
  await page.click('#bSample');
  assert.equal((await asked(page))[0], 'להסיר את הדוגמה?');
  await page.click('#askYes');
  const d = await f.storedWhen(host, (x) => x.docs.length === 0);
  assert.deepEqual([d.clients, d.products, d.next, d.biz.name], [[], [], { quote: 1, demand: 1 }, '']);
  assert.equal(await page.isVisible('#bSample'), false);
  await page.click('#hQuote');
  assert.equal(await page.textContent('#eHead'), 'הצעת מחיר מס׳ 1');
});

test('a failed save stays marked and is retried on its own until it succeeds; the reason is said once', async () => {
  let answer = { status: 400, contentType: 'application/json', body: JSON.stringify({ error: 'השמירה לא הצליחה' }) };
  const tries = [];
  const { host, page } = await f.openMain({
    data: twoDocs(),
    before: (p) => p.route('**/api/data', (r) => {
      tries.push(Date.now());
      return answer ? r.fulfill(answer) : r.continue();
    }),
  });
  await page.selectOption('#dRows tr[data-o="q"] select.st', 'cancel');
  await page.waitForSelector('#toast.bad');
  assert.equal(await page.textContent('#toastText'), 'השמירה לא הצליחה');
  assert.equal(await page.isVisible('#saveMark'), true);
  // Long after the message has gone, the mark stays, and the save was tried again without an edit.
  await f.until('two more tries', () => tries.length >= 3);
  assert.equal(await page.isVisible('#saveMark'), true);
  assert.ok(tries.length >= 3, `${tries.length} tries`);
  const gaps = tries.slice(1).map((t, i) => t - tries[i]);
  assert.ok(gaps[1] > gaps[0], `growing delays: ${gaps.join(', ')}`);
  // Closing now asks first.
  const dialogs = [];
  page.on('dialog', (dlg) => { dialogs.push(dlg.type()); dlg.dismiss(); });
  await page.close({ runBeforeUnload: true });
  await f.until('the question before closing', () => dialogs.includes('beforeunload'));
  // A reason of the host's own, then success: the mark goes.
  answer = { status: 400, contentType: 'application/json', body: JSON.stringify({ error: 'אין מקום בדיסק.' }) };
  await page.selectOption('#dRows tr[data-o="q2"] select.st', 'ok');
  await page.waitForSelector('#toastText:text("אין מקום")');
  assert.equal(await page.textContent('#toastText'), 'השמירה לא הצליחה: אין מקום בדיסק.');
  answer = null;
  await page.waitForSelector('#saveMark', { state: 'hidden' });
  const d = f.stored(host);
  assert.deepEqual([Core.byId(d.docs, 'q').status, Core.byId(d.docs, 'q2').status], ['cancel', 'ok']);
});

test('a field that stores on change is stored when the window goes, after the save in flight', async () => {
  const log = [];
  let n = 0;
  // The first save is held on its way until the test lets it go.
  let letGo;
  const held = new Promise((res) => { letGo = res; });
  const { host, page } = await f.openMain({
    data: twoDocs(),
    before: (p) => p.route('**/api/data', async (r) => {
      const i = ++n;
      log.push('start ' + i);
      await (i === 1 ? held : new Promise((res) => setTimeout(res, 600)));
      log.push('end ' + i);
      return r.continue();
    }),
  });
  await page.click('#dRows tr[data-o="q"] td:nth-child(5)');
  await page.fill('#eTitle', 'בדרך');
  await f.until('the save of the title on its way', () => log.includes('start 1'));
  await page.fill('#eNo', '77'); // typed, not yet left
  await page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  // Time for a save that would not wait to come out, then the one in flight is answered.
  await page.waitForTimeout(300);
  letGo();
  const d = await f.storedWhen(host, (x) => Core.byId(x.docs, 'q').no === 77);
  assert.equal(Core.byId(d.docs, 'q').title, 'בדרך');
  assert.deepEqual(log.slice(0, 3), ['start 1', 'end 1', 'start 2'], 'the save on hide waits for the one in flight');
  // Closing with a date typed and not left stores it too (the saves no longer held back: a closed
  // page's held request would never be let go).
  await page.unroute('**/api/data');
  await page.evaluate(() => { delete document.visibilityState; });
  // As typed into the field: input events only, the change comes when the field is left.
  await page.$eval('#eDate', (e) => {
    e.focus();
    e.value = '1.6.2025';
    e.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await page.close();
  await f.storedWhen(host, (x) => Core.byId(x.docs, 'q').date === '2025-06-01');
});
