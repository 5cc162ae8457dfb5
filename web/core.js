// Core: the work data model (records, limits, normalisation), totals, numbering and statuses, and their helpers.
// Pure and stateless: loaded by the main page and the print page, and by Node through module.exports.
var Core = (function () {
  'use strict';

  const MAX_DOCS = 5000;
  const MAX_CLIENTS = 3000;
  const MAX_PRODUCTS = 2000;
  const MAX_LINES = 200;
  const MAX_PAYS = 100;
  const MAX_NO = 10000000;
  const MAX_MONEY = 1000000000;
  const MAX_IMAGE = 2000000; // UTF-16 units; an image must be shorter than this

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
  function clean(v, limit) {
    const n = limit === undefined ? 80 : limit;
    if (v === null || v === undefined) return '';
    return text(v).replace(LINE_CONTROLS, ' ').replace(/\s+/g, ' ').trim().slice(0, n).trimEnd();
  }

  // Free text: keeps tabs and line breaks, not trimmed.
  function str(v, limit) {
    const n = limit === undefined ? 200 : limit;
    if (typeof v !== 'string') return '';
    return v.replace(FREE_CONTROLS, '').slice(0, n);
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

  function money(v) {
    const n = r2(v);
    return (n < 0 ? '\u2212' : '') + moneyFormat.format(Math.abs(n)) + ' \u20aa';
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
    draft: Object.freeze({ label: 'טיוטה', color: '#8892ab' }),
    sent: Object.freeze({ label: 'נשלח', color: '#2c6be0' }),
    ok: Object.freeze({ label: 'אושר', color: '#14a3a8' }),
    paid: Object.freeze({ label: 'שולם', color: '#2fa66a' }),
    part: Object.freeze({ label: 'שולם חלקית', color: '#f0b43c' }),
    cancel: Object.freeze({ label: 'בוטל', color: '#e0473f' }),
  });

  const VAT = Object.freeze({
    none: 'בלי מע״מ (עוסק פטור)',
    add: 'המחירים לפני מע״מ',
    incl: 'המחירים כוללים מע״מ',
  });

  const PAY = Object.freeze({
    cash: 'מזומן',
    transfer: 'העברה בנקאית',
    check: 'צ׳ק',
    card: 'אשראי',
    bit: 'אפליקציית תשלום',
    other: 'אחר',
  });

  const THEMES = Object.freeze({
    navy: Object.freeze({ label: 'כחול', main: '#0b2a6b', accent: '#c39234' }),
    green: Object.freeze({ label: 'ירוק', main: '#17603e', accent: '#c39a2c' }),
    wine: Object.freeze({ label: 'בורדו', main: '#7b1630', accent: '#c8963a' }),
    black: Object.freeze({ label: 'שחור', main: '#1b1b1b', accent: '#888888' }),
    teal: Object.freeze({ label: 'טורקיז', main: '#0d6f72', accent: '#e0a63a' }),
  });

  const BIZ_KINDS = Object.freeze({ patur: true, murshe: true, company: true, other: true });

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
      bank: str(o.bank, 400),
      logo: img(o.logo),
      sig: img(o.sig),
      vat: amount(o.vat, 0, 40, 18),
      terms: str(o.terms, 1500),
      footer: str(o.footer, 300),
      theme: pick(THEMES, o.theme, 'navy'),
      validDays: whole(o.validDays, 0, 365, 30),
      payDays: whole(o.payDays, 0, 365, 30),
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

  function line(x) {
    const o = obj(x);
    return {
      id: id(o.id),
      desc: str(o.desc, 600),
      qty: amount(o.qty, 0, 10000000, 1),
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

  function doc(x) {
    const o = obj(x);
    return {
      id: id(o.id),
      type: pick(TYPES, o.type, 'quote'),
      no: whole(o.no, 1, MAX_NO, 1),
      date: okDate(o.date) ? o.date : today(),
      until: okDate(o.until) ? o.until : '',
      client: str(o.client, 30),
      title: clean(o.title, 120),
      lines: list(o.lines).slice(0, MAX_LINES).map(line),
      disc: amount(o.disc, 0, 100, 0),
      vat: pick(VAT, o.vat, 'add'),
      notes: str(o.notes, 2000),
      status: pick(STATUS, o.status, 'draft'),
      pays: list(o.pays).slice(0, MAX_PAYS).map(pay),
      from: str(o.from, 30),
      terms: bool(o.terms, true),
    };
  }

  function blank() {
    return { biz: biz({}), clients: [], products: [], docs: [], next: { quote: 1, demand: 1 }, cur: '' };
  }

  function normalize(x) {
    const d = blank();
    if (x === null || typeof x !== 'object' || Array.isArray(x)) return d;
    d.biz = biz(x.biz);
    d.clients = list(x.clients).slice(0, MAX_CLIENTS).map(client);
    d.products = list(x.products).slice(0, MAX_PRODUCTS).map(product);
    d.docs = list(x.docs).slice(-MAX_DOCS).map(doc);
    const next = obj(x.next);
    d.next.quote = whole(next.quote, 1, MAX_NO, 1);
    d.next.demand = whole(next.demand, 1, MAX_NO, 1);
    for (const o of d.docs) {
      if (o.no >= d.next[o.type]) d.next[o.type] = o.no + 1;
    }
    d.cur = typeof x.cur === 'string' && byId(d.docs, x.cur) ? x.cur : '';
    return d;
  }

  // The editors keep what is typed, so a field read for sums may be missing until the next normalisation.
  function finite(v) {
    const n = toNumber(v);
    return Number.isFinite(n) ? n : 0;
  }

  // Not rounded: the sums round only at the end, and the printed line rounds only for display.
  function lineTotal(l) {
    return finite(l.qty) * finite(l.price) * (1 - finite(l.disc) / 100);
  }

  // A document's sums. Amounts are rounded only at the end, so the shown base plus VAT may differ
  // from the shown total by 0.01; the total is never forced to match.
  function totals(d, o) {
    const b = obj(obj(d).biz);
    const rate = b.kind === 'patur' || o.vat === 'none' ? 0 : finite(b.vat) / 100;
    let gross = 0;
    for (const l of list(o.lines)) gross += lineTotal(obj(l));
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
    for (const p of list(o.pays)) paid += finite(obj(p).amt);
    return {
      gross: r2(gross), disc: r2(gross - after), base: r2(base), vat: r2(vat), rate,
      total: r2(total), paid: r2(paid), due: r2(total - paid),
    };
  }

  function nextNo(d, t) {
    return d.next[pick(TYPES, t, 'quote')];
  }

  // Makes a new document, or a copy of `from`, numbered by its type's counter, and appends it to d.docs.
  // Numbers are never given back, so a deleted document leaves a gap.
  function newDoc(d, t, from) {
    const type = pick(TYPES, t, 'quote');
    const o = from ? doc(JSON.parse(JSON.stringify(from))) : doc({ type });
    o.id = uid();
    o.type = type;
    o.no = d.next[type];
    d.next[type] += 1;
    const now = today();
    o.date = now;
    o.status = 'draft';
    o.pays = [];
    const days = type === 'quote' ? d.biz.validDays : d.biz.payDays;
    o.until = days ? addDays(now, days) : '';
    o.from = from ? str(from.id, 30) : '';
    for (const l of o.lines) l.id = uid();
    d.docs.push(o);
    return o;
  }

  // A payment demand's status follows its payments; a status chosen by hand lasts until the next edit.
  function autoStatus(d, o) {
    if (o.type !== 'demand' || o.status === 'cancel') return;
    const t = totals(d, o);
    if (t.paid >= t.total && t.total > 0) o.status = 'paid';
    else if (t.paid > 0) o.status = 'part';
    else if (o.status === 'paid' || o.status === 'part') o.status = 'sent';
  }

  // First-run example data. Every personal detail is invented.
  function sample() {
    const d = blank();
    const owner = 'ישראל ישראלי';
    d.biz = biz({
      name: 'דוגמה שירותי שיפוצים',
      owner,
      bn: '123456789',
      kind: 'murshe',
      addr: 'רחוב הדוגמה 12, עיר לדוגמה',
      phone: '050-1234567',
      email: 'office@example.com',
      bank: 'בנק 00, סניף 000, חשבון 000000\nעל שם: ' + owner,
      terms: 'ההצעה כוללת חומרים ועבודה כמפורט.\nתשלום: 30% מקדמה, והיתרה בסיום העבודה.',
      footer: 'תודה שבחרתם בנו!',
      theme: 'navy',
    });
    d.clients = [
      client({ name: 'משפחת כהן לדוגמה', phone: '052-7654321', addr: 'שדרות הניסיון 5, עיר לדוגמה' }),
      client({ name: 'תלמוד תורה לדוגמה', contact: 'משה לוי', phone: '02-1234567' }),
    ];
    d.products = [
      product({ desc: 'צביעת חדר (קירות ותקרה)', unit: 'חדר', price: 850 }),
      product({ desc: 'החלפת ברז מטבח', unit: 'יח׳', price: 350 }),
      product({ desc: 'שעת עבודה', unit: 'שעה', price: 180 }),
    ];
    const quote = newDoc(d, 'quote');
    quote.client = d.clients[0].id;
    quote.title = 'שיפוץ חדרי ילדים';
    quote.status = 'sent';
    quote.lines = [
      line({ desc: 'צביעת חדר (קירות ותקרה)', qty: 3, unit: 'חדר', price: 850 }),
      line({ desc: 'החלפת ברז מטבח', qty: 1, unit: 'יח׳', price: 350 }),
      line({ desc: 'פירוק והתקנה של ארון', qty: 1, unit: 'יח׳', price: 600, disc: 10 }),
    ];
    const demand = newDoc(d, 'demand', quote);
    demand.status = 'part';
    demand.pays = [pay({ amt: 1200, method: 'transfer', note: 'מקדמה' })];
    d.cur = quote.id;
    return d;
  }

  const Core = {
    esc, clean, num, uid, byId, today, addDays, dShow, r2, money,
    TYPES, STATUS, VAT, PAY, THEMES,
    biz, client, product, line, pay, doc, blank, normalize,
    totals, nextNo, newDoc, autoStatus, sample,
  };
  if (typeof module === 'object' && module !== null) module.exports = Core;
  return Core;
})();
