// Window tests of the clients, price-list and business tabs, the backup dialog, the first run and the
// header's about and update buttons, as a user clicks and types.
'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const f = require('./main_fixture.js');

const { Core } = f;

after(f.stopAll);

const clientNames = (page) => page.$$eval('#cRows .crow input[data-k="name"]', (es) => es.map((e) => e.value));

test('clients: search over the joined fields, typing rules, adding and deleting', async () => {
  const data = f.work((d) => {
    d.clients.push(Core.client({ id: 'c3', name: 'משה', addr: 'רחוב 12', bn: '515' }));
    d.docs.push(Core.doc({ id: 'a', client: 'c1' }), Core.doc({ id: 'b', client: 'c1', type: 'demand' }));
  });
  const { host, page } = await f.openMain({ data });
  await f.tab(page, 'cl');
  assert.deepEqual(await clientNames(page), ['אבי כהן', 'דנה לוי', 'משה']);
  const cases = [
    { q: 'כהןרותי', want: ['אבי כהן'] }, // the end of the name joined to the start of the contact
    { q: ' 03-12 ', want: ['דנה לוי'] },
    { q: 'example.com', want: ['אבי כהן'] },
    { q: 'רחוב', want: [] }, // the address is not searched
    { q: '515', want: [] }, // nor the number
    { q: '', want: ['אבי כהן', 'דנה לוי', 'משה'] },
  ];
  for (const c of cases) {
    await page.fill('#cQ', c.q);
    assert.deepEqual(await clientNames(page), c.want, c.q);
  }
  await page.fill('#cQ', 'אין');
  assert.equal(await page.textContent('#cRows'), 'אין לקוחות.');
  await page.fill('#cQ', '');

  // Emptying the name keeps the last one; emptying another field stores "".
  const row = page.locator('#cRows .crow >> nth=1');
  await row.locator('[data-k="name"]').fill('');
  await row.locator('[data-k="phone"]').fill('');
  await row.locator('[data-k="email"]').fill('  dana@\u202eexample.com ');
  assert.equal(await row.locator('[data-k="email"]').getAttribute('dir'), 'ltr');
  let d = await f.storedWhen(host, (x) => x.clients[1].phone === '' && x.clients[1].email === 'dana@ example.com');
  assert.equal(d.clients[1].name, 'דנה לוי');

  // A client with documents stays, and the message counts them.
  await page.click('#cRows .crow >> nth=0 >> [data-m="del"]');
  assert.equal(await page.textContent('#toastText'), 'לאבי כהן יש 2 מסמכים, ולכן אי אפשר למחוק.');
  assert.equal(await page.isVisible('#toast.bad'), true);
  assert.equal((await clientNames(page)).length, 3);
  await page.click('#cRows .crow >> nth=2 >> [data-m="del"]');
  assert.deepEqual(await clientNames(page), ['אבי כהן', 'דנה לוי']);

  // A new client goes to the top with its name selected, and the search is emptied.
  await page.fill('#cQ', 'דנה');
  await page.click('#cAdd');
  assert.equal(await page.inputValue('#cQ'), '');
  assert.deepEqual(await clientNames(page), ['לקוח חדש', 'אבי כהן', 'דנה לוי']);
  await page.keyboard.type('רינה <i>');
  d = await f.storedWhen(host, (x) => x.clients.length === 3 && x.clients[0].name === 'רינה <i>');
  assert.ok(d.clients[0].id);
  await f.shot(page, 'main-clients');
  // The editor lists clients by name in Hebrew order.
  await page.click('#hQuote');
  assert.deepEqual(await page.$$eval('#eClient option', (os) => os.map((o) => o.textContent)),
    ['— בוחרים לקוח —', 'אבי כהן', 'דנה לוי', 'רינה <i>']);
});

test('price list: new item, prices typed with commas, deleting', async () => {
  const { host, page } = await f.openMain({ data: f.work() });
  await f.tab(page, 'pr');
  await page.click('#pAdd');
  const row = page.locator('#pRows .prow >> nth=2');
  assert.equal(await row.locator('[data-k="desc"]').inputValue(), 'מוצר');
  assert.equal(await row.locator('[data-k="price"]').inputValue(), '');
  assert.equal(await row.locator('[data-k="price"]').getAttribute('placeholder'), '₪');
  assert.equal(await page.evaluate(() => document.activeElement.closest('.prow') === document.querySelectorAll('#pRows .prow')[2]), true);
  // A price the model would not keep (below 0, three decimals, letters) is marked and the last good one stays.
  const cases = [
    { typed: '1,200', want: 1200 },
    { typed: '₪ 99.99', want: 99.99 },
    { typed: '₪ 99.999', want: 99.99, bad: true },
    { typed: '-20', want: 99.99, bad: true },
    { typed: 'מחיר', want: 99.99, bad: true },
    { typed: '', want: 0 },
  ];
  // Each price is an edit of its own (the field left after it): a refused one keeps what the last edit stored.
  for (const c of cases) {
    await row.locator('[data-k="price"]').fill(c.typed);
    await row.locator('[data-k="price"]').press('Tab');
    await f.storedWhen(host, (d) => d.products[2] && d.products[2].price === c.want);
    assert.equal(await row.locator('[data-k="price"]').evaluate((e) => e.classList.contains('bad')), !!c.bad, c.typed);
  }
  await row.locator('[data-k="desc"]').fill('');
  assert.equal(await row.locator('[data-k="desc"]').evaluate((e) => e.classList.contains('bad')), true, 'an emptied description');
  // A unit longer than the model keeps is refused whole, not cut.
  await row.locator('[data-k="unit"]').fill('מטר רבוע ארוך מאוד מאוד');
  assert.equal(await row.locator('[data-k="unit"]').evaluate((e) => e.classList.contains('bad')), true, 'a unit too long');
  await row.locator('[data-k="desc"]').fill('ריצוף');
  let d = await f.storedWhen(host, (x) => x.products[2].desc === 'ריצוף');
  assert.equal(d.products[2].unit, '');
  await page.click('#pRows .prow >> nth=0 >> [data-m="del"]');
  await page.click('#pRows .prow >> nth=0 >> [data-m="del"]');
  await page.click('#pRows .prow >> nth=0 >> [data-m="del"]');
  assert.equal(await page.textContent('#pRows'), 'המחירון ריק.');
  await f.storedWhen(host, (x) => x.products.length === 0);
  await f.tab(page, 'ed');
  await page.click('#hQuote');
  await page.click('#lPick');
  assert.equal(await page.textContent('#toastText'), 'המחירון ריק. מוסיפים פריטים בלשונית "📦 מחירון".');
  assert.equal(await page.isVisible('#pickDlg'), false);
});

// A picture of the given size and type, drawn by the page's own browser.
async function picture(page, w, h, type) {
  const url = await page.evaluate(([w, h, type]) => {
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    const g = c.getContext('2d');
    g.fillStyle = '#c00';
    g.fillRect(0, 0, w, h);
    return c.toDataURL(type);
  }, [w, h, type]);
  return Buffer.from(url.split(',')[1], 'base64');
}

async function choose(page, button, file) {
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click(button)]);
  await chooser.setFiles(file);
}

test('business details: fields, limits on change, pictures scaled and stored as PNG', async () => {
  const { host, page } = await f.openMain({ data: f.work() });
  await f.tab(page, 'biz');
  assert.equal(await page.inputValue('#bName'), 'העסק שלי');
  assert.equal(await page.isVisible('#bLogoI'), false);
  assert.equal(await page.isVisible('#bLogoX'), false);
  await page.fill('#bName', '  שם <b>חדש</b>  ');
  await page.fill('#bBank', 'בנק 1\nסניף 2');
  await page.selectOption('#bTheme', 'wine');
  await page.selectOption('#bKind', 'company');
  const numbers = [
    { id: '#bVat', typed: '55', key: (d) => d.biz.vat, want: 18, bad: true },
    { id: '#bVat', typed: '', key: (d) => d.biz.vat, want: 0 },
    { id: '#bVat', typed: '17.5', key: (d) => d.biz.vat, want: 17.5 },
    { id: '#bValid', typed: '999', key: (d) => d.biz.validDays, want: 30, bad: true },
    { id: '#bValid', typed: '14', key: (d) => d.biz.validDays, want: 14 },
    { id: '#bPayDays', typed: '7.9', key: (d) => d.biz.payDays, want: 30, bad: true },
    { id: '#bNQ', typed: '12', key: (d) => d.next.quote, want: 12 },
    { id: '#bNQ', typed: '0', key: (d) => d.next.quote, want: 12, bad: true },
    { id: '#bND', typed: '40', key: (d) => d.next.demand, want: 40 },
  ];
  for (const c of numbers) {
    await page.fill(c.id, c.typed);
    await page.press(c.id, 'Tab');
    await f.storedWhen(host, (d) => c.key(d) === c.want);
    assert.equal(await page.$eval(c.id, (e) => e.classList.contains('bad')), !!c.bad, c.id + ' ' + c.typed);
  }
  const d = await f.storedWhen(host, (x) => x.biz.kind === 'company' && x.biz.bank === 'בנק 1\nסניף 2');
  // Stored as the model keeps it: the name cleaned, as the next start would read it.
  assert.deepEqual([d.biz.name, d.biz.theme], ['שם <b>חדש</b>', 'wine']);
  assert.deepEqual(Core.normalize(d).biz, d.biz);

  const shapes = [
    { button: '#bLogoB', key: 'logo', w: 1400, h: 700, type: 'image/png', want: [700, 350] },
    { button: '#bSigB', key: 'sig', w: 300, h: 200, type: 'image/jpeg', want: [300, 200] },
    { button: '#bLogoB', key: 'logo', w: 500, h: 1750, type: 'image/webp', want: [200, 700] },
  ];
  for (const c of shapes) {
    const file = { name: 'p', mimeType: c.type, buffer: await picture(page, c.w, c.h, c.type) };
    const was = JSON.stringify(f.stored(host).biz[c.key]);
    await choose(page, c.button, file);
    const x = await f.storedWhen(host, (y) => JSON.stringify(y.biz[c.key]) !== was && y.biz[c.key] !== '');
    const url = x.biz[c.key];
    assert.match(url, /^data:image\/png;base64,/);
    const png = Buffer.from(url.split(',')[1], 'base64');
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], c.want, JSON.stringify(c));
  }
  assert.equal(await page.isVisible('#bLogoI'), true);
  assert.equal(await page.isVisible('#bSigX'), true);
  await f.shot(page, 'main-business');

  // Not a picture: the message, and the stored logo stays.
  const logo = f.stored(host).biz.logo;
  await choose(page, '#bLogoB', { name: 'x.png', mimeType: 'image/png', buffer: Buffer.from('not a picture') });
  await page.waitForSelector('#toast.bad');
  assert.equal(await page.textContent('#toastText'), 'לא הצלחנו לפתוח את התמונה.');
  assert.equal(f.stored(host).biz.logo, logo);

  await page.click('#bSigX');
  assert.equal(await page.isVisible('#bSigI'), false);
  await f.storedWhen(host, (x) => x.biz.sig === '' && x.biz.logo === logo);

  // The next start reads back what was stored.
  await Promise.all([page.waitForResponse((r) => r.url().endsWith('/api/state')), page.reload()]);
  await f.tab(page, 'biz');
  assert.deepEqual([await page.inputValue('#bValid'), await page.inputValue('#bName')], ['14', 'שם <b>חדש</b>']);
});

test('backup: saved twice under free names, restored after the question, nonsense refused', async () => {
  const data = f.work((d) => d.docs.push(Core.doc({ id: 'mine', title: 'שלי' })));
  const { host, page } = await f.openMain({ data });
  await page.click('#hBk');
  assert.equal(await page.isVisible('#bkDlg'), true);
  for (let i = 1; i <= 2; i++) {
    await page.click('#bkSave');
    await f.until('backup file ' + i, () => f.outputs(host).filter((n) => n.endsWith('.mismach')).length === i);
  }
  await page.waitForSelector('#toastText:text("קובץ הגיבוי נשמר")');
  assert.equal(await page.textContent('#toastText'), `קובץ הגיבוי נשמר בתיקייה "${host.docsDir}".`);
  assert.equal(await page.isVisible('#bkDlg'), true, 'the dialog stays open');
  const files = f.outputs(host).filter((n) => n.endsWith('.mismach'));
  assert.equal(files.length, 2, files.join(', '));
  assert.ok(files.every((n) => n.startsWith('גיבוי הצעות מחיר')));
  const saved = JSON.parse(fs.readFileSync(path.join(host.docsDir, files[0]), 'utf8'));
  assert.deepEqual(saved.docs.map((o) => o.id), ['mine']);
  await page.click('#toastBtns button');
  await f.until('the folder to be opened', () => host.calls('xdg-open').some((a) => a[0] === host.docsDir));

  const backup = f.work((d) => {
    for (let i = 1; i <= 3; i++) d.docs.push(Core.doc({ id: 'r' + i, no: i, title: 'משוחזר ' + i }));
  });
  const cases = [
    { file: 'not json {', refused: 'הקובץ לא נראה כמו קובץ גיבוי.' },
    { file: '5', refused: 'בקובץ הזה אין מסמכים, לקוחות או פרטי עסק, ולכן הוא לא נפתח.' },
    { file: JSON.stringify(backup), docs: 3, clients: 2 },
  ];
  for (const c of cases) {
    await choose(page, '#bkOpen', { name: 'b.mismach', mimeType: 'application/octet-stream', buffer: Buffer.from(c.file) });
    if (c.refused) {
      await page.waitForSelector(`#toast.bad #toastText:text("${c.refused}")`);
      assert.equal(await page.isVisible('#askDlg'), false);
      continue;
    }
    await page.waitForSelector('#askDlg:not([hidden])');
    assert.equal(await page.textContent('#askTitle'), 'לחזור לגיבוי?');
    assert.equal(await page.textContent('#askText'),
      `יש בו ${c.docs} מסמכים ו-${c.clients} לקוחות, האחרון מ-${Core.dShow(Core.today())}. מה שיש עכשיו יוחלף, ולפני כן יישמר ממנו קובץ גיבוי.`);
    assert.equal(await page.textContent('#askYes'), '📥 שחזור');
    // Cancelling first: nothing changes.
    await page.click('#askDlg button:text("ביטול")');
    assert.deepEqual(f.stored(host).docs.map((o) => o.id), ['mine']);
  }
  await choose(page, '#bkOpen', { name: 'b.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(backup)) });
  await page.click('#askYes');
  await page.waitForSelector('#toastText:text("✓ הגיבוי שוחזר.")');
  assert.equal(await page.isVisible('#bkDlg'), false);
  assert.deepEqual((await f.rows(page, '#dRows tr[data-o]')).map((r) => r[4]), ['משוחזר 3', 'משוחזר 2', 'משוחזר 1']);
  const d = await f.storedWhen(host, (x) => x.docs.length === 3);
  assert.deepEqual(d, backup);
});

test('a backup file the program is opened with gets the restore question, and only a yes restores it', async () => {
  const mine = f.work((d) => d.docs.push(Core.doc({ id: 'mine' })));
  const backup = f.work((d) => {
    for (let i = 1; i <= 2; i++) d.docs.push(Core.doc({ id: 'r' + i, no: i, title: 'משוחזר ' + i }));
  });
  for (const answer of ['ביטול', '📥 שחזור']) {
    const { host, page, saves } = await f.openMain({
      data: mine, files: { 'Downloads/גיבוי.mismach': JSON.stringify(backup) }, args: ['$HOME/Downloads/גיבוי.mismach'],
    });
    await page.waitForSelector('#askDlg:not([hidden])');
    assert.equal(await page.textContent('#askTitle'), 'לחזור לגיבוי?');
    assert.equal(await page.textContent('#askText'),
      `יש בו 2 מסמכים ו-2 לקוחות, האחרון מ-${Core.dShow(Core.today())}. מה שיש עכשיו יוחלף, ולפני כן יישמר ממנו קובץ גיבוי.`);
    if (answer === 'ביטול') {
      await f.shot(page, 'main-opened-backup');
      await page.click('#askDlg button:text("ביטול")');
      await page.waitForTimeout(700);
      assert.equal(saves.length, 0, 'nothing saved');
      assert.deepEqual(f.stored(host).docs.map((o) => o.id), ['mine']);
      continue;
    }
    await page.click('#askYes');
    await page.waitForSelector('#toastText:text("✓ הגיבוי שוחזר.")');
    assert.deepEqual(await f.storedWhen(host, (x) => x.docs.length === 2), backup);
    // What it replaced was kept in a backup file first.
    const kept = f.outputs(host).filter((n) => n.startsWith('גיבוי לפני שחזור'));
    assert.equal(kept.length, 1, kept.join(', '));
    assert.deepEqual(JSON.parse(fs.readFileSync(path.join(host.docsDir, kept[0]), 'utf8')).docs.map((o) => o.id), ['mine']);
  }
});

test('a file the program is opened with that is no backup, or cannot be read, is said so and replaces nothing', async () => {
  const cases = [
    { files: { 'x.mismach': 'not json {' }, arg: '$HOME/x.mismach', told: 'הקובץ לא נראה כמו קובץ גיבוי.' },
    { files: {}, arg: '$HOME/missing.mismach', told: 'לא הצלחנו לקרוא את הקובץ "missing.mismach".' },
  ];
  for (const c of cases) {
    const { host, page, saves } = await f.openMain({ data: f.work((d) => d.docs.push(Core.doc({ id: 'kept' }))), files: c.files, args: [c.arg] });
    await page.waitForSelector('#toast.bad');
    assert.equal(await page.textContent('#toastText'), c.told);
    assert.equal(await page.isVisible('#askDlg'), false);
    await page.waitForTimeout(700);
    assert.equal(saves.length, 0, 'nothing saved');
    assert.deepEqual(f.stored(host).docs.map((o) => o.id), ['kept']);
  }
});

test('a backup file without work data is refused and replaces nothing', async () => {
  const { page, saves } = await f.openMain({ data: f.work((d) => d.docs.push(Core.doc({ id: 'kept' }))) });
  await page.click('#hBk');
  await choose(page, '#bkOpen', { name: 'b.json', mimeType: 'application/json', buffer: Buffer.from('{"docs":{"a":1},"clients":"x","biz":[]}') });
  await page.waitForSelector('#toast.bad');
  assert.equal(await page.textContent('#toastText'), 'בקובץ הזה אין מסמכים, לקוחות או פרטי עסק, ולכן הוא לא נפתח.');
  assert.equal(await page.isVisible('#askDlg'), false);
  await page.waitForTimeout(700);
  assert.equal(saves.length, 0, 'nothing saved');
  assert.equal(await page.$$eval('#dRows tr[data-o]', (rs) => rs.length), 1);
});

test('first run: the agreement, then the sample question', async () => {
  const cases = [
    { choice: '#askYes', tab: 'ed' },
    { choice: '#askAlt', tab: 'biz' },
    { choice: '#askDlg button:text("ביטול")', tab: 'docs' },
  ];
  for (const c of cases) {
    const { host, page } = await f.openMain({ accepted: false });
    await page.waitForSelector('#about:not([hidden])');
    assert.equal(await page.isVisible('#firstRun'), true);
    assert.equal(await page.isDisabled('#startBtn'), true);
    assert.match(await page.textContent('#aboutText'), /^Ledgrove: כותבים פעם אחת את פרטי העסק/);
    await page.check('#agree');
    await page.click('#startBtn');
    await page.waitForSelector('#askDlg:not([hidden])');
    assert.equal(await page.textContent('#askTitle'), 'להתחיל עם דוגמה?');
    assert.deepEqual([await page.textContent('#askYes'), await page.textContent('#askAlt')], ['🧪 עם דוגמה', '🏢 למלא את פרטי העסק']);
    await page.click(c.choice);
    assert.equal(await page.isVisible(`section[data-p="${c.tab}"]`), true, c.choice);
    if (c.tab === 'ed') {
      assert.equal(await page.textContent('#eHead'), 'הצעת מחיר מס׳ 1');
      const d = await f.storedWhen(host, (x) => x.docs.length === 2);
      assert.deepEqual(d.next, { quote: 2, demand: 2 });
      assert.equal(Core.byId(d.docs, d.cur).title, 'שיפוץ חדרי ילדים');
      await f.shot(page, 'main-sample-editor');
    } else {
      await page.waitForTimeout(700);
      assert.equal(f.stored(host), null, 'nothing to save');
    }
    await host.stop();
  }
});

test('the "?" and update buttons open the about box without the first-run block', async () => {
  const { page } = await f.openMain();
  await page.click('#hAbout');
  assert.equal(await page.isVisible('#about'), true);
  assert.equal(await page.isVisible('#firstRun'), false);
  assert.equal(await page.isVisible('#aboutX'), true);
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#about'), false);
  await page.click('#hUpd');
  assert.equal(await page.isVisible('#about'), true);
  assert.equal(await page.isVisible('#updText'), true);
  // Whatever the check found, it says so in the box.
  await f.until('the update check to answer', async () => (await page.textContent('#updText')) !== 'בודקים...');
  assert.match(await page.textContent('#updText'), /^(לא הצלחנו לבדוק עכשיו|יש גרסה חדשה|יש לכם את הגרסה החדשה ביותר)/);
});
