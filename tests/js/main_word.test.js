// Window tests of the Word export: the editor's and the list's buttons save a Word file through the
// host, which LibreOffice then reads back with the document's lines, totals and pictures.
'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const f = require('./main_fixture.js');
const { officeText } = require('./office.js');

const { Core } = f;
const today = Core.today();

after(f.stopAll);

const png = (file) => 'data:image/png;base64,' + fs.readFileSync(path.join(f.ROOT, 'web', file)).toString('base64');

function wordData() {
  return f.work((d) => {
    d.biz = Core.biz({ name: 'שיפוצי "הגליל", בע״מ', owner: 'יוסי', kind: 'company', bn: '512345678', vat: 18,
      phone: '04-6000000', bank: 'בנק 10, סניף 800\nחשבון 123456', terms: 'תשלום שוטף+30', footer: 'תודה רבה!',
      theme: 'green', logo: png('logo.png'), sig: png('emblem.png') });
    d.clients[0].name = 'כהן, "אבי" ובניו';
    d.docs.push(Core.doc({ id: 'd1', type: 'demand', no: 17, date: today, until: Core.addDays(today, 30), client: 'c1',
      title: 'שיפוץ, "מטבח"', status: 'part', disc: 10, notes: 'הערה ראשונה\nהערה שנייה',
      lines: [
        { desc: 'צביעה, "קירות"\nותקרה', qty: 3, unit: 'חדר', price: 850 },
        { desc: 'החלפת ברז', qty: 1, unit: 'יח׳', price: 350, disc: 20 },
      ],
      pays: [{ date: today, amt: 1000, method: 'check', note: 'צ׳ק 55' }] }));
    d.docs.push(Core.doc({ id: 'q1', type: 'quote', no: 3, date: today, client: 'c2', vat: 'none', lines: [] }));
  });
}

// Clicks `button` and gives the path of the Word file the host saved in the output folder, once it
// answered (the file is whole by then), after checking its name against `name`.
async function saved(page, host, button, name) {
  const answer = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/docx');
  await page.click(button);
  const res = await answer;
  assert.equal(res.status(), 200);
  const file = (await res.json()).path;
  assert.equal(path.dirname(file), host.docsDir);
  assert.match(path.basename(file), name);
  return file;
}

test('Word from the editor: every line, figure and part of the printed page, right to left, pictures in', async () => {
  const data = wordData();
  data.cur = 'd1';
  const { host, page } = await f.openMain({ data });
  await f.tab(page, 'ed');
  const file = await saved(page, host, '#eDocx', /^דרישת תשלום 17 - כהן.*אבי.*ובניו\.docx$/);
  await page.waitForSelector('#toast:not([hidden])');
  assert.equal(await page.textContent('#toastText'), `קובץ ה-Word נשמר בתיקייה "${host.docsDir}" ונפתח.`);
  // The host opened it with its default program.
  await f.until('the file to be opened', () => host.calls('xdg-open').some((a) => a[0] === file));

  const d = Core.normalize(data);
  const t = Core.totals(d, Core.byId(d.docs, 'd1'));
  assert.equal(t.total, 3005.46); // (2550 + 280) less 10 percent, plus 18 percent VAT
  const text = officeText(file);
  let at = 0;
  for (const want of ['שיפוצי "הגליל", בע״מ', 'יוסי', 'ח.פ. 512345678', 'דרישת תשלום', 'מס׳ 17',
    'תאריך: ' + Core.dShow(today), 'לתשלום עד: ' + Core.dShow(Core.addDays(today, 30)),
    'לכבוד', 'כהן, "אבי" ובניו', 'הנדון', 'שיפוץ, "מטבח"',
    'תיאור', 'כמות', 'מחיר ליחידה', 'הנחה', 'סה״כ',
    'צביעה, "קירות"', 'ותקרה', '3 חדר', Core.money(850), Core.money(2550),
    'החלפת ברז', '1 יח׳', '20%', Core.money(280),
    'סכום לפני הנחה', Core.money(2830), 'הנחה 10%', Core.money(-283),
    'סכום לפני מע״מ', Core.money(t.base), 'מע״מ 18%', Core.money(t.vat), 'סה״כ לתשלום', Core.money(t.total),
    'שולם', Core.money(1000), 'יתרה לתשלום', Core.money(t.due),
    'הערות', 'הערה ראשונה', 'הערה שנייה', 'תשלומים שהתקבלו', Core.dShow(today), 'צ׳ק', 'צ׳ק 55',
    'פרטים לתשלום', 'בנק 10, סניף 800', 'חשבון 123456', 'תנאים', 'תשלום שוטף+30',
    'מסמך זה אינו חשבונית מס.', 'תודה רבה!']) {
    const found = text.indexOf(want, at);
    assert.notEqual(found, -1, `"${want}" after ${at} in\n${text}`);
    at = found + want.length;
  }

  // Inside the package: both pictures, a right-to-left body, the line table's header row shaded in
  // the theme's colour and repeated on every page.
  const list = spawnSync('unzip', ['-Z1', file], { encoding: 'utf8' }).stdout.split('\n');
  assert.ok(list.includes('word/media/pic1.png') && list.includes('word/media/pic2.png'), list.join(' '));
  const body = spawnSync('unzip', ['-p', file, 'word/document.xml'], { encoding: 'utf8' }).stdout;
  assert.match(body, /<w:bidiVisual\/>/);
  const header = /<w:tr>(?:(?!<\/w:tr>).)*?<w:tblHeader\/>(?:(?!<\/w:tr>).)*?מחיר ליחידה/s.exec(body);
  assert.ok(header, 'a repeated header row holds the column names');
  assert.match(header[0], /w:fill="17603e"/);
  assert.ok(fs.readFileSync(file).length > 1000);
});

test('Word from the list, for a quote without lines or VAT; a failure shows the host\'s text', async () => {
  const { host, page } = await f.openMain({
    data: wordData(),
    before: (p) => p.route('**/api/docx', (r) => (p.failDocx
      ? r.fulfill({ status: 400, contentType: 'application/json', body: '{"error":"שמירת קובץ ה-Word לא הצליחה"}' })
      : r.continue())),
  });
  page.failDocx = false;
  // Pictures of kinds the Word writer does not take (a JPEG labelled "jpg", a WebP) go in as PNG.
  await page.evaluate(() => {
    const cv = document.createElement('canvas');
    cv.width = 60;
    cv.height = 30;
    cv.getContext('2d').fillRect(0, 0, 30, 30);
    Main.D.biz.logo = cv.toDataURL('image/jpeg').replace('image/jpeg', 'image/jpg');
    Main.D.biz.sig = cv.toDataURL('image/webp');
  });
  assert.equal(await page.evaluate(() => Main.D.biz.sig.slice(0, 15)), 'data:image/webp');
  const file = await saved(page, host, '#dRows tr[data-o="q1"] [data-a="docx"]', /^הצעת מחיר 3 - דנה לוי\.docx$/);
  const media = spawnSync('unzip', ['-Z1', file], { encoding: 'utf8' }).stdout.split('\n').filter((n) => n.startsWith('word/media/'));
  assert.deepEqual(media, ['word/media/pic1.png', 'word/media/pic2.png']);
  const text = officeText(file);
  for (const want of ['הצעת מחיר', 'מס׳ 3', 'אין שורות', 'סה״כ לתשלום', Core.money(0), 'אישור הלקוח: שם, חתימה ותאריך']) {
    assert.ok(text.includes(want), `"${want}" in\n${text}`);
  }
  // No VAT on this quote: no VAT rows, and no payment parts on a quote.
  for (const never of ['מע״מ 18%', 'שולם', 'פרטים לתשלום', 'מסמך זה אינו חשבונית מס.']) {
    assert.equal(text.includes(never), false, `"${never}" in\n${text}`);
  }
  // The list stays where it was, and the document keeps its status.
  assert.equal(await page.isVisible('section[data-p="docs"]'), true);
  assert.equal(await page.$eval('#dRows tr[data-o="q1"] select.st', (s) => s.value), 'draft');

  page.failDocx = true;
  await page.click('#dRows tr[data-o="q1"] [data-a="docx"]');
  await page.waitForSelector('#toast.bad');
  assert.equal(await page.textContent('#toastText'), 'שמירת קובץ ה-Word לא הצליחה');
  assert.equal(await page.isVisible('#busy'), false);
});

test('Word keeps each text in the direction of its first strong character', async () => {
  const data = wordData();
  data.clients[0].name = 'Acme Ltd.';
  const o = Core.byId(data.docs, 'd1');
  o.notes = 'Support hours.\nשעות התמיכה: א-ה.';
  data.cur = 'd1';
  const { host, page } = await f.openMain({ data });
  await f.tab(page, 'ed');
  const file = await saved(page, host, '#eDocx', /^דרישת תשלום 17 - Acme Ltd\.docx$/);
  const words = [...officeText(file, 'bbox').matchAll(/<word [^>]*>(.*?)<\/word>/g)].map((m) => m[1]);
  // A left-to-right text's full stop follows its last word; read right to left it would stand first.
  for (const word of ['Ltd.', 'hours.']) assert.ok(words.includes(word), `${word} in ${words.filter((w) => /Ltd|hours|Acme|Support/.test(w))}`);
  assert.ok(!words.includes('.Acme') && !words.includes('.Support'));
});

test('an English document\'s Word file has its words and runs left to right', async () => {
  const data = wordData();
  const o = Core.byId(data.docs, 'd1');
  o.lang = 'en';
  data.clients[0].name = 'Acme Ltd.';
  data.cur = 'd1';
  const { host, page } = await f.openMain({ data });
  await f.tab(page, 'ed');
  const file = await saved(page, host, '#eDocx', /^דרישת תשלום 17 - Acme Ltd\.docx$/);
  const text = officeText(file);
  let at = 0;
  for (const want of ['Payment Request', 'This document is not a tax invoice', 'No. 17', 'Date: ', 'Due by: ', 'To', 'Acme Ltd.', 'Subject',
    'Description', 'Qty', 'Unit price', 'Discount', 'Total', 'Subtotal', 'Discount 10%', 'Before VAT', 'VAT 18%', 'Total due', 'Paid',
    'Balance due', 'Notes', 'Payments received', 'Cheque', 'Payment details', 'Terms', 'A tax invoice / receipt will be issued upon payment.']) {
    const found = text.indexOf(want, at);
    assert.notEqual(found, -1, `"${want}" after ${at} in\n${text}`);
    at = found + want.length;
  }
  // The items table runs left to right: its first column, "#", at the left of "Description".
  const boxes = [...officeText(file, 'bbox').matchAll(/<word xMin="([\d.]+)"[^>]*>(.*?)<\/word>/g)].map((m) => [m[2], Number(m[1])]);
  const x = (w) => (boxes.find((b) => b[0] === w) || [w, NaN])[1];
  assert.ok(x('#') < x('Description'), `# at ${x('#')}, Description at ${x('Description')}`);
  assert.ok(boxes.some((b) => b[0] === 'Ltd.'), 'a full stop after its word');
});
