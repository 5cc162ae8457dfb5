// Window tests of one truth for the work data: two windows of one host (one browser profile), and a data.json
// written by another program while a window is open. Nothing saved in one place is lost by a save in another.
'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const f = require('./main_fixture.js');

const { Core } = f;
after(f.stopAll);

// Another window of the same program: a page of the same browser profile on the same host.
async function another(host, page) {
  const p = await page.context().newPage();
  p.errors = [];
  p.on('pageerror', (e) => p.errors.push(e));
  await Promise.all([p.waitForResponse((r) => new URL(r.url()).pathname === '/api/state'), p.goto(host.origin + '/')]);
  await p.waitForFunction(() => !document.getElementById('dCards').textContent.includes('…'));
  return p;
}

async function addClient(page, name) {
  await f.tab(page, 'cl');
  await page.click('#cAdd');
  await page.keyboard.type(name);
}

const names = (d) => d.clients.map((c) => c.name);
const quotes = (d) => d.docs.filter((o) => o.type === 'quote').map((o) => o.no).sort((a, b) => a - b);

test('two windows each adding a quote and a client: both kept, with distinct numbers', async () => {
  const { host, page: a } = await f.openMain({ data: f.work() });
  const b = await another(host, a);
  await a.click('#hQuote');
  await b.click('#hQuote');
  await addClient(a, 'מכאן');
  await addClient(b, 'משם');
  const d = await f.storedWhen(host, (x) => names(x).includes('מכאן') && names(x).includes('משם') && x.docs.length === 2);
  assert.deepEqual(quotes(d), [1, 2]);
  assert.deepEqual(names(d).filter((n) => n !== 'מכאן' && n !== 'משם'), ['אבי כהן', 'דנה לוי']);
  assert.ok(d.next.quote >= 3);
  assert.deepEqual([a.errors, b.errors], [[], []]);
});

test('data.json written by another program while a window is open: its change and the window\'s edit both kept', async () => {
  const data = f.work((x) => x.docs.push(Core.doc({ id: 'q1', type: 'quote', no: 1, client: 'c1', title: 'מטבח', lines: [{ desc: 'ברז', price: 100 }] })));
  const { host, page } = await f.openMain({ data });
  // A restore by hand: the same work data with a client and a document more.
  const outside = JSON.parse(JSON.stringify(data));
  outside.clients.push(Core.client({ id: 'c9', name: 'לקוח מבחוץ' }));
  outside.docs.push(Core.doc({ id: 'd9', type: 'demand', no: 7, client: 'c9', title: 'מבחוץ' }));
  fs.writeFileSync(path.join(host.configDir, 'data.json'), JSON.stringify(outside));
  await page.click('#dRows tr[data-o="q1"] td:nth-child(5)');
  await page.fill('#eTitle', 'מטבח ואמבטיה');
  const d = await f.storedWhen(host, (x) => Core.byId(x.docs, 'q1').title === 'מטבח ואמבטיה');
  assert.ok(Core.byId(d.clients, 'c9'), 'the outside client');
  assert.equal(Core.byId(d.docs, 'd9').title, 'מבחוץ', 'the outside document');
  // The window shows what it read, and the field being typed in kept its text and the focus.
  assert.equal(await page.inputValue('#eTitle'), 'מטבח ואמבטיה');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'eTitle');
  await f.tab(page, 'docs');
  assert.ok((await page.textContent('#dRows')).includes('מבחוץ'));
  assert.deepEqual(page.errors, []);
});

test('the same document edited in two windows before either heard of the other: the newer edit kept whole, and the user told which document', async () => {
  const data = f.work((x) => x.docs.push(Core.doc({ id: 'q1', type: 'quote', no: 3, client: 'c1', title: 'מטבח' })));
  data.cur = 'q1';
  const { host, page: a } = await f.openMain({ data });
  const b = await another(host, a);
  // Window a's save is held on its way until window b's later edit is stored.
  let held = 0;
  await a.route('**/api/data', async (r) => {
    if (held++ === 0) await f.storedWhen(host, (x) => Core.byId(x.docs, 'q1').title === 'כותרת מחלון ב');
    return r.continue();
  });
  await f.tab(a, 'ed');
  await f.tab(b, 'ed');
  await a.fill('#eNotes', 'הערה מחלון א');
  await b.fill('#eTitle', 'כותרת מחלון ב');
  await a.waitForSelector('#toast.bad');
  await f.shot(a, 'main-sync-clash');
  assert.equal(await a.textContent('#toastText'), 'הצעת מחיר מס׳ 3 נערכה גם בחלון אחר או בתוכנה אחרת; נשמרה העריכה המאוחרת, מהמקום האחר.');
  const d = await f.storedWhen(host, (x) => Core.byId(x.docs, 'q1').title === 'כותרת מחלון ב' && held >= 2);
  // Never a record that neither window typed: window b's whole.
  assert.equal(Core.byId(d.docs, 'q1').notes, '');
  await b.waitForTimeout(600);
  assert.equal(Core.byId(f.stored(host).docs, 'q1').notes, '');
  assert.equal(await a.inputValue('#eNotes'), '', 'window a shows what is stored');
});

test('a change saved in one window shows in the other, whose field being typed in keeps its text and focus', async () => {
  const data = f.work((x) => x.docs.push(Core.doc({ id: 'q1', type: 'quote', no: 1, client: 'c1', title: 'מטבח' })));
  data.cur = 'q1';
  const { host, page: a } = await f.openMain({ data });
  const b = await another(host, a);
  await f.tab(a, 'cl');
  await f.tab(b, 'ed');
  await b.click('#eNotes');
  await b.keyboard.type('שלום');
  await a.click('#cAdd');
  await a.keyboard.type('לקוח מחלון א');
  // Window b shows the client without a reload: in its editor's client list, and in its clients tab later.
  await b.waitForFunction(() => [...document.querySelectorAll('#eClient option')].some((o) => o.textContent === 'לקוח מחלון א'));
  assert.equal(await b.evaluate(() => document.activeElement.id), 'eNotes');
  await b.keyboard.type(' עולם');
  const d = await f.storedWhen(host, (x) => Core.byId(x.docs, 'q1').notes === 'שלום עולם' && names(x).includes('לקוח מחלון א'));
  assert.equal(names(d).length, 3);
  await f.tab(b, 'cl');
  assert.ok((await b.$$eval('#cRows input[data-k="name"]', (is) => is.map((i) => i.value))).includes('לקוח מחלון א'));
  // A quote made in each window right after the other: the numbers differ without a word to either user.
  await a.click('#hQuote');
  await b.click('#hQuote');
  const e = await f.storedWhen(host, (x) => quotes(x).length === 3);
  assert.deepEqual(quotes(e), [1, 2, 3]);
  assert.deepEqual([a.errors, b.errors], [[], []]);
});

test('a large file: an edit made as soon as the window opens and another program\'s change are both kept', async () => {
  const data = f.work((x) => {
    for (let i = 0; i < 3000; i++) {
      x.docs.push(Core.doc({ id: 'd' + i, type: 'quote', no: i + 1, client: 'c1', title: 'עבודה ' + i,
        lines: Array.from({ length: 8 }, (_, j) => ({ desc: 'שורה ' + j, qty: 1, price: 10 + j })) }));
    }
  });
  const { host, page } = await f.openMain({ data });
  const outside = JSON.parse(JSON.stringify(data));
  outside.docs[0].title = 'שונה מבחוץ';
  fs.writeFileSync(path.join(host.configDir, 'data.json'), JSON.stringify(outside));
  await page.selectOption('#dRows tr[data-o="d2999"] select.st', 'sent');
  const d = await f.storedWhen(host, (x) => Core.byId(x.docs, 'd2999').status === 'sent');
  assert.equal(Core.byId(d.docs, 'd0').title, 'שונה מבחוץ');
  assert.equal(d.docs.length, 3000);
  assert.deepEqual(page.errors, []);
});
