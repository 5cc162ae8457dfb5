// The main page's business details tab, with the logo and signature pictures.
(function () {
  "use strict";
  const $ = Base.$;
  const M = Main;
  const { whole, save } = Main;
  let imgFor = '';

  // Text fields: element, key, and the cut applied while typing.
  const BIZ_TEXT = [
    ['bName', 'name', 300], ['bOwner', 'owner', 300], ['bBn', 'bn', 300], ['bPhone', 'phone', 300],
    ['bEmail', 'email', 300], ['bAddr', 'addr', 300], ['bWeb', 'web', 300],
    ['bBank', 'bank', 400], ['bTerms', 'terms', 1500], ['bFooter', 'footer', 300],
  ];

  function drawBiz() {
    const b = M.D.biz;
    for (const [id, k] of BIZ_TEXT) $(id).value = b[k];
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

  for (const [id, k, cut] of BIZ_TEXT) {
    $(id).addEventListener('input', () => {
      M.D.biz[k] = $(id).value.slice(0, cut);
      save();
    });
  }

  function bizChange(id, fn) {
    $(id).addEventListener('change', () => {
      fn($(id).value);
      save();
    });
  }

  bizChange('bKind', (v) => { M.D.biz.kind = v; });
  bizChange('bTheme', (v) => { M.D.biz.theme = v; });
  bizChange('bVat', (v) => {
    const n = Number(v);
    M.D.biz.vat = Number.isFinite(n) ? Math.min(40, Math.max(0, n)) : 0;
  });
  bizChange('bValid', (v) => { M.D.biz.validDays = Math.max(0, whole(v, 0)); });
  bizChange('bPayDays', (v) => { M.D.biz.payDays = Math.max(0, whole(v, 0)); });
  bizChange('bNQ', (v) => { M.D.next.quote = Math.max(1, whole(v, 1)); });
  bizChange('bND', (v) => { M.D.next.demand = Math.max(1, whole(v, 1)); });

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
