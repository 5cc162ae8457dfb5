// Core: the work data model (records, limits, normalisation), totals, numbering, statuses and the printed A4 page.
// Pure and stateless: loaded by the main page and the print page, and by Node through module.exports.
var Core = (function () {
  'use strict';

  const MAX_DOCS = 5000;
  const MAX_CLIENTS = 3000;
  const MAX_PRODUCTS = 2000;
  const MAX_LINES = 200;
  const MAX_PAYS = 100;
  const MAX_NO = 10000000;
  const MAX_QTY = 10000000;
  const MAX_MONEY = 1000000000;
  const MAX_IMAGE = 2000000; // UTF-16 units; an image must be shorter than this
  const MAX_VAT = 40;
  const MAX_DAYS = 365;
  const MAX_FX = 1000; // shekels to one unit of a foreign currency

  // What the model keeps of every field the user types: text lengths, and number ranges with
  // `whole` for fields that hold whole numbers. The records below read with these same limits, and
  // the editors check typed values against them, so what is typed is what a later read keeps.
  const LIMITS = Object.freeze({
    biz: Object.freeze({
      name: 80, owner: 60, bn: 30, addr: 120, phone: 40, email: 80, web: 80, bank: 400, terms: 1500, footer: 300,
      vat: Object.freeze({ lo: 0, hi: MAX_VAT }),
      validDays: Object.freeze({ lo: 0, hi: MAX_DAYS, whole: true }),
      payDays: Object.freeze({ lo: 0, hi: MAX_DAYS, whole: true }),
    }),
    client: Object.freeze({ name: 80, contact: 60, phone: 40, email: 80, addr: 120, bn: 30, note: 500 }),
    product: Object.freeze({ desc: 300, unit: 20, price: Object.freeze({ lo: 0, hi: MAX_MONEY }) }),
    line: Object.freeze({
      desc: 600, unit: 20,
      qty: Object.freeze({ lo: 0, hi: MAX_QTY, dec: 3 }),
      price: Object.freeze({ lo: -MAX_MONEY, hi: MAX_MONEY }),
      disc: Object.freeze({ lo: 0, hi: 100 }),
    }),
    pay: Object.freeze({ note: 120, amt: Object.freeze({ lo: -MAX_MONEY, hi: MAX_MONEY }) }),
    doc: Object.freeze({
      title: 120, notes: 2000,
      no: Object.freeze({ lo: 1, hi: MAX_NO, whole: true }),
      disc: Object.freeze({ lo: 0, hi: 100 }),
      // A rate to shekels: more than 0, four decimals as the banks quote them.
      fx: Object.freeze({ lo: 0, hi: MAX_FX, dec: 4, pos: true }),
    }),
    next: Object.freeze({ lo: 1, hi: MAX_NO, whole: true }),
  });

  const hasOwn = Object.prototype.hasOwnProperty;

  // Enumeration keys arrive from stored data, so only a text that is an own key counts:
  // "constructor" or "__proto__" must never pass as a valid choice.
  function pick(table, v, def) {
    return typeof v === 'string' && hasOwn.call(table, v) ? v : def;
  }

  // A JSON object, or an empty one for anything else (arrays included).
  function obj(x) {
    return x !== null && typeof x === 'object' && !Array.isArray(x) ? x : {};
  }

  function list(x) {
    return Array.isArray(x) ? x : [];
  }

  // String() and Number() call into the value; a hostile object (say with "toString" and
  // "valueOf" both non-callable, or nested too deep) makes them throw, and nothing here may throw.
  function text(v) {
    try { return String(v); } catch (e) { return ''; }
  }

  function toNumber(v) {
    try { return Number(v); } catch (e) { return NaN; }
  }

  const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

  function esc(v) {
    if (v === null || v === undefined) return '';
    return text(v).replace(/[&<>"']/g, (c) => ESCAPES[c]);
  }

  const LINE_CONTROLS = /[\u0000-\u001F\u200E\u200F\u202A-\u202E]/g;
  const FREE_CONTROLS = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\u200E\u200F\u202A-\u202E]/g;

  // One-line text. The trailing trim after the cut keeps the result stable when read again,
  // so stored data does not drift with every load and save.
  // The first n UTF-16 units, one fewer when the cut would split a surrogate pair: half an
  // emoji is no character, and the host would otherwise store one.
  function cut(s, n) {
    if (s.length <= n) return s;
    const last = s.charCodeAt(n - 1), next = s.charCodeAt(n);
    const split = last >= 0xd800 && last <= 0xdbff && next >= 0xdc00 && next <= 0xdfff;
    return s.slice(0, split ? n - 1 : n);
  }

  // A text with none of what cleaning changes (controls, a space other than a plain one, spaces side by side
  // or at either end) comes back as it is: most stored texts are such, and the work data is read on every start.
  const LINE_CHANGES = /[\u0000-\u001F\u200E\u200F\u202A-\u202E]|[^\S ]|\s\s|^\s|\s$/;
  const FREE_CHANGES = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\u200E\u200F\u202A-\u202E]/;

  function clean(v, limit) {
    const n = limit === undefined ? 80 : limit;
    if (v === null || v === undefined) return '';
    if (typeof v === 'string' && v.length <= n && !LINE_CHANGES.test(v)) return v;
    return cut(text(v).replace(LINE_CONTROLS, ' ').replace(/\s+/g, ' ').trim(), n).trimEnd();
  }

  // Free text: keeps tabs and line breaks, not trimmed.
  function str(v, limit) {
    const n = limit === undefined ? 200 : limit;
    if (typeof v !== 'string') return '';
    if (v.length <= n && !FREE_CHANGES.test(v)) return v;
    return cut(v.replace(FREE_CONTROLS, ''), n);
  }

  function bool(v, def) {
    return typeof v === 'boolean' ? v : def;
  }

  function num(v, lo, hi, def) {
    const n = toNumber(v);
    if (!Number.isFinite(n)) return def;
    return Math.min(hi, Math.max(lo, n));
  }

  function whole(v, lo, hi, def) {
    return Math.round(num(v, lo, hi, def));
  }

  function r2(v) {
    const n = toNumber(v);
    if (Number.isNaN(n)) return 0;
    return Math.round(n * 100) / 100 + 0; // + 0 turns -0 into 0
  }

  function amount(v, lo, hi, def) {
    return r2(num(v, lo, hi, def));
  }

  const POW10 = [1, 10, 100, 1000, 10000];

  // round(v × 10^places) as a whole number, worked on v's decimal digits (the shortest text that reads
  // back as v) so that 1.005 is a half and goes up; halves go away from zero (−2.355 → −236 at 2 places).
  // Anything that is no finite number gives 0.
  function scaled(v, places) {
    const n = typeof v === 'number' ? v : toNumber(v);
    if (!Number.isFinite(n) || n === 0) return 0;
    // Most figures have no more decimals than asked for: their product lands next to a whole number,
    // far from any half, and reading the digits would give that same number.
    const x = n * POW10[places];
    const near = Math.round(x);
    if (Math.abs(x - near) < 1e-6 && Math.abs(x) < 1e15) return near + 0;
    const m = /^(\d+)(?:\.(\d+))?(?:e([+-]\d+))?$/.exec(String(Math.abs(n)));
    const digits = m[1] + (m[2] || '');
    const shift = m[1].length + Number(m[3] || 0) - digits.length + places;
    let w;
    if (shift >= 0) w = Number(digits) * Math.pow(10, shift);
    else {
      const at = digits.length + shift;
      w = at <= 0 ? (at === 0 && digits[0] >= '5' ? 1 : 0) : Number(digits.slice(0, at)) + (digits[at] >= '5' ? 1 : 0);
    }
    return n < 0 ? -w : w;
  }

  // A quantity as a new document keeps it: three decimals (0.333 of an hour), halves away from zero.
  function qty3(v, lo, hi, def) {
    return scaled(num(v, lo, hi, def), 3) / 1000 + 0;
  }

  const TYPED_HINT = Object.freeze({
    num: 'צריך מספר, למשל 12.5',
    comma: 'נקודה עשרונית, לא פסיק: 12.5',
    dec: 'עד שתי ספרות אחרי הנקודה',
    dec3: 'עד שלוש ספרות אחרי הנקודה',
    dec4: 'עד ארבע ספרות אחרי הנקודה',
    pos: 'צריך מספר גדול מאפס',
    whole: 'מספר שלם, בלי נקודה',
  });
  const hintFormat = new Intl.NumberFormat('he-IL', { maximumFractionDigits: 2 });

  // A number as the user types it, checked against a field's limit ({lo, hi, whole}): the shekel
  // sign, spaces and thousands commas may be there; an empty field is 0; `dec` decimals at most (2
  // unless the limit says). Gives {value} when the
  // model keeps exactly that value, else {hint}, a short Hebrew reason to show on the field.
  // "12,5" is refused rather than read as 125: a comma is only a thousands separator.
  function typed(v, lim) {
    let s = text(v).replace(/[\s\u20aa]/g, '').replace(/\u2212/g, '-');
    if (s.includes(',')) {
      if (!/^-?\d{1,3}(,\d{3})+(\.\d*)?$/.test(s)) return { hint: TYPED_HINT.comma };
      s = s.replace(/,/g, '');
    }
    if (s === '' || s === '-') s = '0';
    if (!/^-?(\d+\.?\d*|\.\d+)$/.test(s)) return { hint: TYPED_HINT.num };
    const frac = s.includes('.') ? s.split('.')[1].replace(/0+$/, '').length : 0;
    if (lim.whole && frac) return { hint: TYPED_HINT.whole };
    const places = lim.dec === undefined ? 2 : lim.dec;
    if (frac > places) return { hint: places === 4 ? TYPED_HINT.dec4 : places === 3 ? TYPED_HINT.dec3 : TYPED_HINT.dec };
    const n = Number(s) + 0;
    if (lim.pos && n <= 0) return { hint: TYPED_HINT.pos };
    if (!(n >= lim.lo && n <= lim.hi)) return { hint: 'בין ' + hintFormat.format(lim.lo) + ' ל-' + hintFormat.format(lim.hi) };
    return { value: n };
  }

  const IMAGE = /^data:image\/(png|jpg|jpeg|webp);base64,/;

  function img(v) {
    return typeof v === 'string' && v.length < MAX_IMAGE && IMAGE.test(v) ? v : '';
  }

  function id(v) {
    return str(v, 30) || uid();
  }

  function uid() {
    return Date.now().toString(36) + Math.random().toString(36).slice(2, 8);
  }

  function byId(records, want) {
    return list(records).find((r) => r !== null && typeof r === 'object' && r.id === want) || null;
  }

  const moneyFormat = new Intl.NumberFormat('he-IL', { minimumFractionDigits: 2, maximumFractionDigits: 2 });

  // The currencies a document is written in; the default is the shekel.
  const CURS = Object.freeze({ ILS: 'שקל (₪)', USD: 'דולר ($)', EUR: 'אירו (€)' });
  const SIGNS = Object.freeze({ ILS: '\u20aa', USD: '$', EUR: '\u20ac' });

  // An amount in currency `cur` (shekels unless told) as language `lang` writes it: Hebrew puts the sign
  // after the digits ("1,250.00 ₪"), English before them ("$1,250.00").
  // In right-to-left text a bare minus sign takes the direction of the Hebrew around it and shows
  // after the digits ("250.00−"): a negative amount's sign and digits are isolated left to right.
  function money(v, cur, lang) {
    const n = r2(v);
    const digits = moneyFormat.format(Math.abs(n));
    const sign = SIGNS[pick(CURS, cur, 'ILS')];
    if (lang === 'en') return n < 0 ? '\u2066\u2212' + sign + digits + '\u2069' : sign + digits;
    return (n < 0 ? '\u2066\u2212' + digits + '\u2069' : digits) + ' ' + sign;
  }

  function pad(n) {
    return n < 10 ? '0' + n : String(n);
  }

  function key(date) {
    return String(date.getFullYear()).padStart(4, '0') + '-' + pad(date.getMonth() + 1) + '-' + pad(date.getDate());
  }

  const DATE_KEY = /^(\d{4})-(\d{2})-(\d{2})$/;

  function okDate(v) {
    return typeof v === 'string' && DATE_KEY.test(v);
  }

  function today() {
    return key(new Date());
  }

  // Reading the day at local noon keeps a daylight saving change from moving the date.
  // A key of the wrong shape, or a result past year 9999, gives "".
  function addDays(k, days) {
    if (!okDate(k)) return '';
    const [, y, m, d] = DATE_KEY.exec(k);
    const n = toNumber(days);
    const date = new Date(2000, 0, 1, 12);
    date.setFullYear(Number(y), Number(m) - 1, Number(d) + (Number.isFinite(n) ? Math.round(n) : 0));
    const year = date.getFullYear();
    return year >= 0 && year <= 9999 ? key(date) : '';
  }

  function dShow(k) {
    if (!okDate(k)) return '';
    const [, y, m, d] = DATE_KEY.exec(k);
    return Number(d) + '.' + Number(m) + '.' + y;
  }

  const TYPES = Object.freeze({
    quote: 'הצעת מחיר',
    demand: 'דרישת תשלום',
  });

  const STATUS = Object.freeze({
    draft: Object.freeze({ label: 'טיוטה', color: '#636b85' }),
    sent: Object.freeze({ label: 'נשלח', color: '#2c6be0' }),
    ok: Object.freeze({ label: 'אושר', color: '#0f7f83' }),
    paid: Object.freeze({ label: 'שולם', color: '#23804f' }),
    part: Object.freeze({ label: 'שולם חלקית', color: '#a35e00' }),
    cancel: Object.freeze({ label: 'בוטל', color: '#c7372f' }),
  });

  const VAT = Object.freeze({
    none: 'בלי מע״מ (עוסק פטור)',
    add: 'המחירים לפני מע״מ',
    incl: 'המחירים כוללים מע״מ',
    // A licensed dealer's service exported to a client abroad: VAT at 0%, said so on the page.
    zero: 'מע״מ 0% (שירות לחו״ל)',
  });

  // The modes without VAT to add: an exempt dealer's, and a zero-rated export.
  const NO_VAT = Object.freeze({ none: true, zero: true });

  const PAY = Object.freeze({
    cash: 'מזומן',
    transfer: 'העברה בנקאית',
    check: 'צ׳ק',
    card: 'אשראי',
    bit: 'ביט / פייבוקס',
    other: 'אחר',
  });

  const THEMES = Object.freeze({
    navy: Object.freeze({ label: 'כחול', main: '#0b2a6b', accent: '#8a6416' }),
    green: Object.freeze({ label: 'ירוק', main: '#17603e', accent: '#86661a' }),
    wine: Object.freeze({ label: 'בורדו', main: '#7b1630', accent: '#8f6420' }),
    black: Object.freeze({ label: 'שחור', main: '#1b1b1b', accent: '#6b6b6b' }),
    teal: Object.freeze({ label: 'טורקיז', main: '#0d6f72', accent: '#8f6212' }),
  });

  // The languages a document prints in; the default is Hebrew.
  const LANGS = Object.freeze({ he: 'עברית', en: 'אנגלית' });

  const BIZ_KINDS = Object.freeze({ patur: true, murshe: true, company: true, other: true });

  const MAX_PAY_URL = 500;

  // A payment link as kept: an https address of at most 500 characters, in the form the browser
  // writes it (so it is plain ASCII for the QR code); "" for anything else.
  function payUrl(v) {
    const s = clean(v, 2000);
    if (!/^https:\/\//i.test(s)) return '';
    let u;
    try {
      u = new URL(s);
    } catch {
      return '';
    }
    return u.protocol === 'https:' && u.hostname && !u.username && !u.password && u.href.length <= MAX_PAY_URL ? u.href : '';
  }

  function biz(x) {
    const o = obj(x);
    return {
      name: clean(o.name, 80),
      owner: clean(o.owner, 60),
      bn: clean(o.bn, 30),
      kind: pick(BIZ_KINDS, o.kind, 'murshe'),
      addr: clean(o.addr, 120),
      phone: clean(o.phone, 40),
      email: clean(o.email, 80),
      web: clean(o.web, 80),
      payUrl: payUrl(o.payUrl),
      bank: str(o.bank, 400),
      logo: img(o.logo),
      sig: img(o.sig),
      vat: amount(o.vat, 0, MAX_VAT, 18),
      terms: str(o.terms, 1500),
      footer: str(o.footer, 300),
      theme: pick(THEMES, o.theme, 'navy'),
      validDays: whole(o.validDays, 0, MAX_DAYS, 30),
      payDays: whole(o.payDays, 0, MAX_DAYS, 30),
    };
  }

  function client(x) {
    const o = obj(x);
    return {
      id: id(o.id),
      name: clean(o.name, 80) || 'לקוח',
      contact: clean(o.contact, 60),
      phone: clean(o.phone, 40),
      email: clean(o.email, 80),
      addr: clean(o.addr, 120),
      bn: clean(o.bn, 30),
      note: str(o.note, 500),
      // The language of the client's new documents, as their last document was written.
      lang: pick(LANGS, o.lang, 'he'),
      // The currency of the client's new documents, kept the same way.
      cur: pick(CURS, o.cur, 'ILS'),
    };
  }

  function product(x) {
    const o = obj(x);
    return {
      id: id(o.id),
      desc: str(o.desc, 300) || 'מוצר',
      unit: clean(o.unit, 20),
      price: amount(o.price, 0, MAX_MONEY, 0),
    };
  }

  // `old`: the line of a document that sums as before whole agorot (see doc), whose quantity kept 2 decimals.
  function line(x, old) {
    const o = obj(x);
    return {
      id: id(o.id),
      desc: str(o.desc, 600),
      qty: old === true ? amount(o.qty, 0, MAX_QTY, 1) : qty3(o.qty, 0, MAX_QTY, 1),
      unit: clean(o.unit, 20),
      price: amount(o.price, -MAX_MONEY, MAX_MONEY, 0),
      disc: amount(o.disc, 0, 100, 0),
    };
  }

  function pay(x) {
    const o = obj(x);
    return {
      id: id(o.id),
      date: okDate(o.date) ? o.date : today(),
      amt: amount(o.amt, -MAX_MONEY, MAX_MONEY, 0),
      method: pick(PAY, o.method, 'transfer'),
      note: clean(o.note, 120),
    };
  }

  // The VAT a document was made with: `rate` in percent and `exempt` for an exempt dealer's document.
  // A document stored before it carried them reads them from the business details it is read with,
  // so its sums stay as they were; from then on it keeps them whatever the business details become.
  function docRate(o, b) {
    return typeof o.rate === 'number' && Number.isFinite(o.rate) ? amount(o.rate, 0, MAX_VAT, 18) : amount(b.vat, 0, MAX_VAT, 18);
  }

  function docExempt(o, b) {
    return bool(o.exempt, b.kind === 'patur');
  }

  // `agorot`: the document sums in whole agorot, each printed figure from the ones above it (see totals).
  // A document stored before it carried the mark was summed unrounded and rounded at the end; it keeps
  // that rule, so a sent document never moves by an agora. A draft has not left the program yet: it
  // takes the new rule on reading, as every new document does.
  function doc(x, within) {
    const o = obj(x);
    const b = obj(within);
    const status = pick(STATUS, o.status, 'draft');
    const agorot = bool(o.agorot, status === 'draft');
    return {
      id: id(o.id),
      type: pick(TYPES, o.type, 'quote'),
      no: whole(o.no, 1, MAX_NO, 1),
      date: okDate(o.date) ? o.date : today(),
      until: okDate(o.until) ? o.until : '',
      client: str(o.client, 30),
      title: clean(o.title, 120),
      lines: list(o.lines).map((l) => line(l, !agorot)),
      disc: amount(o.disc, 0, 100, 0),
      vat: pick(VAT, o.vat, 'add'),
      rate: docRate(o, b),
      exempt: docExempt(o, b),
      agorot,
      notes: str(o.notes, 2000),
      status,
      pays: list(o.pays).map(pay),
      from: str(o.from, 30),
      terms: bool(o.terms, true),
      lang: pick(LANGS, o.lang, 'he'),
      cur: pick(CURS, o.cur, 'ILS'),
      // The rate to shekels the user typed for a foreign document, and its date; 0 and "" without one.
      fx: fxRate(o.fx),
      fxDate: okDate(o.fxDate) ? o.fxDate : '',
    };
  }

  // A stored rate to shekels, four decimals within the field's limits; 0 (or less, or none) is no rate.
  function fxRate(v) {
    return scaled(num(v, 0, MAX_FX, 0), 4) / 10000 + 0;
  }

  // A figure `v` of document o in shekels: itself for a shekel document, at the document's rate in whole
  // agorot for a foreign one, and null for a foreign one without a rate, which no shekel sum may take.
  function ils(o, v) {
    if (pick(CURS, obj(o).cur, 'ILS') === 'ILS') return r2(v);
    const fx = fxRate(obj(o).fx);
    return fx ? shekels(mulDiv(scaled(v, 2), scaled(fx, 4), 1, 10000)) : null;
  }

  // An amount of document o as the lists show it: in its currency, with its shekels beside where it has a rate.
  function docMoney(o, v) {
    const cur = pick(CURS, obj(o).cur, 'ILS');
    const s = cur === 'ILS' ? null : ils(o, v);
    return money(v, cur) + (s === null ? '' : ' (' + money(s) + ')');
  }

  // A sum in shekels over documents of any currency: a figure enters at its document's rate, in whole
  // agorot; one of a foreign document without a rate is kept apart, in its currency, with the count of
  // such documents, and never joins the shekels.
  function purse() {
    return { agorot: 0, apart: {}, count: 0 };
  }

  function put(p, o, v) {
    const s = ils(o, v);
    if (s !== null) p.agorot += scaled(s, 2);
    else {
      const cur = pick(CURS, obj(o).cur, 'ILS');
      p.apart[cur] = (p.apart[cur] || 0) + scaled(v, 2);
      p.count += 1;
    }
    return p;
  }

  // The sum's shekels, then what was kept apart: "5,000.00 ₪ ועוד 1,475.00 $ בלי שער לשקל".
  function purseText(p) {
    const apart = Object.keys(CURS).filter((c) => p.apart[c]).map((c) => money(p.apart[c] / 100, c));
    return money(p.agorot / 100) + (apart.length ? ' ועוד ' + apart.join(' ו-') + ' בלי שער לשקל' : '');
  }

  function blank() {
    return { biz: biz({}), clients: [], products: [], docs: [], next: { quote: 1, demand: 1 }, cur: '' };
  }

  // How many of each the editors let the user make. Stored data over them (written by an older version or
  // by hand) is read whole: nothing is ever dropped at a limit.
  const MAX = Object.freeze({ docs: MAX_DOCS, clients: MAX_CLIENTS, products: MAX_PRODUCTS, lines: MAX_LINES, pays: MAX_PAYS });

  // normalize a record at a time: the generator yields between records and ends with the normalised data, so
  // that a page can read tens of megabytes between its other tasks.
  function* normalizing(x) {
    const d = blank();
    if (x === null || typeof x !== 'object' || Array.isArray(x)) return d;
    d.biz = biz(x.biz);
    const each = function* (xs, fn) {
      const out = [];
      for (let i = 0; i < xs.length; i++) {
        out.push(fn(xs[i]));
        yield;
      }
      return out;
    };
    d.clients = yield* each(list(x.clients), client);
    d.products = yield* each(list(x.products), product);
    d.docs = yield* each(list(x.docs), (o) => doc(o, d.biz));
    const next = obj(x.next);
    d.next.quote = whole(next.quote, 1, MAX_NO, 1);
    d.next.demand = whole(next.demand, 1, MAX_NO, 1);
    for (const o of d.docs) {
      if (o.no >= d.next[o.type]) d.next[o.type] = o.no + 1;
    }
    d.cur = typeof x.cur === 'string' && byId(d.docs, x.cur) ? x.cur : '';
    return d;
  }

  // Runs generator g to its end and gives its value.
  function finish(g) {
    let r = g.next();
    while (!r.done) r = g.next();
    return r.value;
  }

  function normalize(x) {
    return finish(normalizing(x));
  }

  // JSON.parse of a text that comes in pieces, a piece at a time: the objects and arrays down to `depth` levels
  // are read here, each value below them parsed whole, and `steps` yields after each. It gives what JSON.parse
  // gives for the pieces joined and throws a SyntaxError for a text JSON.parse refuses. `push` hands it the next
  // piece and `end` says there are no more; while it waits for a piece, `steps` yields Core.MORE. The text is
  // never joined whole: a piece is taken when the value under way needs it, so the buffer holds little more than
  // the value being read.
  const MORE = Object.freeze({ more: true });
  const WS = /[ \t\n\r]*/y;
  // What needs no look inside a nested value: anything but a bracket or a quote, and whole strings. A string's
  // body is matched one way only, so a string the buffer ends in fails at once.
  const PLAIN = /(?:[^"[\]{}]+|"[^"\\]*(?:\\[\s\S][^"\\]*)*")*/y;
  function reader(depth = 3) {
    let s = ''; // the buffer: the text from the value under way on
    let i = 0;
    let ended = false;
    const queue = [];
    const bad = () => new SyntaxError('Unexpected token in JSON');
    // Takes pieces from the queue into the buffer, dropping what is read: at least one, and enough to double
    // what the buffer holds from i on, so that a value read across many pieces is copied a few times, not once
    // a piece. False when there is nothing to take.
    const take = () => {
      if (!queue.length) return false;
      const want = s.length - i;
      let add = 0;
      let n = 0;
      while (n < queue.length && (n === 0 || add < want)) add += queue[n++].length;
      const more = n === 1 ? queue[0] : queue.slice(0, n).join('');
      queue.splice(0, n);
      s = (i < s.length ? s.slice(i) : '') + more;
      i = 0;
      return true;
    };
    // Waits (yielding MORE) until a piece is taken; false once the text has ended.
    const more = function* () {
      for (;;) {
        if (take()) return true;
        if (ended) return false;
        yield MORE;
      }
    };
    const skip = () => {
      WS.lastIndex = i;
      WS.test(s);
      i = WS.lastIndex;
    };
    // The next character past white space, or undefined at the end of the text.
    const next = function* () {
      skip();
      while (i >= s.length && (yield* more())) skip();
      return s[i];
    };
    // The place after the string whose closing quote is searched for from `from` on, or -1 when the buffer ends
    // first.
    const stringEnd = (from) => {
      let j = from;
      for (;;) {
        j = s.indexOf('"', j);
        if (j < 0) return -1;
        let k = j - 1;
        while (s.charCodeAt(k) === 92) k--;
        if ((j - 1 - k) % 2 === 0) return j + 1;
        j++;
      }
    };
    // The place after the value that starts at i (JSON.parse checks what is between), taking pieces while the
    // buffer ends before it. The scan goes on where it stopped: the place, the open brackets and whether it
    // stopped in a string, all from i, which a piece taken moves.
    const valueEnd = function* () {
      const c = s.charCodeAt(i);
      const nested = c === 123 || c === 91;
      let j = i + 1;
      let open = nested ? 1 : 0;
      let inString = c === 34;
      for (;;) {
        if (inString) {
          // The string's opening quote is in the buffer, so its backslashes are counted whole.
          const q = stringEnd(j);
          if (q >= 0) {
            j = q;
            inString = false;
            if (!nested) return j;
          } else j = s.length;
        } else if (nested) {
          while (j < s.length) {
            PLAIN.lastIndex = j;
            PLAIN.test(s);
            j = PLAIN.lastIndex;
            const d = s.charCodeAt(j);
            // A string the buffer ends in: its end is searched for as more comes.
            if (d === 34) {
              inString = true;
              j++;
              break;
            }
            if (d === 123 || d === 91) open++;
            else if ((d === 125 || d === 93) && --open === 0) return j + 1;
            if (j < s.length) j++;
          }
        } else {
          while (j < s.length && !/[\s,\]}]/.test(s[j])) j++;
          if (j < s.length) return j;
        }
        if (j < s.length) continue;
        const from = j - i;
        // At the end of the text JSON.parse refuses what is left open.
        if (!(yield* more())) return s.length;
        j = i + from;
      }
    };
    const set = (o, k, v) => {
      // As JSON.parse: an own "__proto__" key, never the object's prototype.
      if (k === '__proto__') Object.defineProperty(o, k, { value: v, writable: true, enumerable: true, configurable: true });
      else o[k] = v;
    };
    // One whole value from i, parsed by JSON.parse.
    const whole = function* () {
      const end = yield* valueEnd();
      const v = JSON.parse(s.slice(i, end));
      i = end;
      return v;
    };
    const value = function* (level) {
      const c = yield* next();
      if (c === undefined) throw bad();
      if (level < depth && (c === '{' || c === '[')) {
        const arr = c === '[';
        const out = arr ? [] : {};
        i++;
        if ((yield* next()) === (arr ? ']' : '}')) {
          i++;
          return out;
        }
        for (;;) {
          let k = '';
          if (!arr) {
            if ((yield* next()) !== '"') throw bad();
            k = yield* whole();
            if ((yield* next()) !== ':') throw bad();
            i++;
          }
          const v = yield* value(level + 1);
          if (arr) out.push(v);
          else set(out, k, v);
          const d = yield* next();
          if (d === ',') {
            i++;
            continue;
          }
          if (d !== (arr ? ']' : '}')) throw bad();
          i++;
          return out;
        }
      }
      const v = yield* whole();
      yield;
      return v;
    };
    const steps = (function* () {
      const v = yield* value(0);
      if ((yield* next()) !== undefined) throw bad();
      return v;
    })();
    return {
      steps,
      push(piece) {
        const t = String(piece);
        if (ended) throw new Error('the text has ended');
        if (t) queue.push(t);
      },
      end() {
        ended = true;
      },
    };
  }

  // JSON.parse(text) a piece at a time, as reader does for a text that is all there.
  function* parsing(text, depth = 3) {
    const r = reader(depth);
    r.push(text);
    r.end();
    return yield* r.steps;
  }

  // A first look at stored work data `x`: only the documents `pick` chooses, read as normalize reads them, and
  // the clients they name. `pick` gets each document's date and number as normalize reads them and gives the
  // places of the documents to read; a large file's first screen needs a few of its thousands.
  function glance(x, pick) {
    const o = x !== null && typeof x === 'object' && !Array.isArray(x) ? x : {};
    const b = biz(o.biz);
    const raw = list(o.docs);
    const now = today();
    const keys = raw.map((r) => {
      const d = obj(r);
      return { date: okDate(d.date) ? d.date : now, no: whole(d.no, 1, MAX_NO, 1) };
    });
    const docs = pick(keys).map((i) => doc(raw[i], b));
    const named = new Set(docs.map((d) => d.client));
    const clients = [];
    for (const c of list(o.clients)) {
      const at = str(obj(c).id, 30);
      if (!at || !named.has(at)) continue;
      named.delete(at);
      clients.push(client(c));
    }
    return { count: raw.length, docs, clients };
  }

  // The editors keep what is typed, so a field read for sums may be missing until the next normalisation.
  function finite(v) {
    const n = toNumber(v);
    return Number.isFinite(n) ? n : 0;
  }

  // A line's total by the rule of a document stored before whole agorot: not rounded, the sums round
  // only at the end, and the printed line only for display.
  function lineTotalEnd(l) {
    return finite(l.qty) * finite(l.price) * (1 - finite(l.disc) / 100);
  }

  const SAFE = Math.pow(2, 53);

  // round(a × b × c / div) for whole numbers, halves away from zero, exact: in BigInt once the product
  // leaves the range a double holds whole (a line of 10,000,000 × 1,000,000,000 ₪ does).
  function mulDiv(a, b, c, div) {
    const p = a * b * c;
    if (Math.abs(p) < SAFE) {
      const r = p % div;
      const q = (p - r) / div;
      return 2 * Math.abs(r) >= div ? q + Math.sign(p) : q;
    }
    const n = BigInt(a) * BigInt(b) * BigInt(c);
    const d = BigInt(div);
    const r = n % d;
    const q = (n - r) / d;
    return Number(2n * (r < 0n ? -r : r) >= d ? q + (n < 0n ? -1n : 1n) : q);
  }

  // A line's total in agorot: quantity (thousandths) × price (agorot) × what its discount (hundredths
  // of a percent) leaves, rounded once.
  function lineAgorot(l) {
    return mulDiv(scaled(l.qty, 3), scaled(l.price, 2), 10000 - scaled(l.disc, 2), 10000000);
  }

  const shekels = (a) => a / 100 + 0; // + 0 turns -0 into 0

  // A line's total as the document's rule prints it, for a screen that shows one line.
  function lineTotal(o, l) {
    return obj(o).agorot === true ? shekels(lineAgorot(obj(l))) : lineTotalEnd(obj(l));
  }

  // A document's sums; `lines` holds each line's total as printed. A document that sums in whole agorot
  // prints figures that add up: the lines' totals are rounded one by one and summed, the discount is
  // rounded, VAT is the amount before VAT times the rate rounded (or, with prices that include VAT, the
  // total less the amount before VAT, itself rounded from total / (1 + rate)), and the total is the
  // amount before VAT plus VAT. A document stored before keeps the rule it printed with: amounts
  // unrounded and each rounded only at the end, where the shown base plus VAT may differ from the shown
  // total by 0.01.
  function totals(d, o) {
    const b = obj(obj(d).biz);
    const rate = docExempt(o, b) || NO_VAT[o.vat] === true ? 0 : docRate(o, b) / 100;
    const rows = list(o.lines).map(obj);
    const pays = list(o.pays).map(obj);
    if (o.agorot !== true) return totalsEnd(o, rate, rows, pays);
    const lines = rows.map(lineAgorot);
    let gross = 0;
    for (const a of lines) gross += a;
    const disc = mulDiv(gross, scaled(o.disc, 2), 1, 10000);
    const after = gross - disc;
    const rated = scaled(rate * 100, 2);
    let base, vat;
    if (o.vat === 'incl' && rate !== 0) {
      base = mulDiv(after, 10000, 1, 10000 + rated);
      vat = after - base;
    } else {
      base = after;
      vat = mulDiv(base, rated, 1, 10000);
    }
    const total = base + vat;
    let paid = 0;
    for (const p of pays) paid += scaled(p.amt, 2);
    return {
      gross: shekels(gross), disc: shekels(disc), base: shekels(base), vat: shekels(vat), rate,
      total: shekels(total), paid: shekels(paid), due: shekels(total - paid), lines: lines.map(shekels),
    };
  }

  function totalsEnd(o, rate, rows, pays) {
    const lines = rows.map(lineTotalEnd);
    let gross = 0;
    for (const a of lines) gross += a;
    const after = gross * (1 - finite(o.disc) / 100);
    let base, vat, total;
    if (o.vat === 'incl' && rate !== 0) {
      total = after;
      base = total / (1 + rate);
      vat = total - base;
    } else {
      base = after;
      vat = base * rate;
      total = base + vat;
    }
    let paid = 0;
    for (const p of pays) paid += finite(p.amt);
    return {
      gross: r2(gross), disc: r2(gross - after), base: r2(base), vat: r2(vat), rate,
      total: r2(total), paid: r2(paid), due: r2(total - paid), lines,
    };
  }

  function nextNo(d, t) {
    return d.next[pick(TYPES, t, 'quote')];
  }

  // Words of a note that says how long a quote is valid ("בתוקף", "תוקף ההצעה", "תקפה").
  const VALIDITY = /תוקף|תקפ|תקף/;

  // Makes a new document, or a copy of `from`, numbered by its type's counter, and appends it to d.docs.
  // Numbers are never given back, so a deleted document leaves a gap.
  function newDoc(d, t, from) {
    const type = pick(TYPES, t, 'quote');
    const o = from ? doc(JSON.parse(JSON.stringify(from))) : doc({ type });
    o.id = uid();
    // Made now, so the business's VAT of now applies, also to a copy of an older document.
    const b = obj(d.biz);
    o.rate = amount(b.vat, 0, MAX_VAT, 18);
    o.exempt = b.kind === 'patur';
    o.agorot = true;
    o.type = type;
    o.no = d.next[type];
    d.next[type] += 1;
    const now = today();
    o.date = now;
    o.status = 'draft';
    o.pays = [];
    // The page may hold a period typed beyond the model's range; every reader sees it clamped.
    const days = whole(type === 'quote' ? d.biz.validDays : d.biz.payDays, 0, MAX_DAYS, 30);
    o.until = days ? addDays(now, days) : '';
    o.from = from ? str(from.id, 30) : '';
    // A quote's note of how long it stays valid does not belong on the payment demand made from it.
    if (from && type === 'demand' && obj(from).type === 'quote') o.notes = o.notes.split('\n').filter((s) => !VALIDITY.test(s)).join('\n');
    for (const l of o.lines) l.id = uid();
    d.docs.push(o);
    return o;
  }

  // The statuses a document of each type can have: a quote is never paid, that is its payment demand's.
  const STATUS_FOR = Object.freeze({
    quote: Object.freeze(['draft', 'sent', 'ok', 'cancel']),
    demand: Object.freeze(['draft', 'sent', 'ok', 'paid', 'part', 'cancel']),
  });

  // Another document of o's type with o's number, or null.
  function sameNo(d, o) {
    return list(obj(d).docs).find((x) => x !== o && x.type === o.type && x.no === o.no) || null;
  }

  // The first payment demand made from quote q, or null.
  function demandOf(d, q) {
    return list(obj(d).docs).find((x) => x.type === 'demand' && x.from === q.id && x !== q) || null;
  }

  // Whether a parsed file holds work data: an object with business details or one of the lists.
  // Anything else would normalise to empty work data and replace everything with nothing.
  function isWork(x) {
    if (x === null || typeof x !== 'object' || Array.isArray(x)) return false;
    const o = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
    return o(x.biz) || Array.isArray(x.docs) || Array.isArray(x.clients) || Array.isArray(x.products);
  }

  // What work data holds, for a question before it replaces other data: counts and the latest date.
  function summary(d) {
    let last = '';
    for (const o of d.docs) if (o.date > last) last = o.date;
    return { docs: d.docs.length, clients: d.clients.length, products: d.products.length, last };
  }

  // A payment demand's status follows its payments; a status chosen by hand lasts until the next edit.
  function autoStatus(d, o) {
    if (o.type !== 'demand' || o.status === 'cancel') return;
    const t = totals(d, o);
    if (t.paid >= t.total && t.total > 0) o.status = 'paid';
    else if (t.paid > 0) o.status = 'part';
    else if (o.status === 'paid' || o.status === 'part') o.status = 'sent';
  }

  // The sample's records carry ids of their own kind, so they can be told apart from the user's and
  // removed again, whatever was added beside them.
  const SAMPLE_ID = 'sample-';

  function sampleId() {
    return SAMPLE_ID + uid();
  }

  function fromSample(r) {
    return r !== null && typeof r === 'object' && typeof r.id === 'string' && r.id.startsWith(SAMPLE_ID);
  }

  const SAMPLE_OWNER = 'ישראל ישראלי';
  const SAMPLE_BIZ = Object.freeze({
    name: 'דוגמה שירותי שיפוצים',
    owner: SAMPLE_OWNER,
    bn: '123456789',
    kind: 'murshe',
    addr: 'רחוב הדוגמה 12, עיר לדוגמה',
    phone: '050-1234567',
    email: 'office@example.com',
    bank: 'בנק 00, סניף 000, חשבון 000000\nעל שם: ' + SAMPLE_OWNER,
    terms: 'ההצעה כוללת חומרים ועבודה כמפורט.\nתשלום: 30% מקדמה, והיתרה בסיום העבודה.',
    footer: 'תודה שבחרתם בנו!',
    theme: 'navy',
  });

  // Whether the work data still holds records of the sample.
  function hasSample(d) {
    const x = obj(d);
    return list(x.docs).some(fromSample) || list(x.clients).some(fromSample) || list(x.products).some(fromSample);
  }

  // Removes the sample from d in place: its documents, clients and price-list items, and each business
  // detail the user has not changed since. The counters go back to what the user's own documents need,
  // so the first real quote after the sample is number 1; a counter the user set higher stays.
  function dropSample(d) {
    const sampleEnd = 2;
    d.docs = d.docs.filter((o) => !fromSample(o));
    d.clients = d.clients.filter((c) => !fromSample(c));
    d.products = d.products.filter((p) => !fromSample(p));
    const fresh = biz({});
    for (const k of Object.keys(SAMPLE_BIZ)) if (d.biz[k] === SAMPLE_BIZ[k]) d.biz[k] = fresh[k];
    for (const t of Object.keys(TYPES)) {
      if (d.next[t] > sampleEnd) continue;
      d.next[t] = 1;
      for (const o of d.docs) if (o.type === t && o.no >= d.next[t]) d.next[t] = o.no + 1;
    }
    if (!byId(d.docs, d.cur)) d.cur = '';
  }

  // First-run example data. Every personal detail is invented.
  function sample() {
    const d = blank();
    d.biz = biz(SAMPLE_BIZ);
    d.clients = [
      client({ id: sampleId(), name: 'משפחת כהן לדוגמה', phone: '052-7654321', addr: 'שדרות הניסיון 5, עיר לדוגמה' }),
      client({ id: sampleId(), name: 'תלמוד תורה לדוגמה', contact: 'משה לוי', phone: '02-1234567' }),
    ];
    d.products = [
      product({ id: sampleId(), desc: 'צביעת חדר (קירות ותקרה)', unit: 'חדר', price: 850 }),
      product({ id: sampleId(), desc: 'החלפת ברז מטבח', unit: 'יח׳', price: 350 }),
      product({ id: sampleId(), desc: 'שעת עבודה', unit: 'שעה', price: 180 }),
    ];
    const quote = newDoc(d, 'quote');
    quote.id = sampleId();
    quote.client = d.clients[0].id;
    quote.title = 'שיפוץ חדרי ילדים';
    quote.status = 'sent';
    quote.lines = [
      line({ desc: 'צביעת חדר (קירות ותקרה)', qty: 3, unit: 'חדר', price: 850 }),
      line({ desc: 'החלפת ברז מטבח', qty: 1, unit: 'יח׳', price: 350 }),
      line({ desc: 'פירוק והתקנה של ארון', qty: 1, unit: 'יח׳', price: 600, disc: 10 }),
    ];
    const demand = newDoc(d, 'demand', quote);
    demand.id = sampleId();
    demand.status = 'part';
    demand.pays = [pay({ amt: 1200, method: 'transfer', note: 'מקדמה' })];
    d.cur = quote.id;
    return d;
  }

  const KIND = Object.freeze({ patur: 'עוסק פטור', murshe: 'עוסק מורשה', company: 'ח.פ.', other: '' });

  const SITE_HOST = 'ledgrove.example';
  const CREDIT = 'הופק בתוכנה החינמית "Ledgrove" של Orvanel · ' + SITE_HOST;

  // The QR code library: the page's own script before Core, or its npm package under Node.
  function qrLib() {
    if (typeof qrcode === 'function') return qrcode; // eslint-disable-line no-undef
    return typeof require === 'function' ? require('./qrcode.js') : null;
  }

  // A QR code of `text` as SVG markup that scales to its box, with the standard quiet zone of four
  // modules; "" when the library is missing or the text does not fit.
  function qrSvg(text) {
    const make = qrLib();
    if (!make) return '';
    try {
      const q = make(0, 'M');
      q.addData(text);
      q.make();
      return q.createSvgTag({ cellSize: 1, margin: 4, scalable: true });
    } catch {
      return '';
    }
  }

  // The first strong character of a text: a Hebrew or Arabic letter, or a letter of a left-to-right script.
  const FIRST_STRONG = /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufefc]|[A-Za-z\u00aa\u00b5\u00ba\u00c0-\u00d6\u00d8-\u00f6\u00f8-\u02b8\u0370-\u03ff\u0400-\u052f]/;
  const RTL = /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufefc]/;
  // A stretch of Latin words inside right-to-left text: from a letter (digits may lead) to the last letter
  // or digit, across spaces and the marks inside words ("Q1/2025", "Acme Ltd", "a@b.co"), never across
  // quotes or brackets, which belong to the Hebrew around them.
  const LATIN_WORD = '[0-9]*[A-Za-z\u00c0-\u024f](?:[^\\s"\'()\\[\\]{}<>\u00ab\u00bb\u05f3\u05f4\u0590-\u05ff]*[A-Za-z0-9\u00c0-\u024f])?';
  const LATIN_RUN = new RegExp(LATIN_WORD + '(?:\\s+' + LATIN_WORD + ')*', 'g');

  // A text of the work data, escaped and isolated: it takes the direction of its first strong character,
  // so "Acme Ltd." keeps its full stop after "Ltd" beside the Hebrew around it. Inside right-to-left text
  // each stretch of Latin words is isolated too: in 'פרויקט "Alpha" (Q1/2025)' the quotes and brackets
  // between two Latin words stay with the Hebrew instead of joining the words into one left-to-right run.
  function iso(v) {
    if (v === '' || v === null || v === undefined) return '';
    const s = text(v);
    const first = FIRST_STRONG.exec(s);
    if (!first || !RTL.test(first[0])) return '<bdi>' + esc(s) + '</bdi>';
    let h = '';
    let at = 0;
    for (const m of s.matchAll(LATIN_RUN)) {
      h += esc(s.slice(at, m.index)) + '<bdi>' + esc(m[0]) + '</bdi>';
      at = m.index + m[0].length;
    }
    return '<bdi>' + h + esc(s.slice(at)) + '</bdi>';
  }

  // The same isolation in plain text, for a program that lays a right-to-left paragraph out by the
  // bidirectional rules alone (a Word file): each line of a text that starts left to right is held
  // between left-to-right marks, and in a right-to-left line a right-to-left mark follows each stretch
  // of Latin words, so the marks and brackets after it stay with the Hebrew.
  function marked(v) {
    return text(v === null || v === undefined ? '' : v).split('\n').map((s) => {
      const first = FIRST_STRONG.exec(s);
      if (!first) return s;
      if (!RTL.test(first[0])) return '\u200e' + s + '\u200e';
      return s.replace(LATIN_RUN, (m) => m + '\u200f');
    }).join('\n');
  }

  // Escaped text whose line feeds print as line breaks, each line isolated on its own.
  function lines(v) {
    return text(v === null || v === undefined ? '' : v).split('\n').map(iso).join('<br>');
  }

  // A line as the editor makes it and nobody filled in: no description and no price.
  function unfilled(l) {
    return !str(l.desc).trim() && finite(l.price) === 0;
  }

  // The lines document o prints, each a record: empty lines left at the end (a new line never filled)
  // print nothing, and their total is 0.
  function shown(o) {
    const rows = list(obj(o).lines).map(obj);
    while (rows.length && unfilled(rows[rows.length - 1])) rows.pop();
    return rows;
  }

  const ZERO_NOTE = 'שירות המיוצא לחו״ל, מע״מ בשיעור 0%';

  // The words of the printed page in each language of a document. The editor itself stays Hebrew.
  const MONTHS_EN = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
  const WORDS = Object.freeze({
    he: Object.freeze({
      types: TYPES, kind: KIND, pay: PAY, date: dShow, bizName: 'שם העסק', client: 'לקוח',
      // A payment demand's notices: an exempt dealer issues a receipt, never a tax invoice.
      notInvoice: 'מסמך זה אינו חשבונית מס', receipt: { exempt: 'קבלה תינתן עם התשלום.', dealer: 'חשבונית מס / קבלה תינתן עם התשלום.' },
      no: 'מס׳ ', on: 'תאריך: ', valid: 'בתוקף עד: ', payBy: 'לתשלום עד: ', after: 'לפי הצעת מחיר מס׳ ', to: 'לכבוד', subject: 'הנדון',
      idNo: 'ח.פ./ת.ז. ', cols: ['תיאור', 'כמות', 'מחיר ליחידה', 'הנחה', 'סה״כ'], noLines: 'אין שורות', notes: 'הערות',
      pays: 'תשלומים שהתקבלו', payCols: ['תאריך', 'אמצעי תשלום', 'הערה', 'סכום'], incl: 'המחירים כוללים מע״מ', zero: ZERO_NOTE,
      gross: 'סכום לפני הנחה', disc: 'הנחה ', base: 'סכום לפני מע״מ', vat: 'מע״מ ', total: 'סה״כ לתשלום', paid: 'שולם',
      due: 'יתרה לתשלום', credit: 'יתרת זכות', bank: 'פרטים לתשלום', terms: 'תנאים', approve: 'אישור הלקוח: שם, חתימה ותאריך',
      pageOf: ['', ' מתוך '], made: CREDIT,
      // The shekel equivalent of a foreign document's total, at the rate and date the user typed.
      ils: (fx, on) => 'שווה ערך בשקלים (שער ' + fx + (on ? ' מיום ' + dShow(on) : '') + ')',
    }),
    en: Object.freeze({
      types: Object.freeze({ quote: 'Price Quote', demand: 'Payment Request' }),
      kind: Object.freeze({ patur: 'Exempt dealer', murshe: 'Licensed dealer', company: 'Company No.', other: '' }),
      pay: Object.freeze({ cash: 'Cash', transfer: 'Bank transfer', check: 'Cheque', card: 'Credit card', bit: 'Payment app', other: 'Other' }),
      date: (k) => (okDate(k) ? Number(k.slice(8)) + ' ' + MONTHS_EN[Number(k.slice(5, 7)) - 1] + ' ' + k.slice(0, 4) : ''),
      bizName: 'Business name', client: 'Client',
      notInvoice: 'This document is not a tax invoice', receipt: { exempt: 'A receipt will be issued upon payment.', dealer: 'A tax invoice / receipt will be issued upon payment.' },
      no: 'No. ', on: 'Date: ', valid: 'Valid until: ', payBy: 'Due by: ', after: 'Per price quote No. ', to: 'To', subject: 'Subject',
      idNo: 'Reg. No. ', cols: ['Description', 'Qty', 'Unit price', 'Discount', 'Total'], noLines: 'No lines', notes: 'Notes',
      pays: 'Payments received', payCols: ['Date', 'Method', 'Note', 'Amount'], incl: 'Prices include VAT', zero: 'Export of services, VAT at 0%',
      gross: 'Subtotal', disc: 'Discount ', base: 'Before VAT', vat: 'VAT ', total: 'Total due', paid: 'Paid',
      due: 'Balance due', credit: 'Credit balance', bank: 'Payment details', terms: 'Terms', approve: 'Client\'s approval: name, signature and date',
      pageOf: ['Page ', ' of '], made: 'Made with the free program "Ledgrove" by Orvanel · ' + SITE_HOST,
      ils: (fx, on) => 'Equivalent in ILS (rate ' + fx + (on && okDate(on) ? ' of ' + WORDS.en.date(on) : '') + ')',
    }),
  });

  // An amount for the printed page: a negative one's sign and digits isolated by markup rather than
  // by the invisible marks of `money`, which would end up in the PDF's text.
  function cashIn(v, cur, lang) {
    return money(v, cur, lang).replace('\u2066', '<bdi dir="ltr">').replace('\u2069', '</bdi>');
  }

  // The non-empty details, escaped, joined as one line. Each keeps its own direction, so an e-mail or a
  // web address beside Hebrew never splits around its dots.
  function joined(values) {
    return values.filter((v) => v).map((v) => '<bdi>' + esc(v) + '</bdi>').join(' · ');
  }

  // The printed page of document o. The preview passes the main page's data as it stands, so every field
  // is read defensively; all text from the work data goes through esc.
  function page(d, o) {
    const b = obj(d.biz);
    const c = byId(d.clients, o.client) || client({ name: '' });
    const t = totals(d, o);
    const rows = shown(o);
    const withDisc = rows.some((l) => finite(l.disc) !== 0);
    const quote = o.type !== 'demand';
    const logo = img(b.logo);
    const sig = img(b.sig);
    // The document's own exemption, kept from when it was made, says what kind of dealer wrote it.
    const exempt = docExempt(o, b);
    const kind = exempt ? 'patur' : pick(KIND, b.kind, 'other');
    const src = quote || !o.from ? null : byId(d.docs, o.from);
    const lang = pick(LANGS, o.lang, 'he');
    const W = WORDS[lang];
    const dShow = W.date;
    const cur = pick(CURS, o.cur, 'ILS');
    const cash = (v) => cashIn(v, cur, lang);

    // The sheet's content sits in one table whose footer group repeats on every printed page: it holds
    // an unseen copy of the footer, so each page keeps room for the footer that print places at its
    // foot (see css).
    const foot = (quote ? '' : W.notInvoice + '. ' + (exempt ? W.receipt.exempt : W.receipt.dealer) + ' ')
      + iso(b.footer) + '<br><span class="cr">' + esc(W.made) + '</span>';
    let h = '<div class="pg"' + (lang === 'he' ? '' : ' dir="ltr" lang="' + lang + '"') + '><table class="pw"><tr><td>';

    h += '<div class="hd"><div class="bz">';
    if (logo) h += '<img class="lg" src="' + esc(logo) + '" alt="">';
    h += '<div><b>' + (b.name ? iso(b.name) : W.bizName) + '</b>';
    if (b.owner) h += '<span>' + iso(b.owner) + '</span>';
    // An exempt dealer says so even without a number.
    if (b.bn || exempt) h += '<span>' + [W.kind[kind], iso(b.bn)].filter((v) => v).join(' ') + '</span>';
    h += '<span>' + joined([b.addr, b.phone, b.email, b.web]) + '</span></div></div>';
    h += '<div class="dt"><h1>' + W.types[pick(TYPES, o.type, 'quote')] + '</h1>';
    if (!quote) h += '<div class="nx">' + W.notInvoice + '</div>';
    h += '<div class="no">' + W.no + esc(o.no) + '</div>';
    h += '<div>' + W.on + dShow(o.date) + '</div>';
    if (o.until) h += '<div>' + (quote ? W.valid : W.payBy) + dShow(o.until) + '</div>';
    if (src && src.type === 'quote') h += '<div>' + W.after + esc(src.no) + '</div>';
    h += '</div></div>';

    // A document without a client is addressed to the normaliser's "לקוח", in the document's language.
    h += '<div class="to"><div><small>' + W.to + '</small><b>' + iso(byId(d.clients, o.client) ? c.name : W.client) + '</b>';
    if (c.contact) h += '<span>' + iso(c.contact) + '</span>';
    if (c.bn) h += '<span>' + W.idNo + iso(c.bn) + '</span>';
    h += '<span>' + joined([c.addr, c.phone, c.email]) + '</span></div>';
    if (o.title) h += '<div class="sub"><small>' + W.subject + '</small><b>' + iso(o.title) + '</b></div>';
    h += '</div>';

    h += '<table class="it"><thead><tr><th style="width:7mm">#</th><th>' + W.cols[0] + '</th><th class="n">' + W.cols[1] + '</th>'
      + '<th class="n">' + W.cols[2] + '</th>' + (withDisc ? '<th class="n">' + W.cols[3] + '</th>' : '') + '<th class="n">' + W.cols[4] + '</th></tr></thead><tbody>';
    rows.forEach((l, i) => {
      h += '<tr><td>' + (i + 1) + '</td><td class="ds">' + lines(l.desc) + '</td>'
        + '<td class="n">' + esc(l.qty) + (l.unit ? ' ' + iso(l.unit) : '') + '</td>'
        + '<td class="n">' + cash(l.price) + '</td>'
        + (withDisc ? '<td class="n">' + (finite(l.disc) !== 0 ? esc(l.disc) + '%' : '') + '</td>' : '')
        + '<td class="n">' + cash(t.lines[i]) + '</td></tr>';
    });
    if (!rows.length) h += '<tr><td colspan="6" style="text-align:center;color:#666e88">' + W.noLines + '</td></tr>';
    h += '</tbody></table>';

    const row = (label, value, cls) => '<tr' + (cls ? ' class="' + cls + '"' : '') + '><td>' + label + '</td><td>' + value + '</td></tr>';
    // The totals area: the notes and a payment demand's payments beside the totals table.
    let tt = '<div class="tt"><div class="nt">';
    if (o.notes) tt += '<b>' + W.notes + '</b>' + lines(o.notes);
    const pays = quote ? [] : list(o.pays).map(obj);
    if (pays.length) {
      tt += '<table class="py"><caption>' + W.pays + '</caption><thead><tr><th>' + W.payCols[0] + '</th><th>' + W.payCols[1] + '</th><th>' + W.payCols[2] + '</th>'
        + '<th class="n">' + W.payCols[3] + '</th></tr></thead><tbody>';
      for (const p of pays) {
        tt += '<tr><td>' + dShow(p.date) + '</td><td>' + esc(W.pay[pick(PAY, p.method, 'other')]) + '</td><td>' + iso(clean(p.note, 120))
          + '</td><td class="n">' + cash(p.amt) + '</td></tr>';
      }
      tt += '</tbody></table>';
    }
    tt += '</div><table>';
    if (o.vat === 'incl' && t.rate !== 0) tt += '<caption>' + W.incl + '</caption>';
    else if (o.vat === 'zero' && !exempt) tt += '<caption>' + W.zero + '</caption>';
    if (t.disc !== 0) {
      tt += row(W.gross, cash(t.gross));
      // money writes the minus sign itself, so a discount of a negative sum reads as an addition.
      tt += row(W.disc + esc(o.disc) + '%', cash(-t.disc));
    }
    // A dealer who charges VAT prints it, at 0% too; an exempt dealer has none to print.
    if (t.rate !== 0 || !exempt) {
      tt += row(W.base, cash(t.base));
      tt += row(W.vat + r2(t.rate * 100) + '%', cash(t.vat));
    }
    tt += row(W.total, cash(t.total), 'tot');
    const inIls = cur === 'ILS' ? null : ils(o, t.total);
    if (inIls !== null) tt += row(W.ils(fxRate(o.fx), o.fxDate), cashIn(inIls, 'ILS', lang), 'fx');
    if (!quote && t.paid !== 0) {
      tt += row(W.paid, cash(t.paid));
      // Paid beyond the total: what the business owes back is a credit, not a negative balance.
      tt += t.due < 0 ? row(W.credit, cash(-t.due), 'tot') : row(W.due, cash(t.due), 'tot');
    }
    tt += '</table></div>';

    const boxes = [];
    // A payment demand still owed carries the payment link as a QR code beside the bank details.
    const link = !quote && t.due > 0 ? payUrl(b.payUrl) : '';
    const qr = link ? qrSvg(link) : '';
    if (link) {
      boxes.push('<div class="bk pq"><div><b>' + W.bank + '</b>' + lines(b.bank) + '</div>'
        + '<div class="qr">' + qr + '<span dir="ltr">' + esc(link) + '</span></div></div>');
    } else if (!quote && b.bank) {
      boxes.push('<div class="bk"><b>' + W.bank + '</b>' + lines(b.bank) + '</div>');
    }
    if (o.terms === true && b.terms) boxes.push('<div class="tr"><b>' + W.terms + '</b>' + lines(b.terms) + '</div>');

    const sg = '<div class="sg"><div>' + (quote ? '<i></i>' + esc(W.approve) : '') + '</div><div>'
      + (sig ? '<img src="' + esc(sig) + '" alt="">' : '<i></i>') + iso(b.owner || b.name) + '</div></div>';

    // The signatures never stand alone on a page: they go with the payment details and terms, side by
    // side when both are there, or with the totals when neither is.
    if (boxes.length) h += tt + '<div class="end">' + (boxes.length > 1 ? '<div class="bt">' + boxes.join('') + '</div>' : boxes[0]) + sg + '</div>';
    else h += '<div class="end">' + tt + sg + '</div>';

    h += '</td></tr><tfoot><tr><td><div class="fs" aria-hidden="true">' + foot + '</div></td></tr></tfoot></table>'
      + '<div class="ft">' + foot + '</div>';

    return h + '</div>';
  }

  // Paper margins of every printed page (top, sides, bottom); the preview's sheet uses them as padding.
  const PAGE_MARGIN = '14mm 15mm 13mm';
  const FOOT_BOTTOM = '13mm';
  // Room above the footer's text on every page: a gap below the page's last content, and the footer's
  // own rule and padding (.ft).
  const FOOT_GAP = 'calc(4mm + 2.3mm)';

  // What the margins of every printed page say: its number, and from the second page on whose page it is.
  const MARGIN_TEXT = "direction:rtl;font-family:'Segoe UI',Arial,sans-serif;font-size:8pt;color:#5f6780";

  // The style sheet of the printed page of document o (all its rules but the page margins' texts hold for
  // every document); only the theme colours vary.
  function css(d, o) {
    const theme = THEMES[pick(THEMES, obj(d.biz).theme, 'navy')];
    const main = theme.main;
    const accent = theme.accent;
    const doc = obj(o);
    const lang = pick(LANGS, doc.lang, 'he');
    const W = WORDS[lang];
    const whose = W.types[pick(TYPES, doc.type, 'quote')] + ' ' + W.no + whole(doc.no, 1, MAX_NO, 1);
    // The margins' texts stand at the page's end side (its number) and start side (whose page).
    const [end, start] = lang === 'he' ? ['left', 'right'] : ['right', 'left'];
    const marginText = lang === 'he' ? MARGIN_TEXT : MARGIN_TEXT.replace('direction:rtl', 'direction:ltr');
    const rules = [
      // Every printed page has the same margins: the sheet's padding would only apply at the start and
      // the end of a long document, leaving the pages between it printed to the paper's edge.
      '@page{size:A4 portrait;margin:' + PAGE_MARGIN + '}',
      // Page N of M at the foot of every page, beside the footer; the document's type and number at the
      // head of every page after the first, which has them in its heading.
      '@page{@bottom-' + end + '{content:' + (W.pageOf[0] ? '"' + W.pageOf[0] + '" ' : '') + 'counter(page) "' + W.pageOf[1] + '" counter(pages);vertical-align:top;padding-top:1.5mm;' + marginText + '}'
        + '@top-' + start + '{content:"' + whose + '";vertical-align:bottom;padding-bottom:2mm;' + marginText + '}}',
      '@page:first{@top-' + start + '{content:none}}',
      '*{box-sizing:border-box}',
      'html,body{margin:0;background:#fff;-webkit-print-color-adjust:exact;print-color-adjust:exact}',
      ".pg{position:relative;width:210mm;min-height:297mm;padding:" + PAGE_MARGIN + ";font-family:'Segoe UI',Arial,sans-serif;font-size:10.5pt;color:#1d2233}",
      // A long word (a name or an address typed without spaces) wraps inside its box instead of widening
      // the page past the paper.
      '.bz,.to,.it .ds,.nt,.bk,.tr,.sg,.ft{overflow-wrap:anywhere}',
      '.pg:not(:last-child){break-after:page}',
      '.pw{width:100%;border-collapse:collapse}',
      '.pw>tbody>tr>td,.pw>tfoot>tr>td{padding:0}',
      '.fs{visibility:hidden;padding-top:' + FOOT_GAP + ';font-size:8pt}',
      '.fs .cr{font-size:6pt}',
      // A line, the totals, the boxes and the signatures are never cut by a page break, and the items
      // header repeats on every page the table reaches.
      '.it thead{display:table-header-group}',
      '.it tr,.bk,.tr,.sg,.to,.hd,.end{break-inside:avoid}',
      '.hd{display:flex;justify-content:space-between;align-items:flex-start;gap:8mm;padding-bottom:5mm;border-bottom:1mm solid ' + main + '}',
      '.bz{display:flex;gap:4mm;align-items:center}',
      // The document's heading and dates never wrap: "דרישת תשלום" stays on one line beside a long name.
      '.hd .dt{flex:none;white-space:nowrap}',
      '.lg{max-height:22mm;max-width:45mm;object-fit:contain}',
      '.bz b{display:block;font-size:16pt;color:' + main + '}',
      '.bz span{display:block;font-size:9pt;color:#535a72;line-height:1.5}',
      '.dt{text-align:left;font-size:10pt;color:#3d4359;line-height:1.6}',
      '.dt h1{margin:0;font-size:22pt;color:' + main + ';line-height:1.1}',
      '.no{font-size:13pt;font-weight:700;color:' + accent + '}',
      '.nx{font-size:9pt;font-weight:700;color:#3d4359}',
      '.to{display:flex;gap:6mm;margin:5mm 0}',
      '.to>div{flex:1;background:#f5f7fb;border-radius:3mm;padding:3.5mm 4.5mm}',
      '.to>.sub{flex:1.2}',
      '.to small{display:block;color:#5f6780;font-size:8.5pt}',
      '.to b{display:block;font-size:12.5pt}',
      '.to span{display:block;font-size:9.5pt;color:#535a72}',
      '.it{width:100%;border-collapse:collapse}',
      '.it th{background:' + main + ';color:#fff;font-weight:600;padding:2.2mm 2.5mm;text-align:right;font-size:9.5pt}',
      '.it td{padding:2.2mm 2.5mm;border-bottom:.3mm solid #e3e7f0;vertical-align:top}',
      '.it .n{text-align:left;white-space:nowrap;font-variant-numeric:tabular-nums}',
      '.it tbody tr:nth-child(even) td{background:#fafbfd}',
      // The totals area is one line's box, so a page break never cuts it (a block's "avoid" was not kept
      // where the items table went on from an earlier page).
      '.tt{display:inline-flex;width:100%;vertical-align:top;gap:8mm;margin-top:4mm;align-items:flex-start}',
      '.nt{flex:1;font-size:9.5pt;color:#3d4359;line-height:1.55}',
      '.nt b,.bk b,.tr b{display:block;color:' + main + ';margin-bottom:1mm}',
      '.tt>table{width:72mm;border-collapse:collapse;font-size:10pt}',
      '.tt>table td{padding:1.5mm 2mm}',
      '.tt>table td:last-child{text-align:left;font-variant-numeric:tabular-nums;white-space:nowrap}',
      '.tt .tot td{background:' + main + ';color:#fff;font-weight:700;font-size:12pt}',
      '.tt>table caption{text-align:right;font-size:9pt;color:#3d4359;padding:0 2mm 1mm}',
      // The payments, under the notes beside the totals.
      '.py{width:100%;border-collapse:collapse;margin-top:2mm;font-size:9pt;color:#3d4359}',
      '.py caption{text-align:right;font-weight:700;color:' + main + ';padding-bottom:1mm}',
      '.py th{text-align:right;font-weight:600;padding:1mm 2mm;border-bottom:.3mm solid #c9cfdd}',
      '.py td{padding:1mm 2mm;border-bottom:.3mm solid #e3e7f0}',
      '.py .n{text-align:left;white-space:nowrap;font-variant-numeric:tabular-nums}',
      '.pq{display:flex;justify-content:space-between;align-items:flex-start;gap:6mm}',
      '.qr{flex:none;width:30mm;text-align:center;font-size:7pt;line-height:1.3;overflow-wrap:anywhere}',
      '.qr svg{display:block;width:30mm;height:30mm;margin-bottom:1mm}',
      // Payment details and terms side by side when a document has both, so the signatures fit under them.
      '.bt{display:flex;gap:6mm;align-items:stretch}',
      '.bt>div{flex:1}',
      '.bk,.tr{margin-top:4mm;padding:2.5mm 4mm;border:.3mm solid #e3e7f0;border-radius:3mm;font-size:9.5pt;line-height:1.55;color:#3d4359}',
      '.sg{display:flex;justify-content:space-between;gap:20mm;margin-top:5mm}',
      '.sg>div{flex:1;max-width:70mm;text-align:center;font-size:9.5pt;color:#535a72}',
      '.sg i{display:block;height:9mm;border-bottom:.35mm solid #535a72;margin-bottom:1.5mm}',
      '.sg img{display:block;max-height:16mm;margin:0 auto 1mm}',
      '.ft{position:absolute;bottom:' + FOOT_BOTTOM + ';left:15mm;right:15mm;text-align:center;font-size:8pt;color:#5f6780;border-top:.3mm solid #e3e7f0;padding-top:2mm}',
      '.cr{font-size:6pt;color:#666e88}',
      // On paper the page margins take the sheet's place, and the footer, fixed, prints at the foot of
      // every page, over the room that the repeated copy keeps.
      '@media print{.pg{width:auto;min-height:0;padding:0}.ft{position:fixed;bottom:0;left:0;right:0}}',
    ];
    // A left-to-right page: what stands at the left of a Hebrew page stands at its right.
    if (lang !== 'he') {
      rules.push('.pg[dir=ltr] .dt,.pg[dir=ltr] .it .n,.pg[dir=ltr] .py .n,.pg[dir=ltr] .tt>table td:last-child{text-align:right}',
        '.pg[dir=ltr] .it th:not(.n),.pg[dir=ltr] .py th:not(.n),.pg[dir=ltr] .tt>table caption,.pg[dir=ltr] .py caption{text-align:left}');
    }
    // The shekel equivalent under a foreign document's total, smaller than the figures it follows.
    if (pick(CURS, doc.cur, 'ILS') !== 'ILS') rules.push('.tt .fx td{font-size:8.5pt;color:#535a72}');
    return rules.join('\n');
  }

  // The print page's parts for one job; a job that names no document gives an empty page.
  function kitParts(job) {
    const j = obj(job);
    const d = normalize(j.data);
    const o = byId(d.docs, j.doc);
    if (!o) return { title: '', css: '', body: '' };
    return { title: WORDS[o.lang].types[o.type] + ' ' + o.no, css: css(d, o), body: page(d, o) };
  }

  // The editor's live preview: the main page's own data, rendered as it stands.
  function preview(d, o) {
    return '<!doctype html><html dir="rtl"><head><meta charset="utf-8"><style>' + css(d, o) + '</style></head><body>'
      + page(d, o) + '</body></html>';
  }

  // The text of JSON.stringify(v), in pieces: an object's members one at a time, and a member that is an
  // array (or v itself, when it is one) one element at a time, so a caller can build the text of large work
  // data a slice at a time. The members and arrays are taken as they stand when the first piece is asked
  // for: an element added or removed later neither tears the text nor shifts it. `seen`, when given, is told
  // each member of an object v (its key, value and text) and each element of a member that is an array (the
  // member's key, the element and its text) as its piece is made.
  function* jsonParts(v, seen) {
    const plain = (x) => x !== null && typeof x === 'object' && typeof x.toJSON !== 'function';
    function* items(a, key) {
      yield '[';
      for (let i = 0; i < a.length; i++) {
        const s = JSON.stringify(a[i]);
        const t = s === undefined ? 'null' : s;
        if (seen && key !== undefined) seen(key, a[i], t);
        yield (i ? ',' : '') + t;
      }
      yield ']';
    }
    if (!plain(v)) {
      const s = JSON.stringify(v);
      if (s !== undefined) yield s;
      return;
    }
    if (Array.isArray(v)) {
      yield* items(v.slice());
      return;
    }
    const members = Object.keys(v).map((k) => [k, Array.isArray(v[k]) && plain(v[k]) ? v[k].slice() : v[k]]);
    yield '{';
    let first = true;
    for (const [k, x] of members) {
      const head = (first ? '' : ',') + JSON.stringify(k) + ':';
      if (Array.isArray(x) && plain(x)) {
        yield head;
        yield* items(x, k);
      } else {
        const s = JSON.stringify(x);
        if (s === undefined) continue;
        if (seen) seen(k, x, s);
        yield head + s;
      }
      first = false;
    }
    yield '}';
  }

  // The print page's hook for the job data as the host filled it in.
  function unpack(x) {
    return x;
  }

  const Core = {
    esc, clean, cut, str, num, uid, payUrl, qrSvg, byId, today, addDays, dShow, okDate, r2, money, typed, LIMITS, MAX,
    TYPES, STATUS, VAT, PAY, THEMES, LANGS, CURS, WORDS, ils, fxRate, docMoney, purse, put, purseText,
    biz, client, product, line, pay, doc, blank, normalize, normalizing, parsing, reader, MORE, finish, glance,
    totals, lineTotal, shown, marked, nextNo, newDoc, autoStatus, sample, hasSample, dropSample,
    STATUS_FOR, sameNo, demandOf, isWork, summary,
    kitParts, preview, unpack, KIND, CREDIT, ZERO_NOTE, jsonParts,
  };
  if (typeof module === 'object' && module !== null) module.exports = Core;
  return Core;
})();
