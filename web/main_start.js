// The main page's header buttons, the first run and the start; the last layer of the page.
(function () {
  "use strict";
  const $ = Base.$;
  const STATUS = Core.STATUS;
  const M = Main;
  const { opts, bad, save, tab, draw } = Main;

  $('hAbout').addEventListener('click', () => Base.showAbout(false));
  $('hUpd').addEventListener('click', () => {
    Base.showAbout(false);
    $('updBtn').click();
  });

  function firstRun() {
    Base.ask('להתחיל עם דוגמה?',
      'אפשר לראות את התוכנה עם עסק, לקוחות ומסמכים לדוגמה, ולהחליף אחר כך. או להתחיל ריק ולמלא את פרטי העסק.',
      '🧪 עם דוגמה', () => {
        M.D = Core.sample();
        save(true);
        tab('ed');
        M.edStart();
      }, { label: '🏢 למלא את פרטי העסק', run: () => {
        tab('biz');
        $('bName').focus();
      } }, true);
  }

  $('fS').insertAdjacentHTML('beforeend', opts(STATUS, ''));
  $('eStatus').innerHTML = opts(STATUS, '');
  $('eVat').innerHTML = opts(Core.VAT, '');
  $('bTheme').innerHTML = opts(Core.THEMES, '');

  // The host kept a stored file it could not read aside and started empty: the user hears
  // where it was kept and may start from the newest daily backup instead.
  function damaged(kept) {
    const said = ['קובץ המידע השמור לא נקרא, ולכן התוכנה נפתחה בלי מידע. הקובץ נשמר כמו שהוא: ', { path: kept }, '.'];
    const tell = () => Base.ask('קובץ המידע לא נקרא', said, 'הבנתי');
    Base.api('/api/backups').then((list) => {
      const day = Array.isArray(list) && list[0] && typeof list[0].day === 'string' ? list[0].day : '';
      if (!day) return tell();
      Base.ask('קובץ המידע לא נקרא', said.concat([' אפשר להתחיל מהגיבוי היומי האחרון, מ-' + (Core.dShow(day) || day) + '.']),
        '📥 להתחיל מהגיבוי', () => {
          Base.api('/api/backupread', { day }).then((x) => {
            M.D = Core.normalize(x);
            save(true);
            draw();
            Base.toast('✓ הגיבוי היומי שוחזר.');
          }, bad);
        }, { label: 'להתחיל בלי מידע', run: () => {} });
    }, tell);
  }

  draw();
  // The first screen kept with a large file, drawn when it comes before the file itself; a file without one
  // (saved by an older version, or written by another program) gets one once it is read.
  let kept = null;
  if (typeof GLANCE_ASKED !== 'undefined' && GLANCE_ASKED) {
    kept = GLANCE_ASKED.then((res) => (res.ok ? res.json() : null)).then((g) => {
      if (!M.loaded && !M.startErr) M.glanceKept(g);
      return g !== null && typeof g === 'object';
    }).catch(() => false);
    GLANCE_ASKED = null;
  }
  Base.start('__TITLE__: כותבים פעם אחת את פרטי העסק והלוגו, ומפיקים ללקוחות מסמכים מעוצבים עם מע״מ, הנחות ותנאים. הצעת מחיר הופכת לדרישת תשלום בלחיצה, ורואים מי שילם ומי עוד חייב.',
    // The state answer of a large work data is tens of megabytes: it is parsed as it arrives, and then
    // normalised, a slice at a time, and the page saves nothing until both are done.
    { firstRunDone: firstRun, reader: M.reading })
    .then((st) => {
    const read = () => M.sliced(Core.normalizing(st ? st.data : null)).then(loaded);
    const loaded = (d) => {
      M.D = d;
      M.based(st ? st.revision : '', st ? st.saved : 0);
      if (st && typeof st.docs === 'string') M.docs = st.docs;
      M.loaded = true;
      M.drawOpening();
      if (kept) kept.then((had) => { if (!had) M.keepFirstScreen(); });
      // Work that a window could not save before (its host gone, or this one's own before a reload).
      M.takeKept();
      if (st && typeof st.damaged === 'string' && st.damaged) damaged(st.damaged);
      else {
        if (st && typeof st.backup === 'string' && st.backup) Base.toast(st.backup, null, true);
        M.offerOpened();
      }
    };
    // A large file's first screen is shown at a glance, and the whole file read once that frame is made.
    if (!M.glancing() && !M.glance(st ? st.data : null)) read();
    else if (document.visibilityState === 'visible') requestAnimationFrame(() => setTimeout(read, 0));
    else setTimeout(read, 0);
  }, (e) => {
    M.startErr = e;
    draw();
    bad(e);
  });
})();
