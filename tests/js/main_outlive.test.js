// Window tests of a window that outlives its host: the host ends (a crash, a restart, a newer version taking
// over) while a window is open and edits go on; the window keeps them, finds the next host, and saves there.
'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const f = require('./main_fixture.js');

const { Core } = f;
after(f.stopAll);

const names = (d) => d.clients.map((c) => c.name);

test('the host killed and started again while a window is open: the edits made meanwhile reach data.json through the new host', async () => {
  // The next host must come back where the window looks for it: on the fixed port.
  const { host, page } = await f.openMain({ data: f.work(), fixedPort: true });
  const first = host.token;
  await host.kill();
  await f.tab(page, 'cl');
  await page.click('#cAdd');
  await page.keyboard.type('בלי תוכנה');
  await page.waitForSelector('#saveMark:not([hidden])');
  assert.equal(await page.textContent('#toastText'), 'השמירה לא הצליחה: התוכנה לא עונה. אולי היא נסגרה? פתחו אותה שוב.');
  await page.click('#hQuote');
  await page.fill('#eTitle', 'נכתב בזמן שהתוכנה סגורה');
  await page.waitForTimeout(700);
  await host.restart();
  // The window reads its page again from the new host, with what it could not save, and saves it there.
  const d = await f.storedWhen(host, (x) => names(x).includes('בלי תוכנה') && x.docs.length === 1
    && x.docs[0].title === 'נכתב בזמן שהתוכנה סגורה');
  assert.deepEqual(names(d), ['אבי כהן', 'דנה לוי', 'בלי תוכנה']);
  await f.until('the window on the new host', async () => (await page.evaluate(() => TOKEN).catch(() => '')) === host.token);
  assert.notEqual(host.token, first);
  await page.waitForSelector('#saveMark', { state: 'hidden' });
  // Saved once, nothing kept for later: a further edit goes to the new host, and a reload finds nothing to carry.
  await f.tab(page, 'cl');
  await page.fill('#cRows [data-c="0"] input[data-k="phone"]', '052-0000000');
  await f.storedWhen(host, (x) => x.clients.some((c) => c.phone === '052-0000000'));
  const kept = await page.evaluate(() => new Promise((resolve) => {
    const open = indexedDB.open('work-kept', 1);
    open.onsuccess = () => {
      const r = open.result.transaction('work').objectStore('work').count();
      r.onsuccess = () => resolve(r.result);
    };
  }));
  assert.equal(kept, 0);
  assert.deepEqual(page.errors, []);
});
