// The main page's sending to the client: once a PDF is saved, a WhatsApp message or an e-mail to the
// client opens through the host, and the output folder opens beside it so the file can be attached.
(function () {
  "use strict";
  const $ = Base.$;
  const M = Main;
  const { O, bad, folder, pdf } = Main;

  // A phone number in the international form WhatsApp's links take (digits only, no plus), from any
  // way an Israeli number is written: 050-1234567, 03 123 4567, +972 50-123-4567, 00972..., 972...,
  // +972 (0)50...; a number with another country's code is taken as it is. "" for no number, null
  // for text that is not a phone number.
  function intlPhone(phone) {
    const raw = String(phone === undefined || phone === null ? '' : phone).trim();
    if (!raw) return '';
    let s = raw.replace(/[\s\u00a0\u200e\u200f\u202a-\u202e().\-/]/g, '');
    let intl = false;
    if (s.startsWith('+')) {
      s = s.slice(1);
      intl = true;
    } else if (s.startsWith('00')) {
      s = s.slice(2);
      intl = true;
    }
    if (!/^\d+$/.test(s)) return null;
    if (s.startsWith('972')) {
      let rest = s.slice(3);
      if (rest.startsWith('0')) rest = rest.slice(1);
      return /^[2-9]\d{7,8}$/.test(rest) ? '972' + rest : null;
    }
    if (intl) return /^[1-9]\d{7,14}$/.test(s) ? s : null;
    // Within Israel: 0 and a two-digit area or mobile prefix; a mobile number typed without its 0.
    if (/^0[2-9]\d{7,8}$/.test(s)) return '972' + s.slice(1);
    if (/^5\d{8}$/.test(s)) return '972' + s;
    return null;
  }

  // One plain address, as the host's mail links accept it.
  function okMail(email) {
    return /^[A-Za-z0-9._+-]+@[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)+$/.test(String(email || ''));
  }

  // Every character outside the unreserved ones percent-encoded, for the query of a link.
  function enc(text) {
    return encodeURIComponent(text).replace(/[!'()*]/g, (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase());
  }

  // A payment demand states what is still due, not its total, and carries the payment link while
  // anything is due.
  function message(o, name) {
    const t = Core.totals(M.D, o);
    const biz = Core.clean(M.D.biz.name);
    const head = 'שלום ' + name + ', מצורפת ' + Core.TYPES[o.type] + ' מס׳ ' + o.no;
    let text;
    if (o.type !== 'demand' || t.paid === 0) text = head + ' על סך ' + Core.money(t.total) + '.';
    else if (t.due > 0) text = head + '. נשארה יתרה לתשלום של ' + Core.money(t.due) + ' (מתוך ' + Core.money(t.total) + ').';
    else text = head + '. הסכום שולם במלואו, תודה.';
    const link = o.type === 'demand' && t.due > 0 ? Core.payUrl(M.D.biz.payUrl) : '';
    return text + (link ? '\nלתשלום: ' + link : '') + (biz ? '\nבברכה, ' + biz : '');
  }

  // The link for document o by `how` ("wa" or "mail"), or a message for the user when the client
  // cannot be reached that way.
  function link(o, how) {
    const c = Core.byId(M.D.clients, o.client);
    if (!c) return { error: 'למסמך הזה לא נבחר לקוח, ולכן אין למי לשלוח.' };
    const name = Core.clean(c.name) || 'הלקוח';
    if (how === 'wa') {
      const phone = Core.clean(c.phone);
      const num = intlPhone(phone);
      if (num === '') return { error: 'ל' + name + ' אין מספר טלפון. מוסיפים אותו בלשונית "👥 לקוחות".' };
      if (num === null) return { error: 'מספר הטלפון של ' + name + ' (' + phone + ') לא נראה כמו מספר טלפון, ולכן אי אפשר לפתוח את וואטסאפ.' };
      return { url: 'https://wa.me/' + num + '?text=' + enc(message(o, name)), name };
    }
    const email = Core.clean(c.email);
    if (!email) return { error: 'ל' + name + ' אין כתובת מייל. מוסיפים אותה בלשונית "👥 לקוחות".' };
    if (!okMail(email)) return { error: 'כתובת המייל של ' + name + ' (' + email + ') לא נראית תקינה.' };
    const biz = Core.clean(M.D.biz.name);
    const subject = Core.TYPES[o.type] + ' מס׳ ' + o.no + (biz ? ' - ' + biz : '');
    return { url: 'mailto:' + email + '?subject=' + enc(subject) + '&body=' + enc(message(o, name).replace(/\n/g, '\r\n')), name };
  }

  function send(o, how) {
    const l = link(o, how);
    if (l.error) {
      bad(l.error);
      return;
    }
    Base.api('/api/link', { url: l.url }).then(() => {
      folder();
      Base.toast(how === 'wa'
        ? '✓ וואטסאפ נפתח עם הודעה ל' + l.name + '. קובץ ה-PDF בתיקייה שנפתחה: מצרפים אותו להודעה.'
        : '✓ נפתח מייל חדש ל' + l.name + '. קובץ ה-PDF בתיקייה שנפתחה: מצרפים אותו למייל.');
    }, bad);
  }

  // From the editor: the PDF is saved first (so there is a file to attach), unless the client cannot
  // be reached that way at all.
  function sendFromEditor(how) {
    const o = O();
    if (!o) return;
    const l = link(o, how);
    if (l.error) {
      bad(l.error);
      return;
    }
    pdf(o, () => send(o, how));
  }

  $('eWa').addEventListener('click', () => sendFromEditor('wa'));
  $('eMail').addEventListener('click', () => sendFromEditor('mail'));

  M.afterPdf = (o) => [
    { label: '💬 שליחה בוואטסאפ', run: () => send(o, 'wa') },
    { label: '✉️ שליחה במייל', run: () => send(o, 'mail') },
  ];
  M.intlPhone = intlPhone;
})();
