// Who owes what, from the work data alone: the balances per client with their ages, and a client's
// statement with its printed page. Loaded by the main page, by the print page (a statement's PDF) and
// by Node. Every figure comes from Core's totals.
var Balances = (function () {
  "use strict";
  const C = typeof Core === 'object' && Core ? Core : require('./core.js');

  // The ages of a balance, by whole days past its payment date. A payment demand is late from the day
  // after that date, as in the documents list; one without a date, or not yet at it, is not late.
  const AGES = Object.freeze([
    Object.freeze({ key: 'now', label: 'עוד לא באיחור', upTo: -1 }),
    Object.freeze({ key: 'd30', label: 'עד 30 ימים', upTo: 30 }),
    Object.freeze({ key: 'd60', label: '31 עד 60 ימים', upTo: 60 }),
    Object.freeze({ key: 'd90', label: '61 עד 90 ימים', upTo: 90 }),
    Object.freeze({ key: 'old', label: 'מעל 90 ימים', upTo: Infinity }),
  ]);

  const DAY = 86400000;
  const dayNo = (k) => Date.UTC(Number(k.slice(0, 4)), Number(k.slice(5, 7)) - 1, Number(k.slice(8, 10))) / DAY;

  // Days past the payment date on `today`, or -1 when the payment demand is not late.
  function daysLate(o, today) {
    if (!C.okDate(o.until) || !(o.until < today)) return -1;
    return dayNo(today) - dayNo(o.until);
  }

  function ageOf(days) {
    if (days < 0) return 0;
    return AGES.findIndex((a, i) => i > 0 && days <= a.upTo);
  }

  const collator = new Intl.Collator('he');
  const noClient = 'בלי לקוח';

  function nameOf(d, id) {
    const c = C.byId(d.clients, id);
    return c ? c.name : noClient;
  }

  // A document's total, paid and due in shekels: a foreign one's at its rate, the due being the total less
  // what was paid, so the figures add up; null for a foreign document without a rate.
  function inShekels(o, t) {
    if (o.cur === undefined || o.cur === 'ILS') return t;
    const total = C.ils(o, t.total);
    const paid = C.ils(o, t.paid);
    return total === null ? null : { total, paid, due: C.r2(total - paid) };
  }

  // Per client, the open payment demands (not cancelled, something still due) with their totals, what
  // was paid on them and what is due, split by age; sorted by what is due, most first. `sums` holds the
  // same figures over all clients. `totalsOf(o)` gives a document's totals (the main page's kept ones).
  // The figures are in shekels: a foreign demand without a rate is listed with its client's open ones
  // but counted in `apart`, not in the sums.
  function balances(d, today, totalsOf) {
    const tot = totalsOf || ((o) => C.totals(d, o));
    const zero = () => ({ count: 0, total: 0, paid: 0, due: 0, late: 0, ages: AGES.map(() => 0), apart: 0 });
    const add = (s, t, age) => {
      s.count += 1;
      s.total += t.total;
      s.paid += t.paid;
      s.due += t.due;
      s.ages[age] += t.due;
      if (age > 0) s.late += t.due;
    };
    const round = (s) => {
      for (const k of ['total', 'paid', 'due', 'late']) s[k] = C.r2(s[k]);
      s.ages = s.ages.map(C.r2);
      return s;
    };
    const byClient = new Map();
    const sums = zero();
    for (const o of d.docs) {
      if (o.type !== 'demand' || o.status === 'cancel') continue;
      const t = tot(o);
      if (!(t.due > 0)) continue;
      const days = daysLate(o, today);
      const age = ageOf(days);
      let r = byClient.get(o.client);
      if (!r) {
        r = Object.assign(zero(), { id: o.client, name: nameOf(d, o.client), open: [] });
        byClient.set(o.client, r);
      }
      r.open.push({ o, t, days, age });
      const s = inShekels(o, t);
      if (s === null) {
        r.apart += 1;
        sums.apart += 1;
        continue;
      }
      add(r, s, age);
      add(sums, s, age);
    }
    const rows = [...byClient.values()].map(round);
    for (const r of rows) r.open.sort((a, b) => b.days - a.days || (a.o.date < b.o.date ? -1 : a.o.date > b.o.date ? 1 : a.o.no - b.o.no));
    rows.sort((a, b) => b.due - a.due || collator.compare(a.name, b.name));
    return { rows, sums: round(sums) };
  }

  // A client's statement for the period `from` to `to` (date keys, both days included; an empty `from`
  // is the beginning): the balance brought forward, then in date order each payment demand (a charge),
  // each payment on one (a credit) and each price quote (for information, no amount), with the running
  // balance, and the balance at the end. Cancelled documents are left out. Amounts are in shekels: a
  // foreign document's at its rate, and one without a rate is left out and counted in `apart`.
  function statement(d, clientId, from, to, totalsOf) {
    const tot = totalsOf || ((o) => C.totals(d, o));
    const within = (k) => (!from || k >= from) && k <= to;
    const before = (k) => !!from && k < from;
    let opening = 0;
    let apart = 0;
    const entries = [];
    for (const o of d.docs) {
      if (o.client !== clientId || o.status === 'cancel') continue;
      const t = tot(o);
      const what = C.TYPES[o.type] + ' מס׳ ' + o.no;
      if (o.type !== 'demand') {
        if (within(o.date)) entries.push({ date: o.date, kind: 1, no: o.no, doc: what, text: (o.title ? o.title + ' · ' : '') + 'על סך ' + C.docMoney(o, t.total), debit: 0, credit: 0 });
        continue;
      }
      const s = inShekels(o, t);
      if (s === null) {
        apart += 1;
        continue;
      }
      const foreign = s !== t;
      if (before(o.date)) opening += s.total;
      else if (within(o.date)) {
        entries.push({ date: o.date, kind: 0, no: o.no, doc: what, text: [o.title, foreign ? C.docMoney(o, t.total) : ''].filter((x) => x).join(' · '), debit: s.total, credit: 0 });
      }
      for (const p of o.pays) {
        const amt = foreign ? C.ils(o, Number(p.amt) || 0) : C.r2(Number(p.amt) || 0);
        const date = C.okDate(p.date) ? p.date : o.date;
        if (amt === 0) continue;
        if (before(date)) opening -= amt;
        else if (within(date)) {
          entries.push({ date, kind: 2, no: o.no, doc: 'תשלום', text: [C.PAY[p.method], 'על ' + what, p.note].filter((x) => x).join(' · '), debit: 0, credit: amt });
        }
      }
    }
    entries.sort((a, b) => (a.date < b.date ? -1 : a.date > b.date ? 1 : a.kind - b.kind || a.no - b.no));
    let balance = C.r2(opening);
    let debit = 0;
    let credit = 0;
    for (const e of entries) {
      balance = C.r2(balance + e.debit - e.credit);
      debit += e.debit;
      credit += e.credit;
      e.balance = balance;
    }
    return { client: clientId, name: nameOf(d, clientId), from, to, opening: C.r2(opening), entries, debit: C.r2(debit), credit: C.r2(credit), closing: balance, apart };
  }

  // ---- The printed statement ----

  const esc = C.esc;
  // An amount on paper: a negative one's sign and digits isolated by markup, not by invisible marks.
  const cash = (v) => C.money(v).replace('\u2066', '<bdi dir="ltr">').replace('\u2069', '</bdi>');

  function css(d) {
    const theme = C.THEMES[d.biz.theme] || C.THEMES.navy;
    const main = theme.main;
    return [
      '@page{size:A4 portrait;margin:14mm 15mm 13mm}',
      '*{box-sizing:border-box}',
      'html,body{margin:0;background:#fff;-webkit-print-color-adjust:exact;print-color-adjust:exact}',
      ".st{font-family:'Segoe UI',Arial,sans-serif;font-size:10pt;color:#1d2233;overflow-wrap:anywhere}",
      '.hd{display:flex;justify-content:space-between;align-items:flex-start;gap:8mm;padding-bottom:4mm;border-bottom:1mm solid ' + main + '}',
      '.hd b{display:block;font-size:15pt;color:' + main + '}',
      '.hd span{display:block;font-size:9pt;color:#535a72}',
      '.hd h1{margin:0;font-size:20pt;color:' + main + ';text-align:left;white-space:nowrap}',
      '.hd .pr{text-align:left;font-size:10pt;color:#3d4359}',
      '.to{margin:5mm 0;background:#f5f7fb;border-radius:3mm;padding:3mm 4.5mm}',
      '.to small{display:block;color:#5f6780;font-size:8.5pt}',
      '.to b{font-size:12pt}',
      'table{width:100%;border-collapse:collapse}',
      'th{background:' + main + ';color:#fff;font-weight:600;padding:2mm 2.5mm;text-align:right;font-size:9pt}',
      'td{padding:1.8mm 2.5mm;border-bottom:.3mm solid #e3e7f0;vertical-align:top}',
      '.n{text-align:left;white-space:nowrap;font-variant-numeric:tabular-nums}',
      'td:first-child,td:nth-child(2){white-space:nowrap}',
      'thead{display:table-header-group}',
      'tr{break-inside:avoid}',
      'tr.q td{color:#5f6780}',
      'tr.ob td{background:#f5f7fb;font-weight:600}',
      'tr.tot td{background:' + main + ';color:#fff;font-weight:700;font-size:11pt}',
      '.bk{display:flex;justify-content:space-between;gap:6mm;margin-top:5mm;padding:3mm 4mm;border:.3mm solid #e3e7f0;border-radius:3mm;font-size:9.5pt;line-height:1.55;color:#3d4359;break-inside:avoid}',
      '.bk b{display:block;color:' + main + ';margin-bottom:1mm}',
      '.qr{flex:none;width:30mm;text-align:center;font-size:7pt;line-height:1.3}',
      '.qr svg{display:block;width:30mm;height:30mm;margin-bottom:1mm}',
      '.nb{margin-top:3mm;font-size:8.5pt;color:#5f6780}',
      '.cr{margin-top:8mm;text-align:center;font-size:6pt;color:#666e88}',
    ].join('\n');
  }

  function page(d, s) {
    const b = d.biz;
    const c = C.byId(d.clients, s.client);
    const lines = (v) => esc(v).replace(/\n/g, '<br>');
    let h = '<div class="st"><div class="hd"><div><b>' + (b.name ? esc(b.name) : 'שם העסק') + '</b>';
    if (b.bn) h += '<span>' + (C.KIND[b.kind] ? C.KIND[b.kind] + ' ' : '') + esc(b.bn) + '</span>';
    h += '<span>' + [b.addr, b.phone, b.email].filter((v) => v).map((v) => '<bdi>' + esc(v) + '</bdi>').join(' · ') + '</span></div>';
    h += '<div><h1>דף חשבון</h1><div class="pr">' + (s.from ? 'מ-' + C.dShow(s.from) + ' ' : 'מההתחלה ') + 'עד ' + C.dShow(s.to) + '</div></div></div>';
    h += '<div class="to"><small>לכבוד</small><b>' + esc(s.name) + '</b>';
    if (c && c.bn) h += ' · ח.פ./ת.ז. ' + esc(c.bn);
    h += '</div>';
    h += '<table><thead><tr><th>תאריך</th><th>מסמך</th><th>פרטים</th><th class="n">חיוב</th><th class="n">זיכוי</th><th class="n">יתרה</th></tr></thead><tbody>';
    h += '<tr class="ob"><td>' + (s.from ? C.dShow(s.from) : '') + '</td><td colspan="4">יתרת פתיחה</td><td class="n">' + cash(s.opening) + '</td></tr>';
    for (const e of s.entries) {
      const quote = e.kind === 1;
      h += '<tr' + (quote ? ' class="q"' : '') + '><td>' + C.dShow(e.date) + '</td><td>' + esc(e.doc) + '</td><td>' + esc(e.text) + '</td>'
        + '<td class="n">' + (e.debit ? cash(e.debit) : '') + '</td><td class="n">' + (e.credit ? cash(e.credit) : '') + '</td>'
        + '<td class="n">' + (quote ? '' : cash(e.balance)) + '</td></tr>';
    }
    h += '<tr class="tot"><td colspan="3">יתרה לתשלום</td><td class="n">' + cash(s.debit) + '</td><td class="n">' + cash(s.credit) + '</td><td class="n">' + cash(s.closing) + '</td></tr>';
    h += '</tbody></table>';
    if (s.entries.some((e) => e.kind === 1)) h += '<div class="nb">הצעות מחיר מופיעות לידיעה בלבד ואינן חלק מהיתרה.</div>';
    if (s.apart) h += '<div class="nb">' + apartNote(s.apart) + '</div>';
    const link = s.closing > 0 ? C.payUrl(b.payUrl) : '';
    if (s.closing > 0 && (b.bank || link)) {
      h += '<div class="bk"><div><b>פרטים לתשלום</b>' + lines(b.bank) + '</div>';
      if (link) h += '<div class="qr">' + C.qrSvg(link) + '<span dir="ltr">' + esc(link) + '</span></div>';
      h += '</div>';
    }
    return h + '<div class="cr">' + esc(C.CREDIT) + '</div></div>';
  }

  // The print page's parts for a statement's job: {data, statement: {client, from, to}}.
  function kitParts(job) {
    const j = job && typeof job === 'object' ? job : {};
    const d = C.normalize(j.data);
    const q = j.statement && typeof j.statement === 'object' ? j.statement : {};
    const to = C.okDate(q.to) ? q.to : C.today();
    const from = C.okDate(q.from) ? q.from : '';
    const s = statement(d, typeof q.client === 'string' ? q.client : '', from, to);
    return { title: 'דף חשבון ' + s.name, css: css(d), body: page(d, s) };
  }

  // What a sum in shekels left out: payment demands in a foreign currency without a rate to shekels.
  function apartNote(n) {
    return (n === 1 ? 'דרישת תשלום אחת במטבע חוץ, בלי שער לשקל, אינה כלולה' : n + ' דרישות תשלום במטבע חוץ, בלי שער לשקל, אינן כלולות') + ' בסכומים.';
  }

  const Balances = { AGES, daysLate, balances, statement, kitParts, apartNote };
  if (typeof module === 'object' && module !== null) module.exports = Balances;
  return Balances;
})();
