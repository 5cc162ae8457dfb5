// The main page's CSV files for spreadsheets: the documents as listed, the clients and the price list,
// saved through "/api/csv" (the host adds the byte-order mark that keeps the Hebrew readable).
(function () {
  "use strict";
  const $ = Base.$;
  const r2 = Core.r2;
  const M = Main;
  const { bad, folder, where } = Main;

  // Texts are always quoted (quotes inside doubled), so a comma, quote or line break inside one stays
  // in its field. A text that a spreadsheet would take for a formula (one that begins with =, +, -, @,
  // a tab or a carriage return) gets a leading apostrophe, as OWASP advises against CSV injection:
  // a client named =HYPERLINK(...) stays a name. Amounts are not texts and stay plain numbers.
  function text(v) {
    const s = String(v === undefined || v === null ? '' : v);
    return '"' + (/^[=+\-@\t\r]/.test(s) ? "'" + s : s).replace(/"/g, '""') + '"';
  }

  // Amounts as plain numbers with a point and two decimals, no grouping and no shekel sign.
  function amount(v) {
    return r2(v).toFixed(2);
  }

  function csv(head, rows) {
    return [head.map(text)].concat(rows).map((r) => r.join(',')).join('\r\n') + '\r\n';
  }

  // The amounts are in each document's currency; the total in shekels is there only where it is known
  // (a shekel document, or a foreign one with its rate), so a spreadsheet's sum of it never takes
  // dollars for shekels.
  function docsCsv(listed) {
    return csv(['סוג', 'מספר', 'תאריך', 'לקוח', 'נושא', 'לפני מע״מ', 'מע״מ', 'סה״כ', 'שולם', 'יתרה', 'מצב', 'מטבע', 'שער לשקל', 'סה״כ בשקלים'],
      listed.map(({ o, t, name }) => {
        const demand = o.type === 'demand';
        const ils = Core.ils(o, t.total);
        return [text(Core.TYPES[o.type]), String(o.no), text(o.date), text(name), text(o.title),
          amount(t.base), amount(t.vat), amount(t.total), demand ? amount(t.paid) : '', demand ? amount(t.due) : '',
          text((Core.STATUS[o.status] || Core.STATUS.draft).label),
          text(o.cur), o.cur !== 'ILS' && o.fx ? String(o.fx) : '', ils === null ? '' : amount(ils)];
      }));
  }

  function clientsCsv(clients) {
    return csv(['שם', 'איש קשר', 'טלפון', 'מייל', 'כתובת', 'ח.פ./ת.ז.', 'הערה'],
      clients.map((c) => [c.name, c.contact, c.phone, c.email, c.addr, c.bn, c.note].map(text)));
  }

  function productsCsv(products) {
    return csv(['תיאור', 'יחידה', 'מחיר'], products.map((p) => [text(p.desc), text(p.unit), amount(p.price)]));
  }

  function send(name, body) {
    Base.api('/api/csv', { name: name + ' ' + Core.today(), text: body }).then((answer) => {
      Base.toast(['✓ קובץ ה-CSV נשמר בתיקייה "', { path: where(answer) }, '" ונפתח.'], [{ label: '📁 לתיקייה', run: folder }]);
    }, bad);
  }

  // The same writing for the other layers' files.
  Object.assign(M, { csvRows: csv, csvText: text, csvAmount: amount });

  $('fCsv').addEventListener('click', () => send('מסמכים', docsCsv(M.listed())));
  $('cCsv').addEventListener('click', () => send('לקוחות', clientsCsv(M.D.clients)));
  $('pCsv').addEventListener('click', () => send('מחירון', productsCsv(M.D.products)));
})();
