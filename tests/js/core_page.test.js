// Tests of the printed page: the markup built for a document, its escaping, the style sheet's theme colours,
// and the print page and preview entry points.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const Core = require('../../web/core.js');

const MINUS = '\u2212';
const S = ' \u20aa';
// A negative amount on the printed page: its sign and digits isolated left to right by markup.
const NEG = (digits) => '<bdi dir="ltr">' + MINUS + digits + '</bdi>';
// A text of the work data on the page, isolated so that it takes the direction of its first strong character.
const B = (text) => '<bdi>' + text + '</bdi>';

// Renders document `doc` of freshly normalised work data through the print page's entry point.
function render(data, docFields, client) {
  const d = Core.normalize({ clients: client ? [{ id: 'c1', ...client }] : [], ...data, docs: [{ id: 'd1', ...docFields }] });
  return Core.kitParts({ data: d, doc: 'd1' }).body;
}

function between(html, start, end) {
  const a = html.indexOf(start);
  assert.ok(a >= 0, `missing ${start}`);
  return html.slice(a + start.length, html.indexOf(end, a + start.length));
}

// The body rows of the items table, each as its list of cell contents.
function itemRows(html) {
  return [...between(html, '<tbody>', '</tbody>').matchAll(/<tr>(.*?)<\/tr>/g)].map((m) => [...m[1].matchAll(/<td[^>]*>(.*?)<\/td>/g)].map((c) => c[1]));
}
function itemHeader(html) {
  return [...between(html, '<thead>', '</thead>').matchAll(/<th[^>]*>(.*?)<\/th>/g)].map((m) => m[1]);
}
// The totals table as [label, amount, row class] triples.
function totalRows(html) {
  const table = between(between(html, '<div class="tt">', '<div class="sg">'), '<table>', '</table>');
  return [...table.matchAll(/<tr( class="(\w+)")?><td>(.*?)<\/td><td>(.*?)<\/td><\/tr>/g)].map((m) => [m[3], m[4], m[2] || '']);
}

const L = (desc, qty, price, disc, unit) => ({ desc, qty, price, disc, unit });

test('every text from the work data is escaped, including image sources', () => {
  const evil = '<img src=x onerror=alert(1)>"\'&</script>';
  const texts = { name: evil, owner: evil, bn: evil, addr: evil, phone: evil, email: evil, web: evil, bank: evil, terms: evil, footer: evil };
  const badLogo = 'data:image/png;base64,"><script>alert(1)</script>';
  const data = { biz: { ...texts, logo: badLogo, sig: badLogo } };
  const client = { name: evil, contact: evil, phone: evil, email: evil, addr: evil, bn: evil };
  for (const type of ['quote', 'demand']) {
    const doc = { type, client: 'c1', title: evil, notes: evil, lines: [L(evil, 1, 5, 0, evil)], pays: [{ amt: 1, note: evil }] };
    const d = Core.normalize({ ...data, clients: [{ id: 'c1', ...client }], docs: [{ id: 'd1', ...doc }] });
    for (const html of [Core.kitParts({ data: d, doc: 'd1' }).body, Core.preview(d, d.docs[0])]) {
      assert.ok(!html.includes('<img src=x') && !html.includes('<script') && !html.includes('</script'), type);
      assert.ok(!/="[^"]*"[^ >]/.test(html.replace(/="[^"]*"/g, '=""')), 'attribute values stay closed');
      const escaped = html.split('&lt;img src=x onerror=alert(1)&gt;&quot;&#39;&amp;&lt;/script&gt;').length - 1;
      assert.ok(escaped >= 16, `${type}: ${escaped} escaped copies`);
      const tags = new Set([...html.matchAll(/<\/?([a-z0-9!]+)/g)].map((m) => m[1]));
      const allowed = ['!doctype', 'html', 'head', 'meta', 'style', 'body', 'div', 'b', 'span', 'h1', 'small', 'table',
        'thead', 'tbody', 'tfoot', 'tr', 'th', 'td', 'br', 'i', 'img', 'bdi', 'caption'];
      assert.deepEqual([...tags].filter((t) => !allowed.includes(t)), []);
      for (const src of html.matchAll(/<img[^>]* src="([^"]*)"/g)) assert.equal(src[1], Core.esc(badLogo));
    }
  }
});

test('the discount column appears on every row when any line has a discount, and on none otherwise', () => {
  const plain = render({}, { lines: [L('א', 2, 10), L('ב', 1, 5)] });
  assert.deepEqual(itemHeader(plain), ['#', 'תיאור', 'כמות', 'מחיר ליחידה', 'סה״כ']);
  assert.deepEqual(itemRows(plain), [['1', B('א'), '2', '10.00' + S, '20.00' + S], ['2', B('ב'), '1', '5.00' + S, '5.00' + S]]);
  const mixed = render({}, { lines: [L('א', 2, 10, 12.5, 'שעה'), L('ב', 1.5, 5)] });
  assert.deepEqual(itemHeader(mixed), ['#', 'תיאור', 'כמות', 'מחיר ליחידה', 'הנחה', 'סה״כ']);
  assert.deepEqual(itemRows(mixed), [
    ['1', B('א'), '2 ' + B('שעה'), '10.00' + S, '12.5%', '17.50' + S],
    ['2', B('ב'), '1.5', '5.00' + S, '', '7.50' + S],
  ]);
  assert.match(plain, /<th style="width:7mm">#<\/th>/);
  assert.match(mixed, /<td class="ds"><bdi>א<\/bdi><\/td>/);
  assert.equal((mixed.match(/<t[hd] class="n">/g) || []).length, 3 * 4);
});

test('a document without lines has one "אין שורות" row over six columns and no discount column', () => {
  const html = render({}, {});
  assert.deepEqual(itemHeader(html), ['#', 'תיאור', 'כמות', 'מחיר ליחידה', 'סה״כ']);
  assert.match(between(html, '<tbody>', '</tbody>'), /^<tr><td colspan="6" style="text-align:center;color:#666e88">אין שורות<\/td><\/tr>$/);
});

// The line breaks as a reader sees them are tested on the laid-out page (page_read.test.js); here, that
// each line is isolated on its own, so an English line among Hebrew ones keeps its own direction.
test('each line of a multi-line text is isolated on its own; the footer is one text', () => {
  const html = render({ biz: { bank: 'בנק\nחשבון', terms: 'א\nב', footer: 'שורה\nשנייה' } },
    { type: 'demand', notes: 'הערה\nעוד', lines: [L('שורה\nשנייה', 1, 1)] });
  assert.equal(itemRows(html)[0][1], B('שורה') + '<br>' + B('שנייה'));
  for (const [a, b] of [['הערה', 'עוד'], ['בנק', 'חשבון'], ['א', 'ב']]) assert.ok(html.includes(B(a) + '<br>' + B(b)), a);
  assert.ok(between(html, '<div class="ft">', '<span class="cr">').includes(B('שורה\nשנייה') + '<br>'));
});

test('totals rows for discounts, VAT modes and payments', () => {
  const line1000 = [L('x', 1, 1000)];
  const cases = [
    ['VAT added', {}, { lines: line1000 }, [
      ['סכום לפני מע״מ', '1,000.00' + S, ''], ['מע״מ 18%', '180.00' + S, ''], ['סה״כ לתשלום', '1,180.00' + S, 'tot']]],
    ['VAT included', {}, { vat: 'incl', lines: [L('x', 1, 1180)] }, [
      ['סכום לפני מע״מ', '1,000.00' + S, ''], ['מע״מ 18%', '180.00' + S, ''], ['סה״כ לתשלום', '1,180.00' + S, 'tot']]],
    // A licensed dealer's document without VAT says so with its 0% line; an exempt dealer's has none.
    ['no VAT mode', {}, { vat: 'none', lines: line1000 }, [
      ['סכום לפני מע״מ', '1,000.00' + S, ''], ['מע״מ 0%', '0.00' + S, ''], ['סה״כ לתשלום', '1,000.00' + S, 'tot']]],
    ['exempt business', { kind: 'patur' }, { vat: 'incl', lines: line1000 }, [['סה״כ לתשלום', '1,000.00' + S, 'tot']]],
    ['VAT rate 0', { vat: 0 }, { lines: line1000 }, [
      ['סכום לפני מע״מ', '1,000.00' + S, ''], ['מע״מ 0%', '0.00' + S, ''], ['סה״כ לתשלום', '1,000.00' + S, 'tot']]],
    ['VAT 17.5 and a discount', { vat: 17.5 }, { disc: 10, lines: line1000 }, [
      ['סכום לפני הנחה', '1,000.00' + S, ''], ['הנחה 10%', NEG('100.00') + S, ''],
      ['סכום לפני מע״מ', '900.00' + S, ''], ['מע״מ 17.5%', '157.50' + S, ''], ['סה״כ לתשלום', '1,057.50' + S, 'tot']]],
    ['discount of a negative sum', { kind: 'patur' }, { disc: 10, lines: [L('x', 1, -1000)] }, [
      ['סכום לפני הנחה', NEG('1,000.00') + S, ''], ['הנחה 10%', '100.00' + S, ''], ['סה״כ לתשלום', NEG('900.00') + S, 'tot']]],
    ['empty document: the VAT rows follow the rate, not the amounts', {}, {}, [
      ['סכום לפני מע״מ', '0.00' + S, ''], ['מע״מ 18%', '0.00' + S, ''], ['סה״כ לתשלום', '0.00' + S, 'tot']]],
    ['payment demand with a payment', { kind: 'patur' }, { type: 'demand', lines: line1000, pays: [{ amt: 400 }] }, [
      ['סה״כ לתשלום', '1,000.00' + S, 'tot'], ['שולם', '400.00' + S, ''], ['יתרה לתשלום', '600.00' + S, 'tot']]],
    ['payment demand paid over: a credit', { kind: 'patur' }, { type: 'demand', lines: line1000, pays: [{ amt: 1200 }] }, [
      ['סה״כ לתשלום', '1,000.00' + S, 'tot'], ['שולם', '1,200.00' + S, ''], ['יתרת זכות', '200.00' + S, 'tot']]],
    ['payment demand paid in full', { kind: 'patur' }, { type: 'demand', lines: line1000, pays: [{ amt: 1000 }] }, [
      ['סה״כ לתשלום', '1,000.00' + S, 'tot'], ['שולם', '1,000.00' + S, ''], ['יתרה לתשלום', '0.00' + S, 'tot']]],
    ['payments that cancel out', { kind: 'patur' }, { type: 'demand', lines: line1000, pays: [{ amt: 100 }, { amt: -100 }] }, [
      ['סה״כ לתשלום', '1,000.00' + S, 'tot']]],
    ['a quote never shows payments', { kind: 'patur' }, { type: 'quote', lines: line1000, pays: [{ amt: 400 }] }, [
      ['סה״כ לתשלום', '1,000.00' + S, 'tot']]],
  ];
  for (const [name, biz, doc, want] of cases) assert.deepEqual(totalRows(render({ biz }, doc)), want, name);
});

// How the head, the addressee and the signatures read is tested on the laid-out page (page_read.test.js);
// here, that each text of the work data in them is isolated, which the lines read back cannot show.
test('every text of the work data in the head, the addressee and the signatures is isolated on its own', () => {
  const biz = { name: 'העסק', owner: 'בעלים', kind: 'murshe', bn: '515', addr: 'כתובת', phone: '03', email: 'a@b.example', web: 'w.example' };
  const client = { name: 'רות', contact: 'נעמה', bn: '0123', addr: 'רחוב', phone: '050', email: 'r@example.com' };
  const html = render({ biz }, { client: 'c1', title: 'עבודות גינון', type: 'quote' }, client);
  const head = between(html, '<div class="hd">', '<table class="it">');
  for (const text of [...Object.values(biz).filter((v) => v !== 'murshe'), ...Object.values(client), 'עבודות גינון']) {
    assert.ok(head.includes(B(text)), text);
  }
  // The owner signs the page, isolated there too.
  assert.ok(between(html, '<div class="sg">', '<tfoot>').includes(B('בעלים')));
  assert.ok(between(render({ biz: { name: 'העסק' } }, {}), '<div class="sg">', '<tfoot>').includes(B('העסק')));
});

test('bank box only on payment demands, terms only when flagged and not empty', () => {
  const cases = [
    // [type, bank, terms text, terms flag, bank box, terms box]
    ['demand', 'בנק', 'תנאי', true, true, true],
    ['quote', 'בנק', 'תנאי', true, false, true],
    ['demand', '', 'תנאי', false, false, false],
    ['quote', 'בנק', '', true, false, false],
    ['demand', 'בנק', 'תנאי', 'no', true, true],
  ];
  for (const [type, bank, terms, flag, hasBank, hasTerms] of cases) {
    const html = render({ biz: { bank, terms } }, { type, terms: flag });
    assert.deepEqual([html.includes('<div class="bk">'), html.includes('<div class="tr">')], [hasBank, hasTerms], JSON.stringify({ type, bank, terms, flag }));
  }
});

// Splits a style sheet into selector -> declarations text; with `media`, only the rules inside that
// @media block, else only those outside any.
function rules(css, media) {
  const blocks = [...css.matchAll(/@media ([^{]+)\{((?:[^{}]*\{[^{}]*\})*)\}/g)];
  const text = media ? blocks.filter((b) => b[1] === media).map((b) => b[2]).join('') : css.replace(/@media [^{]+\{(?:[^{}]*\{[^{}]*\})*\}/g, '');
  return new Map([...text.matchAll(/([^{}]+)\{([^{}]*)\}/g)].map((m) => [m[1].trim(), m[2]]));
}

test('the style sheet colours its parts in the theme, and in navy for an unknown theme', () => {
  const mainRules = [['.hd', 'border-bottom:1mm solid '], ['.bz b', 'color:'], ['.dt h1', 'color:'], ['.it th', 'background:'],
    ['.nt b,.bk b,.tr b', 'color:'], ['.tt .tot td', 'background:']];
  const themes = Object.entries(Core.THEMES).map(([k, t]) => [k, t.main, t.accent]).concat([['bogus', '#0b2a6b', '#8a6416']]);
  assert.deepEqual(themes.slice(0, 5).map((t) => t.slice(1)), [
    ['#0b2a6b', '#8a6416'], ['#17603e', '#86661a'], ['#7b1630', '#8f6420'], ['#1b1b1b', '#6b6b6b'], ['#0d6f72', '#8f6212']]);
  for (const [theme, main, accent] of themes) {
    const d = { biz: { theme }, docs: [{ id: 'd1' }] };
    const css = Core.kitParts({ data: d, doc: 'd1' }).css;
    const r = rules(css);
    for (const [sel, prop] of mainRules) assert.ok(r.get(sel).includes(prop + main), `${theme}: ${sel}`);
    assert.ok(r.get('.no').includes('color:' + accent), `${theme}: .no`);
    const others = Object.values(Core.THEMES).flatMap((t) => [t.main, t.accent]).filter((c) => c !== main && c !== accent);
    for (const c of others) assert.ok(!css.includes(c), `${theme} uses ${c}`);
    assert.ok(Core.preview(Core.normalize(d), Core.normalize(d).docs[0]).includes(css));
  }
});

test('the style sheet lays out an A4 sheet that prints its colours', () => {
  const r = rules(Core.kitParts({ data: { docs: [{ id: 'd1' }] }, doc: 'd1' }).css);
  const cases = [
    ['@page', 'size:A4 portrait;margin:14mm 15mm 13mm'],
    ['*', 'box-sizing:border-box'],
    ['html,body', 'margin:0;background:#fff;-webkit-print-color-adjust:exact;print-color-adjust:exact'],
    ['.pg', "position:relative;width:210mm;min-height:297mm;padding:14mm 15mm 13mm;font-family:'Segoe UI',Arial,sans-serif;font-size:10.5pt;color:#1d2233"],
    ['.pg:not(:last-child)', 'break-after:page'],
    ['.it .n', 'text-align:left;white-space:nowrap;font-variant-numeric:tabular-nums'],
    ['.it tbody tr:nth-child(even) td', 'background:#fafbfd'],
    ['.tt>table', 'width:72mm;border-collapse:collapse;font-size:10pt'],
    ['.ft', 'position:absolute;bottom:13mm;left:15mm;right:15mm;text-align:center;font-size:8pt;color:#5f6780;border-top:.3mm solid #e3e7f0;padding-top:2mm'],
    ['.cr', 'font-size:6pt;color:#666e88'],
  ];
  for (const [sel, want] of cases) assert.equal(r.get(sel), want, sel);
  // On paper the page margins replace the sheet's padding, and the footer is fixed to every page's foot.
  const p = rules(Core.kitParts({ data: { docs: [{ id: 'd1' }] }, doc: 'd1' }).css, 'print');
  assert.deepEqual([p.get('.pg'), p.get('.ft')], ['width:auto;min-height:0;padding:0', 'position:fixed;bottom:0;left:0;right:0']);
});

test('kitParts normalises the job data and gives three empty texts when it names no document', () => {
  for (const job of [undefined, null, {}, 'text', [], { data: null, doc: 'd1' }, { data: { docs: [{ id: 'd1' }] }, doc: 'd2' },
    { data: { docs: [{ id: 'd1' }] }, doc: ['d1'] }, { data: { docs: [{ id: 'd1' }] } }]) {
    assert.deepEqual(Core.kitParts(job), { title: '', css: '', body: '' }, JSON.stringify(job));
  }
  const parts = Core.kitParts({ data: { docs: [{ id: 'd1', type: 'quote', no: 12, title: 't'.repeat(200) }] }, doc: 'd1' }, ['ignored']);
  assert.deepEqual(Object.keys(parts), ['title', 'css', 'body']);
  assert.equal(parts.title, 'הצעת מחיר 12');
  assert.ok(parts.body.startsWith('<div class="pg">') && parts.body.includes('<b>' + B('t'.repeat(120)) + '</b>'));
  assert.equal(Core.kitParts({ data: { docs: [{ id: 'x', type: 'demand', no: 3.6 }] }, doc: 'x' }).title, 'דרישת תשלום 4');
});

test('preview renders the main page\'s data as it stands, in a right-to-left document', () => {
  const d = Core.sample();
  const q = d.docs[0];
  q.title = 't'.repeat(200);
  const html = Core.preview(d, q);
  assert.ok(html.startsWith('<!doctype html><html dir="rtl"><head><meta charset="utf-8"><style>'));
  assert.ok(html.endsWith('</style></head><body>' + Core.kitParts({ data: d, doc: q.id }).body.replace('t'.repeat(120), 't'.repeat(200)) + '</body></html>'));
  assert.ok(html.includes('4,059.20' + S));
  const v = { x: [1] };
  assert.equal(Core.unpack(v), v);
});

// WCAG contrast ratio of two #rrggbb colours.
function contrast(a, b) {
  const lum = (hex) => {
    const [r, g, b2] = hex.slice(1).match(/../g).map((x) => parseInt(x, 16) / 255)
      .map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * b2;
  };
  const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

test('every text colour of the printed page and of the status pills reads at 4.5:1 on its background', () => {
  const pairs = [];
  for (const [k, t] of Object.entries(Core.THEMES)) {
    pairs.push([`${k} number line`, t.accent, '#ffffff'], [`${k} headings`, t.main, '#ffffff'], [`${k} table header`, '#ffffff', t.main]);
  }
  for (const [k, s] of Object.entries(Core.STATUS)) pairs.push([`status ${k}`, '#ffffff', s.color]);
  const d = Core.normalize({ docs: [{ id: 'd1' }] });
  const r = rules(Core.kitParts({ data: d, doc: 'd1' }).css);
  const colour = (sel) => /color:(#[0-9a-f]{6})/.exec(r.get(sel).replace(/background[^;]*;?/g, ''))[1];
  pairs.push(['addressee labels', colour('.to small'), '#f5f7fb'], ['footer', colour('.ft'), '#ffffff'],
    ['credit', colour('.cr'), '#ffffff'], ['business lines', colour('.bz span'), '#ffffff'],
    ['no lines', /color:(#[0-9a-f]{6})/.exec(between(render({}, { lines: [] }), '<tbody>', '</tbody>'))[1], '#ffffff']);
  const low = pairs.filter(([, fg, bg]) => contrast(fg, bg) < 4.5).map(([what, fg, bg]) => `${what}: ${fg} on ${bg} ${contrast(fg, bg).toFixed(2)}`);
  assert.deepEqual(low, []);
  assert.ok(contrast('#f0b43c', '#ffffff') < 2, 'the measure tells a faint colour');
});

test('a payment demand says what it is: not a tax invoice near its heading, the quote it follows, its payments', () => {
  const d = Core.normalize({
    clients: [{ id: 'c1', name: 'Acme Ltd.' }],
    docs: [{ id: 'q', type: 'quote', no: 12, status: 'sent', notes: 'ההצעה בתוקף ל-30 יום.\nהעבודה תתבצע בשבוע הבא.', client: 'c1', lines: [L('עבודה', 1, 1000)] }],
  });
  const m = Core.newDoc(d, 'demand', d.docs[0]);
  assert.equal(m.notes, 'העבודה תתבצע בשבוע הבא.', 'the quote\'s validity note is not copied');
  m.pays = [Core.pay({ date: '2027-01-03', amt: 500, method: 'cash', note: 'מקדמה' }), Core.pay({ date: '2027-01-04', amt: 680, method: 'bit' })];
  const html = Core.kitParts({ data: d, doc: m.id }).body;
  const dt = between(html, '<div class="dt">', '</div></div>');
  assert.ok(dt.startsWith('<h1>דרישת תשלום</h1><div class="nx">מסמך זה אינו חשבונית מס</div>'), dt);
  assert.ok(dt.endsWith('<div>לפי הצעת מחיר מס׳ 12'), dt);
  const pays = between(html, '<table class="py">', '</table>');
  assert.ok(pays.startsWith('<caption>תשלומים שהתקבלו</caption>'));
  assert.deepEqual([...between(pays, '<tbody>', '</tbody>').matchAll(/<tr>(.*?)<\/tr>/g)].map((r) => [...r[1].matchAll(/<td[^>]*>(.*?)<\/td>/g)].map((c) => c[1])), [
    ['3.1.2027', 'מזומן', B('מקדמה'), '500.00' + S],
    ['4.1.2027', Core.PAY.bit, '', '680.00' + S],
  ]);
  // Paid in full: the balance is 0.00, and the list of payments stays.
  assert.deepEqual(totalRows(html).slice(-2), [['שולם', '1,180.00' + S, ''], ['יתרה לתשלום', '0.00' + S, 'tot']]);
  // A quote never lists payments or names another document; a copy of a demand names no quote.
  const q = Core.kitParts({ data: d, doc: 'q' }).body;
  assert.ok(!q.includes('class="py"') && !q.includes('לפי הצעת') && !q.includes('class="nx"'));
  const again = Core.newDoc(d, 'demand', m);
  assert.equal(again.notes, m.notes);
  assert.ok(!Core.kitParts({ data: d, doc: again.id }).body.includes('לפי הצעת'));
});

test('empty lines left at the end print nothing, and prices that include VAT say so', () => {
  const html = render({}, { vat: 'incl', lines: [L('', 1, 0), L('א', 1, 118), L('', 1, 0), L(' ', 1, 0)] });
  assert.deepEqual(itemRows(html).map((r) => r[0]), ['1', '2'], 'an empty line between others stays');
  assert.ok(html.includes('<table><caption>המחירים כוללים מע״מ</caption>'));
  assert.ok(!render({}, { lines: [L('א', 1, 118)] }).includes('<caption>'));
  assert.ok(!render({ biz: { kind: 'patur' } }, { vat: 'incl', lines: [L('א', 1, 118)] }).includes('<caption>'));
  assert.match(render({}, { lines: [L('', 1, 0)] }), /אין שורות/);
});

test('Latin and mixed texts of the work data are isolated by their first strong character', () => {
  const html = render({ biz: { name: 'Acme Ltd.', terms: 'Support hours.\nשעות תמיכה: 9-17.' } },
    { client: 'c1', title: 'פרויקט "Alpha" (Q1/2025)', lines: [L('Design & build.', 1, 10)] }, { name: 'Beta Inc.' });
  // In right-to-left text each stretch of Latin words is isolated on its own, so the quotes and the
  // brackets between them stay with the Hebrew.
  const title = 'פרויקט &quot;' + B('Alpha') + '&quot; (' + B('Q1/2025') + ')';
  for (const text of ['Acme Ltd.', 'Support hours.', 'שעות תמיכה: 9-17.', title, 'Design &amp; build.', 'Beta Inc.']) {
    assert.ok(html.includes(B(text)), text);
  }
  assert.ok(render({}, { title: 'לקוח Acme Ltd. חדש' }).includes(B('לקוח ' + B('Acme Ltd') + '. חדש')));
});

test('a plain text keeps each line\'s direction with marks, for a writer without isolation', () => {
  const LRM = '\u200e', RLM = '\u200f';
  const cases = [
    ['Acme Ltd.', LRM + 'Acme Ltd.' + LRM],
    ['פרויקט "Alpha" (Q1/2025)', 'פרויקט "Alpha' + RLM + '" (Q1/2025' + RLM + ')'],
    ['Support hours.\nשעות 9-17', LRM + 'Support hours.' + LRM + '\nשעות 9-17'],
    ['1,000.00 ₪', '1,000.00 ₪'],
    ['', ''],
  ];
  for (const [text, want] of cases) assert.equal(Core.marked(text), want, text);
});

test('a zero-rated document prints VAT at 0% with its note; an exempt dealer\'s stays without VAT', () => {
  const lines = [L('ייעוץ', 1, 1000)];
  const zero = render({ biz: { vat: 18 } }, { vat: 'zero', lines });
  assert.deepEqual(totalRows(zero), [['סכום לפני מע״מ', '1,000.00' + S, ''], ['מע״מ 0%', '0.00' + S, ''], ['סה״כ לתשלום', '1,000.00' + S, 'tot']]);
  assert.ok(zero.includes('<table><caption>שירות המיוצא לחו״ל, מע״מ בשיעור 0%</caption>'));
  const exempt = render({ biz: { kind: 'patur' } }, { vat: 'zero', lines });
  assert.deepEqual(totalRows(exempt), [['סה״כ לתשלום', '1,000.00' + S, 'tot']]);
  assert.ok(!exempt.includes('<caption>'));
  // The mode is the document's own: it reads back as it was stored, and the rate it was made with stays.
  const d = Core.normalize({ biz: { vat: 17 }, docs: [{ id: 'z', vat: 'zero', status: 'sent', lines }] });
  const back = Core.normalize(JSON.parse(JSON.stringify({ ...d, biz: { ...d.biz, vat: 18 } })));
  assert.deepEqual([back.docs[0].vat, back.docs[0].rate, Core.totals(back, back.docs[0]).total], ['zero', 17, 1000]);
});

test('a Hebrew document prints exactly as it did before documents carried a language', () => {
  const want = require('./fixtures/sample-pages.json');
  const d = Core.sample();
  for (const o of d.docs) {
    o.date = '2026-03-01';
    o.until = '2026-03-31';
    for (const p of o.pays) p.date = '2026-03-02';
  }
  for (const o of d.docs) {
    const { title, css, body } = Core.kitParts({ data: JSON.parse(JSON.stringify(d)), doc: o.id });
    assert.deepEqual({ title, css, body }, want[o.type], o.type);
  }
});

test('an English document prints left to right with English labels, dates and page numbers', () => {
  const data = { biz: { name: 'Studio', kind: 'murshe', bn: '515', bank: 'Bank 12', terms: 'Net 30.' } };
  const client = { name: 'Acme Ltd.', bn: '99' };
  const lines = [L('Design', 2, 500, 10), L('Hosting', 1, 100)];
  const quote = render(data, { lang: 'en', type: 'quote', no: 12, date: '2027-01-04', until: '2027-02-03', client: 'c1', title: 'Site', lines }, client);
  assert.ok(quote.startsWith('<div class="pg" dir="ltr" lang="en">'));
  assert.ok(quote.includes('<small>Subject</small>'));
  assert.deepEqual(itemHeader(quote), ['#', 'Description', 'Qty', 'Unit price', 'Discount', 'Total']);
  assert.deepEqual(totalRows(quote).map((r) => r[0]), ['Before VAT', 'VAT 18%', 'Total due']);
  assert.ok(quote.includes('<b>Terms</b>'));
  assert.ok(!/[\u0590-\u05ff]/.test(quote), 'no Hebrew label');
  assert.ok(quote.includes('<span class="cr">Made with the free program &quot;Ledgrove&quot; by Orvanel'));

  const demand = render(data, { lang: 'en', type: 'demand', disc: 10, lines, pays: [{ date: '2027-01-05', amt: 2000, method: 'card' }] }, client);
  assert.deepEqual(totalRows(demand).map((r) => r[0]), ['Subtotal', 'Discount 10%', 'Before VAT', 'VAT 18%', 'Total due', 'Paid', 'Credit balance']);
  assert.ok(demand.includes('<div class="nx">This document is not a tax invoice</div>'));
  assert.ok(demand.includes('<div class="ft">This document is not a tax invoice. A tax invoice / receipt will be issued upon payment. '));
  assert.ok(demand.includes('<caption>Payments received</caption><thead><tr><th>Date</th><th>Method</th><th>Note</th><th class="n">Amount</th>'));
  assert.ok(demand.includes('<td>5 Jan 2027</td><td>Credit card</td>'));
  assert.ok(demand.includes('<b>Payment details</b>'));

  // The margins: "Page N of M" at the foot's right, the type and number at the head's left after page one.
  const d = Core.normalize({ ...data, docs: [{ id: 'd1', lang: 'en', no: 12 }, { id: 'd2', no: 12 }] });
  const css = Core.kitParts({ data: d, doc: 'd1' }).css;
  assert.ok(css.includes('@bottom-right{content:"Page " counter(page) " of " counter(pages);'), css.slice(0, 400));
  assert.ok(css.includes('@top-left{content:"Price Quote No. 12";') && css.includes('@page:first{@top-left{content:none}}'));
  assert.equal(Core.kitParts({ data: d, doc: 'd1' }).title, 'Price Quote 12');
  const he = Core.kitParts({ data: d, doc: 'd2' }).css;
  assert.ok(he.includes('@bottom-left{content:counter(page) " מתוך " counter(pages);') && he.includes('@top-right{content:"הצעת מחיר מס׳ 12";'));
  assert.ok(!he.includes('[dir=ltr]'));
  // An unknown language reads as Hebrew.
  assert.equal(Core.doc({ lang: 'fr' }).lang, 'he');
  assert.equal(Core.client({ lang: 'en' }).lang, 'en');
});

test('amounts carry their currency\'s sign in the order of the document\'s language', () => {
  const LRI = '\u2066', PDI = '\u2069';
  const cases = [
    // [amount, currency, language, text]
    [1250, 'ILS', 'he', '1,250.00 \u20aa'],
    [1250, 'USD', 'he', '1,250.00 $'],
    [1250, 'EUR', 'he', '1,250.00 \u20ac'],
    [1250, 'USD', 'en', '$1,250.00'],
    [1250, 'EUR', 'en', '\u20ac1,250.00'],
    [1250, 'ILS', 'en', '\u20aa1,250.00'],
    [-3.5, 'USD', 'en', LRI + MINUS + '$3.50' + PDI],
    [-3.5, 'EUR', 'he', LRI + MINUS + '3.50' + PDI + ' \u20ac'],
    // Without a currency, or with one the program does not know, an amount is in shekels.
    [1250, undefined, undefined, '1,250.00 \u20aa'],
    [1250, 'GBP', 'en', '\u20aa1,250.00'],
    [1250, '__proto__', 'he', '1,250.00 \u20aa'],
  ];
  for (const [v, cur, lang, want] of cases) assert.equal(Core.money(v, cur, lang), want, `${v} ${cur} ${lang}`);
  for (const [cur, want] of [['USD', 'USD'], ['EUR', 'EUR'], ['GBP', 'ILS'], ['usd', 'ILS'], [7, 'ILS'], ['toString', 'ILS']]) {
    assert.equal(Core.doc({ cur }).cur, want, String(cur));
    assert.equal(Core.client({ cur }).cur, want, String(cur));
  }
});

test('a foreign document prints in its currency, with the shekel equivalent of its total only where it has a rate', () => {
  const lines = [L('Design', 1, 1000), L('Hosting', 2, 25)];
  const usd = render({ biz: { vat: 18 } }, { lang: 'en', cur: 'USD', fx: 3.65, fxDate: '2027-01-03', lines });
  assert.deepEqual(itemRows(usd).map((r) => [r[3], r[r.length - 1]]), [['$1,000.00', '$1,000.00'], ['$25.00', '$50.00']]);
  assert.deepEqual(totalRows(usd), [
    ['Before VAT', '$1,050.00', ''], ['VAT 18%', '$189.00', ''], ['Total due', '$1,239.00', 'tot'],
    ['Equivalent in ILS (rate 3.65 of 3 Jan 2027)', '\u20aa4,522.35', 'fx'],
  ]);
  // In Hebrew the sign follows the digits, and the equivalent comes right under the total, before what was paid.
  const eur = render({}, { type: 'demand', cur: 'EUR', fx: 4.0013, lines, pays: [{ amt: 100 }] });
  assert.deepEqual(totalRows(eur).slice(2, 5), [
    ['סה״כ לתשלום', '1,239.00 \u20ac', 'tot'], ['שווה ערך בשקלים (שער 4.0013)', '4,957.61' + S, 'fx'], ['שולם', '100.00 \u20ac', ''],
  ]);
  assert.ok(Core.kitParts({ data: Core.normalize({ docs: [{ id: 'd1', cur: 'EUR' }] }), doc: 'd1' }).css.includes('.tt .fx td{'));
  // Without a rate there is no equivalent; a shekel document ignores a rate it may carry.
  for (const doc of [{ cur: 'USD' }, { cur: 'USD', fx: 0 }, { cur: 'ILS', fx: 3.65 }, { fx: 3.65 }]) {
    assert.ok(!totalRows(render({}, { ...doc, lines })).some((r) => r[2] === 'fx'), JSON.stringify(doc));
  }
});

test('a document\'s figure in shekels: itself in shekels, at its rate abroad, and none without a rate', () => {
  const cases = [
    // [document, figure, shekels]
    [{}, 1239, 1239],
    [{ cur: 'ILS', fx: 3.65 }, 10.005, 10.01],
    [{ cur: 'USD', fx: 3.65 }, 1239, 4522.35],
    [{ cur: 'EUR', fx: 3.7125 }, 0.01, 0.04],
    [{ cur: 'USD', fx: 3.65 }, -100, -365],
    [{ cur: 'USD' }, 1239, null],
    [{ cur: 'EUR', fx: 0 }, 1239, null],
    [{ cur: 'USD', fx: -2 }, 1239, null],
    [{ cur: 'USD', fx: 'x' }, 1239, null],
  ];
  for (const [o, v, want] of cases) assert.equal(Core.ils(Core.doc(o), v), want, JSON.stringify(o));
  // A stored rate keeps four decimals within its limits; a date that is no date is dropped.
  assert.deepEqual([Core.doc({ fx: 3.65432 }).fx, Core.doc({ fx: 1e9 }).fx, Core.doc({ fx: -1 }).fx], [3.6543, 1000, 0]);
  assert.deepEqual([Core.doc({ fxDate: '2027-01-03' }).fxDate, Core.doc({ fxDate: 'yesterday' }).fxDate], ['2027-01-03', '']);
});

test('a typed rate to shekels must be above zero, at most 1,000, with four decimals at most', () => {
  const lim = Core.LIMITS.doc.fx;
  const cases = [
    ['3.65', { value: 3.65 }],
    ['3.6543', { value: 3.6543 }],
    ['1000', { value: 1000 }],
    ['0', { hint: 'צריך מספר גדול מאפס' }],
    ['0.0000', { hint: 'צריך מספר גדול מאפס' }],
    ['-3.65', { hint: 'צריך מספר גדול מאפס' }],
    ['1000.01', { hint: 'בין 0 ל-1,000' }],
    ['1e9', { hint: 'צריך מספר, למשל 12.5' }],
    ['3.65432', { hint: 'עד ארבע ספרות אחרי הנקודה' }],
    ['3,65', { hint: 'נקודה עשרונית, לא פסיק: 12.5' }],
  ];
  for (const [v, want] of cases) assert.deepEqual(Core.typed(v, lim), want, v);
});

test('a sum in shekels takes a foreign figure at its rate and keeps one without a rate apart, in its own currency', () => {
  const doc = (o) => Core.doc(o);
  const p = Core.purse();
  Core.put(p, doc({}), 1000.1);
  Core.put(p, doc({ cur: 'USD', fx: 3.65 }), 100);
  Core.put(p, doc({ cur: 'USD' }), 1475);
  Core.put(p, doc({ cur: 'EUR', fx: 0 }), 20.5);
  Core.put(p, doc({ cur: 'USD' }), 25);
  assert.deepEqual(p, { agorot: 136510, apart: { USD: 150000, EUR: 2050 }, count: 3 });
  assert.equal(Core.purseText(p), '1,365.10 ₪ ועוד 1,500.00 $ ו-20.50 € בלי שער לשקל');
  assert.equal(Core.purseText(Core.put(Core.purse(), doc({}), 5)), '5.00 ₪');
  // A document's own amount in the lists: its currency, and its shekels beside only where it has a rate.
  assert.deepEqual([doc({}), doc({ cur: 'USD' }), doc({ cur: 'USD', fx: 3.65 })].map((o) => Core.docMoney(o, 100)),
    ['100.00 ₪', '100.00 $', '100.00 $ (365.00 ₪)']);
});
