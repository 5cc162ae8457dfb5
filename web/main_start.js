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
      }, { label: '🏢 למלא את פרטי העסק', run: () => tab('biz') });
  }

  $('fS').insertAdjacentHTML('beforeend', opts(STATUS, ''));
  $('eStatus').innerHTML = opts(STATUS, '');
  $('eVat').innerHTML = opts(Core.VAT, '');
  $('bTheme').innerHTML = opts(Core.THEMES, '');

  draw();
  Base.start('__TITLE__: כותבים פעם אחת את פרטי העסק והלוגו, ומפיקים ללקוחות מסמכים מעוצבים עם מע״מ, הנחות ותנאים. הצעת מחיר הופכת לדרישת תשלום בלחיצה, ורואים מי שילם ומי עוד חייב.',
    { firstRunDone: firstRun }).then((st) => {
    M.D = Core.normalize(st ? st.data : null);
    M.loaded = true;
    draw();
  }, (e) => {
    M.startErr = e;
    bad(e);
  });
})();
