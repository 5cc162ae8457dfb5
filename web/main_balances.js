// The main page's balances tab: who owes what, per client, by how late; a client's open payment
// demands with a reminder for each late one, and the client's statement as PDF or CSV.
(function () {
  "use strict";
  const $ = Base.$;
  const esc = Core.esc;
  const money = Core.money;
  const M = Main;
  const { bad, folder, where, typedDate } = Main;
  const AGES = Balances.AGES;

  let shown = null; // the client whose details are open, by id, or null

  const totalsOf = (o) => M.sums(o);

  // The cards and the chart are drawn from the same figures, so they always agree with each other and
  // with the documents tab's waiting sum.
  function drawBal() {
    const today = Core.today();
    const b = Balances.balances(M.D, today, totalsOf);
    const s = b.sums;
    $('gCards').innerHTML = '<div class="kc"><span>⏳ ממתין לתשלום</span><b style="color:#ffb3a8">' + money(s.due) + '</b></div>'
      + '<div class="kc"><span>⚠️ מזה באיחור</span><b class="late">' + money(s.late) + '</b></div>'
      + '<div class="kc"><span>👥 לקוחות עם יתרה</span><b>' + b.rows.length + '</b></div>';
    // Foreign demands without a rate to shekels stay out of the sums, and the tab says so.
    $('gApart').hidden = !s.apart;
    $('gApart').textContent = s.apart ? Balances.apartNote(s.apart) : '';
    const top = Math.max(0, ...s.ages);
    $('gAges').innerHTML = AGES.map((a, i) => '<div class="ag"><span>' + esc(a.label) + '</span><i><i class="a' + i + '" style="width:'
      + (top > 0 ? Math.round((s.ages[i] / top) * 1000) / 10 : 0) + '%"></i></i><b>' + money(s.ages[i]) + '</b></div>').join('');
    let h = '';
    for (const r of b.rows) {
      h += '<tr class="dr" data-c="' + esc(r.id) + '"><td class="tx"><button type="button" class="rk" data-a="open">' + esc(r.name) + '</button></td>'
        + '<td>' + r.count + '</td><td class="am">' + money(r.total) + '</td><td class="am">' + money(r.paid) + '</td>'
        + '<td class="am">' + money(r.due) + '</td>'
        + r.ages.map((v, i) => '<td class="am' + (i > 0 && v > 0 ? ' late' : '') + '">' + (v ? money(v) : '') + '</td>').join('')
        + '</tr>';
    }
    if (!b.rows.length) h = '<tr><td colspan="' + (5 + AGES.length) + '" class="empty">אין יתרות פתוחות. כל דרישות התשלום שולמו.</td></tr>';
    else {
      h += '<tr class="gt"><td>סה״כ</td><td>' + s.count + '</td><td class="am">' + money(s.total) + '</td><td class="am">' + money(s.paid) + '</td>'
        + '<td class="am">' + money(s.due) + '</td>' + s.ages.map((v) => '<td class="am">' + (v ? money(v) : '') + '</td>').join('') + '</tr>';
    }
    $('gRows').innerHTML = h;
    drawOne(b);
  }

  // The open client's payment demands, or the panel hidden.
  function drawOne(b) {
    const c = shown === null ? null : Core.byId(M.D.clients, shown);
    const r = shown === null ? null : b.rows.find((x) => x.id === shown);
    $('gOne').hidden = !c;
    if (!c) return;
    $('gName').textContent = c.name;
    let h = '';
    for (const { o, t, days } of r ? r.open : []) {
      h += '<tr data-o="' + esc(o.id) + '"><td>' + esc(o.no) + '</td><td>' + Core.dShow(o.date) + '</td><td>' + Core.dShow(o.until) + '</td>'
        + '<td class="am">' + esc(Core.docMoney(o, t.total)) + '</td><td class="am">' + esc(Core.docMoney(o, t.paid)) + '</td><td class="am">' + esc(Core.docMoney(o, t.due)) + '</td>'
        + '<td' + (days > 0 ? ' class="late"' : '') + '>' + (days > 0 ? days + ' ימים' : '') + '</td><td class="ac">'
        + (days > 0 ? '<button type="button" class="ib" data-a="wa" title="תזכורת בוואטסאפ" aria-label="תזכורת בוואטסאפ">💬</button>'
          + '<button type="button" class="ib" data-a="mail" title="תזכורת במייל" aria-label="תזכורת במייל">✉️</button>' : '')
        + '</td></tr>';
    }
    $('gDocs').innerHTML = h || '<tr><td colspan="8" class="empty">אין דרישות תשלום פתוחות.</td></tr>';
  }

  // Opens a client's details with the statement's period from their first document to today.
  function openClient(id) {
    shown = id;
    const dates = M.D.docs.filter((o) => o.client === id && Core.okDate(o.date)).map((o) => o.date).sort();
    const today = Core.today();
    $('gFrom').value = Core.dShow(dates[0] && dates[0] < today ? dates[0] : today);
    $('gTo').value = Core.dShow(today);
    for (const id2 of ['gFrom', 'gTo']) M.mark($(id2), '');
    drawBal();
    $('gOne').scrollIntoView({ block: 'nearest' });
  }

  $('gRows').addEventListener('click', (e) => {
    const tr = e.target.closest('tr[data-c]');
    if (tr) openClient(tr.dataset.c);
  });

  $('gDocs').addEventListener('click', (e) => {
    const btn = e.target.closest('button[data-a]');
    const tr = e.target.closest('tr[data-o]');
    if (!btn || !tr) return;
    const o = Core.byId(M.D.docs, tr.dataset.o);
    if (o) M.send(o, btn.dataset.a, true);
  });

  $('gClose').addEventListener('click', () => {
    shown = null;
    drawBal();
  });

  // The period typed, or undefined with the wrong field marked.
  function period() {
    const from = typedDate($('gFrom'), true);
    const to = typedDate($('gTo'), true);
    if (from === undefined || to === undefined) return undefined;
    if (from > to) {
      M.mark($('gTo'), 'תאריך הסיום לפני תאריך ההתחלה');
      return undefined;
    }
    return { from, to };
  }

  function fileName(p) {
    const c = Core.byId(M.D.clients, shown);
    return 'דף חשבון - ' + (c ? c.name : '') + ' - ' + Core.dShow(p.from) + ' עד ' + Core.dShow(p.to);
  }

  $('gPdf').addEventListener('click', () => {
    const p = period();
    if (!p || shown === null) return;
    Base.busy('מכינים PDF...');
    Base.api('/api/pdf', { name: fileName(p), data: { data: M.D, statement: { client: shown, from: p.from, to: p.to } }, parts: [] }).then((answer) => {
      Base.busy('');
      Base.toast('✓ דף החשבון נשמר בתיקייה "' + where(answer) + '" ונפתח.', [{ label: '📁 לתיקייה', run: folder }]);
    }, (e) => {
      Base.busy('');
      bad(e);
    });
  });

  $('gCsv').addEventListener('click', () => {
    const p = period();
    if (!p || shown === null) return;
    const s = Balances.statement(M.D, shown, p.from, p.to, totalsOf);
    const { csvRows, csvText, csvAmount } = M;
    const rows = [[csvText(p.from), csvText('יתרת פתיחה'), csvText(''), '', '', csvAmount(s.opening)]]
      .concat(s.entries.map((e) => [csvText(e.date), csvText(e.doc), csvText(e.text), e.debit ? csvAmount(e.debit) : '',
        e.credit ? csvAmount(e.credit) : '', e.kind === 1 ? '' : csvAmount(e.balance)]))
      .concat([[csvText(p.to), csvText('יתרה לתשלום'), csvText(''), csvAmount(s.debit), csvAmount(s.credit), csvAmount(s.closing)]]);
    const text = csvRows(['תאריך', 'מסמך', 'פרטים', 'חיוב', 'זיכוי', 'יתרה'], rows);
    Base.api('/api/csv', { name: fileName(p), text }).then((answer) => {
      Base.toast('✓ דף החשבון נשמר כקובץ CSV בתיקייה "' + where(answer) + '" ונפתח.', [{ label: '📁 לתיקייה', run: folder }]);
    }, bad);
  });

  M.view('bal', drawBal);
})();
