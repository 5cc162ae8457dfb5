// Window tests of the printed page on paper: real PDF files made through the host, read back with
// poppler's word boxes (margins, footer and items header on every page, rows kept whole, a short
// payment demand on one page), and the print page as rendered (signs and contact items in order).
'use strict';
const f = require('./main_fixture.js');
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const { officeText } = require('./office.js');
const Core = f.Core;

after(f.stopAll);

const PT = 25.4 / 72; // millimetres per PDF point
const rev = (s) => [...s].reverse().join('');

// The words of a PDF page by page, each with its box in millimetres and its text in logical order
// (pdftotext writes right-to-left words reversed).
function pdfWords(file) {
  const xml = execFileSync('pdftotext', ['-bbox', file, '-'], { encoding: 'utf8' });
  const unesc = (s) => s.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&#39;|&apos;/g, "'").replace(/&amp;/g, '&');
  return [...xml.matchAll(/<page width="([\d.]+)" height="([\d.]+)">([\s\S]*?)<\/page>/g)].map((p) => ({
    height: Number(p[2]) * PT,
    words: [...p[3].matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">(.*?)<\/word>/g)].map((w) => {
      const t = unesc(w[5]).replace(/[\u2066-\u2069\u200e\u200f]/g, '');
      return {
        left: Number(w[1]) * PT, right: Number(w[3]) * PT, top: Number(w[2]) * PT, bottom: Number(w[4]) * PT,
        text: /[\u0590-\u05ff]/.test(t) ? rev(t) : t,
      };
    }),
  }));
}

// The texts of a page's margins: "N מתוך M" below the page's area, and the document's type and number
// above it, each read right to left; `words` are the words they are made of.
function marginMarks(p) {
  const line = (ws) => ws.slice().sort((a, b) => b.right - a.right).map((w) => w.text).join(' ');
  const below = p.words.filter((w) => p.height - w.bottom < 11);
  const above = p.words.filter((w) => w.top < 11);
  for (const w of [...below, ...above]) assert.ok(w.top >= 5 && p.height - w.bottom >= 5, `${w.text} keeps 5 mm from the edge`);
  return { number: line(below), whose: line(above), words: [...below, ...above] };
}

function business() {
  return Core.biz({
    name: 'אינסטלציה חיים', owner: 'חיים', kind: 'murshe', bn: '512345678', addr: 'רחוב הרצל 12, חיפה', phone: '+972-4-1234567',
    email: 'office@plumb.example.co.il', web: 'www.plumb.example.co.il',
    bank: 'בנק 12, סניף 345, חשבון 678901\nעל שם: חיים', terms: 'תשלום שוטף + 30.\nאחריות לשנה על העבודה.', footer: 'תודה שבחרתם בנו!',
  });
}

// Makes a PDF of document `o` through the host and gives its pages' words.
async function pdfOf(host, data, o) {
  const r = await host.api('/api/pdf', { name: 'בדיקה ' + o.no, data: { data, doc: o.id }, parts: [] });
  assert.equal(r.status, 200, r.text);
  return pdfWords(r.json.path);
}

test('every page of a long quote and of a short payment demand keeps its margins, footer and items header', async () => {
  const d = Core.blank();
  d.biz = business();
  d.clients = [Core.client({ id: 'c1', name: 'דנה לוי', email: 'dana@example.com', phone: '03-7654321' })];
  const q = Core.newDoc(d, 'quote');
  q.client = 'c1';
  // Every fifth line has three lines of description, so a row that a page break cut would show it.
  for (let i = 1; i <= 40; i++) {
    q.lines.push(Core.line({ desc: 'שורה L' + i + (i % 5 ? '' : '\nהמשך M' + i + '\nסוף E' + i), qty: 1, price: 100 }));
  }
  const m = Core.newDoc(d, 'demand');
  m.client = 'c1';
  for (let i = 1; i <= 6; i++) m.lines.push(Core.line({ desc: 'פריט L' + i, qty: 2, price: 250 }));
  m.pays = [Core.pay({ amt: 500 }), Core.pay({ amt: 300 })];
  const { host } = await f.openMain({ data: d });

  const quotePages = await pdfOf(host, d, q);
  const demandPages = await pdfOf(host, d, m);
  assert.ok(quotePages.length >= 2, `a 40-line quote takes ${quotePages.length} page`);
  assert.ok(quotePages.filter((p) => p.words.some((w) => /^L\d+$/.test(w.text))).length >= 2, 'the lines reach a second page');
  assert.equal(demandPages.length, 1, 'the 6-line payment demand fits one page');

  for (const [name, pages, footer, whose] of [['quote', quotePages, [], 'הצעת מחיר מס׳ ' + q.no], ['demand', demandPages, ['חשבונית', 'התשלום.'], '']]) {
    pages.forEach((p, i) => {
      const at = `${name} page ${i + 1}`;
      // The page's number and, after the first page, whose page it is stand in the paper's margins;
      // everything else keeps inside them.
      const marks = marginMarks(p);
      assert.deepEqual([marks.number, marks.whose], [`${i + 1} מתוך ${pages.length}`, i ? whose : ''], at);
      const inside = p.words.filter((w) => !marks.words.includes(w));
      const top = Math.min(...inside.map((w) => w.top));
      const bottom = p.height - Math.max(...inside.map((w) => w.bottom));
      assert.ok(top >= 12, `${at}: text ${top.toFixed(1)} mm from the top edge`);
      assert.ok(bottom >= 12, `${at}: text ${bottom.toFixed(1)} mm from the bottom edge`);
      const texts = p.words.map((w) => w.text);
      for (const want of ['Orvanel', 'בנו!', ...footer]) assert.ok(texts.includes(want), `${at}: footer word ${want}`);
      // The footer sits at the foot of the page, below everything else.
      const credit = p.words.find((w) => w.text === 'Orvanel');
      assert.ok(p.height - credit.bottom < 20, `${at}: credit line ${(p.height - credit.bottom).toFixed(1)} mm from the bottom`);
      const hasLines = texts.some((t) => /^L\d+$/.test(t));
      if (hasLines) assert.ok(texts.includes('תיאור') && texts.includes('ליחידה'), `${at}: the items header`);
    });
  }

  // Each line is on exactly one page, in order, and a three-line description is never parted.
  const pageOf = (word) => quotePages.findIndex((p) => p.words.some((w) => w.text === word));
  let last = 0;
  for (let i = 1; i <= 40; i++) {
    const at = pageOf('L' + i);
    assert.ok(at >= 0, `line ${i} is printed`);
    assert.ok(at >= last, `line ${i} on page ${at + 1} after page ${last + 1}`);
    last = at;
    if (i % 5 === 0) assert.deepEqual([pageOf('M' + i), pageOf('E' + i)], [at, at], `line ${i} kept whole`);
  }
});

// Where each of the first `n` characters of the first text node holding `text` is drawn: its left and
// right edges in the rendered page.
function charBoxes(page, text, n) {
  return page.evaluate(([want, count]) => {
    const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let t = walk.nextNode(); t; t = walk.nextNode()) {
      const at = t.data.indexOf(want);
      if (at < 0) continue;
      const out = [];
      for (let i = at; i < at + count; i++) {
        const r = document.createRange();
        r.setStart(t, i);
        r.setEnd(t, i + 1);
        const b = r.getBoundingClientRect();
        out.push({ ch: t.data[i], left: b.left, right: b.right, top: b.top });
      }
      return out;
    }
    return null;
  }, [text, n]);
}

test('the printed page draws a minus before the digits and keeps each contact item in its own order', async () => {
  const d = Core.blank();
  d.biz = business();
  d.clients = [Core.client({ id: 'c1', name: 'דנה לוי', addr: 'רחוב הגפן 3', phone: '+972-3-7654321', email: 'dana@example.com' })];
  const m = Core.newDoc(d, 'demand');
  m.client = 'c1';
  m.lines = [Core.line({ desc: 'החזר', qty: 1, price: -250 })];
  m.vat = 'none';
  const { host } = await f.openMain({ data: d });
  const seen = host.calls('chromium').length;
  assert.equal((await host.api('/api/print', { data: { data: d, doc: m.id }, parts: [] })).status, 200);
  const job = await f.until('the print window', () => {
    const call = host.calls('chromium').slice(seen).find((c) => c.some((a) => a.includes('job=')));
    return call && /job=([0-9a-f]{20})/.exec(call.join(' '))[1];
  });
  const page = await host.open({ pathname: '/kit?job=' + job });
  await page.waitForSelector('.pg');
  // Every negative amount: the line's price and total, the total to pay.
  const cells = await page.$$eval('td', (tds) => tds.map((td) => td.textContent).filter((t) => t.includes('\u2212')));
  assert.ok(cells.length >= 3, cells.join(' | '));
  const [minus, digit] = await charBoxes(page, '\u2212250.00', 2);
  assert.ok(minus.right <= digit.left + 0.5, `the minus (${minus.left}-${minus.right}) is left of the digits (${digit.left})`);
  // A phone number that starts with its plus, beside Hebrew, on the business and the client lines.
  for (const phone of ['+972-4-1234567', '+972-3-7654321']) {
    const [plus, nine] = await charBoxes(page, phone, 2);
    assert.ok(plus.right <= nine.left + 0.5, `${phone}: the plus is drawn before the digits`);
  }
  // An e-mail and a web address read left to right, all on one line.
  for (const item of ['office@plumb.example.co.il', 'www.plumb.example.co.il', 'dana@example.com']) {
    const boxes = await charBoxes(page, item, item.length);
    for (let i = 1; i < boxes.length; i++) {
      assert.ok(boxes[i].left >= boxes[i - 1].left - 0.5 && boxes[i].top === boxes[0].top, `${item}: character ${i} (${boxes[i].ch}) out of order`);
    }
  }
});

test('a payment demand that fits one page prints on one, with its payments, and says what its dealer may issue', async () => {
  const d = Core.blank();
  d.biz = business();
  d.clients = [Core.client({ id: 'c1', name: 'Acme Ltd.', email: 'dana@example.com', phone: '03-7654321' })];
  // Six lines of two text lines each, two payments, payment details and terms: the signatures come last.
  const m = Core.newDoc(d, 'demand');
  m.client = 'c1';
  for (let i = 1; i <= 6; i++) m.lines.push(Core.line({ desc: 'פריט L' + i + '\nפירוט העבודה D' + i, qty: 2, price: 250 }));
  m.pays = [Core.pay({ date: '2027-01-03', amt: 500, method: 'cash' }), Core.pay({ date: '2027-01-04', amt: 300 })];
  m.notes = 'Support hours.\nשעות התמיכה: א-ה.';
  // The same from an exempt dealer without a number, made from a quote.
  const e = Core.normalize({ ...d, biz: { ...d.biz, kind: 'patur', bn: '' } });
  const q = Core.newDoc(e, 'quote');
  const x = Core.newDoc(e, 'demand', q);
  x.lines = [Core.line({ desc: 'ייעוץ', qty: 1, price: 1000 })];
  const { host } = await f.openMain({ data: d });

  const [page, ...more] = await pdfOf(host, d, m);
  assert.equal(more.length, 0, 'one page');
  const texts = page.words.map((w) => w.text);
  for (const want of ['L6', 'D6', 'תנאים', 'לתשלום', 'חיים', '3.1.2027', '4.1.2027', 'מזומן']) assert.ok(texts.includes(want), want);
  assert.deepEqual(marginMarks(page).number, '1 מתוך 1');
  // Latin text keeps its full stop after its last word.
  for (const word of ['Ltd.', 'hours.']) assert.ok(texts.includes(word), `${word} in ${texts.filter((t) => /Ltd|hours/.test(t))}`);
  // Near the heading, above the lines, the demand says it is no tax invoice.
  const heading = page.words.find((w) => w.text === 'אינו');
  const header = page.words.find((w) => w.text === 'תיאור');
  assert.ok(heading && heading.bottom < header.top, 'the notice stands above the items');

  const [exempt] = await pdfOf(host, e, x);
  // The page's lines, each read right to left.
  const rows = [];
  for (const w of exempt.words.slice().sort((a, b) => a.top - b.top)) {
    const row = rows.find((r) => Math.abs(r[0].top - w.top) < 1);
    if (row) row.push(w);
    else rows.push([w]);
  }
  const words = rows.map((r) => r.sort((a, b) => b.right - a.right).map((w) => w.text).join(' ')).join('\n');
  assert.ok(words.includes('עוסק פטור'), 'an exempt dealer says so without a number');
  assert.ok(words.includes('קבלה תינתן עם התשלום.') && !words.includes('חשבונית מס /'), 'a receipt, never a tax invoice');
  assert.ok(words.includes('לפי הצעת מחיר מס׳ ' + q.no), 'the quote it follows');
  assert.ok(!words.includes('מע״מ'), 'no VAT rows');
});

test('the list, the editor and the print page show Latin texts in their own direction', async () => {
  const d = Core.blank();
  d.biz = business();
  d.clients = [Core.client({ id: 'c1', name: 'Acme Ltd.' })];
  const m = Core.newDoc(d, 'demand');
  m.client = 'c1';
  m.title = 'Support hours.';
  m.lines = [Core.line({ desc: 'Support hours.', qty: 1.5, price: 33.33 })];
  d.cur = m.id;
  const { host, page } = await f.openMain({ data: d });
  // Where the full stop stands against the word before it: after it, at its right, when read left to right.
  const stopAfter = async (where, text) => {
    const boxes = await charBoxes(where, text, text.length);
    assert.ok(boxes, `${text} is shown`);
    const [d, stop] = boxes.slice(-2);
    assert.ok(stop.left >= d.right - 0.5, `${text}: the full stop (${stop.left}) follows "${d.ch}" (${d.right})`);
  };
  await f.tab(page, 'docs');
  await page.waitForSelector('#dRows tr[data-o="' + m.id + '"]');
  await stopAfter(page, 'Acme Ltd.');
  await stopAfter(page, 'Support hours.');
  await f.shot(page, 'main-list-latin');
  await f.tab(page, 'ed');
  // A field's own text is no text node of the page: its direction shows in its computed style.
  for (const sel of ['#eTitle', '#eLines textarea', '#eClient']) {
    assert.equal(await page.$eval(sel, (e) => getComputedStyle(e).unicodeBidi), 'plaintext', sel);
  }
  await f.shot(page, 'main-editor-latin');
  const seen = host.calls('chromium').length;
  assert.equal((await host.api('/api/print', { data: { data: d, doc: m.id }, parts: [] })).status, 200);
  const job = await f.until('the print window', () => {
    const call = host.calls('chromium').slice(seen).find((c) => c.some((a) => a.includes('job=')));
    return call && /job=([0-9a-f]{20})/.exec(call.join(' '))[1];
  });
  const kit = await host.open({ pathname: '/kit?job=' + job });
  await kit.waitForSelector('.pg');
  await stopAfter(kit, 'Acme Ltd.');
  await stopAfter(kit, 'Support hours.');
});

test('a client\'s documents keep the language chosen for them, and an English PDF has English labels in order', async () => {
  const d = Core.blank();
  d.biz = business();
  d.clients = [Core.client({ id: 'c1', name: 'Acme Ltd.' }), Core.client({ id: 'c2', name: 'דנה לוי' })];
  const q = Core.newDoc(d, 'quote');
  q.client = 'c1';
  q.lines = [Core.line({ desc: 'Design', qty: 2, price: 500 })];
  d.cur = q.id;
  const { host, page } = await f.openMain({ data: d });
  await f.tab(page, 'ed');
  assert.equal(await page.inputValue('#eLang'), 'he');
  await page.selectOption('#eLang', 'en');
  // A new document for the same client starts in English; for another client, in that client's language.
  await page.click('#hQuote');
  assert.equal(await page.inputValue('#eLang'), 'he');
  await page.selectOption('#eClient', 'c1');
  assert.equal(await page.inputValue('#eLang'), 'en');
  await page.fill('#eLines textarea', 'Hosting');
  await page.selectOption('#eClient', 'c2');
  assert.equal(await page.inputValue('#eLang'), 'he');
  await page.selectOption('#eClient', 'c1');
  const no = await page.evaluate(() => Main.O().no);
  const [p, ...more] = await pdfOf(host, await page.evaluate(() => Main.D), { id: await page.evaluate(() => Main.O().id), no });
  assert.equal(more.length, 0);
  const words = p.words.slice().sort((a, b) => a.top - b.top || a.left - b.left).map((w) => w.text);
  const text = words.join(' ');
  let at = 0;
  for (const want of ['Price Quote', 'No. ' + no, 'Date:', 'To', 'Acme Ltd.', 'Description', 'Qty', 'Unit price', 'Total',
    'Before VAT', 'VAT 18%', 'Total due', 'Terms', "Client's approval: name, signature and date", 'Page 1 of 1']) {
    const found = text.indexOf(want, at);
    assert.notEqual(found, -1, `"${want}" after ${at} in ${text}`);
    at = found + want.length;
  }
  for (const label of ['הצעת', 'תאריך', 'לכבוד', 'תיאור', 'מע״מ', 'מתוך', 'הופק']) assert.ok(!words.includes(label), label);
});

// The texts in `text` in order, each after the one before it.
function inOrder(text, wants) {
  let at = 0;
  for (const want of wants) {
    const found = text.indexOf(want, at);
    assert.notEqual(found, -1, `"${want}" after ${at} in\n${text}`);
    at = found + want.length;
  }
}

// The path of the file the host saved when `button` was clicked, from the answer of `route`.
async function savedBy(page, button, route) {
  const answer = page.waitForResponse((r) => new URL(r.url()).pathname === route);
  await page.click(button);
  const res = await answer;
  assert.equal(res.status(), 200);
  return (await res.json()).path;
}

test('a client\'s documents keep their currency; a rate to shekels is checked on the field, and a dollar document\'s PDF and Word file print dollars in English', async () => {
  const d = Core.blank();
  d.biz = business();
  d.clients = [Core.client({ id: 'c1', name: 'Acme Ltd.' })];
  const q = Core.newDoc(d, 'quote');
  q.client = 'c1';
  q.lines = [Core.line({ desc: 'Design', qty: 2, price: 500 })];
  d.cur = q.id;
  const { host, page } = await f.openMain({ data: d });
  await f.tab(page, 'ed');
  assert.equal(await page.inputValue('#eCur'), 'ILS');
  assert.ok(await page.locator('#eFx').isHidden(), 'no rate for a shekel document');
  await page.selectOption('#eLang', 'en');
  await page.selectOption('#eCur', 'USD');
  assert.ok(await page.locator('#eFx').isVisible());

  // A new document for the same client starts in English and in dollars.
  await page.click('#hQuote');
  assert.deepEqual([await page.inputValue('#eLang'), await page.inputValue('#eCur')], ['he', 'ILS']);
  await page.selectOption('#eClient', 'c1');
  assert.deepEqual([await page.inputValue('#eLang'), await page.inputValue('#eCur')], ['en', 'USD']);
  await page.fill('#eLines textarea', 'Hosting');
  await page.fill('#eLines [data-k="price"]', '1250');

  // A rate of 0, below it or beyond the limit is refused on the field, in Hebrew, and not kept.
  for (const [typed, hint] of [['0', 'צריך מספר גדול מאפס'], ['-3.65', 'צריך מספר גדול מאפס'], ['5000', 'בין 0 ל-1,000']]) {
    await page.fill('#eFx', typed);
    assert.equal(await page.getAttribute('#eFx', 'title'), hint, typed);
    assert.equal(await page.getAttribute('#eFx', 'aria-invalid'), 'true', typed);
    assert.deepEqual(await page.evaluate(() => [Main.O().fx, Main.O().fxDate]), [0, ''], typed);
  }
  await page.fill('#eFx', '3.65');
  assert.equal(await page.getAttribute('#eFx', 'aria-invalid'), null);
  assert.deepEqual(await page.evaluate(() => [Main.O().fx, Main.O().fxDate]), [3.65, Core.today()]);
  assert.ok((await page.textContent('#tots')).includes('שווה ערך בשקלים5,383.75 ₪'), await page.textContent('#tots'));
  const no = await page.evaluate(() => Main.O().no);
  const on = Core.WORDS.en.date(Core.today());
  await page.screenshot({ path: path.join(process.env.LEDGROVE_SHOTS || path.join(path.dirname(f.BIN), 'screenshots'), 'editor-dollars.png') });

  const [p, ...more] = pdfWords(await savedBy(page, '#ePdf', '/api/pdf'));
  assert.equal(more.length, 0);
  const words = p.words.slice().sort((a, b) => a.top - b.top || a.left - b.left).map((w) => w.text);
  inOrder(words.join(' '), ['Price Quote', 'No. ' + no, 'Date:', 'To', 'Acme Ltd.', 'Description', 'Qty', 'Unit price', 'Total',
    'Hosting', '$1,250.00', '$1,250.00', 'Before VAT', '$1,250.00', 'VAT 18%', '$225.00', 'Total due', '$1,475.00',
    'Equivalent in ILS (rate 3.65 of', '\u20aa5,383.75', 'Terms', "Client's approval: name, signature and date", 'Page 1 of 1']);
  for (const label of ['הצעת', 'תאריך', 'לכבוד', 'תיאור', 'מע״מ', 'מתוך', 'הופק', 'שווה']) assert.ok(!words.includes(label), label);

  const text = officeText(await savedBy(page, '#eDocx', '/api/docx'));
  inOrder(text, ['Price Quote', 'No. ' + no, 'To', 'Acme Ltd.', 'Description', 'Qty', 'Unit price', 'Total',
    'Hosting', '$1,250.00', 'Before VAT', '$1,250.00', 'VAT 18%', '$225.00', 'Total due', '$1,475.00',
    'Equivalent in ILS (rate 3.65 of ' + on + ')', '\u20aa5,383.75', 'Terms']);
  for (const label of ['הצעת', 'תאריך', 'לכבוד', 'תיאור', 'מע״מ', 'שווה', ' \u20aa']) assert.ok(!text.includes(label), label);
});
