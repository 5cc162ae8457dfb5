// Window tests of getting paid: the payment link in the business details, its QR code on a payment
// demand's PDF (read back with zbarimg), and sending: the PDF attached to the e-mail through a stub
// mail program, kept while the document is unchanged, and the texts stating the balance.
'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const f = require('./main_fixture.js');

const { Core } = f;
const today = Core.today();
const LINK = 'https://pay.example/biz?ref=7';

after(f.stopAll);

function payData() {
  return f.work((d) => {
    d.biz.payUrl = LINK;
    d.biz.bank = 'בנק הפועלים, סניף 600, חשבון 12345';
    const doc = (x) => d.docs.push(Core.doc({ date: today, vat: 'none', lines: [{ qty: 1, price: 1000 }], ...x }));
    doc({ id: 'd7', type: 'demand', no: 7, client: 'c1', status: 'part', pays: [{ date: today, amt: 400 }] });
    doc({ id: 'd8', type: 'demand', no: 8, client: 'c1', status: 'paid', pays: [{ date: today, amt: 1000 }] });
  });
}

// The QR codes that zbarimg finds on the first page of a PDF, one text each.
function qrCodes(pdf) {
  const dir = fs.mkdtempSync(path.join(path.dirname(pdf), '.qr-'));
  try {
    execFileSync('pdftoppm', ['-r', '150', '-png', '-f', '1', '-l', '1', pdf, path.join(dir, 'p')]);
    const png = path.join(dir, fs.readdirSync(dir)[0]);
    let out = '';
    try {
      out = execFileSync('zbarimg', ['--raw', '-q', '-Sdisable', '-Sqrcode.enable', png], { encoding: 'utf8' });
    } catch (e) {
      if (e.status !== 4) throw e; // 4: no code found
    }
    return out.split('\n').filter((l) => l);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

async function savePdf(host, page, id) {
  const before = f.outputs(host);
  await page.click(`#dRows tr[data-o="${id}"] [data-a="pdf"]`);
  await page.waitForSelector('#busy', { state: 'hidden' });
  const made = f.outputs(host).filter((n) => !before.includes(n) && n.endsWith('.pdf'));
  assert.equal(made.length, 1, made.join(', '));
  return path.join(host.docsDir, made[0]);
}

test('the payment link field keeps only an https link; anything else is marked and not stored', async () => {
  const { host, page } = await f.openMain({ data: f.work() });
  await f.tab(page, 'biz');
  await page.fill('#bPay', LINK);
  await f.storedWhen(host, (d) => d.biz.payUrl === LINK);
  for (const typed of ['http://pay.example/biz', 'javascript:alert(1)', 'pay.example']) {
    await page.fill('#bPay', typed);
    await page.press('#bPay', 'Tab');
    assert.equal(await page.getAttribute('#bPay', 'aria-invalid'), 'true', typed);
  }
  // A later save still holds the last https link.
  await page.fill('#bName', 'שם אחר');
  const d = await f.storedWhen(host, (x) => x.biz.name === 'שם אחר');
  assert.equal(d.biz.payUrl, LINK);
  // Emptying the field removes the link.
  await page.fill('#bPay', '');
  await f.storedWhen(host, (x) => x.biz.payUrl === '');
  assert.equal(await page.getAttribute('#bPay', 'aria-invalid'), null);
  await f.shot(page, 'biz-paylink');
});

test('a payment demand with a balance prints a QR code that scans to the link; one paid in full prints none', async () => {
  const { host, page } = await f.openMain({ data: payData() });
  assert.deepEqual(qrCodes(await savePdf(host, page, 'd7')), [LINK]);
  assert.deepEqual(qrCodes(await savePdf(host, page, 'd8')), []);
  await page.click('#dRows tr[data-o="d7"] td:nth-child(5)');
  await f.previewDone(page);
  await f.shot(page, 'editor-paylink');
});

// The arguments of the mail program's `n`th call, once the page showed its answer (which goes a few
// seconds later, so it is waited for first).
async function mailCall(host, page, n) {
  await page.waitForSelector('#toastText:has-text("✓ נפתח מייל חדש")');
  await f.dismiss(page);
  return f.until(`mail call ${n}`, () => host.calls('xdg-email')[n - 1]);
}

const attachment = (call) => call[call.indexOf('--attach') + 1];

test('an e-mail carries the document\'s PDF: the same file while it is unchanged, a new one after an edit or once it is gone', async () => {
  const { host, page } = await f.openMain({ data: payData() });
  await page.click('#dRows tr[data-o="d7"] td:nth-child(5)');
  await page.click('#eMail');
  const first = await mailCall(host, page, 1);
  const due = Core.money(600);
  assert.deepEqual(first, ['--utf8', '--subject', 'דרישת תשלום מס׳ 7 - העסק שלי', '--body',
    `שלום אבי כהן, מצורפת דרישת תשלום מס׳ 7. נשארה יתרה לתשלום של ${due} (מתוך ${Core.money(1000)}).`,
    `לתשלום: ${LINK}`, 'בברכה, העסק שלי', '--attach', path.join(host.docsDir, 'דרישת תשלום 7 - אבי כהן.pdf'),
    'mailto:avi@example.com']);
  assert.deepEqual(qrCodes(attachment(first)), [LINK]);

  await page.click('#eMail');
  assert.equal(attachment(await mailCall(host, page, 2)), attachment(first));
  assert.deepEqual(f.outputs(host), ['דרישת תשלום 7 - אבי כהן.pdf']);

  await page.fill('#eTitle', 'שיפוץ');
  await page.click('#eMail');
  const edited = attachment(await mailCall(host, page, 3));
  assert.equal(edited, path.join(host.docsDir, 'דרישת תשלום 7 - אבי כהן (2).pdf'));

  // A kept file that was deleted is made again rather than lost.
  fs.rmSync(edited);
  await page.click('#eMail');
  const remade = attachment(await mailCall(host, page, 4));
  assert.ok(fs.existsSync(remade), remade);
  assert.equal(host.calls('xdg-email').length, 4);
});

test('WhatsApp opens the chat with the balance and the link, and selects the PDF in its folder', async () => {
  const { host, page } = await f.openMain({ data: payData() });
  await page.click('#dRows tr[data-o="d7"] td:nth-child(5)');
  const from = host.calls('xdg-open').length;
  await page.click('#eWa');
  await page.waitForSelector('#toastText:has-text("✓ וואטסאפ נפתח")');
  // The saved PDF is opened, and its folder shown (no file manager answers on this bus) from a task
  // of the host's own, so each may be recorded after the answer.
  const saved = path.join(host.docsDir, 'דרישת תשלום 7 - אבי כהן.pdf');
  const opened = await f.until('the file, its folder and the link', () => {
    const calls = host.calls('xdg-open').slice(from).map((a) => a[0]);
    return calls.includes(host.docsDir) && calls.includes(saved) && calls.some((u) => u.startsWith('https://wa.me/')) && calls;
  });
  const url = new URL(opened.find((u) => u.startsWith('https://wa.me/')));
  assert.equal(url.searchParams.get('text'), `שלום אבי כהן, מצורפת דרישת תשלום מס׳ 7. נשארה יתרה לתשלום של ${Core.money(600)} (מתוך ${Core.money(1000)}).`
    + `\nלתשלום: ${LINK}\nבברכה, העסק שלי`);
  assert.deepEqual(host.calls('xdg-email'), []);
});

test('a mail program that fails falls back to a mail link with the file shown in its folder, and says so', async () => {
  const { host, page } = await f.openMain({ data: payData(), files: { 'bin/xdg-email': '#!/bin/sh\nexit 3\n' } });
  await page.click('#dRows tr[data-o="d8"] td:nth-child(5)');
  await page.click('#eMail');
  await page.waitForSelector('#toast.bad');
  assert.equal(await page.textContent('#toastText'), 'תוכנת המייל לא קיבלה את הקובץ, ולכן נפתח מייל רגיל לאבי כהן. קובץ ה-PDF מסומן בתיקייה שנפתחה: מצרפים אותו למייל.');
  const opened = await f.until('the folder', () => {
    const calls = host.calls('xdg-open').map((a) => a[0]);
    return calls.includes(host.docsDir) && calls.some((u) => u.startsWith('mailto:')) && calls;
  });
  const mailto = opened.find((u) => u.startsWith('mailto:'));
  const q = new URLSearchParams(mailto.slice(mailto.indexOf('?') + 1));
  // Paid in full: no balance and no link.
  assert.equal(q.get('body'), 'שלום אבי כהן, מצורפת דרישת תשלום מס׳ 8. הסכום שולם במלואו, תודה.\r\nבברכה, העסק שלי');
});
