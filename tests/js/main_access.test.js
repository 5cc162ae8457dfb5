// axe-core over the main page and the print page in Debian's Chromium: every tab, every dialog and the
// printed document in every colour theme, with work data that shows every status, a late balance, long
// and mixed-direction names. No finding of critical or serious impact may remain.
'use strict';
const m = require('./main_fixture.js');
const { axeFaults } = require('./axe.js');
const { test, after } = require('node:test');
const assert = require('node:assert/strict');

after(m.stopAll);

const Core = m.Core;
const LONG = 'סטודיו לעיצוב פנים ואדריכלות Levi & Sons בע״מ — שירותי שיפוץ, תכנון וליווי פרויקטים 🏠';

// Work data with a document in every status, both types, payments, notes, bank details and terms.
function rich() {
  return m.work((d) => {
    d.biz = Core.biz({ name: LONG, owner: 'דנה לוי', bn: '515151515', kind: 'company', addr: 'הרצל 1, תל אביב',
      phone: '03-5555555', email: 'office@example.com', bank: 'בנק 12, סניף 600\nחשבון 123456', terms: 'תשלום שוטף + 30', footer: 'תודה!' });
    const statuses = Object.keys(Core.STATUS);
    statuses.forEach((st, i) => {
      const o = Core.newDoc(d, i % 2 ? 'demand' : 'quote');
      o.client = i % 2 ? 'c1' : 'c2';
      o.title = 'עבודה ' + st + ' Kitchen';
      o.lines = [Core.line({ desc: 'צביעה', qty: 2, price: 850, disc: i === 0 ? 10 : 0 }), Core.line({ desc: 'x'.repeat(80), qty: 1, price: 100 })];
      o.status = st;
      o.notes = 'הערה';
      if (o.type === 'demand') {
        o.until = Core.addDays(Core.today(), -3);
        o.pays = [Core.pay({ amt: 100, note: 'מקדמה' })];
      }
    });
    d.cur = d.docs[1].id;
  });
}

test('every tab and every dialog of the main page has no critical or serious axe finding', async () => {
  const { page } = await m.openMain({ data: rich(), viewport: { width: 1280, height: 800 } });
  const found = {};
  const check = async (where) => {
    const faults = await axeFaults(page);
    if (faults.length) found[where] = faults;
  };
  for (const t of ['docs', 'ed', 'cl', 'pr', 'bal', 'biz']) {
    await m.tab(page, t);
    await page.waitForTimeout(250);
    await check('tab ' + t);
  }
  const dialogs = [
    ['about', async () => page.click('#hAbout'), '#about'],
    ['backup', async () => page.click('#hBk'), '#bkDlg'],
    ['price list picker', async () => { await m.tab(page, 'ed'); await page.click('#lPick'); }, '#pickDlg'],
    ['delete question', async () => { await m.tab(page, 'ed'); await page.click('#eDel'); }, '#askDlg'],
    ['new client', async () => { await m.tab(page, 'ed'); await page.click('#eNewC'); }, '#inDlg'],
    ['import', async () => {
      await m.tab(page, 'cl');
      const chooser = page.waitForEvent('filechooser');
      await page.click('#cImp');
      await (await chooser).setFiles({ name: 'לקוחות.csv', mimeType: 'text/csv', buffer: Buffer.from('שם,טלפון\nאבי,050\n') });
    }, '#imDlg'],
  ];
  for (const [name, show, sel] of dialogs) {
    await show();
    await page.locator(sel).waitFor();
    await page.waitForTimeout(100);
    await check('dialog ' + name);
    await page.keyboard.press('Escape');
    await page.locator(sel).waitFor({ state: 'hidden' });
  }
  await page.evaluate(() => Base.toast('הודעה', [{ label: '↩️ ביטול', run() {} }], true));
  await check('message');
  assert.deepEqual(found, {});
  assert.deepEqual(page.errors, []);
});

test('the first-run terms have no critical or serious axe finding', async () => {
  const { page } = await m.openMain({ accepted: false });
  await page.locator('#about').waitFor();
  assert.ok(await page.locator('#firstRun').isVisible());
  assert.deepEqual(await axeFaults(page), []);
});

test('the print page has no critical or serious axe finding in any colour theme', async () => {
  const host = await m.startHost();
  const d = rich();
  const found = {};
  for (const theme of Object.keys(Core.THEMES)) {
    d.biz.theme = theme;
    for (const o of d.docs.slice(0, 2)) {
      const seen = host.calls('chromium').length;
      assert.equal((await host.api('/api/print', { data: { data: d, doc: o.id }, parts: [] })).status, 200);
      const id = await m.until('the print window', () => {
        const call = host.calls('chromium').slice(seen).find((c) => c.some((a) => a.includes('job=')));
        return call && /job=([0-9a-f]{20})/.exec(call.join(' '))[1];
      });
      const page = await host.open({ pathname: '/kit?job=' + id, context: { viewport: { width: 900, height: 1200 } } });
      await page.locator('.pg').waitFor();
      const faults = await axeFaults(page);
      if (faults.length) found[theme + ' ' + o.type] = faults;
      await page.close();
    }
  }
  assert.deepEqual(found, {});
});
