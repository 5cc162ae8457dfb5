// The main page's business details tab, with the logo and signature pictures.
(function () {
  "use strict";
  const $ = Base.$;
  const M = Main;
  const { save, mark, typedNum, typedInto, typedText } = Main;
  const LIM = Core.LIMITS;
  let imgFor = '';

  // Text fields: element and key. Each stores what the model keeps of it, within the model's limit:
  // one-line texts cleaned, the free texts (several lines) only cut.
  const BIZ_TEXT = [
    ['bName', 'name'], ['bOwner', 'owner'], ['bBn', 'bn'], ['bPhone', 'phone'],
    ['bEmail', 'email'], ['bAddr', 'addr'], ['bWeb', 'web'],
    ['bBank', 'bank'], ['bTerms', 'terms'], ['bFooter', 'footer'],
  ];
  const FREE = { bank: true, terms: true, footer: true };

  function drawBiz() {
    const b = M.D.biz;
    for (const [id, k] of BIZ_TEXT) {
      $(id).value = b[k];
      mark($(id), '');
    }
    for (const id of ['bVat', 'bValid', 'bPayDays', 'bNQ', 'bND', 'bPay']) mark($(id), '');
    $('bPay').value = b.payUrl;
    $('bSampleRow').hidden = !Core.hasSample(M.D);
    $('bKind').value = b.kind;
    $('bTheme').value = b.theme;
    $('bVat').value = b.vat;
    $('bValid').value = b.validDays;
    $('bPayDays').value = b.payDays;
    $('bNQ').value = M.D.next.quote;
    $('bND').value = M.D.next.demand;
    for (const [k, img, x] of [['logo', 'bLogoI', 'bLogoX'], ['sig', 'bSigI', 'bSigX']]) {
      const has = !!b[k];
      $(img).hidden = !has;
      $(x).hidden = !has;
      if (has) $(img).src = b[k];
      else $(img).removeAttribute('src');
    }
  }

  for (const [id, k] of BIZ_TEXT) {
    // Kept whole or refused: a refused text leaves the detail as it was before the edit.
    $(id).addEventListener('input', () => {
      const v = typedInto($(id), M.D.biz, k, (el) => typedText(el, LIM.biz[k], FREE[k] ? Core.str : Core.clean));
      if (M.D.biz[k] === v) return;
      M.D.biz[k] = v;
      save();
    });
  }

  // The payment link: kept only as an https address, which is what a QR code on paper may send a
  // client to. While it is typed, each valid form is stored; leaving the field with anything else
  // marks it, and the stored link stays as it was.
  const PAY_HINT = 'רק קישור מאובטח שמתחיל ב-https:// נשמר, למשל https://pay.example.co.il/my-business';
  function typedPay() {
    const v = $('bPay').value.trim();
    const link = v ? Core.payUrl(v) : '';
    return v && !link ? undefined : link;
  }
  $('bPay').addEventListener('input', () => {
    const link = typedPay();
    if (link === undefined) return;
    if ($('bPay').classList.contains('bad')) mark($('bPay'), '');
    if (M.D.biz.payUrl !== link) {
      M.D.biz.payUrl = link;
      save();
    }
  });
  $('bPay').addEventListener('change', () => {
    if (typedPay() === undefined) mark($('bPay'), PAY_HINT);
  });

  function bizChange(id, fn) {
    $(id).addEventListener('change', () => {
      fn($(id).value);
      save();
    });
  }

  bizChange('bKind', (v) => { M.D.biz.kind = v; });
  bizChange('bTheme', (v) => { M.D.biz.theme = v; });

  // Number fields: element, where the value goes, and its limit. A value out of the model's range is
  // marked and not stored, so a validity of 999 days is never used by one path and cut by another.
  const NUMBERS = [
    ['bVat', (n) => { M.D.biz.vat = n; }, LIM.biz.vat],
    ['bValid', (n) => { M.D.biz.validDays = n; }, LIM.biz.validDays],
    ['bPayDays', (n) => { M.D.biz.payDays = n; }, LIM.biz.payDays],
    ['bNQ', (n) => { M.D.next.quote = n; }, LIM.next],
    ['bND', (n) => { M.D.next.demand = n; }, LIM.next],
  ];
  for (const [id, put, lim] of NUMBERS) {
    $(id).addEventListener('change', () => {
      const n = typedNum($(id), lim);
      if (n === undefined) return;
      put(n);
      save();
    });
  }

  $('bSample').addEventListener('click', () => {
    Base.ask('להסיר את הדוגמה?', 'המסמכים, הלקוחות והמחירון של הדוגמה יימחקו, וגם פרטי העסק שלא שיניתם. מה שהוספתם בעצמכם נשאר.', '🧹 הסרה', () => {
      Core.dropSample(M.D);
      save(true);
      drawBiz();
      Base.toast('✓ הדוגמה הוסרה.');
    });
  });

  function chooseImage(k) {
    imgFor = k;
    $('bFile').value = '';
    $('bFile').click();
  }

  $('bLogoB').addEventListener('click', () => chooseImage('logo'));
  $('bSigB').addEventListener('click', () => chooseImage('sig'));
  for (const [k, x] of [['logo', 'bLogoX'], ['sig', 'bSigX']]) {
    $(x).addEventListener('click', () => {
      M.D.biz[k] = '';
      save();
      drawBiz();
    });
  }

  $('bFile').addEventListener('change', () => {
    const file = $('bFile').files[0];
    const k = imgFor;
    if (!file || !k) return;
    const url = URL.createObjectURL(file);
    const im = new Image();
    im.onload = () => {
      URL.revokeObjectURL(url);
      const w = im.naturalWidth;
      const h = im.naturalHeight;
      // A picture without a size (an SVG without one, say) cannot be scaled.
      if (!w || !h) {
        Base.toast('לא הצלחנו לפתוח את התמונה.', null, true);
        return;
      }
      const s = Math.min(1, 700 / Math.max(w, h));
      const cv = document.createElement('canvas');
      cv.width = Math.max(1, Math.round(w * s));
      cv.height = Math.max(1, Math.round(h * s));
      cv.getContext('2d').drawImage(im, 0, 0, cv.width, cv.height);
      M.D.biz[k] = cv.toDataURL('image/png');
      save();
      drawBiz();
    };
    im.onerror = () => {
      URL.revokeObjectURL(url);
      Base.toast('לא הצלחנו לפתוח את התמונה.', null, true);
    };
    im.src = url;
  });

  M.view('biz', drawBiz);
})();
