// The main page's backup dialog: saving a backup file and restoring from one.
(function () {
  "use strict";
  const $ = Base.$;
  const M = Main;
  const { bad, save, draw, folder, where } = Main;

  $('hBk').addEventListener('click', () => Base.open('bkDlg'));

  $('bkSave').addEventListener('click', () => {
    Base.api('/api/backupfile', { name: 'גיבוי הצעות מחיר', data: M.D }).then((answer) => {
      Base.toast(['קובץ הגיבוי נשמר בתיקייה "', { path: where(answer) }, '".'], [{ label: '📁 לתיקייה', run: folder }]);
    }, bad);
  });

  $('bkOpen').addEventListener('click', () => {
    $('bkFile').value = '';
    $('bkFile').click();
  });

  // The restore question over a backup file's text; nothing is replaced unless the user says so.
  function offer(text) {
    let x;
    try {
      x = JSON.parse(text);
    } catch (e) {
      Base.toast('הקובץ לא נראה כמו קובץ גיבוי.', null, true);
      return;
    }
    // Any JSON normalises to work data; a file without any would replace everything with nothing.
    if (!Core.isWork(x)) {
      Base.toast('בקובץ הזה אין מסמכים, לקוחות או פרטי עסק, ולכן הוא לא נפתח.', null, true);
      return;
    }
    const n = Core.normalize(x);
    const s = Core.summary(n);
    Base.ask('לחזור לגיבוי?', M.both(s.docs, s.clients)
      + (s.last ? ', האחרון מ-' + Core.dShow(s.last) : '') + '. מה שיש עכשיו יוחלף, ולפני כן יישמר ממנו קובץ גיבוי.', '📥 שחזור', () => {
      // What is replaced is kept first; without that copy nothing is replaced.
      const keep = M.loaded ? Base.api('/api/backupfile', { name: 'גיבוי לפני שחזור', data: M.D }) : Promise.resolve();
      keep.then(() => {
        M.D = n;
        // A restored file is whole work data chosen by the user: it may replace the stored one.
        M.loaded = true;
        save(true);
        Base.close('bkDlg');
        draw();
        Base.toast('✓ הגיבוי שוחזר.');
      }, (e) => Base.toast('לא הצלחנו לשמור קודם את מה שיש עכשיו, ולכן הגיבוי לא שוחזר: ' + (e && e.message), null, true));
    });
  }

  $('bkFile').addEventListener('change', () => {
    const file = $('bkFile').files[0];
    if (!file) return;
    file.text().then(offer, () => Base.toast('הקובץ לא נראה כמו קובץ גיבוי.', null, true));
  });

  // The program was opened with a backup file (from the file manager): once the work data is
  // in, the same question is asked about it.
  M.offerOpened = () => {
    Base.api('/api/opened', {}).then((f) => {
      if (!f || typeof f.name !== 'string') return;
      if (typeof f.text === 'string') offer(f.text);
      else Base.toast('לא הצלחנו לקרוא את הקובץ "' + f.name + '".', null, true);
    }, () => {});
  };
})();
