// Window tests of figures that must not move: a document's VAT after the business details change,
// typed values checked against the model's limits before they are stored (and the same figures after a
// reload, in the list, the editor, the preview and the PDF), and negative amounts drawn right to left.
'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const f = require('./main_fixture.js');

const { Core } = f;
after(f.stopAll);

const tots = (page) => page.$$eval('#tots > div', (rs) => rs.map((r) => [r.children[0].textContent, r.children[1].textContent]));
async function previewText(page) {
  await f.previewDone(page);
  return page.frameLocator('#sf').locator('body').innerText();
}
const current = (d) => Core.byId(d.docs, d.cur) || {};
const listTotal = (page, id) => page.$eval(`#dRows tr[data-o="${id}"]`, (tr) => tr.cells[5].textContent);
// The text of the PDF the editor's button saves, with the direction marks pdftotext adds taken out.
async function pdfText(host, page) {
  const before = f.outputs(host);
  await page.click('#ePdf');
  // Once the page has its answer: before it, the new file may still be the temporary it is written to.
  await page.waitForSelector('#busy', { state: 'hidden' });
  const file = f.outputs(host).find((n) => !before.includes(n));
  assert.ok(file && file.endsWith('.pdf'), 'a new PDF: ' + f.outputs(host).join(', '));
  return execFileSync('pdftotext', ['-enc', 'UTF-8', path.join(host.docsDir, file), '-'], { encoding: 'utf8' }).replace(/[\u200e\u200f\u202a-\u202e\u2066-\u2069]/g, '');
}
async function reload(page) {
  await Promise.all([page.waitForResponse((r) => r.url().endsWith('/api/state')), page.reload()]);
  await page.waitForTimeout(50);
}

test('an issued quote keeps its total when the business kind and VAT rate change; new documents take the new ones', async () => {
  // Stored before documents kept their VAT: read once with the business details of then.
  const data = f.work();
  data.docs = [{ id: 'old', type: 'quote', no: 1, date: '2024-11-03', client: 'c1', status: 'sent', lines: [{ desc: 'צנרת', qty: 1, price: 6545.38 }] }];
  data.cur = 'old';
  const { host, page } = await f.openMain({ data });
  const total = Core.money(7723.55);
  assert.equal(await listTotal(page, 'old'), total);

  await f.tab(page, 'biz');
  await page.selectOption('#bKind', 'patur');
  await page.fill('#bVat', '17');
  await page.press('#bVat', 'Tab');
  await f.storedWhen(host, (d) => d.biz.kind === 'patur' && d.biz.vat === 17);
  await f.tab(page, 'docs');
  assert.equal(await listTotal(page, 'old'), total, 'the list');
  await f.tab(page, 'ed');
  assert.deepEqual(await tots(page), [['לפני מע״מ', Core.money(6545.38)], ['מע״מ 18%', Core.money(1178.17)], ['סה״כ לתשלום', total]], 'the editor');
  assert.equal(await page.isDisabled('#eVat'), false, 'the document is not an exempt dealer\'s');
  assert.ok((await previewText(page)).includes(total.replace('\u00a0', ' ')), 'the preview');
  assert.ok((await pdfText(host, page)).includes('7,723.55'), 'the PDF');
  await reload(page);
  assert.equal(await listTotal(page, 'old'), total, 'after a reload');

  // A quote made now is an exempt dealer's: no VAT, the selector locked on "none".
  await page.click('#hQuote');
  assert.deepEqual([await page.inputValue('#eVat'), await page.isDisabled('#eVat')], ['none', true]);
  const d = await f.storedWhen(host, (x) => x.docs.length === 2);
  assert.deepEqual([current(d).rate, current(d).exempt], [17, true]);
  // Back to a licensed dealer: the exempt quote stays without VAT, the old one at 18%.
  await f.tab(page, 'biz');
  await page.selectOption('#bKind', 'murshe');
  await f.tab(page, 'ed');
  assert.deepEqual([await page.inputValue('#eVat'), await page.isDisabled('#eVat')], ['none', true]);
  await f.tab(page, 'docs');
  assert.equal(await listTotal(page, 'old'), total);
  // The editor says when a document's VAT differs from the business's, and can take the business's.
  await page.click('#dRows tr[data-o="old"] td:nth-child(5)');
  assert.equal(await page.textContent('#eTaxT'), 'המסמך נוצר עם מע״מ 18%; בפרטי העסק עכשיו 17%.');
  await page.click('#eTaxB');
  assert.equal((await tots(page)).pop()[1], Core.money(6545.38 * 1.17));
  assert.equal(await page.isVisible('#eTax'), false);
  await f.storedWhen(host, (x) => Core.byId(x.docs, 'old').rate === 17);
});

test('typed values the model would not keep are marked with a hint and not stored; the figures agree after a reload', async () => {
  const data = f.work((x) => x.docs.push(Core.doc({ id: 'q', type: 'quote', no: 1, date: '2025-03-02', client: 'c1', lines: [{ desc: 'צביעה', qty: 1, price: 10 }] })));
  data.cur = 'q';
  const { host, page } = await f.openMain({ data });
  await f.tab(page, 'ed');
  const line = (k) => page.locator(`#eLines .ln >> nth=0 >> [data-k="${k}"]`);
  const cases = [
    // [field, typed, hint when refused, or the value stored]
    [line('qty'), '-2', 'בין 0 ל-10,000,000'],
    [line('qty'), '12,5', 'נקודה עשרונית, לא פסיק: 12.5'],
    [line('qty'), '2.5', null, (o) => o.lines[0].qty === 2.5],
    [line('price'), 'מאה', 'צריך מספר, למשל 12.5'],
    [line('price'), '12.345', 'עד שתי ספרות אחרי הנקודה'],
    [line('price'), '1,250 ₪', null, (o) => o.lines[0].price === 1250],
    [line('disc'), '150', 'בין 0 ל-100'],
    [line('disc'), '10', null, (o) => o.lines[0].disc === 10],
    [page.locator('#eDisc'), '150', 'בין 0 ל-100'],
    [page.locator('#eDisc'), '5', null, (o) => o.disc === 5],
    [page.locator('#eDate'), '', 'צריך תאריך'],
    [page.locator('#eDate'), '2025-13-04', 'צריך תאריך, למשל 19.12.2026'],
    [page.locator('#eNo'), '0', 'בין 1 ל-10,000,000'],
  ];
  for (const [field, typed, hint, check] of cases) {
    const at = `${typed} -> ${hint}`;
    const before = JSON.stringify(current(f.stored(host) || data));
    await field.fill(typed);
    await field.press('Tab');
    if (hint) {
      assert.equal(await field.evaluate((e) => e.classList.contains('bad')), true, at);
      assert.equal(await field.getAttribute('title'), hint, at);
      assert.equal(await field.getAttribute('aria-invalid'), 'true', at);
      await page.waitForTimeout(600);
      assert.equal(JSON.stringify(current(f.stored(host) || data)), before, `${at}: stored anyway`);
    } else {
      await f.storedWhen(host, (x) => check(current(x)));
      assert.equal(await field.evaluate((e) => e.classList.contains('bad')), false, at);
    }
  }
  // A hint shows beside the field that has the focus.
  await line('qty').fill('x');
  assert.equal(await page.textContent('#tip'), 'צריך מספר, למשל 12.5');
  assert.equal(await page.isVisible('#tip'), true);
  await f.shot(page, 'main-typed-hint');
  await line('qty').fill('2.5');
  assert.equal(await page.isVisible('#tip'), false);
  await page.locator('#eDate').fill('4.3.2025');
  await page.locator('#eDate').press('Tab');

  // A client name longer than the model keeps is refused whole, never cut; one that fits is stored.
  await f.tab(page, 'cl');
  const name = page.locator('#cRows input[data-k="name"] >> nth=0');
  await name.fill('א'.repeat(120));
  assert.equal(await name.evaluate((e) => e.classList.contains('bad')), true, 'a name longer than kept');
  await name.fill('א'.repeat(Core.LIMITS.client.name));
  await f.storedWhen(host, (x) => x.clients[0].name === 'א'.repeat(80));
  await name.fill('  ');
  assert.equal(await name.evaluate((e) => e.classList.contains('bad')), true, 'an emptied name');

  const d = await f.storedWhen(host, (x) => current(x).date === '2025-03-04' && current(x).disc === 5);
  assert.deepEqual(Core.normalize(d), d, 'what was stored reads back unchanged');
  const t = Core.totals(d, current(d));
  assert.equal(t.total, Core.r2(2.5 * 1250 * 0.9 * 0.95 * 1.18));
  await reload(page);
  assert.equal(await listTotal(page, 'q'), Core.money(t.total), 'the list');
  await f.tab(page, 'ed');
  assert.deepEqual([await line('qty').inputValue(), await line('price').inputValue(), await line('disc').inputValue(), await page.inputValue('#eDisc'), await page.inputValue('#eDate')],
    ['2.5', '1250', '10', '5', '4.3.2025'], 'the editor');
  assert.equal((await tots(page)).pop()[1], Core.money(t.total));
  assert.ok((await previewText(page)).includes(Core.money(t.total)), 'the preview');
  const text = await pdfText(host, page);
  assert.ok(text.includes(Core.money(t.total).replace(' ₪', '')), 'the PDF: ' + Core.money(t.total) + ' in ' + text);
});

test('the editor draws a negative amount with its minus before the digits, and the discount with one minus', async () => {
  const data = f.work((x) => x.docs.push(Core.doc({ id: 'q', type: 'quote', no: 1, disc: 10, vat: 'none',
    lines: [{ desc: 'עבודה', qty: 1, price: 1000 }, { desc: 'זיכוי', qty: 1, price: -250 }] })));
  data.cur = 'q';
  const { page } = await f.openMain({ data });
  await f.tab(page, 'ed');
  assert.deepEqual(await tots(page), [['לפני הנחה', Core.money(750)], ['הנחה', Core.money(-75)], ['לפני מע״מ', Core.money(675)],
    ['מע״מ 0%', Core.money(0)], ['סה״כ לתשלום', Core.money(675)]]);
  // Read from the drawn page: the minus sign's box lies left of the first digit's, in the line total and the discount row.
  const boxes = await page.evaluate(() => {
    const cells = [document.querySelector('#eLines .ln:nth-child(2) .lt'), document.querySelector('#tots > div:nth-child(2) b')];
    return cells.map((el) => {
      const t = el.firstChild;
      const box = (ch) => {
        const i = t.data.indexOf(ch);
        const r = document.createRange();
        r.setStart(t, i);
        r.setEnd(t, i + 1);
        return r.getBoundingClientRect();
      };
      return { text: t.data, minus: box('\u2212').right, digit: box(/[0-9]/.exec(t.data)[0]).left, signs: t.data.split('\u2212').length - 1 };
    });
  });
  for (const b of boxes) {
    assert.ok(b.minus <= b.digit + 0.5, `${b.text}: minus at ${b.minus}, first digit at ${b.digit}`);
    assert.equal(b.signs, 1, b.text);
  }
});

// The page of each line ("L<n>") and of the totals ("T") in PDF file `name` of the output folder.
function printedPages(host, name) {
  const file = path.join(host.docsDir, name);
  const xml = execFileSync('pdftotext', ['-bbox', file, '-'], { encoding: 'utf8' });
  const at = {};
  [...xml.matchAll(/<page [^>]*>([\s\S]*?)<\/page>/g)].forEach((p, i) => {
    for (const m of p[1].matchAll(/>L(\d+)</g)) at[m[1]] = i;
    // "סה״כ לתשלום", its words written right to left.
    if (at.T === undefined && p[1].includes('>םולשתל<')) at.T = i;
  });
  return at;
}

// The same from the preview: where each line's row and the totals start, in pages of the frame.
function previewPages(page) {
  return page.frameLocator('#sf').locator('body').evaluate((body) => {
    const doc = body.ownerDocument;
    const top = (el) => Math.floor((el.getBoundingClientRect().top + doc.defaultView.scrollY) / 1123);
    const at = {};
    for (const td of doc.querySelectorAll('td.ds')) {
      const m = /L(\d+)/.exec(td.textContent);
      if (m) at[m[1]] = top(td);
    }
    at.T = top(doc.querySelector('.tt'));
    return { at, footers: doc.querySelectorAll('.ft').length, headers: doc.querySelectorAll('table.it thead').length };
  });
}

test('the preview shows every page the document prints on, breaking where the PDF breaks', async () => {
  // Around the end of the first page: one count puts the totals on the next page, whole.
  const counts = [40, 19, 20, 21, 22, 23];
  const data = f.work((x) => {
    x.biz.terms = 'תנאי תשלום: שוטף + 30.\nאחריות לשנה.';
    x.biz.footer = 'תודה!';
    for (const count of counts) {
      const lines = [];
      for (let i = 1; i <= count; i++) lines.push({ desc: 'שורה L' + i + (i % 7 ? '' : '\nהמשך'), qty: 1, price: 100 });
      x.docs.push(Core.doc({ id: 'q' + count, type: 'quote', no: count, client: 'c1', title: 'מסמך של ' + count + ' שורות', lines }));
    }
  });
  const { host, page } = await f.openMain({ data });
  for (const count of counts) {
    await f.tab(page, 'docs');
    await page.click(`#dRows tr[data-o="q${count}"] td:nth-child(5)`);
    await page.waitForFunction((n) => {
      const doc = document.getElementById('sf').contentDocument;
      return !!(doc && doc.body && doc.body.textContent.includes('מסמך של ' + n + ' שורות'));
    }, count);
    await f.previewDone(page);
    const shown = await previewPages(page);
    const pages = Number(await page.getAttribute('#sheet', 'data-pages'));
    assert.equal(shown.footers, pages, `${count} lines: a footer on every page`);
    if (count === 40) {
      assert.ok(pages >= 2);
      await page.locator('#sheet').screenshot({ path: path.join(process.env.LEDGROVE_SHOTS || path.join(path.dirname(f.BIN), 'screenshots'), 'main-preview-pages.png') });
      // The sheet grows to show them all, at the A4 shape of each.
      const [w, h] = await page.$eval('#sheet', (e) => [e.clientWidth, e.clientHeight]);
      assert.ok(Math.abs(h - (w * 297 * pages) / 210) < 2, `${w} x ${h} for ${pages} pages`);
    }
    const before = f.outputs(host);
    await page.click('#ePdf');
    // Once the page has its answer: before it, the new file may still be the temporary it is written to,
    // and the answer's message could come up under the next click.
    await page.waitForSelector('#busy', { state: 'hidden' });
    const made = f.outputs(host).find((n) => !before.includes(n));
    assert.ok(made && made.endsWith('.pdf'), 'a new PDF: ' + f.outputs(host).join(', '));
    const printed = printedPages(host, made);
    const withLines = Math.max(...Object.keys(printed).filter((k) => k !== 'T').map((k) => printed[k])) + 1;
    assert.equal(shown.headers, withLines, `${count} lines: the items header on every page with lines`);
    assert.deepEqual(shown.at, printed, `${count} lines: each line and the totals on the page the PDF has them on`);
  }
});
