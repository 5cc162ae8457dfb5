// Window tests of the main page's documents tab: cards, list, search and filters, quick actions,
// new documents, converting, PDF, and the autosave, as a user clicks and types.
'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const f = require('./main_fixture.js');

const { Core } = f;
const today = Core.today();
const yesterday = Core.addDays(today, -1);
const firstOfMonth = today.slice(0, 8) + '01';
const lastMonth = Core.addDays(firstOfMonth, -1);
const lastYear = Core.addDays(today, -400);

after(f.stopAll);

// Documents on known dates, built straight into the data (not through newDoc) so dates and numbers are free.
function listData() {
  return f.work((d) => {
    const doc = (x) => d.docs.push(Core.doc({ vat: 'none', ...x }));
    doc({ id: 'q1', type: 'quote', no: 1, date: yesterday, client: 'c1', title: 'מטבח', status: 'sent', lines: [{ qty: 1, price: 1000 }] });
    doc({ id: 'q2', type: 'quote', no: 2, date: today, client: 'c2', title: 'גינה', status: 'draft', lines: [{ qty: 2, price: 150 }] });
    doc({ id: 'q12', type: 'quote', no: 12, date: lastYear, client: 'c1', title: 'מרפסת', status: 'ok', lines: [{ qty: 1, price: 70 }] });
    doc({ id: 'd5', type: 'demand', no: 5, date: today, client: 'c2', title: 'תיקון 12 צינורות', status: 'part', until: yesterday,
      lines: [{ qty: 1, price: 500 }], pays: [{ date: today, amt: 200 }] });
    doc({ id: 'd4', type: 'demand', no: 4, date: lastYear, client: 'c1', title: 'ישן', status: 'sent',
      lines: [{ qty: 1, price: 900 }], pays: [{ date: today, amt: 100 }, { date: lastMonth, amt: 50 }] });
  });
}

const cards = (page) => page.$$eval('#dCards .kc', (cs) => cs.map((c) => [c.querySelector('span').textContent, c.querySelector('b').textContent]));
const numbers = async (page) => (await f.rows(page, '#dRows tr[data-o]')).map((r) => r[0] + ' ' + r[1]);

test('cards, order, late marks, search, filters and the empty list', async () => {
  const { page } = await f.openMain({ data: listData() });
  assert.deepEqual(await cards(page), [
    // open quotes: q1 (sent) and q2 (draft); q12 is ok
    ['📄 הצעות מחיר פתוחות', Core.money(1300)],
    // waiting: d5 due 300 and d4 due 750
    ['⏳ ממתין לתשלום', Core.money(1050)],
    // this month: d5's 200 and d4's 100 (a document of last year), not last month's 50
    ['✅ התקבל החודש', Core.money(300)],
  ]);
  // Newest first; on the same date the higher number first, across types.
  assert.deepEqual(await numbers(page), ['דרישת תשלום 5', 'הצעת מחיר 2', 'הצעת מחיר 1', 'הצעת מחיר 12', 'דרישת תשלום 4']);
  const rows = await f.rows(page, '#dRows tr[data-o]');
  assert.deepEqual(rows[0].slice(2, 7), [Core.dShow(today), 'דנה לוי', 'תיקון 12 צינורות', Core.money(500), Core.money(300) + ' ⚠️']);
  assert.equal(await page.locator('#dRows tr[data-o="d5"] .late').count(), 1);
  assert.equal(rows[1][6], '', 'a quote shows no balance');
  assert.equal(rows[4][6], Core.money(750), 'no until date, no late mark');
  assert.equal(await page.locator('#dRows tr[data-o="q1"] [data-a="conv"]').count(), 1);
  assert.equal(await page.locator('#dRows tr[data-o="d5"] [data-a="conv"]').count(), 0);
  assert.equal(await page.locator('#dRows tr[data-o="d5"] [data-a="pdf"]').count(), 1);
  assert.equal(await page.textContent('#fN'), '5 מסמכים · ' + Core.money(1000 + 300 + 70 + 500 + 900));
  await f.shot(page, 'main-documents');

  const cases = [
    // Number 12, the subject with 12 in it, and the clients' phones (both hold 12).
    { q: '12', type: '', status: '', want: ['דרישת תשלום 5', 'הצעת מחיר 2', 'הצעת מחיר 1', 'הצעת מחיר 12', 'דרישת תשלום 4'] },
    { q: '12 צ', type: '', status: '', want: ['דרישת תשלום 5'] },
    { q: 'אבי', type: '', status: '', want: ['הצעת מחיר 1', 'הצעת מחיר 12', 'דרישת תשלום 4'] },
    { q: '  גינה ', type: '', status: '', want: ['הצעת מחיר 2'] },
    { q: '', type: 'demand', status: '', want: ['דרישת תשלום 5', 'דרישת תשלום 4'] },
    { q: '', type: 'quote', status: 'draft', want: ['הצעת מחיר 2'] },
    { q: 'אבי', type: 'demand', status: 'sent', want: ['דרישת תשלום 4'] },
    { q: 'אין כזה', type: '', status: '', want: [] },
  ];
  for (const c of cases) {
    await page.fill('#fQ', c.q);
    await page.selectOption('#fT', c.type);
    await page.selectOption('#fS', c.status);
    assert.deepEqual(await numbers(page), c.want, JSON.stringify(c));
  }
  assert.equal((await page.textContent('#dRows')).trim(), 'אין מסמכים שמתאימים.');
  assert.equal(await page.getAttribute('#dRows td', 'colspan'), '9');
  assert.equal(await page.textContent('#fN'), 'אין מסמכים');
  // The cards count everything, whatever the filters.
  assert.equal((await cards(page))[0][1], Core.money(1300));

  // A cancelled demand loses its mark and leaves the waiting sum.
  await page.fill('#fQ', '');
  await page.selectOption('#fS', '');
  await page.selectOption('#dRows tr[data-o="d5"] select.st', 'cancel');
  assert.equal(await page.locator('#dRows tr[data-o="d5"] .late').count(), 0);
  assert.equal((await cards(page))[1][1], Core.money(750));
  assert.deepEqual(page.errors, []);
});

test('a long list: scrolling brings later rows, a search while scrolled down shows its matches', async () => {
  const data = f.work((d) => {
    for (let i = 1; i <= 400; i++) d.docs.push(Core.doc({ id: 'n' + i, no: i, date: today, client: 'c1', title: 'עבודה ' + i }));
  });
  const { page } = await f.openMain({ data });
  const built = await page.locator('#dRows tr[data-o]').count();
  assert.ok(built < 100, 'only rows near the view are built: ' + built);
  assert.equal(await page.textContent('#fN'), '400 מסמכים · ' + Core.money(0));
  const box = page.locator('#dBox');
  const height = await box.evaluate((b) => b.scrollHeight);
  await box.evaluate((b) => { b.scrollTop = b.scrollHeight; });
  await f.until('the last rows', async () => (await numbers(page)).includes('הצעת מחיר 1'));
  assert.equal(await box.evaluate((b) => b.scrollHeight), height, 'the list keeps its height');
  const last = page.locator('#dRows tr[data-o="n1"]');
  assert.ok(await last.isVisible());
  await page.fill('#fQ', 'עבודה 39');
  assert.deepEqual(await numbers(page), ['הצעת מחיר 399', 'הצעת מחיר 398', 'הצעת מחיר 397', 'הצעת מחיר 396',
    'הצעת מחיר 395', 'הצעת מחיר 394', 'הצעת מחיר 393', 'הצעת מחיר 392', 'הצעת מחיר 391', 'הצעת מחיר 390', 'הצעת מחיר 39']);
  assert.ok(await page.locator('#dRows tr[data-o="n39"]').isVisible());
  assert.ok(await page.locator('#dRows tr[data-o="n399"]').isVisible());
  // From 11 matches to 111: the rows in view are filled for the keystroke's frame, the new rows below the
  // view just after it, each with its own document and place.
  await page.fill('#fQ', 'עבודה 3');
  const hits = data.docs.filter((o) => o.title.includes('עבודה 3')).sort((a, b) => b.no - a.no);
  const filled = async () => {
    const got = await page.$$eval('#dRows tr[data-o]', (trs) => trs.map((tr) => [tr.dataset.o, tr.getAttribute('aria-rowindex'), tr.cells[4].textContent]));
    return got.length > 11 && got.every(([id, at, title], k) => id === hits[k].id && at === String(k + 2) && title === hits[k].title);
  };
  await f.until('every built row holding its match', filled);
  assert.equal(await page.textContent('#fN'), '111 מסמכים · ' + Core.money(0));
});

test('opening a long list: the rows in view come first, then the cards, the count and the chart, every sum right', async () => {
  const data = f.work((d) => {
    for (let i = 1; i <= 600; i++) {
      d.docs.push(Core.doc({ id: 'n' + i, type: i % 2 ? 'quote' : 'demand', no: i, date: Core.addDays(today, -i), client: i % 3 ? 'c1' : 'c2',
        title: 'עבודה ' + i, status: 'sent', vat: 'none', lines: [{ qty: 1, price: i }] }));
    }
  });
  // Every change of the page as it was made, from its first element on (the stored data may be drawn before the
  // page has finished loading), in order: the rows built, the first one, the cards.
  const watch = () => {
    window.__seen = [];
    new MutationObserver(() => {
      const rows = [...document.querySelectorAll('#dRows tr[data-o]')].map((tr) => tr.dataset.o);
      window.__seen.push({ rows: rows.length, first: rows[0] || '', cards: [...document.querySelectorAll('#dCards .kc b')].map((b) => b.textContent) });
    }).observe(document, { childList: true, subtree: true, characterData: true });
  };
  const { page } = await f.openMain({ data, before: (p) => p.addInitScript(watch) });
  const seen = await page.evaluate(() => window.__seen);
  const first = seen.find((s) => s.rows > 0);
  assert.equal(first.first, 'n1', 'the newest document first');
  assert.deepEqual(first.cards, ['…', '…', '…'], 'the rows in view were on the page before the sums of every document');
  assert.ok(first.rows < 100, 'only the rows near the view: ' + first.rows);

  // Open quotes: the odd numbers, 1 to 599; waiting: the even ones, 2 to 600, none paid.
  assert.deepEqual((await cards(page)).map((c) => c[1]), [Core.money(300 * 300), Core.money(300 * 301), Core.money(0)]);
  assert.equal(await page.textContent('#fN'), '600 מסמכים · ' + Core.money(600 * 601 / 2));
  assert.equal(await page.getAttribute('#dTbl', 'aria-rowcount'), '601');
  assert.equal(await page.getAttribute('#dRows tr[data-o="n1"]', 'aria-rowindex'), '2');
  // The chart holds the payment demands of this month and the eleven before it.
  const month = Number(today.slice(0, 4)) * 12 + Number(today.slice(5, 7)) - 1 - 11;
  const from = Math.floor(month / 12) + '-' + String((month % 12) + 1).padStart(2, '0');
  let asked = 0;
  for (let i = 2; i <= 600; i += 2) if (Core.addDays(today, -i).slice(0, 7) >= from) asked += i;
  const column = await page.$$eval('#dChart .sr table tbody tr', (trs) => trs.map((tr) => tr.cells[1].textContent));
  assert.equal(column.length, 12);
  const figure = (m) => Number(m.replace(/[^\d.]/g, ''));
  assert.equal(Math.round(column.reduce((a, m) => a + figure(m), 0)), asked);
  assert.ok(asked > 0);

  // Scrolled to the end and back, each row in view tells its place in the whole list.
  const box = page.locator('#dBox');
  await box.evaluate((b) => { b.scrollTop = b.scrollHeight; });
  await f.until('the oldest row', async () => (await page.locator('#dRows tr[data-o="n600"]').count()) === 1);
  assert.equal(await page.getAttribute('#dRows tr[data-o="n600"]', 'aria-rowindex'), '601');
  assert.ok(await page.locator('#dRows tr[data-o="n600"]').isVisible());
  assert.deepEqual(page.errors, []);
});

test('a stored file of megabytes is read a piece at a time to the same work data, and saved only once changed', async () => {
  // Long lines make it several megabytes, more than the page parses at once; odd records among them.
  const text = JSON.stringify(f.work((d) => {
    for (let i = 1; i <= 2000; i++) {
      d.docs.push(Core.doc({ id: 'm' + i, type: i % 2 ? 'quote' : 'demand', no: i, date: Core.addDays(today, -i), client: i % 3 ? 'c1' : 'c2',
        title: 'עבודה "}' + i + '" ] \\', status: i % 5 ? 'sent' : 'draft',
        lines: Array.from({ length: 12 }, (_, j) => ({ id: 'l' + j, desc: 'שורה ארוכה של תיאור העבודה '.repeat(6) + j, qty: 1 + (j % 3), price: i + j / 4 })) }));
    }
  })).replace('"docs":[', '"docs":[{"id":"odd","no":"x","date":7,"lines":"none","pays":"none"},');
  assert.ok(text.length > 5e6, 'large enough to be read in pieces: ' + text.length);
  const want = Core.normalize(JSON.parse(text));
  const { host, page, saves } = await f.openMain({ data: text });
  // Compared as text: a difference would otherwise be printed as megabytes of both.
  assert.ok(await page.evaluate(() => JSON.stringify(Main.D)) === JSON.stringify(want), 'the work data read is normalize\'s');
  assert.equal(await page.textContent('#fN'), '2001 מסמכים · ' + Core.money(want.docs.reduce((a, o) => a + Core.totals(want, o).total, 0)));
  assert.equal(saves.length, 0, 'opening stores nothing');
  assert.equal(fs.readFileSync(path.join(host.configDir, 'data.json'), 'utf8'), text);

  await page.selectOption('#dRows tr[data-o="m1"] select.st', 'ok');
  const got = await f.storedWhen(host, (x) => x && x.docs.find((o) => o.id === 'm1').status === 'ok');
  want.docs.find((o) => o.id === 'm1').status = 'ok';
  assert.deepEqual(got, want);
  assert.deepEqual(page.errors, []);
});

test('a long list\'s first screen, kept with the file, is drawn before the file is read, row for row as the file draws it', async () => {
  const data = f.work((d) => {
    d.clients.push(Core.client({ id: 'c3', name: 'לקוח שלישי' }));
    for (let i = 1; i <= 400; i++) {
      d.docs.push(Core.doc({ id: 'n' + i, type: i % 2 ? 'quote' : 'demand', no: i, date: Core.addDays(today, -Math.floor(i / 3)),
        until: Core.addDays(today, 5 - i), client: ['c1', 'c2', 'c3'][i % 3], title: 'עבודה ' + i, status: 'sent', vat: 'none',
        lines: [{ qty: 1, price: i }], pays: i % 4 ? [] : [{ date: today, amt: i / 2 }] }));
    }
  });
  const { host, page } = await f.openMain({ data });
  const glance = path.join(host.configDir, 'glance.json');
  const kept = () => (fs.existsSync(glance) ? fs.readFileSync(glance, 'utf8') : '');
  // A file saved by an older version has none: it gets one once read. A change gets a new one with its save.
  await f.until('a first screen kept', async () => kept() !== '');
  await page.selectOption('#dRows tr[data-o="n1"] select.st', 'cancel');
  await f.until('the first screen kept with the change', async () => kept().includes('"cancel"'));
  await page.close();

  const shown = () => [...document.querySelectorAll('#dRows tr[data-o]')].map((tr) => [tr.dataset.o, tr.textContent, tr.querySelector('select').value]);
  const watch = (look) => {
    window.__first = null;
    new MutationObserver(() => {
      if (window.__first || !document.querySelector('#dRows tr[data-o]')) return;
      window.__first = { rows: look(), stateIn: window.__stateSent === true, inert: document.getElementById('dRows').inert };
    }).observe(document, { childList: true, subtree: true });
  };
  const again = await host.open({
    context: { viewport: { width: 1600, height: 1000 } },
    before: async (p) => {
      await p.addInitScript(`(${watch})(${shown})`);
      // The whole file is held until the rows kept with it are drawn, however slow the machine.
      await p.route('**/api/state', async (r) => {
        const answer = await r.fetch();
        await f.until('the kept rows drawn', () => p.evaluate(() => !!window.__first).catch(() => false));
        await p.evaluate(() => { window.__stateSent = true; });
        await r.fulfill({ response: answer });
      });
    },
  });
  await again.waitForFunction(() => window.__stateSent && !document.getElementById('dCards').textContent.includes('…'));
  const first = await again.evaluate(() => window.__first);
  assert.equal(first.stateIn, false, 'the first rows came before the whole file');
  // Until the file is read they take no click nor key: the documents they name are not there yet.
  assert.equal(first.inert, true);
  assert.equal(await again.evaluate(() => document.getElementById('dRows').inert), false);
  const rows = await again.evaluate(shown);
  assert.ok(first.rows.length >= 10, 'rows drawn first: ' + first.rows.length);
  assert.deepEqual(first.rows, rows.slice(0, first.rows.length));
  assert.deepEqual(first.rows.slice(0, 2).map((r) => [r[0], r[2]]), [['n2', 'sent'], ['n1', 'cancel']]);
  assert.ok(first.rows.some(([, text]) => text.includes('לקוח שלישי')) && first.rows.some(([, text]) => text.includes('⚠️')));
  assert.deepEqual(again.errors, []);
});

test('typing a search letter by letter and taking letters back lists exactly the matching documents each time', async () => {
  const WORDS = ['אלון', 'אלה', 'אלמוג', 'ברוש'];
  const data = f.work((d) => {
    for (let i = 1; i <= 300; i++) {
      d.docs.push(Core.doc({ id: 'n' + i, no: i, date: Core.addDays(today, -i), title: 'ספר ' + WORDS[i % 4], status: 'sent', vat: 'none',
        lines: [{ qty: 1, price: i }] }));
    }
  });
  const { page } = await f.openMain({ data });
  // The documents the list must show for a search: newest first, and the count and sum beside the filters.
  const want = (q, out = []) => {
    const hit = data.docs.filter((o) => !out.includes(o.id) && o.title.includes(q));
    const sum = hit.reduce((a, o) => a + Core.totals(data, o).total, 0);
    return { first: hit.slice(0, 3).map((o) => o.id), n: (hit.length === 1 ? 'מסמך אחד' : hit.length + ' מסמכים') + ' · ' + Core.money(sum) };
  };
  const shown = async () => ({
    first: (await page.$$eval('#dRows tr[data-o]', (trs) => trs.map((tr) => tr.dataset.o))).slice(0, 3),
    n: await page.textContent('#fN'),
  });
  await page.click('#fQ');
  let q = '';
  for (const key of ['א', 'ל', 'ו', 'Backspace', 'מ', 'Backspace', 'Backspace', 'Backspace', 'ב', 'Backspace', 'א', 'ל', 'ה']) {
    if (key === 'Backspace') {
      await page.keyboard.press(key);
      q = q.slice(0, -1);
    } else {
      await page.keyboard.type(key);
      q += key;
    }
    assert.deepEqual(await shown(), want(q), 'after typing to "' + q + '"');
  }
  // A change to a listed document draws the list whole: a search typed before it is not shown as it was then.
  await page.selectOption('#fS', 'sent');
  await page.fill('#fQ', '');
  await page.keyboard.type('א');
  await page.keyboard.type('ל');
  const top = (await shown()).first[0];
  await page.selectOption(`#dRows tr[data-o="${top}"] select.st`, 'ok');
  assert.deepEqual(await shown(), want('אל', [top]));
  await page.keyboard.press('Backspace');
  assert.deepEqual(await shown(), want('א', [top]));
  assert.deepEqual(page.errors, []);
});

test('an empty list invites the first quote', async () => {
  const { page } = await f.openMain();
  assert.equal((await page.textContent('#dRows')).trim(), 'עדיין אין מסמכים. לוחצים על ➕ הצעת מחיר למעלה כדי להתחיל.');
  assert.deepEqual((await cards(page)).map((c) => c[1]), [Core.money(0), Core.money(0), Core.money(0)]);
});

test('a status chosen in the list is saved once, without the payment rule', async () => {
  const { host, page, saves } = await f.openMain({ data: listData() });
  const sel = '#dRows tr[data-o="d5"] select.st';
  await page.selectOption(sel, 'paid');
  // "Paid" with a balance open asks first; marking only records no payment.
  await page.waitForSelector('#askDlg:not([hidden])');
  await page.click('#askAlt');
  // The list is drawn again: the selector takes the colour of its new status.
  assert.equal(await page.$eval(sel, (s) => getComputedStyle(s).backgroundColor), 'rgb(35, 128, 79)');
  const d = await f.storedWhen(host, (x) => Core.byId(x.docs, 'd5').status === 'paid');
  assert.equal(Core.byId(d.docs, 'd5').pays.length, 1, 'nothing else changed');
  await page.waitForTimeout(300);
  assert.equal(saves.length, 1);
  // The editor is not opened by a click on a selector.
  await page.dispatchEvent(sel, 'click');
  assert.equal(await page.isVisible('section[data-p="docs"]'), true);
});

test('a click on a row opens the document in the editor and remembers it', async () => {
  const { host, page } = await f.openMain({ data: listData() });
  await page.click('#dRows tr[data-o="q12"] td:nth-child(5)');
  assert.equal(await page.isVisible('section[data-p="ed"]'), true);
  assert.equal(await page.isChecked('input[name="tab"][value="ed"]'), true);
  assert.equal(await page.textContent('#eHead'), 'הצעת מחיר מס׳ 12');
  await f.storedWhen(host, (d) => d.cur === 'q12');
});

test('converting quotes: status rules, numbering and the message', async () => {
  const data = listData();
  data.next.demand = 9;
  // The page's clock stands still once it is open: a save that comes was sent at once, not by the 500 ms timer.
  const { host, page, saves } = await f.openMain({ data, before: (p) => p.clock.install() });
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  const cases = [
    { id: 'q1', before: 'sent', after: 'ok', no: 9 },
    { id: 'q12', before: 'ok', after: 'ok', no: 10 },
  ];
  for (const c of cases) {
    await f.tab(page, 'docs');
    const n = saves.length;
    await page.click(`#dRows tr[data-o="${c.id}"] [data-a="conv"]`);
    assert.equal(await page.textContent('#eHead'), 'דרישת תשלום מס׳ ' + c.no);
    assert.equal(await page.textContent('#toastText'), '✓ נוצרה דרישת תשלום מס׳ ' + c.no + ' מהצעת המחיר.');
    await f.until('the save of the conversion', () => saves.length > n);
    assert.equal(saves.length, n + 1);
    const d = saves[saves.length - 1];
    const q = Core.byId(d.docs, c.id);
    const made = Core.byId(d.docs, d.cur);
    assert.equal(q.status, c.after);
    assert.deepEqual([made.type, made.no, made.from, made.client, made.title, made.status],
      ['demand', c.no, c.id, q.client, q.title, 'draft']);
    assert.deepEqual(made.lines.map((l) => l.price), q.lines.map((l) => l.price));
  }
  await f.storedWhen(host, (d) => d.next.demand === 11);
});

test('new documents from the header: numbered, dated, one empty line, client selector focused', async () => {
  const data = f.work();
  data.biz.validDays = 14;
  data.biz.payDays = 0;
  data.next.quote = 7;
  const { host, page } = await f.openMain({ data });
  await page.click('#hQuote');
  assert.equal(await page.textContent('#eHead'), 'הצעת מחיר מס׳ 7');
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'eClient');
  assert.equal(await page.inputValue('#eUntil'), Core.dShow(Core.addDays(today, 14)));
  assert.equal(await page.locator('#eLines .ln').count(), 1);
  assert.equal(await page.inputValue('#eLines [data-k="qty"]'), '1');
  await page.click('#hDemand');
  assert.equal(await page.textContent('#eHead'), 'דרישת תשלום מס׳ 1');
  assert.equal(await page.textContent('#eUntilL'), 'לתשלום עד');
  assert.equal(await page.inputValue('#eUntil'), '');
  const d = await f.storedWhen(host, (x) => x.docs.length === 2);
  assert.deepEqual(d.docs.map((o) => [o.type, o.no, o.date, o.status, o.lines.length]),
    [['quote', 7, today, 'draft', 1], ['demand', 1, today, 'draft', 1]]);
  assert.deepEqual(d.next, { quote: 8, demand: 2 });
});

test('PDF from the list writes the file, turns a draft sent and offers the folder', async () => {
  const { host, page } = await f.openMain({ data: listData() });
  const cases = [
    { id: 'q2', status: 'draft', after: 'sent', file: /^הצעת מחיר 2 - דנה לוי.*\.pdf$/ },
    { id: 'q12', status: 'ok', after: 'ok', file: /^הצעת מחיר 12 - אבי כהן.*\.pdf$/ },
  ];
  for (const c of cases) {
    await page.click(`#dRows tr[data-o="${c.id}"] [data-a="pdf"]`);
    assert.equal(await page.isVisible('#busy'), true);
    assert.equal(await page.textContent('#busyText'), 'מכינים PDF...');
    await page.waitForSelector('#busy', { state: 'hidden' });
    assert.equal(await page.textContent('#toastText'),
      `קובץ ה-PDF נשמר בתיקייה "${host.docsDir}" ונפתח. אפשר לצרף אותו למייל או לוואטסאפ.`, 'the folder as this system writes it');
    assert.ok(f.outputs(host).some((n) => c.file.test(n)), f.outputs(host).join(', '));
    assert.equal(await page.$eval(`#dRows tr[data-o="${c.id}"] select.st`, (s) => s.value), c.after);
  }
  await f.storedWhen(host, (d) => Core.byId(d.docs, 'q2').status === 'sent');
  await page.click('#toastBtns button');
  assert.equal(await page.isVisible('#toast'), false);
  await f.until('the folder to be opened', () => host.calls('xdg-open').some((a) => a[0] === host.docsDir));
});

test('a failed PDF shows the host\'s text and leaves the status', async () => {
  const { page } = await f.openMain({
    data: listData(),
    before: (p) => p.route('**/api/pdf', (r) => r.fulfill({ status: 400, contentType: 'application/json', body: '{"error":"<b>לא הצלחנו</b>"}' })),
  });
  await page.click('#dRows tr[data-o="q2"] [data-a="pdf"]');
  await page.waitForSelector('#toast.bad');
  assert.equal(await page.textContent('#toastText'), '<b>לא הצלחנו</b>');
  assert.equal(await page.isVisible('#busy'), false);
  assert.equal(await page.$eval('#dRows tr[data-o="q2"] select.st', (s) => s.value), 'draft');
});

test('autosave: a burst of keystrokes makes one save 500 ms after the last', async () => {
  // The page's clock is driven by the test, so a slow machine cannot stretch the gaps.
  const { host, page, saves } = await f.openMain({ data: listData(), before: (p) => p.clock.install() });
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  await page.click('#dRows tr[data-o="q1"] td:nth-child(5)');
  await page.clock.runFor(700);
  await page.waitForTimeout(200);
  const n = saves.length;
  const price = page.locator('#eLines [data-k="price"]').first();
  await price.fill('');
  for (const ch of '1234') {
    await price.press(ch);
    await page.clock.runFor(200);
  }
  await page.waitForTimeout(200);
  assert.equal(saves.length, n, 'nothing is sent while typing');
  await page.clock.runFor(299);
  await page.waitForTimeout(200);
  assert.equal(saves.length, n, 'not before 500 ms');
  await page.clock.runFor(2);
  await f.until('the save', () => saves.length > n);
  assert.equal(saves.length, n + 1);
  await page.clock.runFor(2000);
  await page.waitForTimeout(200);
  assert.equal(saves.length, n + 1, 'one save for the burst');
  assert.equal(Core.byId(saves[n].docs, 'q1').lines[0].price, 1234);
  await f.storedWhen(host, (d) => Core.byId(d.docs, 'q1').lines[0].price === 1234);
});

test('the cards and the list amounts follow every change that moves a total', async () => {
  const { page } = await f.openMain({ data: listData() });
  // What the list should show, summed afresh from the page's own work data.
  const want = () => page.evaluate(() => {
    const D = Main.D;
    const ts = D.docs.map((o) => [o, Core.totals(D, o)]);
    const sum = (pick) => ts.reduce((x, [o, t]) => x + pick(o, t), 0);
    return {
      cards: [sum((o, t) => (o.type === 'quote' && ['sent', 'draft'].includes(o.status) ? t.total : 0)),
        sum((o, t) => (o.type === 'demand' && o.status !== 'cancel' && t.due > 0 ? t.due : 0))].map(Core.money),
      rows: Object.fromEntries(ts.map(([o, t]) => [o.id, [Core.money(t.total), o.type === 'demand' ? Core.money(t.due) : '']])),
    };
  });
  const shown = async () => {
    await f.tab(page, 'docs');
    const rows = await page.$$eval('#dRows tr[data-o]', (trs) => Object.fromEntries(trs.map((tr) =>
      [tr.dataset.o, [tr.cells[5].textContent, tr.cells[6].textContent.replace(' ⚠️', '')]])));
    return { cards: (await cards(page)).slice(0, 2).map((c) => c[1]), rows };
  };
  const open = async (id) => {
    await f.tab(page, 'docs');
    await page.click(`#dRows tr[data-o="${id}"] td:nth-child(5)`);
  };
  const steps = [
    ['a line price typed in the editor', async () => {
      await open('q1');
      await page.locator('#eLines [data-k="price"]').first().fill('1500');
    }],
    ['a payment added, then another document opened and edited', async () => {
      await open('d5');
      await page.click('#yAdd');
      await open('q2');
      await page.fill('#eDisc', '10');
    }],
    ['a line added from the price list and the VAT mode changed', async () => {
      await open('q12');
      await page.click('#lPick');
      await page.click('#pList button[data-r="0"]');
      await page.click('#pickDlg [data-close]');
      await page.selectOption('#eVat', 'add');
    }],
    ['a price typed after another document was opened', async () => {
      await open('q1');
      await open('d4');
      await page.locator('#eLines [data-k="price"]').first().fill('950');
    }],
  ];
  for (const [what, run] of steps) {
    const was = await shown();
    await run();
    const now = await shown();
    assert.deepEqual(now, await want(), what);
    assert.notDeepEqual(now, was, what + ' changed what the list shows');
  }
});

test('each save sends exactly the text of JSON.stringify of the work data, edit after edit', async () => {
  // Enough documents that a save's body is built over many slices.
  const data = listData();
  for (let i = 0; i < 3000; i++) {
    data.docs.push(Core.doc({
      id: 'x' + i, type: i % 2 ? 'quote' : 'demand', no: 100 + i, date: lastYear, client: 'c2', status: 'sent',
      title: 'עבודה "' + i + '" \\ <ב>\u2028', notes: 'שורה\nשנייה', lines: Array.from({ length: 6 }, (_, j) => ({ desc: 'פריט ' + j, qty: j, price: 10.5 + i })),
    }));
  }
  const { host, page, bodies } = await f.openMain({ data });
  const settled = async (what, before) => {
    await f.allSaved(page);
    assert.ok(bodies.length > before, what + ': a save was sent');
    const want = await page.evaluate(() => JSON.stringify(Main.D));
    assert.equal(bodies[bodies.length - 1], want, what + ': the body');
    assert.equal(fs.readFileSync(path.join(host.configDir, 'data.json'), 'utf8'), want, what + ': data.json');
  };
  const steps = [
    ['a status in the list', () => page.selectOption('#dRows tr[data-o="q2"] select.st', 'sent')],
    ['a title and a price typed', async () => {
      await page.click('#dRows tr[data-o="q1"] td:nth-child(5)');
      await page.fill('#eTitle', 'כותרת "במרכאות" \\ ושורה');
      await page.locator('#eLines [data-k="price"]').first().fill('1,234.5 ₪');
    }],
    ['a new client and a line from the price list', async () => {
      await page.click('#eNewC');
      await page.waitForFunction(() => document.activeElement.id === 'inText');
      await page.keyboard.type('לקוח "חדש" \\');
      await page.keyboard.press('Enter');
      await page.click('#lPick');
      await page.click('#pList button[data-r="1"]');
      await page.click('#pickDlg [data-close]');
    }],
    ['a conversion, saved at once', () => page.click('#eConv')],
    ['a payment on the new demand', () => page.click('#yAdd')],
  ];
  for (const [what, run] of steps) {
    const before = bodies.length;
    await run();
    await settled(what, before);
  }
  assert.equal(Core.byId(JSON.parse(bodies[bodies.length - 1]).docs, 'q1').lines[0].price, 1234.5);
});

// The save sent as the window goes must outlive it: closed at once, the page is gone before the request
// is through unless the browser was told to keep it going.
for (const wait of [100, 0]) {
  test(`closing the window ${wait} ms after an edit still saves it`, async () => {
    const { host, page } = await f.openMain({ data: listData() });
    await page.click('#dRows tr[data-o="q1"] td:nth-child(5)');
    await page.fill('#eTitle', 'נשמר בסגירה');
    await page.waitForTimeout(wait);
    await page.close();
    await f.storedWhen(host, (d) => Core.byId(d.docs, 'q1').title === 'נשמר בסגירה');
  });
}

test('closing the window while the list\'s first screen is on its way to the host still saves the last edit', async () => {
  // Enough documents for a first screen to be kept, few enough that the whole work data fits the save a
  // closing window may send (a bigger one may not arrive).
  const data = f.work((d) => {
    for (let i = 1; i <= 205; i++) d.docs.push(Core.doc({ id: 'n' + i, no: i, date: today, client: 'c1', title: 'עבודה ' + i }));
  });
  assert.ok(Buffer.byteLength(JSON.stringify(data)) < 60 * 1024, 'the work data fits a closing window\'s save');
  let held = 0;
  const { host, page } = await f.openMain({
    data,
    // The first screen sent once the file is read is held on its way.
    before: (p) => p.route('**/api/glance', async (r) => {
      if (r.request().method() !== 'POST') return r.continue();
      held++;
      await f.sleep(3000);
      return r.continue().catch(() => {});
    }),
  });
  await f.until('the first screen on its way', async () => held === 1);
  await page.click('#dRows tr[data-o="n205"] td:nth-child(5)');
  await page.fill('#eTitle', 'נשמר בסגירה');
  await page.waitForTimeout(100);
  await page.close();
  await f.storedWhen(host, (d) => Core.byId(d.docs, 'n205').title === 'נשמר בסגירה');
});

test('a failed save tells why, and the next change sends everything again', async () => {
  let fail = true;
  const { page, saves } = await f.openMain({
    data: listData(),
    before: (p) => p.route('**/api/data', (r) => (fail ? r.abort() : r.continue())),
  });
  await page.selectOption('#dRows tr[data-o="q1"] select.st', 'cancel');
  await page.waitForSelector('#toast.bad');
  assert.equal(await page.textContent('#toastText'), 'השמירה לא הצליחה: התוכנה לא עונה. אולי היא נסגרה? פתחו אותה שוב.');
  fail = false;
  await page.selectOption('#dRows tr[data-o="q2"] select.st', 'ok');
  await f.allSaved(page);
  const last = saves[saves.length - 1];
  assert.deepEqual([Core.byId(last.docs, 'q1').status, Core.byId(last.docs, 'q2').status], ['cancel', 'ok']);
});

test('while the stored work data is on its way, the list does not say there are no documents, nor the cards zero', async () => {
  const seen = () => {
    window.__seen = [];
    const look = () => {
      const rows = document.getElementById('dRows');
      const cards = document.getElementById('dCards');
      if (rows && cards) {
        window.__seen.push({ docs: rows.querySelectorAll('tr[data-o]').length, rows: rows.textContent.trim(), cards: [...cards.querySelectorAll('.kc b')].map((b) => b.textContent) });
      }
      requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  };
  const { page } = await f.openMain({
    data: listData(),
    before: async (p) => {
      await p.addInitScript(seen);
      // The answer is held until the page has drawn a dozen frames without it, however slow the machine.
      await p.route('**/api/state', async (r) => {
        const answer = await r.fetch();
        await f.until('frames drawn without the answer', () => p.evaluate(() => (window.__seen || []).length >= 12).catch(() => false));
        await r.fulfill({ response: answer });
      });
    },
  });
  const frames = await page.evaluate(() => window.__seen);
  // The frames before the first document's row: the answer was held back for all of them.
  const waiting = frames.slice(0, frames.findIndex((s) => s.docs > 0));
  assert.ok(waiting.length > 5, 'frames drawn while the answer was held: ' + waiting.length);
  assert.deepEqual(waiting.filter((s) => s.rows !== '' || s.cards.some((c) => c !== '…')), []);
  assert.deepEqual(frames.filter((s) => s.rows.includes('אין מסמכים') || s.cards.includes(Core.money(0))), []);
  assert.deepEqual((await cards(page)).map((c) => c[1]), [Core.money(1300), Core.money(1050), Core.money(300)]);
  assert.deepEqual(page.errors, []);
});

test('a failed start shows why, stays on empty work data unsaved, and keeps working', async () => {
  const { host, page, saves } = await f.openMain({
    data: listData(),
    before: (p) => p.route('**/api/state', (r) => r.fulfill({ status: 403, contentType: 'text/plain', body: 'forbidden' })),
  });
  await page.waitForSelector('#toast.bad');
  assert.equal(await page.textContent('#toastText'), 'משהו לא הצליח. נסו שוב.');
  assert.equal((await page.textContent('#dRows')).trim(), 'עדיין אין מסמכים. לוחצים על ➕ הצעת מחיר למעלה כדי להתחיל.');
  await page.waitForTimeout(700);
  assert.equal(saves.length, 0);
  const file = path.join(host.configDir, 'data.json');
  const before = fs.readFileSync(file, 'utf8');
  assert.equal(JSON.parse(before).docs.length, 5);
  await f.dismiss(page);
  // A change on the empty data is not saved over the stored documents: the start's failure is told again.
  await page.click('#hQuote');
  assert.equal(await page.textContent('#eHead'), 'הצעת מחיר מס׳ 1');
  await page.waitForSelector('#toast.bad');
  assert.equal(await page.textContent('#toastText'), 'משהו לא הצליח. נסו שוב.');
  // Nor is a pending change sent when the window closes.
  await page.fill('#eTitle', 'לא נשמר');
  await page.waitForTimeout(100);
  await page.close();
  await f.sleep(700);
  assert.equal(saves.length, 0);
  assert.equal(fs.readFileSync(file, 'utf8'), before, 'data.json is untouched');
  assert.equal(fs.existsSync(path.join(host.configDir, 'backups')), false, 'no daily backup of the empty data');
});

test('stored data of any shape and markup in names never break the list', async () => {
  const evil = '<img src=x onerror="window.hit=1">';
  const shapes = [
    '[1,2,3]',
    JSON.stringify({ docs: 'x', clients: [null, 5, { id: 'e', name: evil }], next: 'y', cur: 7 }),
    JSON.stringify({ clients: [{ id: 'e', name: evil }], docs: [{ id: '"><b>', client: 'e', title: evil, type: 'quote' }] }),
  ];
  for (const data of shapes) {
    const { page } = await f.openMain({ data });
    assert.deepEqual(page.errors, [], data);
    assert.equal(await page.evaluate(() => window.hit), undefined);
    await page.click('#hQuote');
    assert.match(await page.textContent('#eHead'), /^הצעת מחיר מס׳ \d+$/);
    await f.tab(page, 'docs');
    if (data.includes('title')) {
      const r = await f.rows(page, `#dRows tr[data-o='"><b>']`);
      assert.deepEqual([r[0][3], r[0][4]], [evil, evil]);
    }
    assert.equal(await page.evaluate(() => window.hit), undefined);
  }
});

test('search finds what a user remembers, the date range narrows the list, and one control clears every filter', async () => {
  const data = f.work((d) => {
    const doc = (x) => d.docs.push(Core.doc({ vat: 'none', ...x }));
    doc({ id: 'A', type: 'quote', no: 7, date: '2027-01-04', client: 'c1', title: 'מטבח', lines: [{ desc: 'החלפת ברז במטבח', qty: 1, price: 4469.2 }] });
    doc({ id: 'B', type: 'demand', no: 8, date: '2026-12-20', client: 'c2', title: 'סלון', lines: [{ desc: 'צביעה', qty: 1, price: 1000 }] });
    doc({ id: 'C', type: 'quote', no: 9, date: '2026-11-05', title: 'גינה', lines: [{ desc: 'גיזום', qty: 1, price: 250 }] });
  });
  const { page } = await f.openMain({ data });
  const found = () => page.$$eval('#dRows tr[data-o]', (trs) => trs.map((tr) => tr.dataset.o));
  const terms = [
    ['4469', ['A']], ['4,469', ['A']], ['4469.20', ['A']], ['ברז', ['A']], ['050-1112233', ['A']], ['0501112233', ['A']],
    ['AVI@example', ['A']], ['03-1234567', ['B']], ['4.1.2027', ['A']], ['04.01.2027', ['A']], ['20.12.2026', ['B']],
    ['גיזום', ['C']], ['2026', ['B', 'C']],
  ];
  for (const [q, want] of terms) {
    await page.fill('#fQ', q);
    assert.deepEqual(await found(), want, q);
  }
  await page.fill('#fQ', '');
  const ranges = [
    { from: '1.12.2026', to: '31.12.2026', want: ['B'] },
    { from: '1.12.2026', to: '', want: ['A', 'B'] },
    { from: '', to: '30.11.2026', want: ['C'] },
    { from: 'אתמול', to: '', want: ['A', 'B', 'C'], bad: true },
  ];
  for (const c of ranges) {
    await page.fill('#fFrom', c.from);
    await page.fill('#fTo', c.to);
    await page.press('#fTo', 'Tab');
    assert.deepEqual(await found(), c.want, JSON.stringify(c));
    assert.equal(await page.$eval('#fFrom', (e) => e.classList.contains('bad')), !!c.bad, JSON.stringify(c));
  }
  await page.fill('#fFrom', '1.12.2026');
  await page.press('#fFrom', 'Tab');
  await page.fill('#fQ', 'סלון');
  await page.selectOption('#fT', 'demand');
  assert.deepEqual(await found(), ['B']);
  await page.click('#fX');
  assert.deepEqual(await found(), ['A', 'B', 'C']);
  assert.deepEqual(await page.$$eval('#fQ, #fT, #fS, #fFrom, #fTo', (es) => es.map((e) => e.value)), ['', '', '', '', '']);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'fQ');
  assert.equal(await page.isDisabled('#fX'), true);
});
