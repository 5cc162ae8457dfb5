// Tests of the payment link: which links the business details keep, and where the printed page puts
// the link and its QR code (the code's scanning is tested on a real PDF in pay_send.test.js).
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const Core = require('../../web/core.js');

test('only an https link is kept, in the form the browser writes it', () => {
  const cases = [
    ['https://pay.example/shop?id=7', 'https://pay.example/shop?id=7'],
    ['  https://pay.example  ', 'https://pay.example/'],
    ['HTTPS://Pay.Example/תשלום', 'https://pay.example/%D7%AA%D7%A9%D7%9C%D7%95%D7%9D'],
    ['http://pay.example/', ''],
    ['javascript:alert(1)', ''],
    ['pay.example/x', ''],
    ['https://user:secret@pay.example/', ''],
    ['https://', ''],
    ['https://pay.example/' + 'a'.repeat(481), ''],
    ['https://pay.example/' + 'a'.repeat(400), 'https://pay.example/' + 'a'.repeat(400)],
    [42, ''],
    [null, ''],
  ];
  for (const [typed, kept] of cases) {
    assert.equal(Core.payUrl(typed), kept, JSON.stringify(typed));
    assert.equal(Core.biz({ payUrl: typed }).payUrl, kept, JSON.stringify(typed));
  }
});

function render(biz, doc) {
  const d = Core.normalize({ biz, docs: [{ id: 'd1', vat: 'none', lines: [{ qty: 1, price: 1000 }], ...doc }] });
  return Core.kitParts({ data: d, doc: 'd1' }).body;
}

test('a payment demand with a balance prints the link as a QR code and text beside the payment details', () => {
  const link = 'https://pay.example/p?a=1&b=2';
  const part = [{ date: '2027-01-01', amt: 400 }];
  const full = [{ date: '2027-01-01', amt: 1000 }];
  const cases = [
    { what: 'demand with balance', biz: { payUrl: link, bank: 'בנק 12' }, doc: { type: 'demand' }, qr: true, bank: true },
    { what: 'partly paid', biz: { payUrl: link }, doc: { type: 'demand', pays: part }, qr: true, bank: true },
    { what: 'paid in full', biz: { payUrl: link, bank: 'בנק 12' }, doc: { type: 'demand', pays: full }, qr: false, bank: true },
    { what: 'paid in full, no bank', biz: { payUrl: link }, doc: { type: 'demand', pays: full }, qr: false, bank: false },
    { what: 'quote', biz: { payUrl: link, bank: 'בנק 12' }, doc: { type: 'quote' }, qr: false, bank: false },
    { what: 'no link', biz: { bank: 'בנק 12' }, doc: { type: 'demand' }, qr: false, bank: true },
    { what: 'zero total', biz: { payUrl: link }, doc: { type: 'demand', lines: [] }, qr: false, bank: false },
  ];
  for (const c of cases) {
    const html = render(c.biz, c.doc);
    assert.equal(html.includes('<svg'), c.qr, c.what);
    assert.equal(html.includes('<b>פרטים לתשלום</b>'), c.bank, c.what);
    // The link's text is printed under the code, escaped.
    assert.equal(html.includes('<span dir="ltr">https://pay.example/p?a=1&amp;b=2</span>'), c.qr, c.what);
    if (c.qr) {
      const box = html.slice(html.indexOf('<div class="bk pq">'), html.indexOf('<div class="sg">'));
      assert.match(box, /^<div class="bk pq"><div><b>פרטים לתשלום<\/b>(<bdi>בנק 12<\/bdi>)?<\/div><div class="qr"><svg [^>]*viewBox="0 0 (\d+) \2"/, c.what);
    }
  }
});

// What a phone reads from the code: the SVG drawn as a picture (rsvg-convert) and scanned (zbarimg).
function scan(svg) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qr-'));
  try {
    fs.writeFileSync(path.join(dir, 'qr.svg'), svg);
    execFileSync('rsvg-convert', ['-w', '600', '-o', path.join(dir, 'qr.png'), path.join(dir, 'qr.svg')]);
    return execFileSync('zbarimg', ['--raw', '-q', '-Sdisable', '-Sqrcode.enable', path.join(dir, 'qr.png')], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }).replace(/\n$/, '');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

test('the QR code scans back to the link, the longest link the details keep included, and a link too long for any is left out', () => {
  let longest = 'https://pay.example/' + 'a'.repeat(480);
  assert.equal(Core.payUrl(longest), longest);
  assert.equal(Core.payUrl(longest + 'a'), '', 'the longest link kept');
  for (const link of ['https://a.io/', 'https://pay.example/p?a=1&b=2', Core.payUrl('HTTPS://Pay.Example/תשלום?סכום=1'), longest]) {
    assert.equal(scan(Core.qrSvg(link)), link, link.slice(0, 40));
  }
  // The light margin of four modules that scanners need around the smallest code (21 modules).
  assert.equal(Number(/viewBox="0 0 (\d+) /.exec(Core.qrSvg('https://a.io/'))[1]), 21 + 2 * 4);
  assert.equal(Core.qrSvg('x'.repeat(5000)), '');
});

test('the page\'s QR library is the npm package\'s file, unchanged', () => {
  const root = path.join(__dirname, '..', '..');
  const kept = fs.readFileSync(path.join(root, 'web', 'qrcode.js'));
  const npm = fs.readFileSync(require.resolve('qrcode-generator'));
  assert.ok(kept.equals(npm), 'web/qrcode.js differs from node_modules/qrcode-generator: copy it again');
});
