// The main page's daily copies in the backup dialog: the host's list of them, what a chosen one holds,
// and going back to it after the question, with the current work kept in a backup file first.
(function () {
  "use strict";
  const $ = Base.$;
  const esc = Core.esc;
  const M = Main;
  const { bad, save, draw, folder, where } = Main;

  // A day as the user reads it; a name that is no date stays as it is.
  function dayText(day) {
    return Core.dShow(day) || String(day);
  }

  function sizeText(size) {
    return Math.ceil((Number(size) || 0) / 1024) + ' ק״ב';
  }

  function drawDays(list) {
    if (!list.length) {
      $('bkDays').innerHTML = '<p class="mini">אין עדיין עותקים יומיים.</p>';
      return;
    }
    let h = '';
    for (const b of list) {
      h += '<button type="button" data-day="' + esc(b.day) + '"><span>📅 ' + esc(dayText(b.day)) + '</span><b>'
        + esc(sizeText(b.size)) + '</b></button>';
    }
    $('bkDays').innerHTML = h;
  }

  function loadDays() {
    $('bkDays').innerHTML = '<p class="mini">טוענים...</p>';
    Base.api('/api/backups').then((list) => drawDays(Array.isArray(list) ? list : []), (e) => {
      $('bkDays').innerHTML = '<p class="mini">' + esc('לא הצלחנו לקרוא את רשימת העותקים: ' + e.message) + '</p>';
    });
  }

  // Only an object with the work data's own parts is taken for work data: anything else would
  // replace everything with nothing.
  function isWork(x) {
    return !!x && typeof x === 'object' && !Array.isArray(x)
      && ['biz', 'clients', 'products', 'docs'].some((k) => Object.prototype.hasOwnProperty.call(x, k));
  }

  function lastDate(d) {
    let last = '';
    for (const o of d.docs) if (o.date > last) last = o.date;
    return last;
  }

  function restore(day, n) {
    const when = dayText(day);
    Base.api('/api/backupfile', { name: 'גיבוי לפני שחזור', data: M.D }).then((answer) => {
      M.D = n;
      // The copy is whole work data chosen by the user: it may replace the stored one.
      M.loaded = true;
      save(true);
      Base.close('bkDlg');
      draw();
      Base.toast(['✓ העותק מ-' + when + ' שוחזר. מה שהיה לפני כן נשמר בקובץ גיבוי בתיקייה "', { path: where(answer) }, '".'],
        [{ label: '📁 לתיקייה', run: folder }]);
    }, (e) => bad('לא הצלחנו לשמור את מה שיש עכשיו, ולכן לא שחזרנו: ' + e.message));
  }

  function choose(day) {
    const when = dayText(day);
    Base.api('/api/backupread', { day }).then((x) => {
      if (!isWork(x)) {
        bad('העותק מ-' + when + ' לא נראה כמו עבודה שמורה, ולכן לא שוחזר.');
        return;
      }
      const n = Core.normalize(x);
      const last = lastDate(n);
      Base.ask('לחזור לעותק מ-' + when + '?',
        M.both(n.docs.length, n.clients.length)
        + (last ? ', והמסמך האחרון מתאריך ' + Core.dShow(last) : '')
        + '. לפני השחזור נשמור את מה שיש עכשיו בקובץ גיבוי, ואז הוא יוחלף.',
        '📥 שחזור', () => restore(day, n));
    }, () => bad('לא הצלחנו לקרוא את העותק מ-' + when + '. ייתכן שהוא פגום; העבודה הנוכחית לא השתנתה.'));
  }

  $('hBk').addEventListener('click', loadDays);
  $('bkDays').addEventListener('click', (e) => {
    const b = e.target.closest('button[data-day]');
    if (b) choose(b.dataset.day);
  });
})();
