// Window tests of the model's limits and the year archive: a full list refuses a new document with what to do,
// stored data over the limit is kept whole, and a closed year moves into its archive (listed, searched and
// printed from the documents tab) and comes back whole.
'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const f = require('./main_fixture.js');

const { Core } = f;
after(f.stopAll);

const thisYear = Number(Core.today().slice(0, 4));
const last = String(thisYear - 1);

// One more document than the editors make: written by hand, or by an older version. Last year's are closed
// (paid or cancelled) but for a few still open; this year's are open.
function full() {
  return f.work((x) => {
    for (let i = 0; i < Core.MAX.docs + 1; i++) {
      const old = i < 3000;
      x.docs.push(Core.doc({
        id: 'd' + i, type: i % 2 ? 'demand' : 'quote', no: i + 1, client: i % 3 ? 'c1' : 'c2',
        date: old ? last + '-0' + (1 + (i % 9)) + '-1' + (i % 10) : Core.today(), title: 'עבודה ' + i,
        status: old ? (i % 7 === 0 ? 'sent' : i % 2 ? 'paid' : 'cancel') : 'draft', lines: [{ desc: 'שורה', qty: 1, price: 100 }],
      }));
    }
  });
}

test('a full list refuses a new document with what to do, keeps what is stored over the limit, and archives a closed year and brings it back', async () => {
  const data = full();
  const closed = data.docs.filter((o) => o.date.startsWith(last) && (o.status === 'paid' || o.status === 'cancel'));
  const { host, page } = await f.openMain({ data });
  await page.click('#hQuote');
  await page.waitForSelector('#toast.bad');
  assert.equal(await page.textContent('#toastText'), 'אפשר לשמור עד 5,000 מסמכים. כדי להוסיף מסמך, מעבירים לארכיון את המסמכים הסגורים של שנה שהסתיימה ("🗄️ ארכיון" בלשונית המסמכים).');
  // An edit stores every document read, the one over the limit too.
  await page.selectOption('#dRows tr[data-o="d5000"] select.st', 'sent');
  let d = await f.storedWhen(host, (x) => Core.byId(x.docs, 'd5000').status === 'sent');
  assert.equal(d.docs.length, Core.MAX.docs + 1);

  // The closed documents of last year move to their own file.
  await page.click('#fArc');
  await page.waitForSelector(`#arYears button[data-a="put"][data-y="${last}"]`);
  await f.shot(page, 'main-archive-before');
  await page.click(`#arYears button[data-a="put"][data-y="${last}"]`);
  await page.click('#askYes');
  d = await f.storedWhen(host, (x) => x.docs.length === Core.MAX.docs + 1 - closed.length);
  const file = JSON.parse(fs.readFileSync(path.join(host.configDir, `archive-${last}.json`), 'utf8'));
  assert.deepEqual(file.docs.map((o) => o.id).sort(), closed.map((o) => o.id).sort(), 'the year whole');
  assert.deepEqual(file.docs.find((o) => o.id === 'd1'), closed.find((o) => o.id === 'd1'));
  assert.ok(d.docs.some((o) => o.id === 'd7'), 'an open document of the year stays');
  // Listed, searched and printed from the documents tab.
  await page.waitForSelector(`#arYears button[data-a="back"][data-y="${last}"]`);
  await page.fill('#arQ', 'עבודה 2999');
  assert.deepEqual((await f.rows(page, '#arRows tr')).map((r) => r.slice(1, 5)), [['3000', Core.dShow(Core.byId(data.docs, 'd2999').date), 'אבי כהן', 'עבודה 2999']]);
  await f.shot(page, 'main-archive-search');
  const before = f.outputs(host).length;
  await page.click('#arRows button[data-i="0"]');
  await f.until('the archived document\'s PDF', () => f.outputs(host).some((n) => n.startsWith('דרישת תשלום 3000') && n.endsWith('.pdf')));
  assert.equal(f.outputs(host).length, before + 1);
  // Room again for a new document.
  await page.click('#arDlg button[data-close="arDlg"]');
  await page.click('#hQuote');
  d = await f.storedWhen(host, (x) => x.docs.length === Core.MAX.docs + 2 - closed.length);

  // Brought back whole, and the file goes.
  await f.tab(page, 'docs');
  await page.click('#fArc');
  await page.click(`#arYears button[data-a="back"][data-y="${last}"]`);
  d = await f.storedWhen(host, (x) => x.docs.length === Core.MAX.docs + 2);
  assert.deepEqual(Core.byId(d.docs, 'd1'), closed.find((o) => o.id === 'd1'));
  await f.until('the archive file gone', () => !fs.existsSync(path.join(host.configDir, `archive-${last}.json`)));
  assert.deepEqual(page.errors, []);
});

test('a new line, client or product past its limit is refused with what to do, and nothing is dropped', async () => {
  const data = f.work((x) => {
    x.docs.push(Core.doc({ id: 'q', type: 'quote', no: 1, client: 'c1', lines: Array.from({ length: Core.MAX.lines + 3 }, (_, i) => ({ desc: 'שורה ' + i, price: 1 })) }));
    x.cur = 'q';
    for (let i = x.clients.length; i < Core.MAX.clients; i++) x.clients.push(Core.client({ id: 'k' + i, name: 'לקוח ' + i }));
    for (let i = x.products.length; i < Core.MAX.products; i++) x.products.push(Core.product({ id: 'p' + i, desc: 'פריט ' + i }));
  });
  const { host, page } = await f.openMain({ data });
  const cases = [
    ['ed', '#lAdd', 'במסמך אחד אפשר עד 200 שורות. את השאר אפשר לכתוב במסמך נוסף.'],
    ['cl', '#cAdd', 'אפשר לשמור עד 3,000 לקוחות. כדי להוסיף לקוח, מוחקים לקוחות שכבר לא צריך.'],
    ['pr', '#pAdd', 'במחירון אפשר עד 2,000 פריטים. כדי להוסיף פריט, מוחקים פריטים שכבר לא צריך.'],
  ];
  for (const [tab, button, said] of cases) {
    await f.tab(page, tab);
    await page.click(button);
    await page.waitForSelector('#toast.bad');
    assert.equal(await page.textContent('#toastText'), said, button);
    await f.dismiss(page);
  }
  // The document's 203 lines stay whole through a save.
  await f.tab(page, 'ed');
  await page.fill('#eTitle', 'ארוך');
  const d = await f.storedWhen(host, (x) => Core.byId(x.docs, 'q').title === 'ארוך');
  assert.deepEqual([Core.byId(d.docs, 'q').lines.length, d.clients.length, d.products.length], [Core.MAX.lines + 3, Core.MAX.clients, Core.MAX.products]);
});
