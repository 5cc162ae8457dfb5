// Window tests of the print page: the job's document rendered by Core, keep-alive pings, and the
// print dialog and closing only with auto=1, on a real host and Debian's Chromium with a fake clock.
'use strict';
const h = require('./harness.js');
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const Core = require('../../web/core.js');

const GONE = 'החלון הזה כבר לא פעיל. אפשר לפתוח אותו שוב מהתוכנה.';
let host;
before(async () => { host = await h.startHost(); });
after(h.stopAll);

// Files a print job through "/api/print" and gives the id of the window it asked for.
async function fileJob(data, parts = []) {
  const seen = host.calls('chromium').length;
  const r = await host.api('/api/print', { data, parts });
  assert.equal(r.status, 200);
  const call = await h.until('the print window', () => host.calls('chromium').slice(seen)
    .find((c) => c.some((a) => a.includes('/kit?auto=1&job='))));
  return /job=([0-9a-f]{20})$/.exec(call.find((a) => a.startsWith('--app=')))[1];
}

// The print page under a fake clock, with print and close recorded instead of done, and the
// keep-alive requests counted.
async function openKit(query) {
  const pings = [];
  const page = await host.open({
    pathname: '/kit' + query,
    before: async (p) => {
      // Time stands still from before the page loads until a test moves it.
      await p.clock.install({ time: 0 });
      await p.clock.pauseAt(1000);
      await p.addInitScript(() => {
        window.did = [];
        window.print = () => window.did.push('print');
        window.close = () => window.did.push('close');
      });
      p.on('request', (req) => { if (new URL(req.url()).pathname === '/alive') pings.push(req.url()); });
    },
  });
  return { page, pings, did: () => page.evaluate(() => window.did) };
}

const sample = Core.sample();
const quote = sample.docs.find((o) => o.type === 'quote');

test('with auto=1 the page renders, prints after 500 ms and closes 200 ms after the dialog', async () => {
  const id = await fileJob({ data: sample, doc: quote.id });
  const { page, pings, did } = await openKit(`?auto=1&job=${id}`);
  const want = Core.kitParts({ data: sample, doc: quote.id });
  assert.equal(await page.title(), want.title);
  assert.equal(want.title, 'הצעת מחיר 1');
  assert.equal(await page.locator('#kitcss').textContent(), want.css);
  assert.equal(await page.locator('.pg').count(), 1);
  assert.match(await page.locator('.pg h1').textContent(), /הצעת מחיר/);
  assert.deepEqual(page.errors, []);

  await page.clock.runFor(499);
  assert.deepEqual(await did(), []);
  await page.clock.runFor(1);
  assert.deepEqual(await did(), ['print']);
  await page.evaluate(() => window.dispatchEvent(new Event('afterprint')));
  await page.clock.runFor(199);
  assert.deepEqual(await did(), ['print']);
  await page.clock.runFor(1);
  assert.deepEqual(await did(), ['print', 'close']);

  await page.clock.runFor(10000);
  await h.until('two keep-alive requests', () => pings.length >= 2);
  assert.equal(pings.length, 2);
  await h.shot(page, 'kit-quote');
});

test('without auto=1 the page renders, pings every 5 s, and neither prints nor closes', async () => {
  const demand = sample.docs.find((o) => o.type === 'demand');
  const id = await fileJob({ data: sample, doc: demand.id });
  const { page, pings, did } = await openKit(`?job=${id}&x=auto=1`);
  assert.equal(await page.title(), 'דרישת תשלום 1');
  await page.clock.runFor(4999);
  await page.waitForTimeout(100);
  assert.equal(pings.length, 0);
  await page.clock.runFor(1);
  await page.clock.runFor(15000);
  await h.until('four keep-alive requests', () => pings.length >= 4);
  assert.equal(pings.length, 4);
  await page.evaluate(() => window.dispatchEvent(new Event('afterprint')));
  await page.clock.runFor(1000);
  assert.deepEqual(await did(), []);
  assert.deepEqual(page.errors, []);
});

test('job data naming no document gives an empty page that still prints with auto=1', async () => {
  for (const data of [5, null, { data: sample, doc: 'nothing' }, '</script><script>window.did.push("x")</script>']) {
    const id = await fileJob(data, ['__TOKEN__']);
    const { page, did } = await openKit(`?auto=1&job=${id}`);
    assert.equal(await page.title(), '');
    assert.equal((await page.locator('body').innerHTML()).trim(), '');
    assert.equal(await page.locator('#kitcss').textContent(), '');
    await page.clock.runFor(500);
    assert.deepEqual(await did(), ['print']);
    assert.deepEqual(page.errors, []);
  }
});

test('a job never filed shows the Hebrew notice', async () => {
  const { page } = await openKit('?auto=1&job=0123456789abcdef0123');
  assert.equal((await page.locator('body').textContent()).trim(), GONE);
});
