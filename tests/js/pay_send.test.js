// Window tests of getting paid: the payment link in the business details, its QR code on a payment
// demand's PDF (read back with zbarimg), and the texts sent to the client stating the balance.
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
  await page.waitForSelector('#busy', { state: 'hidden', timeout: 60000 });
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
