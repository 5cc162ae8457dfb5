// Window tests of sending a document to the client: after its PDF is saved, WhatsApp's link reaches
// the host's opener with the client's number and a short message beside the file's folder, and the
// mail program gets the message with the file; a client who cannot be reached gets a clear message.
'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const f = require('./main_fixture.js');

const { Core } = f;
const today = Core.today();

after(f.stopAll);

function sendData() {
  return f.work((d) => {
    d.clients[0].name = 'כהן, "אבי" & בניו';
    d.clients.push(Core.client({ id: 'c3', name: 'בלי טלפון', phone: '', email: 'bad address@example.com' }),
      Core.client({ id: 'c4', name: 'שלוחה', phone: '050-1112233 שלוחה 4', email: 'x@y.example' }));
    const doc = (x) => d.docs.push(Core.doc({ date: today, vat: 'none', lines: [{ qty: 2, price: 1234.5 }], ...x }));
    doc({ id: 'd5', type: 'demand', no: 5, client: 'c1', status: 'sent' });
    doc({ id: 'q2', type: 'quote', no: 2, client: 'c2', status: 'draft' });
    doc({ id: 'q3', type: 'quote', no: 3, client: 'c3' });
    doc({ id: 'q4', type: 'quote', no: 4, client: 'c4' });
    doc({ id: 'q6', type: 'quote', no: 6, client: '' });
  });
}

// The link matching `pattern` that the opener was given after its first `from` calls, once the
// output folder was opened beside it (each is started on its own, so their order is not told).
function linkAndFolder(host, from, pattern) {
  return f.until('the link and the folder', () => {
    const calls = host.calls('xdg-open').slice(from).map((a) => a[0]);
    const url = calls.find((u) => pattern.test(u));
    return url && calls.includes(host.docsDir) && url;
  });
}

test('phone numbers in every Israeli form become one international number; anything else is no number', async () => {
  const { page } = await f.openMain({ data: sendData() });
  const cases = [
    ['050-1112233', '972501112233'], ['0501112233', '972501112233'], ['050 111 2233', '972501112233'],
    ['(050) 111-2233', '972501112233'], ['+972-50-111-2233', '972501112233'], ['+972 (0)50-1112233', '972501112233'],
    ['00972501112233', '972501112233'], ['972501112233', '972501112233'], ['50-1112233', '972501112233'],
    ['\u200e050-1112233\u200f', '972501112233'], ['03-1234567', '97231234567'], ['077-1234567', '972771234567'],
    ['+1 (555) 123-4567', '15551234567'], ['', ''], ['   ', ''],
    ['050-111', null], ['1-800-123-456', null], ['*2700', null], ['050-1112233 שלוחה 4', null],
    ['050-1112233, 052-1112233', null], ['+972-12', null], ['+0501112233', null], ['9720501112233999', null],
  ];
  const got = await page.evaluate((list) => list.map(([p]) => Main.intlPhone(p)), cases);
  assert.deepEqual(got, cases.map(([, want]) => want));
});

test('after a PDF from the list, WhatsApp and mail open for the client with the document\'s figures and its file', async () => {
  const { host, page } = await f.openMain({ data: sendData() });
  const total = Core.money(2469);
  const text = `שלום כהן, "אבי" & בניו, מצורפת דרישת תשלום מס׳ 5 על סך ${total}.`;
  const pdf = path.join(host.docsDir, 'דרישת תשלום 5 - כהן, אבי & בניו.pdf');
  const openPdf = async () => {
    await page.click('#dRows tr[data-o="d5"] [data-a="pdf"]');
    await page.waitForSelector('#busy', { state: 'hidden' });
    const labels = await page.$$eval('#toastBtns button', (bs) => bs.map((b) => b.textContent));
    assert.deepEqual(labels, ['📁 לתיקייה', '💬 שליחה בוואטסאפ', '✉️ שליחה במייל']);
  };

  await openPdf();
  const from = host.calls('xdg-open').length;
  await page.click('#toastBtns button:has-text("💬 שליחה בוואטסאפ")');
  // The message comes once the host has answered, and goes a few seconds later: it is waited for first.
  await page.waitForSelector('#toastText:has-text("✓ וואטסאפ נפתח")');
  const url = new URL(await linkAndFolder(host, from, /^https:/));
  assert.equal(url.origin + url.pathname, 'https://wa.me/972501112233');
  assert.equal(url.searchParams.get('text'), `${text}\nבברכה, העסק שלי`);
  assert.equal(await page.textContent('#toastText'),
    '✓ וואטסאפ נפתח עם הודעה לכהן, "אבי" & בניו. קובץ ה-PDF מסומן בתיקייה שנפתחה: גוררים אותו לשיחה.');

  await openPdf();
  await page.click('#toastBtns button:has-text("✉️ שליחה במייל")');
  await page.waitForSelector('#toastText:has-text("✓ נפתח מייל חדש")');
  const sent = await f.until('the mail program', () => host.calls('xdg-email')[0]);
  // The saved file went with the message: the name the host gave the second PDF.
  const second = pdf.replace(/\.pdf$/, ' (2).pdf');
  assert.deepEqual(sent, ['--utf8', '--subject', 'דרישת תשלום מס׳ 5 - העסק שלי', '--body', text, 'בברכה, העסק שלי',
    '--attach', second, 'mailto:avi@example.com']);
  assert.equal(await page.textContent('#toastText'), '✓ נפתח מייל חדש לכהן, "אבי" & בניו, וקובץ ה-PDF מצורף אליו.');
  assert.ok(fs.existsSync(second));
});

test('from the editor: the PDF is saved first, then the link; a client who cannot be reached gets a message and no file', async () => {
  const { host, page } = await f.openMain({ data: sendData() });
  const cases = [
    { doc: 'q3', button: '#eWa', message: 'לבלי טלפון אין מספר טלפון. מוסיפים אותו בלשונית "👥 לקוחות".' },
    { doc: 'q3', button: '#eMail', message: 'כתובת המייל של בלי טלפון (bad address@example.com) לא נראית תקינה.' },
    { doc: 'q4', button: '#eWa', message: 'מספר הטלפון של שלוחה (050-1112233 שלוחה 4) לא נראה כמו מספר טלפון, ולכן אי אפשר לפתוח את וואטסאפ.' },
    { doc: 'q2', button: '#eMail', message: 'לדנה לוי אין כתובת מייל. מוסיפים אותה בלשונית "👥 לקוחות".' },
    { doc: 'q6', button: '#eWa', message: 'למסמך הזה לא נבחר לקוח, ולכן אין למי לשלוח.' },
  ];
  for (const c of cases) {
    await page.click(`#dRows tr[data-o="${c.doc}"] td:nth-child(5)`);
    await page.click(c.button);
    await page.waitForSelector('#toast.bad');
    assert.equal(await page.textContent('#toastText'), c.message);
    await f.dismiss(page);
    await f.tab(page, 'docs');
  }
  await page.waitForTimeout(300);
  assert.deepEqual(f.outputs(host), []);
  assert.deepEqual(host.calls('xdg-open'), []);

  // A landline still makes a WhatsApp link; the draft becomes sent as with any PDF.
  await page.click('#dRows tr[data-o="q2"] td:nth-child(5)');
  await page.click('#eWa');
  // The PDF is saved and the link opened before the page says so.
  await page.waitForSelector('#toastText:has-text("✓ וואטסאפ נפתח")');
  assert.match(await linkAndFolder(host, 0, /^https:/), /^https:\/\/wa\.me\/97231234567\?text=/);
  assert.ok(f.outputs(host).includes('הצעת מחיר 2 - דנה לוי.pdf'), f.outputs(host).join(', '));
  await f.storedWhen(host, (d) => Core.byId(d.docs, 'q2').status === 'sent');
});

test('a link the host refuses shows its text, and the saved PDF is not made again', async () => {
  const { host, page } = await f.openMain({
    data: sendData(),
    before: (p) => p.route('**/api/link', (r) => r.fulfill({ status: 400, contentType: 'application/json', body: '{"error":"קישור לא תקין"}' })),
  });
  await page.click('#dRows tr[data-o="d5"] [data-a="pdf"]');
  await page.waitForSelector('#busy', { state: 'hidden' });
  await page.click('#toastBtns button:has-text("💬 שליחה בוואטסאפ")');
  await page.waitForSelector('#toast.bad');
  assert.equal(await page.textContent('#toastText'), 'קישור לא תקין');
  assert.deepEqual(f.outputs(host).filter((n) => n.endsWith('.pdf')), ['דרישת תשלום 5 - כהן, אבי & בניו.pdf']);
});
