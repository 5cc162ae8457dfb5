// The main page in small windows and at 150% zoom, with long and mixed texts: the rules read from element
// boxes (no list column narrower than its heading, the description the widest field of its line and
// growing with its text, print and PDF in reach, nothing wider than the window, the badge and the
// message strip over no control the keyboard reaches). Pictures of each window go to the test output.
'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const f = require('./main_fixture.js');
const { axeFaults } = require('./axe.js');

const { Core } = f;
after(f.stopAll);

// A 1024×640 window at 100%, a 1280×800 one and a 1024×640 one at 150% (their CSS sizes, drawn at 1.5).
const WINDOWS = [
  ['1024x640', { width: 1024, height: 640 }, 1],
  ['1280x800-150', { width: 853, height: 533 }, 1.5],
  ['1024x640-150', { width: 683, height: 427 }, 1.5],
];

function data() {
  const d = Core.sample();
  d.biz.name = 'סטודיו לעיצוב פנים ואדריכלות Levi & Sons International בע״מ 🏠';
  d.clients[0].name = 'משפחת כהן-לוי Cohen-Levi Family מרחוב הרצל 🏡';
  const q = d.docs[0];
  q.title = 'S'.repeat(120);
  q.lines[0].desc = 'צביעת חדר (קירות ותקרה) עם שתי שכבות Supercryl ותיקוני טיח, כולל הגנה על רצפה ורהיטים, '
    + 'פירוק ותליית מנורות, ניקוי בסיום העבודה ופינוי פסולת לאתר מורשה. Two coats, low VOC, colour by the client';
  return d;
}

async function open(viewport, scale) {
  const r = await f.openMain({ data: data(), viewport, before: (p) => p.context() });
  // openMain takes the viewport; the scale of a zoomed window needs its own context.
  if (scale === 1) return r;
  await r.page.close();
  const page = await r.host.open({ context: { viewport, deviceScaleFactor: scale } });
  await page.waitForFunction(() => Main.loaded);
  return { ...r, page };
}

// Rectangles of the visible controls of the page (not of the badge or the strip), in window coordinates.
const CONTROLS = 'main button, main input, main select, main textarea, main a[href], header button';

test('small and zoomed windows: list columns, editor lines, print within reach, nothing cut', async () => {
  for (const [name, viewport, scale] of WINDOWS) {
    const { page } = await open(viewport, scale);
    const faults = [];

    // Documents list: every heading fits its column; client and subject keep real room. A list laid out as
    // two-line rows shows no headings: there client and subject keep real room in every row.
    await f.tab(page, 'docs');
    const rowsOfTwo = await page.$eval('#dTbl thead', (h) => h.getBoundingClientRect().height <= 1);
    const roomy = rowsOfTwo ? await page.$$eval('#dRows tr.dr', (trs) => trs.slice(0, 5).map((tr) => [tr.cells[3], tr.cells[4]].map((td) => td.getBoundingClientRect().width))) : [];
    for (const [client, title] of roomy) if (client < 120 || title < 120) faults.push(`a two-line row gives client ${client}px, subject ${title}px`);
    const cols = rowsOfTwo ? [] : await page.$$eval('#dTbl th', (ths) => ths.map((th) => {
      const probe = document.createElement('span');
      probe.textContent = th.textContent;
      th.appendChild(probe);
      const need = probe.getBoundingClientRect().width;
      probe.remove();
      return [th.textContent, Math.round(th.getBoundingClientRect().width), Math.ceil(need) + 20];
    }));
    for (const [label, width, need] of cols) if (width < need || (['לקוח', 'נושא'].includes(label) && width < 120)) faults.push(`column "${label}" ${width}px`);
    await f.shot(page, `layout-${name}-docs`);

    // Editor: the description is the widest field of each line, and grows with its text.
    const quote = await page.evaluate(() => Main.D.docs.find((o) => o.type === 'quote').id);
    await page.click(`#dRows tr[data-o="${quote}"] button[data-a="open"]`);
    await page.waitForTimeout(300);
    const lines = await page.$$eval('#eLines .ln', (ls) => ls.map((l) => {
      const desc = l.querySelector('[data-k="desc"]').getBoundingClientRect();
      const others = [...l.querySelectorAll('input')].map((i) => i.getBoundingClientRect().width);
      return [Math.round(desc.width), Math.round(Math.max(...others)), Math.round(desc.height)];
    }));
    lines.forEach(([desc, widest], i) => { if (desc <= widest) faults.push(`line ${i + 1}: description ${desc}px, another field ${widest}px`); });
    const oneLine = lines[1][2];
    if (lines[0][2] <= oneLine) faults.push(`a long description keeps the height of a short one (${lines[0][2]}px)`);
    await page.evaluate(() => window.scrollTo(0, 0));
    for (const id of ['ePrint', 'ePdf']) {
      const b = await page.locator('#' + id).boundingBox();
      if (!b || b.y < 0 || b.y + b.height > viewport.height || b.x < 0 || b.x + b.width > viewport.width) faults.push(`${id} out of reach at the top of the editor`);
    }
    await f.shot(page, `layout-${name}-editor`);

    // Every tab: nothing is wider than the window.
    for (const t of ['docs', 'ed', 'cl', 'pr', 'biz']) {
      await f.tab(page, t);
      await page.waitForTimeout(100);
      const wide = await page.evaluate(() => document.documentElement.scrollWidth - innerWidth);
      if (wide > 0) faults.push(`tab ${t} is ${wide}px wider than the window`);
      for (const a of await axeFaults(page)) faults.push(`tab ${t}: ${a}`);
      const cut = await page.$$eval(CONTROLS, (els) => els.filter((e) => e.getClientRects().length && !e.closest('.tscroll'))
        .filter((e) => {
          const r = e.getBoundingClientRect();
          return (r.width < 24 && !['radio', 'checkbox'].includes(e.type)) || r.left < 0 || r.right > innerWidth;
        })
        .map((e) => e.id || e.dataset.k || e.textContent.trim().slice(0, 20)));
      for (const c of cut) faults.push(`tab ${t}: control ${c} squeezed or cut`);
      if (t !== 'docs' && t !== 'ed') await f.shot(page, `layout-${name}-${t}`);
    }
    assert.deepEqual(faults, [], name);
    assert.deepEqual(page.errors, [], name);
  }
});

test('the badge and the message strip cover no control that the keyboard or the end of the page reaches', async () => {
  for (const [name, viewport, scale] of WINDOWS) {
    const { page } = await open(viewport, scale);
    const faults = [];
    for (const t of ['docs', 'ed', 'cl', 'biz']) {
      await f.tab(page, t);
      await page.evaluate(() => Base.toast('✓ הודעה ארוכה למדי כדי לבדוק שהיא לא מסתירה שום דבר בחלון קטן', [{ label: '↩️ ביטול', run() {} }]));
      // Boxes are read once it has slid into place.
      await page.evaluate(() => Promise.all(document.getElementById('toast').getAnimations().map((a) => a.finished)));
      const over = () => page.evaluate((sel) => {
        const boxes = ['#toast', '.sig a'].map((s) => document.querySelector(s))
          .filter((e) => e.getClientRects().length && getComputedStyle(e).visibility !== 'hidden')
          .map((e) => e.getBoundingClientRect());
        const hit = (a, b) => a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1;
        const a = document.activeElement;
        const list = a && a.matches(sel) ? [a] : [...document.querySelectorAll(sel)];
        return list.filter((e) => e.getClientRects().length && boxes.some((b) => hit(b, e.getBoundingClientRect())))
          .map((e) => e.id || e.dataset.k || e.textContent.trim().slice(0, 20) || e.outerHTML.slice(0, 80));
      }, CONTROLS);
      // At the end of the page nothing lies under either.
      // The strip finds its place again in the frame after a scroll.
      await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      for (const c of await over()) faults.push(`${t} at the end: ${c}`);
      // Anywhere in between, the strip lies over no control drawn in the window (the tab bar by its labels).
      for (const at of [0, 0.25, 0.5, 0.75]) {
        await page.evaluate((x) => window.scrollTo(0, (document.documentElement.scrollHeight - innerHeight) * x), at);
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        const under = await page.evaluate((sel) => {
          const strip = document.getElementById('toast');
          if (getComputedStyle(strip).visibility === 'hidden') return [];
          const b = strip.getBoundingClientRect();
          // A control counts where it is really drawn: one clipped by its scrolling box (the list's rows
          // built beyond its view) lies under nothing.
          return [...document.querySelectorAll(sel + ', .tabs label')].filter((e) => {
            const r = e.getBoundingClientRect();
            if (!e.getClientRects().length || !(r.left < b.right - 1 && b.left < r.right - 1 && r.top < b.bottom - 1 && b.top < r.bottom - 1)) return false;
            const x = (Math.max(r.left, 0) + Math.min(r.right, innerWidth)) / 2;
            const y = (Math.max(r.top, 0) + Math.min(r.bottom, innerHeight)) / 2;
            return document.elementsFromPoint(x, y).some((p) => e.contains(p) || p.contains(e));
          }).map((e) => e.id || e.dataset.k || e.textContent.trim().slice(0, 20));
        }, CONTROLS.replace(/main input,/, 'main input:not([type=radio]),'));
        for (const c of under) faults.push(`${t} at ${at}: the strip covers ${c}`);
      }
      // Each control the keyboard reaches is scrolled clear of them.
      await page.evaluate(() => { window.scrollTo(0, 0); document.activeElement.blur(); });
      for (let i = 0; i < 40; i++) {
        await page.keyboard.press('Tab');
        const hidden = await page.evaluate((sel) => document.activeElement.matches(sel), CONTROLS) ? await over() : [];
        for (const c of hidden) faults.push(`${t} by Tab: ${c}`);
      }
      await f.shot(page, `layout-${name}-${t}-message`);
    }
    assert.deepEqual([...new Set(faults)], [], name);
  }
});
