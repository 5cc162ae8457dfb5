// Window tests of the balances tab: for clients with late, paid and partly paid payment demands the
// cards, the chart and the rows match sums worked by hand (and the documents tab's waiting sum); a
// late demand's reminder goes by mail with its PDF; a client's statement is saved as PDF and CSV.
'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const f = require('./main_fixture.js');

const { Core } = f;
const today = Core.today();
const ago = (n) => Core.addDays(today, -n);
const money = Core.money;

after(f.stopAll);

// Payment demands without VAT: אבי כהן owes 1,000 (10 days late), 300 of 500 (45 days) and 400 (30
// days); דנה לוי paid one in full, owes 1,200 not yet due and has a cancelled one; גיל owes 200 of 250
// (95 days) and 100 (31 days). A quote counts for nothing.
function balanceData() {
  return f.work((d) => {
    d.biz.payUrl = 'https://pay.example/biz';
    d.clients.push(Core.client({ id: 'c3', name: 'גיל' }));
    const dem = (id, client, price, until, pays = [], status = 'sent') => d.docs.push(Core.doc({
      id, type: 'demand', no: Number(id.slice(1)), client, date: ago(120), until, vat: 'none', status,
      lines: [{ qty: 1, price }], pays: pays.map((amt) => ({ amt, date: ago(5) })),
    }));
    dem('d1', 'c1', 1000, ago(10));
    dem('d2', 'c1', 500, ago(45), [200], 'part');
    dem('d3', 'c2', 800, ago(100), [800], 'paid');
    dem('d4', 'c2', 1200, Core.addDays(today, 5));
    dem('d5', 'c2', 300, ago(75), [], 'cancel');
    dem('d6', 'c3', 250, ago(95), [50], 'part');
    dem('d8', 'c1', 400, ago(30));
    dem('d9', 'c3', 100, ago(31));
    d.docs.push(Core.doc({ id: 'q7', type: 'quote', no: 7, client: 'c1', date: ago(3), vat: 'none', lines: [{ qty: 1, price: 999 }] }));
  });
}

test('the cards, the chart and the rows count the same figures, worked by hand', async () => {
  const { page } = await f.openMain({ data: balanceData() });
  const waiting = await page.textContent('#dCards .kc:nth-child(2) b');
  await f.tab(page, 'bal');
  assert.deepEqual(await f.rows(page, '#gCards .kc'), [['⏳ ממתין לתשלום', money(3200)], ['⚠️ מזה באיחור', money(2000)], ['👥 לקוחות עם יתרה', '3']]);
  assert.equal(waiting, money(3200));
  const ages = await page.$$eval('#gAges .ag', (rows) => rows.map((r) => [r.querySelector('span').textContent, r.querySelector('b').textContent]));
  assert.deepEqual(ages, [['עוד לא באיחור', money(1200)], ['עד 30 ימים', money(1400)], ['31 עד 60 ימים', money(400)], ['61 עד 90 ימים', money(0)], ['מעל 90 ימים', money(200)]]);
  const m = (v) => (v ? money(v) : '');
  assert.deepEqual(await f.rows(page, '#gRows tr'), [
    ['אבי כהן', '3', m(1900), m(200), m(1700), '', m(1400), m(300), '', ''],
    ['דנה לוי', '1', m(1200), money(0), m(1200), m(1200), '', '', '', ''],
    ['גיל', '2', m(350), m(50), m(300), '', '', m(100), '', m(200)],
    ['סה״כ', '6', m(3450), m(250), m(3200), m(1200), m(1400), m(400), '', m(200)],
  ]);
  await f.shot(page, 'balances');

  await page.click('#gRows tr[data-c="c1"] button');
  assert.equal(await page.textContent('#gName'), 'אבי כהן');
  const docs = await f.rows(page, '#gDocs tr');
  assert.deepEqual(docs.map((r) => r.slice(0, 7)), [
    ['2', Core.dShow(ago(120)), Core.dShow(ago(45)), m(500), m(200), m(300), '45 ימים'],
    ['8', Core.dShow(ago(120)), Core.dShow(ago(30)), m(400), money(0), m(400), '30 ימים'],
    ['1', Core.dShow(ago(120)), Core.dShow(ago(10)), m(1000), money(0), m(1000), '10 ימים'],
  ]);
  await f.shot(page, 'balances-client');
});

test('a late demand\'s reminder goes by mail with its PDF and by WhatsApp with the balance and the link', async () => {
  const { host, page } = await f.openMain({ data: balanceData() });
  await f.tab(page, 'bal');
  await page.click('#gRows tr[data-c="c1"] button');
  await page.click('#gDocs tr[data-o="d2"] [data-a="mail"]');
  // The reminder makes the demand's PDF first; the message that comes once the host has answered goes a
  // few seconds later, so it is waited for first.
  await page.waitForSelector('#toastText:has-text("✓ נפתח מייל חדש")');
  const call = await f.until('the mail program', () => host.calls('xdg-email')[0]);
  const text = `שלום אבי כהן, תזכורת ידידותית: דרישת תשלום מס׳ 2 מיום ${Core.dShow(ago(120))}, לתשלום עד ${Core.dShow(ago(45))}, עדיין פתוחה.`
    + ` נשארה בה יתרה לתשלום של ${money(300)}. נשמח אם תסדירו את התשלום. אם כבר שילמתם, תודה רבה, ואפשר להתעלם מההודעה.`;
  assert.deepEqual(call, ['--utf8', '--subject', 'תזכורת: דרישת תשלום מס׳ 2 - העסק שלי', '--body', text,
    'לתשלום: https://pay.example/biz', 'בברכה, העסק שלי', '--attach', path.join(host.docsDir, 'דרישת תשלום 2 - אבי כהן.pdf'),
    'mailto:avi@example.com']);

  await page.click('#gDocs tr[data-o="d2"] [data-a="wa"]');
  const url = await f.until('the WhatsApp link', () => host.calls('xdg-open').map((a) => a[0]).find((u) => u.startsWith('https://wa.me/')));
  assert.equal(new URL(url).searchParams.get('text'), `${text}\nלתשלום: https://pay.example/biz\nבברכה, העסק שלי`);
  // The unchanged document's PDF is the one the mail took.
  assert.deepEqual(f.outputs(host), ['דרישת תשלום 2 - אבי כהן.pdf']);
});

test('a client\'s statement for a period is saved as PDF and as CSV with the same balance', async () => {
  const { host, page } = await f.openMain({ data: balanceData() });
  await f.tab(page, 'bal');
  await page.click('#gRows tr[data-c="c3"] button');
  // From the first document to today, opening at nothing.
  assert.equal(await page.inputValue('#gFrom'), Core.dShow(ago(120)));
  assert.equal(await page.inputValue('#gTo'), Core.dShow(today));
  await page.fill('#gTo', Core.dShow(ago(200)));
  await page.click('#gCsv');
  assert.equal(await page.getAttribute('#gTo', 'aria-invalid'), 'true');
  await page.fill('#gTo', Core.dShow(today));

  await page.click('#gCsv');
  const csvName = `דף חשבון - גיל - ${Core.dShow(ago(120))} עד ${Core.dShow(today)}.csv`;
  const csv = await f.until('the CSV file', () => f.outputs(host).includes(csvName) && fs.readFileSync(path.join(host.docsDir, csvName), 'utf8'));
  const q = (s) => `"${s}"`;
  assert.equal(csv, '\ufeff' + [
    ['תאריך', 'מסמך', 'פרטים', 'חיוב', 'זיכוי', 'יתרה'].map(q).join(','),
    [q(ago(120)), q('יתרת פתיחה'), q(''), '', '', '0.00'].join(','),
    [q(ago(120)), q('דרישת תשלום מס׳ 6'), q(''), '250.00', '', '250.00'].join(','),
    [q(ago(120)), q('דרישת תשלום מס׳ 9'), q(''), '100.00', '', '350.00'].join(','),
    [q(ago(5)), q('תשלום'), q('העברה בנקאית · על דרישת תשלום מס׳ 6'), '', '50.00', '300.00'].join(','),
    [q(today), q('יתרה לתשלום'), q(''), '350.00', '50.00', '300.00'].join(','),
  ].join('\r\n') + '\r\n');

  await page.click('#gPdf');
  await page.waitForSelector('#busy', { state: 'hidden' });
  assert.match(await page.textContent('#toastText'), /^✓ דף החשבון נשמר/);
  const pdf = path.join(host.docsDir, csvName.replace(/\.csv$/, '.pdf'));
  const words = execFileSync('pdftotext', ['-layout', pdf, '-'], { encoding: 'utf8' });
  for (const figure of ['350.00', '50.00', '300.00']) assert.ok(words.includes(figure), figure + ' in\n' + words);
});
