// The printed page with long and unbroken texts, on the print page in Debian's Chromium: nothing runs off
// the sheet and the document's heading stays on one line. A picture of each case goes to the test output.
'use strict';
const h = require('./harness.js');
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const Core = require('../../web/core.js');

let host;
before(async () => { host = await h.startHost(); });
after(h.stopAll);

async function kit(data, doc) {
  const seen = host.calls('chromium').length;
  assert.equal((await host.api('/api/print', { data: { data, doc }, parts: [] })).status, 200);
  const id = await h.until('the print window', () => {
    const call = host.calls('chromium').slice(seen).find((c) => c.some((a) => a.includes('job=')));
    return call && /job=([0-9a-f]{20})/.exec(call.join(' '))[1];
  });
  const page = await host.open({ pathname: '/kit?job=' + id, context: { viewport: { width: 900, height: 1200 } } });
  await page.locator('.pg').waitFor();
  return page;
}

// Elements whose box reaches out of the sheet's content box, and the heading's number of lines.
function measure(page) {
  return page.evaluate(() => {
    const pg = document.querySelector('.pg');
    const box = pg.getBoundingClientRect();
    const pad = parseFloat(getComputedStyle(pg).paddingLeft);
    const out = [];
    for (const el of pg.querySelectorAll('*')) {
      const r = el.getBoundingClientRect();
      if (!r.width) continue;
      if (r.left < box.left + pad - 1 || r.right > box.right - pad + 1) out.push(el.tagName + '.' + el.className + ' ' + Math.round(r.left) + '..' + Math.round(r.right));
    }
    // A totals label narrower than its longest word has been broken inside a word.
    const broken = [];
    for (const td of pg.querySelectorAll('.tt td:first-child')) {
      for (const w of td.textContent.split(/\s+/)) {
        const probe = document.createElement('span');
        probe.style.cssText = 'position:absolute;white-space:nowrap;font:' + getComputedStyle(td).font;
        probe.textContent = w;
        document.body.appendChild(probe);
        if (probe.getBoundingClientRect().width > td.clientWidth - parseFloat(getComputedStyle(td).paddingLeft) * 2 + 0.5) broken.push(w);
        probe.remove();
      }
    }
    const h1 = pg.querySelector('h1');
    const lh = parseFloat(getComputedStyle(h1).fontSize) * 1.1;
    return { out, broken, headingLines: Math.round(h1.getBoundingClientRect().height / lh), sheet: [Math.round(box.left), Math.round(box.right)] };
  });
}

test('long names, an unbroken subject and long lines stay on the sheet; the heading keeps one line', async () => {
  const word = 'א'.repeat(60) + 'B'.repeat(60);
  const cases = [
    ['long-names', { name: 'סטודיו לעיצוב פנים, אדריכלות ותכנון Levi & Sons International Design Group בע״מ 🏠 '.repeat(2).trim(),
      addr: 'רחוב הרצל 100, קומה 12, משרד 1204, תל אביב-יפו, ישראל', email: 'very.long.address.for.the.office@example-business-name.co.il' }, 'שיפוץ מלא של דירת ארבעה חדרים כולל מטבח ושני חדרי רחצה'],
    ['unbroken', { name: 'Z'.repeat(80) }, word],
  ];
  for (const [name, bizFields, title] of cases) {
    const d = Core.normalize({
      biz: { kind: 'company', bn: '515151515', owner: 'דנה לוי', ...bizFields },
      clients: [{ id: 'c1', name: 'C'.repeat(80), contact: 'ר'.repeat(60), addr: 'A'.repeat(120) }],
      docs: [{ id: 'd1', type: 'demand', no: 1234567, client: 'c1', title, until: '2026-12-31', notes: 'N'.repeat(300),
        lines: [{ desc: 'D'.repeat(600), qty: 9999999, unit: 'יחידות', price: 999999999, disc: 12.5 }] }],
    });
    const page = await kit(d, 'd1');
    const got = await measure(page);
    await h.shot(page, 'kit-' + name);
    assert.deepEqual(got.out, [], name + ': elements beyond the sheet ' + got.sheet);
    assert.equal(got.headingLines, 1, name + ': "דרישת תשלום" on one line');
    assert.deepEqual(got.broken, [], name + ': totals labels keep whole words');
    await page.close();
  }
});
