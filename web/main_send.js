// The main page's sending to the client: an e-mail with the document's PDF attached through the
// user's mail program, or a WhatsApp chat with the PDF shown in its folder to be dragged in; the
// document's last PDF is sent again while the document is unchanged.
(function () {
  "use strict";
  const $ = Base.$;
  const M = Main;
  const { O, bad, pdf } = Main;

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
  // anything is due. A reminder asks for the balance of a late one.
  function message(o, name, remind) {
    const t = Core.totals(M.D, o);
    const biz = Core.clean(M.D.biz.name);
    const what = Core.TYPES[o.type] + ' מס׳ ' + o.no;
    let text;
    if (remind) {
      text = 'שלום ' + name + ', תזכורת ידידותית: ' + what + ' מיום ' + Core.dShow(o.date)
        + (o.until ? ', לתשלום עד ' + Core.dShow(o.until) : '') + ', עדיין פתוחה. נשארה בה יתרה לתשלום של '
        + Core.money(t.due, o.cur) + '. נשמח אם תסדירו את התשלום. אם כבר שילמתם, תודה רבה, ואפשר להתעלם מההודעה.';
    } else {
      const head = 'שלום ' + name + ', מצורפת ' + what;
      if (o.type !== 'demand' || t.paid === 0) text = head + ' על סך ' + Core.money(t.total, o.cur) + '.';
      else if (t.due > 0) text = head + '. נשארה יתרה לתשלום של ' + Core.money(t.due, o.cur) + ' (מתוך ' + Core.money(t.total, o.cur) + ').';
      else text = head + '. הסכום שולם במלואו, תודה.';
    }
    const link = o.type === 'demand' && t.due > 0 ? Core.payUrl(M.D.biz.payUrl) : '';
    return text + (link ? '\nלתשלום: ' + link : '') + (biz ? '\nבברכה, ' + biz : '');
  }

  function subject(o, remind) {
    const biz = Core.clean(M.D.biz.name);
    return (remind ? 'תזכורת: ' : '') + Core.TYPES[o.type] + ' מס׳ ' + o.no + (biz ? ' - ' + biz : '');
  }

  // Where document o goes by `how` ("wa" or "mail"): the link to open and, for mail, the address;
  // or a message for the user when the client cannot be reached that way.
  function link(o, how, remind) {
    const c = Core.byId(M.D.clients, o.client);
    if (!c) return { error: 'למסמך הזה לא נבחר לקוח, ולכן אין למי לשלוח.' };
    const name = Core.clean(c.name) || 'הלקוח';
    if (how === 'wa') {
      const phone = Core.clean(c.phone);
      const num = intlPhone(phone);
      if (num === '') return { error: 'ל' + name + ' אין מספר טלפון. מוסיפים אותו בלשונית "👥 לקוחות".' };
      if (num === null) return { error: 'מספר הטלפון של ' + name + ' (' + phone + ') לא נראה כמו מספר טלפון, ולכן אי אפשר לפתוח את וואטסאפ.' };
      return { url: 'https://wa.me/' + num + '?text=' + enc(message(o, name, remind)), name };
    }
    const email = Core.clean(c.email);
    if (!email) return { error: 'ל' + name + ' אין כתובת מייל. מוסיפים אותה בלשונית "👥 לקוחות".' };
    if (!okMail(email)) return { error: 'כתובת המייל של ' + name + ' (' + email + ') לא נראית תקינה.' };
    const text = message(o, name, remind);
    const head = subject(o, remind);
    return {
      url: 'mailto:' + email + '?subject=' + enc(head) + '&body=' + enc(text.replace(/\n/g, '\r\n')),
      name, email, subject: head, text,
    };
  }

  // ---- The document's last PDF ----

  // What the printed page of o is made from (the business, the client and the document), as a short
  // fingerprint: the PDF saved from the same fingerprint is the same page.
  function printedAs(o) {
    const s = JSON.stringify([M.D.biz, Core.byId(M.D.clients, o.client), o]);
    let a = 0x811c9dc5;
    let b = 0x9e3779b9;
    for (let i = 0; i < s.length; i++) {
      const c = s.charCodeAt(i);
      a = Math.imul(a ^ c, 0x01000193);
      b = Math.imul(b ^ c, 0x5bd1e995);
    }
    return (a >>> 0).toString(36) + '.' + (b >>> 0).toString(36) + '.' + s.length;
  }

  // Per document id: the path of its last PDF and what it was made from, for this window's life.
  const lastPdf = new Map();
  M.pdfSaved = (o, answer) => {
    if (answer && typeof answer.path === 'string') lastPdf.set(o.id, { path: answer.path, made: printedAs(o) });
  };

  // Gives o's PDF path to `then`: the last one while o is unchanged since, else a new one. `fresh`
  // skips the kept one (a file that was moved or deleted).
  function withPdf(o, then, fresh) {
    const kept = lastPdf.get(o.id);
    if (!fresh && kept && kept.made === printedAs(o)) {
      then(kept.path, true);
      return;
    }
    pdf(o, (answer) => then(answer && answer.path, false));
  }

  // ---- Sending ----

  // Sends document o to its client by `how`; `remind` sends the reminder text instead. The file goes
  // with the message where the mail program takes it, else it is shown in its folder.
  function send(o, how, remind) {
    const l = link(o, how, remind);
    if (l.error) {
      bad(l.error);
      return;
    }
    const go = (path, reused) => {
      const retry = (e) => {
        if (reused) withPdf(o, go, true);
        else bad(e);
      };
      // Only a file that is gone calls for a new one; a refused link is told as it is.
      if (how === 'wa') {
        Base.api('/api/reveal', { path }).then(() => Base.api('/api/link', { url: l.url }).then(() => {
          Base.toast('✓ וואטסאפ נפתח עם הודעה ל' + l.name + '. קובץ ה-PDF מסומן בתיקייה שנפתחה: גוררים אותו לשיחה.');
        }, bad), retry);
        return;
      }
      Base.api('/api/mail', { to: l.email, subject: l.subject, body: l.text, path }).then((answer) => {
        if (answer && answer.attached) {
          Base.toast('✓ נפתח מייל חדש ל' + l.name + ', וקובץ ה-PDF מצורף אליו.');
          return;
        }
        Base.api('/api/link', { url: l.url }).then(() => {
          Base.toast('תוכנת המייל לא קיבלה את הקובץ, ולכן נפתח מייל רגיל ל' + l.name
            + '. קובץ ה-PDF מסומן בתיקייה שנפתחה: מצרפים אותו למייל.', null, true);
        }, bad);
      }, retry);
    };
    withPdf(o, go);
  }

  $('eWa').addEventListener('click', () => { if (O()) send(O(), 'wa'); });
  $('eMail').addEventListener('click', () => { if (O()) send(O(), 'mail'); });

  M.afterPdf = (o) => [
    { label: '💬 שליחה בוואטסאפ', run: () => send(o, 'wa') },
    { label: '✉️ שליחה במייל', run: () => send(o, 'mail') },
  ];
  M.send = send;
  M.intlPhone = intlPhone;
})();
