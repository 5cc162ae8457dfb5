// Window tests at the sizes people use: a 1280×800 window, a 1024×640 one and a 1366×768 screen at 150%
// (its CSS size, drawn at 1.5). The list's first screen shows its rows whole without sideways scrolling, the
// chart's text keeps its size, the editor opens at its top with the preview off what is edited, messages
// leave every control uncovered, and the first-run dialog keeps its button in view. Pictures go to the
// test output.
'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const f = require('./main_fixture.js');

const { Core } = f;
after(f.stopAll);

const SIZES = [
  ['1280x800', { width: 1280, height: 800 }, 1],
  ['1024x640', { width: 1024, height: 640 }, 1],
  ['1366x768-150', { width: 911, height: 512 }, 1.5],
];

// The sample with forty more documents, long names among them.
function data() {
  const d = Core.sample();
  d.clients[0].name = 'משפחת כהן-לוי Cohen-Levi Family מרחוב הרצל 🏡';
  for (let i = 0; i < 40; i++) {
    const o = Core.newDoc(d, i % 3 ? 'quote' : 'demand', d.docs[i % 2]);
    o.title = i % 4 ? 'שיפוץ ' + i : 'עבודה ארוכה מאוד עם שם שלא נגמר בכלל, ועוד קצת טקסט ' + i;
  }
  return d;
}

async function open(host, viewport, scale) {
  const page = await host.open({ context: { viewport, deviceScaleFactor: scale } });
  await page.waitForFunction(() => Main.loaded);
  await page.waitForFunction(() => !document.getElementById('dCards').textContent.includes('…'));
  return page;
}

// Boxes the message strip must leave uncovered: each control drawn in the window, the tab bar by its labels,
// and the announcement bar. A control counts where it is really drawn (not clipped away, nor under another).
function covered() {
  const el = document.getElementById('toast');
  if (getComputedStyle(el).visibility === 'hidden') return ['(the strip is out of view)'];
  const strip = el.getBoundingClientRect();
  const sel = 'main button, main input:not([type=radio]), main select, main textarea, header button, .tabs label, .news:not([hidden]), .sig a';
  const hit = (a, b) => a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1;
  return [...document.querySelectorAll(sel)].filter((e) => {
    const r = e.getBoundingClientRect();
    if (!e.getClientRects().length || !hit(r, strip)) return false;
    const x = (Math.max(r.left, 0) + Math.min(r.right, innerWidth)) / 2;
    const y = (Math.max(r.top, 0) + Math.min(r.bottom, innerHeight)) / 2;
    return document.elementsFromPoint(x, y).some((at) => e.contains(at) || at.contains(e));
  }).map((e) => e.id || e.dataset.a || e.textContent.trim().slice(0, 24));
}

async function settled(page) {
  await page.evaluate(() => Promise.all(document.getElementById('toast').getAnimations().map((a) => a.finished)));
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

test('every window size: the list\'s first screen, the chart, the editor and the PDF message', async () => {
  const { host } = await f.openMain({ data: data() });
  for (const [name, viewport, scale] of SIZES) {
    const page = await open(host, viewport, scale);
    const faults = [];

    // At least five rows whole in the first screen, each with its status and buttons in the window.
    const list = await page.evaluate(() => {
      const box = document.getElementById('dBox').getBoundingClientRect();
      const whole = [...document.querySelectorAll('#dRows tr.dr')].filter((tr) => {
        const r = tr.getBoundingClientRect();
        return r.height > 0 && r.top >= Math.max(0, box.top) - 0.5 && r.bottom <= Math.min(innerHeight, box.bottom) + 0.5;
      });
      const inside = (el) => {
        const r = el.getBoundingClientRect();
        return r.width > 0 && r.left >= 0 && r.right <= innerWidth;
      };
      return {
        rows: whole.length,
        parts: whole.every((tr) => inside(tr.querySelector('select.st')) && [...tr.querySelectorAll('button[data-a]')].every(inside)),
        sideways: document.documentElement.scrollWidth - innerWidth,
        boxSideways: document.getElementById('dBox').scrollWidth - document.getElementById('dBox').clientWidth,
      };
    });
    if (list.rows < 5) faults.push(`${list.rows} rows in the first screen`);
    if (!list.parts) faults.push('a row\'s status or buttons out of the window');
    if (list.sideways > 0 || list.boxSideways > 0) faults.push(`scrolls sideways by ${list.sideways} / ${list.boxSideways}px`);
    console.log(`# ${name}: ${list.rows} rows in the first screen`);

    // The chart's text, as drawn, is at least 11 CSS pixels.
    const smallest = await page.$$eval('#dChart svg text', (ts) => Math.min(...ts.map((t) => t.getBoundingClientRect().height)));
    const fonts = await page.evaluate(() => {
      const svg = document.querySelector('#dChart svg');
      const k = svg.getBoundingClientRect().width / svg.viewBox.baseVal.width;
      return Math.min(...[...svg.querySelectorAll('text')].map((t) => parseFloat(getComputedStyle(t).fontSize) * k));
    });
    if (fonts < 11) faults.push(`chart text of ${fonts.toFixed(1)}px (boxes from ${smallest.toFixed(1)}px)`);
    await f.shot(page, `sizes-${name}-docs`, true);

    // The PDF message from the list covers no control.
    await page.click('#dRows tr.dr >> nth=1 >> [data-a="pdf"]');
    await page.waitForSelector('#busy', { state: 'hidden' });
    await page.waitForSelector('#toast:not([hidden])');
    await settled(page);
    for (const c of await page.evaluate(covered)) faults.push(`the list's PDF message covers ${c}`);
    assert.equal(await page.$eval('#toastText bdi', (b) => [b.dir, b.textContent].join(' ')), 'ltr ' + host.docsDir, name);
    await f.dismiss(page);

    // The editor opens at its top; Tab through its first fields never reaches one the preview lies over.
    await page.evaluate(() => window.scrollTo(0, 400));
    const quote = await page.evaluate(() => Main.D.docs[0].id);
    await page.fill('#fQ', '');
    await page.evaluate((id) => { Main.D.cur = id; }, quote);
    await page.focus('#dRows tr.dr >> nth=0 >> button[data-a="open"]');
    await page.keyboard.press('Enter');
    if (await page.evaluate(() => window.scrollY) !== 0) faults.push('the editor opens scrolled down');
    if (await page.evaluate(() => document.activeElement.id) !== 'eHead') faults.push('the editor opens without the keyboard on its heading');
    for (let i = 0; i < 24; i++) {
      await page.keyboard.press('Tab');
      const under = await page.evaluate(() => {
        const el = document.activeElement;
        const r = el.getBoundingClientRect();
        const x = r.left + r.width / 2;
        const y = Math.min(r.top + r.height / 2, innerHeight - 1);
        const sheet = document.getElementById('sheet');
        return el.closest('.pv') || el === document.body ? '' : (document.elementsFromPoint(x, y).some((e) => sheet.contains(e)) ? el.id || el.dataset.k : '');
      });
      if (under) faults.push(`the preview lies over ${under}`);
    }
    await page.evaluate(() => window.scrollTo(0, 0));
    await f.shot(page, `sizes-${name}-editor`, true);

    // The editor's PDF message covers no control, the send buttons beside PDF among them.
    await page.click('#ePdf');
    await page.waitForSelector('#busy', { state: 'hidden' });
    await page.waitForSelector('#toast:not([hidden])');
    await settled(page);
    for (const c of await page.evaluate(covered)) faults.push(`the editor's PDF message covers ${c}`);
    await f.shot(page, `sizes-${name}-editor-message`, true);
    assert.deepEqual(faults, [], name);
    assert.deepEqual(page.errors, [], name);
    await page.close();
  }
});

test('every window size: the first-run dialog keeps its start button in view', async () => {
  for (const [name, viewport, scale] of SIZES) {
    const { host } = await f.openMain({ accepted: false, viewport });
    const page = await host.open({ context: { viewport, deviceScaleFactor: scale } });
    await page.waitForSelector('#about:not([hidden])');
    const seen = await page.evaluate(() => {
      const dlg = document.querySelector('#about .dlg').getBoundingClientRect();
      const b = document.getElementById('startBtn').getBoundingClientRect();
      return b.top >= Math.max(0, dlg.top) && b.bottom <= Math.min(innerHeight, dlg.bottom) && b.height > 0;
    });
    await f.shot(page, `sizes-${name}-first-run`, true);
    assert.equal(seen, true, name);
    await page.check('#agree');
    await page.click('#startBtn');
    await page.waitForSelector('#askDlg:not([hidden])');
    assert.equal(await page.evaluate(() => {
      const dlg = document.querySelector('#askDlg .dlg').getBoundingClientRect();
      const b = document.getElementById('askYes').getBoundingClientRect();
      return b.top >= Math.max(0, dlg.top) && b.bottom <= Math.min(innerHeight, dlg.bottom);
    }), true, name + ': the question\'s buttons');
    await host.stop();
  }
});
