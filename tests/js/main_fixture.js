// Shared steps of the main-page window tests: a host with given stored data, the main page opened on
// it, the saves it sends, and the work data it stored. Built on harness.js (require this file first).
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness.js');
const Core = require('../../web/core.js');

// The host's browser: windows are only recorded (each record appended whole, as harness.js's stubs do),
// headless runs (the PDF printer) are real.
const BROWSER_STUB = '#!/bin/sh\n'
  + 'r="$(printf \'%s\\n\' "$@" --)\n"\nprintf \'%s\' "$r" >> "$HOME/chromium.log"\n'
  + 'for a in "$@"; do case "$a" in --headless*) exec /usr/bin/chromium "$@" ;; esac; done\n';

// Starts a host (stored `data` when given, the terms accepted unless `accepted` is false) and
// opens the main page once its state has been drawn. `bodies` collects the text of every POST
// to "/api/data" as the page hands it to fetch, in order, and `saves` the same parsed; `record`
// false leaves them empty and the page's fetch as it is (for benchmarks).
// `files` adds more files under HOME, as startHost takes them, and `env` more variables; `bin`, another
// build of the host.
async function openMain({ data, accepted = true, viewport = { width: 1600, height: 1000 }, before, files: more = {}, env = {}, record = true, bin, fixedPort = false, args } = {}) {
  const files = { 'bin/chromium': BROWSER_STUB, ...more };
  if (accepted) files['config/Tarvelin/prefs.json'] = '{\n "accepted": true\n}';
  if (data !== undefined) files['config/Tarvelin/data.json'] = typeof data === 'string' ? data : JSON.stringify(data);
  const host = await h.startHost({ files, env, bin, fixedPort, args });
  const saves = [];
  const bodies = [];
  let state;
  const page = await host.open({
    context: { viewport },
    before: async (p) => {
      // A save's body may be a blob, which the browser does not show to the test: the page's fetch is
      // watched instead, its bodies read in the order they were sent.
      if (record) {
        await p.exposeFunction('__saveSent', (text) => {
          bodies.push(text);
          saves.push(JSON.parse(text));
        });
        await p.addInitScript(() => {
          const send = window.fetch;
          let seen = Promise.resolve();
          window.fetch = function (input, init) {
            const body = init && init.body;
            if (init && init.method === 'POST' && body !== undefined
              && new URL(String(input), location.href).pathname === '/api/data') {
              seen = seen.then(() => (body instanceof Blob ? body.text() : String(body))).then((t) => window.__saveSent(t));
            }
            return send.apply(this, arguments);
          };
          // Settles once every body sent so far is in the test's hands.
          window.__bodiesSeen = () => seen;
        });
      }
      state = p.waitForResponse((r) => new URL(r.url()).pathname === '/api/state');
      if (before) await before(p);
    },
  });
  await state;
  // The list's first screen comes before the cards and the count: the page is opened once those are drawn too.
  await page.waitForFunction(() => !(document.getElementById('dCards') || { textContent: '' }).textContent.includes('…'));
  await page.waitForTimeout(50);
  return { host, page, saves, bodies };
}

// Resolves once every change made on `page` so far is stored (the page's own account of its saves), and
// the bodies of the saves that stored them are among openMain's `bodies` and `saves`.
function allSaved(page) {
  return page.evaluate(async () => {
    await Main.whenSaved();
    if (window.__bodiesSeen) await window.__bodiesSeen();
  });
}

// The work data in data.json, or null.
function stored(host) {
  try { return JSON.parse(fs.readFileSync(path.join(host.configDir, 'data.json'), 'utf8')); } catch { return null; }
}

// Waits until data.json satisfies `check`, and gives it.
async function storedWhen(host, check, ms = h.PATIENCE) {
  const end = Date.now() + ms;
  for (;;) {
    const d = stored(host);
    if (d && check(d)) return d;
    if (Date.now() > end) throw new Error('data.json never matched; it holds ' + JSON.stringify(d).slice(0, 400));
    await h.sleep(25);
  }
}

// Files in the host's output folder.
function outputs(host) {
  try { return fs.readdirSync(host.docsDir).sort(); } catch { return []; }
}

// Work data with two clients, a price list and documents made by `make(d)` (dates relative to today).
function work(make) {
  const d = Core.blank();
  d.biz = Core.biz({ name: 'העסק שלי', kind: 'murshe', vat: 18 });
  d.clients = [
    Core.client({ id: 'c1', name: 'אבי כהן', contact: 'רותי', phone: '050-1112233', email: 'avi@example.com' }),
    Core.client({ id: 'c2', name: 'דנה לוי', phone: '03-1234567' }),
  ];
  d.products = [
    Core.product({ id: 'p1', desc: 'צביעה', unit: 'חדר', price: 850 }),
    Core.product({ id: 'p2', desc: 'שעת עבודה', unit: 'שעה', price: 180 }),
  ];
  if (make) make(d);
  return Core.normalize(d);
}

// Closes the message strip with its ✕, as a user does, unless it has gone by itself meanwhile (it goes a
// few seconds after it came): seen and closed in one task of the page's, so a slow test never waits for
// a button that is no longer shown.
function dismiss(page) {
  return page.evaluate(() => {
    if (!document.getElementById('toast').hidden) document.getElementById('toastX').click();
  });
}

// Picks a tab the way a user does, by its label.
function tab(page, name) {
  return page.click(`.tabs label:has(input[value="${name}"])`);
}

// Waits until the editor's preview has caught up with the last change (its refresh waits, then runs in steps).
function previewDone(page) {
  return page.waitForFunction(() => !document.getElementById('sheet').hasAttribute('aria-busy'));
}

// The text of a locator's cells, row by row.
async function rows(page, selector) {
  return page.$$eval(selector, (trs) => trs.map((tr) => [...tr.children].map((td) => td.textContent.trim())));
}

module.exports = { openMain, allSaved, stored, storedWhen, outputs, work, rows, tab, dismiss, previewDone, Core, ...h };
