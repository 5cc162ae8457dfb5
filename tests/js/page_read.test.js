// The printed page as its reader takes it in: Chromium lays out the page Core writes, for print, and
// each part of its head, addressee, signatures and footer is read back as the lines it shows, in order.
'use strict';
const h = require('./harness.js');
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const Core = require('../../web/core.js');

after(h.stopAll);

let tab = null;

// Lays out document d1 of freshly normalised work data and reads its parts: each as its lines of text
// (blank ones dropped), the items as their cells' lines, the logo's source, and each signature box as
// its line to sign on, its picture and its lines.
async function read(data, docFields, client) {
  const d = Core.normalize({ clients: client ? [{ id: 'c1', ...client }] : [], ...data, docs: [{ id: 'd1', ...docFields }] });
  if (!tab) {
    tab = await (await (await h.browser()).newContext({ locale: 'he-IL' })).newPage();
    await tab.emulateMedia({ media: 'print' });
  }
  await tab.setContent(Core.preview(d, d.docs[0]));
  return tab.evaluate(() => {
    const lines = (el) => (el ? el.innerText.split('\n').map((s) => s.trim()).filter((s) => s) : null);
    const one = (sel) => document.querySelector(sel);
    const drawn = (el) => !!el && getComputedStyle(el).borderBottomStyle !== 'none' && el.getBoundingClientRect().width > 0;
    const [to, sub] = [one('.to > div:not(.sub)'), one('.to > .sub')];
    return {
      biz: lines(one('.bz')),
      logo: one('.bz img') ? one('.bz img').getAttribute('src') : '',
      heading: lines(one('.dt')),
      to: lines(to),
      subject: lines(sub),
      signs: [...document.querySelectorAll('.sg > div')].map((box) => ({
        line: drawn(box.querySelector('i')),
        picture: box.querySelector('img') ? box.querySelector('img').getAttribute('src') : '',
        text: lines(box),
      })),
      items: [...document.querySelectorAll('table.it tbody tr')].map((tr) => [...tr.cells].map(lines)),
      notes: lines(one('.nt')),
      bank: lines(one('.bk')),
      terms: lines(one('.tr')),
      footer: lines(one('.ft')),
      // The unseen copy that keeps each page's room for the footer: the same text, at least as tall.
      room: [one('.fs').textContent === one('.ft').textContent, one('.fs').offsetHeight >= one('.ft').offsetHeight],
    };
  });
}

test('the head reads as the business, its kind and number, its contacts in order, and the document\'s heading and dates', async () => {
  const kinds = [
    ['murshe', 515, ['שם העסק', 'עוסק מורשה 515']],
    ['patur', 515, ['שם העסק', 'עוסק פטור 515']],
    ['company', 515, ['שם העסק', 'ח.פ. 515']],
    ['other', 515, ['שם העסק', '515']],
    // An exempt dealer says so even without a number; a licensed dealer without one says nothing.
    ['patur', '', ['שם העסק', 'עוסק פטור']],
    ['murshe', '', ['שם העסק']],
  ];
  for (const [kind, bn, want] of kinds) assert.deepEqual((await read({ biz: { kind, bn } }, {})).biz, want, kind + ' ' + bn);

  const full = await read({ biz: { name: 'העסק', owner: 'בעלים', addr: 'כתובת', phone: '03', email: '', web: 'w.example', logo: 'data:image/png;base64,AA' } },
    { type: 'quote', no: 12, date: '2024-03-07', until: '2024-04-06' });
  assert.deepEqual(full.biz, ['העסק', 'בעלים', 'כתובת · 03 · w.example']);
  assert.equal(full.logo, 'data:image/png;base64,AA');
  assert.deepEqual(full.heading, ['הצעת מחיר', 'מס׳ 12', 'תאריך: 7.3.2024', 'בתוקף עד: 6.4.2024']);

  const bare = await read({}, { type: 'demand', no: 3, date: '2024-12-25', until: '' });
  assert.deepEqual([bare.biz, bare.logo], [['שם העסק'], '']);
  assert.deepEqual(bare.heading, ['דרישת תשלום', 'מסמך זה אינו חשבונית מס', 'מס׳ 3', 'תאריך: 25.12.2024']);
  assert.deepEqual((await read({}, { type: 'demand', no: 3, date: '2024-12-25', until: '2025-01-05' })).heading.slice(-1), ['לתשלום עד: 5.1.2025']);

  const english = await read({ biz: { name: 'Studio', kind: 'murshe', bn: '515' } },
    { lang: 'en', type: 'quote', no: 12, date: '2027-01-04', until: '2027-02-03' });
  assert.deepEqual(english.biz, ['Studio', 'Licensed dealer 515']);
  assert.deepEqual(english.heading, ['Price Quote', 'No. 12', 'Date: 4 Jan 2027', 'Valid until: 3 Feb 2027']);
});

test('the addressee reads as the client\'s name, contact, number and details in order, and a missing client as "לקוח"', async () => {
  const client = { name: 'רות', contact: 'נעמה', bn: '0123', addr: 'רחוב', phone: '', email: 'r@example.com' };
  const page = await read({}, { client: 'c1', title: 'עבודות גינון' }, client);
  assert.deepEqual(page.to, ['לכבוד', 'רות', 'נעמה', 'ח.פ./ת.ז. 0123', 'רחוב · r@example.com']);
  assert.deepEqual(page.subject, ['הנדון', 'עבודות גינון']);
  for (const clientId of ['gone', '']) {
    const other = await read({}, { client: clientId }, client);
    assert.deepEqual([other.to, other.subject], [['לכבוד', 'לקוח'], null], clientId);
  }
  const english = await read({}, { lang: 'en', client: 'c1' }, { name: 'Acme Ltd.', bn: '99' });
  assert.deepEqual(english.to, ['To', 'Acme Ltd.', 'Reg. No. 99']);
  assert.deepEqual((await read({}, { lang: 'en' })).to, ['To', 'Client']);
});

test('the signatures and the footer read differently on quotes and payment demands', async () => {
  const sig = 'data:image/webp;base64,BB';
  const approve = { line: true, picture: '', text: ['אישור הלקוח: שם, חתימה ותאריך'] };
  const none = { line: false, picture: '', text: [] };
  const cases = [
    ['quote', { owner: 'דנה', name: 'העסק' }, [approve, { line: true, picture: '', text: ['דנה'] }]],
    ['demand', { owner: 'דנה', name: 'העסק' }, [none, { line: true, picture: '', text: ['דנה'] }]],
    ['quote', { name: 'העסק', sig }, [approve, { line: false, picture: sig, text: ['העסק'] }]],
    ['demand', {}, [none, { line: true, picture: '', text: [] }]],
    ['demand', { kind: 'patur', owner: 'דנה' }, [none, { line: true, picture: '', text: ['דנה'] }]],
  ];
  for (const [type, biz, signs] of cases) {
    const page = await read({ biz: { ...biz, footer: 'תודה' } }, { type });
    const what = `${type} ${JSON.stringify(biz)}`;
    assert.deepEqual(page.signs, signs, what);
    // A payment demand is not a tax invoice; an exempt dealer's promises a receipt only.
    const notice = type === 'quote' ? '' : biz.kind === 'patur' ? 'מסמך זה אינו חשבונית מס. קבלה תינתן עם התשלום. '
      : 'מסמך זה אינו חשבונית מס. חשבונית מס / קבלה תינתן עם התשלום. ';
    assert.deepEqual(page.footer, [notice + 'תודה', Core.CREDIT], what);
    assert.match(page.footer[1], /^הופק בתוכנה החינמית "Ledgrove" של Orvanel · [a-z0-9.-]+\.[a-z]+$/);
    assert.deepEqual(page.room, [true, true], what + ': the room kept for the footer on every page');
  }
  const english = await read({ biz: { owner: 'Dana' } }, { lang: 'en', type: 'quote' });
  assert.deepEqual(english.signs.map((s) => s.text), [['Client\'s approval: name, signature and date'], ['Dana']]);
});

test('line descriptions and the notes, bank and terms boxes keep their line breaks; the footer prints as one line', async () => {
  const page = await read({ biz: { bank: 'בנק\nחשבון', terms: 'א\nב', footer: 'שורה\nשנייה' } },
    { type: 'demand', notes: 'הערה\nעוד', lines: [{ desc: 'שורה\nשנייה', qty: 1, price: 1 }] });
  assert.deepEqual(page.items.map((cells) => cells[1]), [['שורה', 'שנייה']]);
  assert.deepEqual(page.notes, ['הערות', 'הערה', 'עוד']);
  assert.deepEqual(page.bank, ['פרטים לתשלום', 'בנק', 'חשבון']);
  assert.deepEqual(page.terms, ['תנאים', 'א', 'ב']);
  assert.deepEqual(page.footer, ['מסמך זה אינו חשבונית מס. חשבונית מס / קבלה תינתן עם התשלום. שורה שנייה', Core.CREDIT]);
});
