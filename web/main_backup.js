// The main page's backup dialog: saving a backup file and restoring from one.
(function () {
  "use strict";
  const $ = Base.$;
  const M = Main;
  const { bad, save, draw, folder } = Main;

  $('hBk').addEventListener('click', () => Base.open('bkDlg'));

  $('bkSave').addEventListener('click', () => {
    Base.api('/api/backupfile', { name: 'גיבוי הצעות מחיר', data: M.D }).then(() => {
      Base.toast('קובץ הגיבוי נשמר בתיקייה "מסמכים\\__TITLE__".', [{ label: '📁 לתיקייה', run: folder }]);
    }, bad);
  });

  $('bkOpen').addEventListener('click', () => {
    $('bkFile').value = '';
    $('bkFile').click();
  });

  $('bkFile').addEventListener('change', () => {
    const file = $('bkFile').files[0];
    if (!file) return;
    file.text().then((text) => {
      let x;
      try {
        x = JSON.parse(text);
      } catch (e) {
        Base.toast('הקובץ לא נראה כמו קובץ גיבוי.', null, true);
        return;
      }
      const n = Core.normalize(x);
      Base.ask('לחזור לגיבוי?', 'יש בו ' + n.docs.length + ' מסמכים ו-' + n.clients.length + ' לקוחות. מה שיש עכשיו יוחלף.', '📥 שחזור', () => {
        M.D = n;
        // A restored file is whole work data chosen by the user: it may replace the stored one.
        M.loaded = true;
        save(true);
        Base.close('bkDlg');
        draw();
        Base.toast('✓ הגיבוי שוחזר.');
      });
    }, () => Base.toast('הקובץ לא נראה כמו קובץ גיבוי.', null, true));
  });
})();
