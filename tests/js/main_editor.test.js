// Window tests of the document editor: writing a quote from nothing, lines, the price-list picker,
// discounts and VAT, totals and preview, payments, convert, duplicate, delete, print and PDF.
'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const f = require('./main_fixture.js');

const { Core } = f;
const today = Core.today();

after(f.stopAll);

const tots = (page) => page.$$eval('#tots > div', (rs) => rs.map((r) => [r.children[0].textContent, r.children[1].textContent]));
const lineValues = (page) => page.$$eval('#eLines .ln', (rs) => rs.map((r) => [
  r.querySelector('.lno').textContent,
  ...[...r.querySelectorAll('[data-k]')].map((e) => e.value),
  r.querySelector('.lt').textContent,
]));
// The text of the preview frame's page, once the refresh has run.
async function previewText(page) {
  await f.previewDone(page);
  return page.frameLocator('#sf').locator('body').innerText();
}
const current = (d) => Core.byId(d.docs, d.cur) || {};

test('a quote written from nothing: new client, typed and picked lines, discounts, VAT modes', async () => {
  const { host, page } = await f.openMain({ data: f.work() });
  await page.click('#hQuote');
  await page.waitForFunction(() => document.activeElement.id === 'eClient');

  // The quick new client, through a question in the page (never the browser's own prompt); a blank
  // answer does nothing.
  const asked = [];
  page.on('dialog', (dlg) => {
    asked.push(dlg.type());
    dlg.dismiss();
  });
  for (const answer of ['   ', 'חדווה <b>ושות׳</b>']) {
    await page.click('#eNewC');
    await page.waitForFunction(() => document.activeElement.id === 'inText');
    assert.equal(await page.textContent('#inLabel'), 'שם הלקוח:');
    await page.keyboard.type(answer);
    await page.keyboard.press('Enter');
    assert.equal(await page.isVisible('#inDlg'), false);
    if (answer.trim()) break;
    assert.equal(await page.inputValue('#eClient'), '');
  }
  assert.equal(await page.textContent('#eClient option:checked'), 'חדווה <b>ושות׳</b>');
  assert.equal(await page.textContent('#toastText'), '✓ הלקוח נוסף. את שאר הפרטים אפשר להשלים בלשונית "👥 לקוחות".');
  assert.deepEqual(asked, []);

  await page.fill('#eTitle', '  שיפוץ   מטבח ');
  // The picker: the empty first line is replaced, the second pick appends, the dialog stays open.
  await page.click('#lPick');
  await page.waitForFunction(() => document.activeElement.id === 'pQ');
  assert.deepEqual(await page.$$eval('#pList button', (bs) => bs.map((b) => b.textContent)),
    ['צביעה' + Core.money(850) + ' / חדר', 'שעת עבודה' + Core.money(180) + ' / שעה']);
  await page.fill('#pQ', 'שעת');
  assert.equal(await page.locator('#pList button').count(), 1);
  await page.fill('#pQ', 'אין');
  assert.equal(await page.textContent('#pList'), 'לא נמצא.');
  await page.fill('#pQ', '');
  await page.click('#pList button >> nth=0');
  assert.equal(await page.textContent('#toastText'), '✓ נוסף: צביעה');
  await page.click('#pList button >> nth=1');
  assert.equal(await page.isVisible('#pickDlg'), true);
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#pickDlg'), false);

  // A typed line: thousands comma and shekel sign are read, a line discount applies.
  await page.click('#lAdd');
  assert.equal(await page.evaluate(() => document.activeElement.closest('.ln').dataset.l), '2');
  await page.keyboard.type('פירוק');
  const third = page.locator('#eLines .ln >> nth=2');
  await third.locator('[data-k="qty"]').fill('2');
  await third.locator('[data-k="price"]').fill('1,250 ₪');
  await third.locator('[data-k="disc"]').fill('10');
  assert.deepEqual(await lineValues(page), [
    ['1', 'צביעה', '1', 'חדר', '850', '', Core.money(850)],
    ['2', 'שעת עבודה', '1', 'שעה', '180', '', Core.money(180)],
    ['3', 'פירוק', '2', '', '1,250 ₪', '10', Core.money(2250)],
  ]);
  const gross = 850 + 180 + 2250;
  assert.deepEqual(await tots(page), [
    ['לפני מע״מ', Core.money(gross)], ['מע״מ 18%', Core.money(gross * 0.18)], ['סה״כ לתשלום', Core.money(gross * 1.18)],
  ]);

  // Overall discount, then each VAT mode.
  await page.fill('#eDisc', '10');
  const after = gross * 0.9;
  const cases = [
    { vat: 'add', rows: [['לפני הנחה', Core.money(gross)], ['הנחה', Core.money(after - gross)], ['לפני מע״מ', Core.money(after)], ['מע״מ 18%', Core.money(after * 0.18)], ['סה״כ לתשלום', Core.money(after * 1.18)]] },
    { vat: 'incl', rows: [['לפני הנחה', Core.money(gross)], ['הנחה', Core.money(after - gross)], ['לפני מע״מ', Core.money(after / 1.18)], ['מע״מ 18%', Core.money(after - after / 1.18)], ['סה״כ לתשלום', Core.money(after)]] },
    // A licensed dealer's document without VAT still shows it, at 0%.
    { vat: 'none', rows: [['לפני הנחה', Core.money(gross)], ['הנחה', Core.money(after - gross)], ['לפני מע״מ', Core.money(after)], ['מע״מ 0%', Core.money(0)], ['סה״כ לתשלום', Core.money(after)]] },
  ];
  for (const c of cases) {
    await page.selectOption('#eVat', c.vat);
    assert.deepEqual(await tots(page), c.rows, c.vat);
    assert.ok((await previewText(page)).includes(c.rows[c.rows.length - 1][1]), 'the preview shows the total');
  }
  await page.selectOption('#eVat', 'add');
  const text = await previewText(page);
  for (const want of ['חדווה <b>ושות׳</b>', 'שיפוץ מטבח', 'פירוק', Core.money(2250)]) assert.ok(text.includes(want), want);

  const d = await f.storedWhen(host, (x) => current(x) && current(x).vat === 'add' && current(x).disc === 10);
  const o = current(d);
  assert.equal(o.title, 'שיפוץ מטבח');
  assert.equal(Core.byId(d.clients, o.client).name, 'חדווה <b>ושות׳</b>');
  assert.equal(d.clients[d.clients.length - 1].id, o.client, 'the quick client goes to the end');
  assert.deepEqual(o.lines.map((l) => [l.desc, l.qty, l.unit, l.price, l.disc]),
    [['צביעה', 1, 'חדר', 850, 0], ['שעת עבודה', 1, 'שעה', 180, 0], ['פירוק', 2, '', 1250, 10]]);
  await f.shot(page, 'main-editor');
  assert.deepEqual(page.errors, []);
});

test('typed numbers: commas and signs are read, anything the model would not keep stays marked and unstored', async () => {
  const data = f.work((x) => x.docs.push(Core.doc({ id: 'q', type: 'quote', no: 1, lines: [{ desc: 'א', qty: 1, price: 10 }] })));
  data.cur = 'q';
  const { host, page } = await f.openMain({ data });
  await f.tab(page, 'ed');
  const line = page.locator('#eLines .ln').first();
  const cases = [
    // [field, typed, stored value, or null when refused]
    ['price', '1,250 ₪', 1250],
    ['price', ' 3 000.5', 3000.5],
    ['price', '12.345', null],
    ['price', 'abc', null],
    ['qty', 'שלוש', null],
    ['qty', '2x', null],
    ['qty', '-2', null],
    ['qty', '3', 3],
    ['disc', '150', null],
    ['disc', '', 0],
  ];
  let want = { qty: 1, price: 10, disc: 0 };
  // Each value is one edit of its own (the field left after it): a refused one keeps what the last edit stored.
  for (const [k, typed, value] of cases) {
    await line.locator(`[data-k="${k}"]`).fill(typed);
    await line.locator(`[data-k="${k}"]`).press('Tab');
    if (value !== null) want = { ...want, [k]: value };
    const d = await f.storedWhen(host, (x) => current(x).lines[0][k] === want[k]);
    assert.equal(current(d).lines[0][k], want[k], `${k} ${typed}`);
    assert.equal(await line.locator(`[data-k="${k}"]`).evaluate((e) => e.classList.contains('bad')), value === null, `${k} ${typed}`);
    // The line total follows what is stored, not what is refused.
    assert.equal(await line.locator('.lt').textContent(), Core.money(want.qty * want.price * (1 - want.disc / 100)), `${k} ${typed}`);
  }
  assert.ok((await previewText(page)).includes(Core.money(3 * 3000.5)));
  await Promise.all([page.waitForResponse((r) => r.url().endsWith('/api/state')), page.reload()]);
  await f.tab(page, 'ed');
  assert.deepEqual([await line.locator('[data-k="qty"]').inputValue(), await line.locator('[data-k="price"]').inputValue()], ['3', '3000.5']);
});

test('moving and removing lines', async () => {
  const data = f.work((x) => x.docs.push(Core.doc({ id: 'q', type: 'quote', no: 1,
    lines: ['L1', 'L2', 'L3'].map((desc, i) => ({ desc, qty: 1, price: i + 1 })) })));
  data.cur = 'q';
  const { host, page } = await f.openMain({ data });
  await f.tab(page, 'ed');
  const order = async () => (await lineValues(page)).map((r) => r[0] + r[1]);
  assert.deepEqual(await page.$$eval('#eLines [data-m="up"]', (bs) => bs.map((b) => b.disabled)), [true, false, false]);
  assert.deepEqual(await page.$$eval('#eLines [data-m="down"]', (bs) => bs.map((b) => b.disabled)), [false, false, true]);
  await page.click('#eLines .ln >> nth=2 >> [data-m="up"]');
  assert.deepEqual(await order(), ['1L1', '2L3', '3L2']);
  // The moved line keeps the keyboard, so it can go on moving.
  await page.keyboard.press('Enter');
  assert.deepEqual(await order(), ['1L3', '2L1', '3L2']);
  await page.click('#eLines .ln >> nth=0 >> [data-m="down"]');
  assert.deepEqual(await order(), ['1L1', '2L3', '3L2']);
  await page.click('#eLines .ln >> nth=1 >> [data-m="del"]');
  assert.deepEqual(await order(), ['1L1', '2L2']);
  assert.deepEqual(await tots(page), [['לפני מע״מ', Core.money(3)], ['מע״מ 18%', Core.money(0.54)], ['סה״כ לתשלום', Core.money(3.54)]]);
  const text = await previewText(page);
  assert.ok(text.indexOf('L1') >= 0 && text.indexOf('L1') < text.indexOf('L2') && !text.includes('L3'));
  await f.storedWhen(host, (x) => current(x).lines.map((l) => l.desc).join() === 'L1,L2');
});

test('payment demand: payments set the status; the list and totals follow', async () => {
  const data = f.work((x) => x.docs.push(Core.doc({ id: 'q', type: 'quote', no: 3, client: 'c1', status: 'sent', vat: 'none',
    lines: [{ desc: 'עבודה', qty: 1, price: 1000 }] })));
  data.cur = 'q';
  data.biz.payDays = 10;
  const { host, page } = await f.openMain({ data });
  await f.tab(page, 'ed');
  assert.equal(await page.isVisible('#payBox'), false);
  await page.click('#eConv');
  assert.equal(await page.textContent('#eHead'), 'דרישת תשלום מס׳ 1');
  assert.equal(await page.isVisible('#eConv'), false);
  assert.equal(await page.textContent('#payRows'), 'עוד לא נרשמו תשלומים.');
  assert.equal(await page.inputValue('#eUntil'), Core.dShow(Core.addDays(today, 10)));

  await page.click('#yAdd');
  assert.equal(await page.inputValue('#eStatus'), 'paid');
  const zero = [['לפני מע״מ', Core.money(1000)], ['מע״מ 0%', Core.money(0)]];
  assert.deepEqual(await tots(page), [...zero, ['סה״כ לתשלום', Core.money(1000)], ['שולם', Core.money(1000)], ['יתרה', Core.money(0)]]);
  const pay = page.locator('#payRows .pyr').first();
  assert.deepEqual([await pay.locator('[data-k="date"]').inputValue(), await pay.locator('[data-k="amt"]').inputValue(),
    await pay.locator('[data-k="method"]').inputValue()], [Core.dShow(today), '1000', 'transfer']);
  // Read on leaving the field.
  await pay.locator('[data-k="amt"]').fill('1,200.50');
  await pay.locator('[data-k="amt"]').press('Tab');
  // Paid beyond the total: a credit, not a negative balance.
  assert.deepEqual((await tots(page)).slice(3), [['שולם', Core.money(1200.5)], ['יתרת זכות', Core.money(200.5)]]);
  await pay.locator('[data-k="amt"]').fill('400');
  assert.equal(await page.inputValue('#eStatus'), 'paid', 'not while typing');
  await pay.locator('[data-k="note"]').click();
  assert.equal(await page.inputValue('#eStatus'), 'part');
  await pay.locator('[data-k="note"]').fill('קבלה 7');
  await pay.locator('[data-k="method"]').selectOption('cash');
  // A status chosen by hand holds until the next change.
  await page.selectOption('#eStatus', 'cancel');
  await page.click('#yAdd');
  assert.equal(await page.inputValue('#eStatus'), 'cancel');
  assert.deepEqual((await page.$$eval('#payRows [data-k="amt"]', (es) => es.map((e) => e.value))), ['400', '600']);
  await page.selectOption('#eStatus', 'sent');
  await page.click('#payRows .pyr >> nth=1 >> [data-m="del"]');
  await page.click('#payRows .pyr >> nth=0 >> [data-m="del"]');
  assert.equal(await page.inputValue('#eStatus'), 'sent');
  assert.equal(await page.textContent('#payRows'), 'עוד לא נרשמו תשלומים.');
  await page.click('#yAdd');
  await page.locator('#payRows [data-k="note"]').fill('מקדמה');
  await page.locator('#payRows [data-k="note"]').press('Tab');
  await page.locator('#payRows [data-k="method"]').selectOption('check');
  const d = await f.storedWhen(host, (x) => current(x).pays.length === 1 && current(x).pays[0].method === 'check');
  assert.deepEqual([current(d).status, current(d).pays[0].amt, current(d).pays[0].note, current(d).pays[0].date],
    ['paid', 1000, 'מקדמה', today]);
  assert.equal(Core.byId(d.docs, 'q').status, 'ok', 'the converted quote');
  await f.tab(page, 'docs');
  assert.equal(await page.$eval(`#dRows tr[data-o="${d.cur}"] select.st`, (s) => s.value), 'paid');
});

test('the number field raises the counter; a typo set right gives it back, never below a number given', async () => {
  const data = f.work((x) => x.docs.push(Core.doc({ id: 'q5', type: 'quote', no: 5 })));
  data.next.quote = 8;
  const { host, page } = await f.openMain({ data });
  // The new quote takes 8; 6 and 7 were given to documents deleted since.
  await page.click('#hQuote');
  const cases = [
    { typed: '1000', no: 1000, next: 1001 },
    { typed: '4', no: 4, next: 9 },
    { typed: '0', no: 4, next: 9, bad: true },
    { typed: '51.7', no: 4, next: 9, bad: true },
    { typed: '51', no: 51, next: 52 },
    { typed: '50', no: 50, next: 51 },
    { typed: '8', no: 8, next: 9 },
  ];
  for (const c of cases) {
    await page.fill('#eNo', c.typed);
    await page.press('#eNo', 'Tab');
    assert.equal(await page.textContent('#eHead'), 'הצעת מחיר מס׳ ' + c.no);
    assert.equal(await page.$eval('#eNo', (e) => e.classList.contains('bad')), !!c.bad, c.typed);
    await f.storedWhen(host, (x) => current(x).no === c.no && x.next.quote === c.next);
  }
});

test('an exempt dealer\'s document: VAT locked on none and no VAT rows, whatever the business is later', async () => {
  // Stored before documents kept their VAT, by a business that was exempt then.
  const data = f.work((x) => {
    x.biz.kind = 'patur';
    x.docs.push({ id: 'q', type: 'quote', no: 1, vat: 'incl', lines: [{ qty: 1, price: 100 }] });
  });
  data.cur = 'q';
  const { page } = await f.openMain({ data });
  await f.tab(page, 'biz');
  await page.selectOption('#bKind', 'murshe');
  await f.tab(page, 'ed');
  assert.equal(await page.inputValue('#eVat'), 'none');
  assert.equal(await page.isDisabled('#eVat'), true);
  assert.deepEqual(await tots(page), [['סה״כ לתשלום', Core.money(100)]]);
  assert.ok(!(await previewText(page)).includes('מע״מ'));
});

test('duplicate, delete with its question, print and PDF from the editor', async () => {
  const data = f.work((x) => x.docs.push(Core.doc({ id: 'q', type: 'quote', no: 4, client: 'c2', title: 'מקור', status: 'sent',
    lines: [{ desc: 'שורה', qty: 1, price: 10 }] })));
  data.cur = 'q';
  const { host, page } = await f.openMain({ data });
  await f.tab(page, 'ed');
  await page.click('#eDup');
  assert.equal(await page.textContent('#eHead'), 'הצעת מחיר מס׳ 5');
  assert.equal(await page.textContent('#toastText'), '✓ נוצר עותק, מס׳ 5.');
  assert.equal(await page.inputValue('#eStatus'), 'draft');
  assert.equal(await page.textContent('#eClient option:checked'), 'דנה לוי');

  await page.click('#ePrint');
  await page.waitForSelector('#toastText:text("נפתח חלון ההדפסה.")');
  const print = await f.until('the print window', () => host.calls('chromium').find((a) => a.some((x) => /\/kit\?.*job=/.test(x))));
  assert.ok(print.some((a) => a.startsWith('--app=')));

  await page.click('#ePdf');
  await page.waitForSelector('#busy', { state: 'hidden' });
  assert.ok(f.outputs(host).some((n) => /^הצעת מחיר 5 - דנה לוי.*\.pdf$/.test(n)), f.outputs(host).join(', '));
  assert.equal(await page.inputValue('#eStatus'), 'sent', 'a draft turns sent');

  // Cancelling the question keeps the document; confirming removes it and keeps the counter.
  await page.click('#eDel');
  assert.equal(await page.textContent('#askTitle'), 'למחוק את הצעת מחיר מס׳ 5?');
  assert.equal(await page.textContent('#askText'), 'המסמך יימחק מהתוכנה. המספר שלו לא יחזור לשימוש.');
  assert.equal(await page.textContent('#askYes'), '🗑 מחיקה');
  await page.click('#askDlg button:text("ביטול")');
  assert.equal(await page.textContent('#eHead'), 'הצעת מחיר מס׳ 5');
  await page.click('#eDel');
  await page.click('#askYes');
  assert.equal(await page.isVisible('section[data-p="docs"]'), true);
  assert.deepEqual((await f.rows(page, '#dRows tr[data-o]')).map((r) => r[1]), ['4']);
  await f.tab(page, 'ed');
  assert.equal(await page.isVisible('#eNone'), true);
  assert.equal(await page.isVisible('#eForm'), false);
  const d = await f.storedWhen(host, (x) => x.docs.length === 1 && x.cur === '');
  assert.equal(d.next.quote, 6);
});

test('the preview frame: sandboxed without scripts, scaled to the sheet, redrawn on resize', async () => {
  const evil = '<script>parent.hit=1</script><img src=x onerror="parent.hit=2">';
  const data = f.work((x) => x.docs.push(Core.doc({ id: 'q', type: 'quote', no: 1, title: evil, notes: evil })));
  data.cur = 'q';
  const { page } = await f.openMain({ data, viewport: { width: 1600, height: 1000 } });
  await f.tab(page, 'ed');
  assert.equal(await page.getAttribute('#sf', 'sandbox'), 'allow-same-origin');
  await f.previewDone(page);
  const scale = () => page.$eval('#sf', (fr) => [fr.style.transform, document.getElementById('sheet').clientWidth]);
  let [t, w] = await scale();
  assert.equal(t, 'scale(' + (w / 794).toFixed(4) + ')');
  assert.ok((await previewText(page)).includes(evil));
  assert.equal(await page.evaluate(() => window.hit), undefined);
  await page.setViewportSize({ width: 1100, height: 900 });
  // The window's resize is told before the next frame's callbacks; the preview is redrawn after it.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(r)));
  await f.previewDone(page);
  [t, w] = await scale();
  assert.equal(t, 'scale(' + (w / 794).toFixed(4) + ')');
  assert.ok(w > 470, 'below the form the sheet takes the full width');
  await f.shot(page, 'main-editor-narrow');
});

test('the preview refreshed in place shows what a whole new preview would, edit after edit', async () => {
  const data = f.work((x) => x.docs.push(Core.doc({ id: 'q', type: 'quote', no: 1, client: 'c1', status: 'sent',
    // Enough lines for two pages, so a refresh also undoes the last pagination and paginates again.
    lines: [{ desc: 'א', qty: 1, price: 100 }, { desc: 'ב', qty: 2, price: 50, disc: 10 },
      ...Array.from({ length: 38 }, (_, i) => ({ desc: 'שורה ' + i, qty: 1, price: 10 + i }))] })));
  data.cur = 'q';
  data.biz.terms = 'תנאי קבע';
  const { page } = await f.openMain({ data });
  await f.tab(page, 'ed');
  // The frame's page as the refresh left it, against the same frame written whole from a fresh preview
  // of the same data and paginated (the page's own load handler does that). Gives the text compared.
  const html = () => page.evaluate(() => {
    const doc = document.getElementById('sf').contentDocument;
    return doc.head.innerHTML + doc.body.outerHTML;
  });
  const compare = async (what) => {
    await f.previewDone(page);
    const live = await html();
    await page.evaluate(() => {
      window.pvMark = document.getElementById('sf').contentDocument;
      document.getElementById('sf').srcdoc = Core.preview(Main.D, Main.O());
    });
    await page.waitForFunction(() => document.getElementById('sf').contentDocument !== window.pvMark
      && document.getElementById('sf').contentDocument.readyState === 'complete');
    await page.waitForTimeout(100);
    assert.equal(live, await html(), what);
    await page.evaluate(() => { window.pvMark = document.getElementById('sf').contentDocument; });
    return live;
  };
  const inPlace = () => page.evaluate(() => window.pvMark === document.getElementById('sf').contentDocument);
  let was = await compare('the first preview');
  assert.equal(await page.getAttribute('#sheet', 'data-pages'), '2');
  const steps = [
    ['a price typed', () => page.locator('#eLines [data-k="price"]').first().fill('1234')],
    ['a line added and described', async () => {
      await page.click('#lAdd');
      await page.keyboard.type('שורה חדשה <b>');
    }],
    ['the first line removed', () => page.click('#eLines [data-l="0"] [data-m="del"]')],
    ['notes written, terms left out', async () => {
      await page.fill('#eNotes', 'הערה\nבשתי שורות');
      await page.uncheck('#eTerms');
    }],
    ['a discount and VAT included', async () => {
      await page.fill('#eDisc', '5');
      await page.selectOption('#eVat', 'incl');
    }],
    ['another client', () => page.selectOption('#eClient', 'c2')],
    ['no lines at all', async () => {
      while (await page.locator('#eLines .ln').count()) await page.click('#eLines [data-l="0"] [data-m="del"]');
    }],
  ];
  for (const [what, run] of steps) {
    await run();
    await f.previewDone(page);
    assert.equal(await inPlace(), true, what + ': refreshed in the same frame document');
    const now = await compare(what);
    assert.notEqual(now, was, what + ' changed the preview');
    was = now;
  }
  // A theme chosen on another tab changes the style sheet; converting makes another kind of page.
  await f.tab(page, 'biz');
  await page.selectOption('#bTheme', 'wine');
  await f.tab(page, 'ed');
  assert.match(await compare('another theme'), /#7b1630/);
  await page.click('#eConv');
  assert.match(await compare('converted'), /דרישת תשלום/);
});

// The preview's sheet as it stands: its markup, its page count and, page by page, the text of each block and
// items line laid out on it (the gaps between pages left out).
function sheetNow(page) {
  return page.evaluate(() => {
    const doc = document.getElementById('sf').contentDocument;
    const pg = doc.querySelector('.pg');
    const base = pg.getBoundingClientRect().top;
    const pages = Number(document.getElementById('sheet').dataset.pages);
    const on = Array.from({ length: pages }, () => []);
    const cell = pg.querySelector('.pw > tbody > tr > td');
    for (const el of cell.children) {
      const parts = el.matches('table.it') ? [...el.tBodies[0].rows] : [el];
      for (const p of parts) {
        const text = p.textContent.trim();
        if (text) on[Math.min(pages - 1, Math.floor((p.getBoundingClientRect().top - base) / 1123))].push(text);
      }
    }
    return { html: doc.head.innerHTML + doc.body.outerHTML, pages, on, footers: pg.querySelectorAll('.ft').length };
  });
}

// The preview as its refreshes left it, and the same frame written whole from a fresh preview of the same
// data and paginated by the page's own load handler.
async function againstWhole(page) {
  await f.previewDone(page);
  const live = await sheetNow(page);
  await page.evaluate(() => {
    window.pvMark = document.getElementById('sf').contentDocument;
    document.getElementById('sf').srcdoc = Core.preview(Main.D, Main.O());
  });
  await page.waitForFunction(() => document.getElementById('sf').contentDocument !== window.pvMark
    && document.getElementById('sf').contentDocument.readyState === 'complete');
  await f.previewDone(page);
  await page.waitForTimeout(100);
  const whole = await sheetNow(page);
  await page.evaluate(() => { window.pvMark = document.getElementById('sf').contentDocument; });
  return { live, whole };
}

// A long quote: lines of one and of two text lines, the terms and the bank details below the totals.
function longQuote(count) {
  const data = f.work((x) => {
    x.biz.terms = 'תנאי תשלום: שוטף + 30.\nאחריות לשנה.';
    x.docs.push(Core.doc({ id: 'q', type: 'quote', no: 1, client: 'c1', status: 'sent',
      lines: Array.from({ length: count }, (_, i) => ({ desc: 'שורה L' + i + (i % 9 ? '' : '\nהמשך'), qty: 1 + (i % 3), price: 10 + i })) }));
  });
  data.cur = 'q';
  return data;
}

test('a long preview refreshed edit after edit has the pages and breaks of a whole new one', async () => {
  const { page } = await f.openMain({ data: longQuote(120) });
  await f.tab(page, 'ed');
  const first = await againstWhole(page);
  assert.deepEqual(first.live, first.whole, 'the first preview');
  assert.ok(first.live.pages >= 4, first.live.pages + ' pages');
  const inPlace = () => page.evaluate(() => window.pvMark === document.getElementById('sf').contentDocument);
  const row = (i) => `#eLines [data-l="${i}"]`;
  // Edits in the middle, at the start and at the end, that keep the breaks, move them, and add or drop a page.
  const steps = [
    ['a price typed in the middle', () => page.fill(row(60) + ' [data-k="price"]', '987.5')],
    ['a description grown to five text lines', () => page.fill(row(30) + ' [data-k="desc"]', 'א\nב\nג\nד\nה')],
    ['the first line removed', () => page.click(row(0) + ' [data-m="del"]')],
    ['a line moved down', () => page.click(row(45) + ' [data-m="down"]')],
    ['a line added at the end and described', async () => {
      await page.click('#lAdd');
      await page.keyboard.type('שורה חדשה\nבשתיים');
    }],
    ['long notes under the lines', () => page.fill('#eNotes', Array.from({ length: 14 }, (_, i) => 'הערה ' + i).join('\n'))],
    ['a discount on a line (its column added)', () => page.fill(row(10) + ' [data-k="disc"]', '15')],
    ['thirty lines removed', async () => {
      for (let i = 0; i < 30; i++) await page.click(row(5) + ' [data-m="del"]');
    }],
  ];
  let was = first.live;
  for (const [what, run] of steps) {
    await run();
    const { live, whole } = await againstWhole(page);
    assert.equal(live.pages, whole.pages, what + ': page count');
    assert.deepEqual(live.on, whole.on, what + ': each page\'s content');
    assert.equal(live.footers, live.pages, what + ': a footer on every page');
    assert.equal(live.html, whole.html, what + ': the same sheet');
    assert.notDeepEqual(live.on, was.on, what + ' changed the preview');
    await f.previewDone(page);
    was = live;
  }
  // The steps moved the breaks and changed the page count, so the pages compared were not all alike.
  assert.notEqual(was.pages, first.live.pages);
  // The next refresh is in place again, on the frame written whole.
  await page.fill(row(2) + ' [data-k="price"]', '5');
  await f.previewDone(page);
  assert.equal(await inPlace(), true);
});

test('typing while a long preview refreshes: every keystroke kept, in order, and the preview catches up', async () => {
  const { host, page } = await f.openMain({ data: longQuote(160) });
  await f.tab(page, 'ed');
  await f.previewDone(page);
  await page.waitForFunction(() => {
    const m = document.getElementById('mf');
    return m && m.contentDocument && m.contentDocument.readyState === 'complete' && m.contentDocument.querySelector('.pg');
  });
  // A keystroke counts as arriving during a refresh when the unseen measuring frame changed after the key
  // before it and the preview itself has not changed since: the refresh had begun and was not done.
  await page.evaluate(() => {
    const seen = { mf: 0, sf: 0, key: 0, during: 0 };
    window.__seen = seen;
    const watch = (id) => new MutationObserver(() => { seen[id] = performance.now(); })
      .observe(document.getElementById(id).contentDocument, { subtree: true, childList: true, characterData: true, attributes: true });
    watch('mf');
    watch('sf');
    document.addEventListener('keydown', () => {
      if (seen.mf > seen.sf && seen.mf > seen.key) seen.during += 1;
      seen.key = performance.now();
    }, true);
  });
  const field = page.locator('#eLines [data-l="100"] [data-k="desc"]');
  await field.click();
  await page.keyboard.press('End');
  const start = await field.inputValue();
  // Paced around the refresh's 150 ms wait, so keystrokes fall before, during and after refreshes.
  const text = 'abcdefghij klmnopqrst uvwxyz 0123456789 ABCDEFGHIJ KLMNOPQRST UVWXYZ';
  let typed = '';
  for (const ch of text) {
    await page.keyboard.type(ch);
    typed += ch;
    if (typed.length >= 20 && ch !== ' ' && (await page.evaluate(() => window.__seen.during)) >= 3) break;
    await f.sleep(150 + (typed.length % 6) * 10);
  }
  assert.ok((await page.evaluate(() => window.__seen.during)) >= 1, 'some keystrokes came during a refresh');
  assert.equal(await field.inputValue(), start + typed);
  assert.equal(await page.evaluate(() => Main.O().lines[100].desc), start + typed);
  const d = await f.storedWhen(host, (x) => x.docs[0].lines[100].desc === start + typed);
  assert.equal(d.docs[0].lines.length, 160);
  const { live, whole } = await againstWhole(page);
  assert.ok(live.on.some((p) => p.some((t) => t.includes(start.split('\n').pop() + typed))), 'the preview shows what was typed');
  assert.deepEqual(live, whole);
});
