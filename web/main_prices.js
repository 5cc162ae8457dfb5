// The main page's price list tab.
(function () {
  "use strict";
  const $ = Base.$;
  const esc = Core.esc;
  const M = Main;
  const { save, mark, typedNum } = Main;
  const LIM = Core.LIMITS.product;

  function drawProducts() {
    let h = '';
    M.D.products.forEach((p, i) => {
      h += '<div class="prow" data-r="' + i + '">'
        + '<input data-k="desc" maxlength="' + LIM.desc + '" aria-label="תיאור" value="' + esc(p.desc) + '">'
        + '<input data-k="unit" maxlength="' + LIM.unit + '" placeholder="יח׳" aria-label="יחידה" value="' + esc(p.unit) + '">'
        + '<input data-k="price" inputmode="decimal" placeholder="₪" aria-label="מחיר" value="' + (Number(p.price) ? esc(p.price) : '') + '">'
        + '<button type="button" class="ib" data-m="del" title="מחיקה" aria-label="מחיקת ' + esc(p.desc) + '">🗑</button></div>';
    });
    $('pRows').innerHTML = h || '<p class="empty">המחירון ריק.</p>';
  }

  $('pRows').addEventListener('input', (e) => {
    const el = e.target;
    const row = el.closest('[data-r]');
    const p = row && M.D.products[Number(row.dataset.r)];
    if (!p || !el.dataset.k) return;
    const k = el.dataset.k;
    if (k === 'desc') {
      // An empty description would read back as the model's "מוצר": the field asks for one instead.
      const v = Core.str(el.value, LIM.desc);
      if (!mark(el, v ? '' : 'צריך תיאור')) return;
      p.desc = v;
    } else if (k === 'unit') p.unit = Core.clean(el.value, LIM.unit);
    else {
      const n = typedNum(el, LIM.price);
      if (n === undefined) return;
      p.price = n;
    }
    save();
  });

  $('pRows').addEventListener('click', (e) => {
    // A click without a pointer (Enter or Space) came from the keyboard.
    const byKey = e.detail === 0;
    const b = e.target.closest('button[data-m="del"]');
    const row = b && b.closest('[data-r]');
    if (!row) return;
    const i = Number(row.dataset.r);
    const p = M.D.products.splice(i, 1)[0];
    if (!p) return;
    save();
    drawProducts();
    Base.toast('✓ הפריט "' + p.desc + '" נמחק מהמחירון.', [{ label: '↩️ ביטול', run: () => {
      const at = Math.min(i, M.D.products.length);
      M.D.products.splice(at, 0, p);
      save();
      drawProducts();
      const back = $('pRows').querySelector('[data-r="' + at + '"] input');
      if (back) back.focus();
    } }], false, byKey);
  });

  $('pAdd').addEventListener('click', () => {
    M.D.products.push(Core.product({ desc: '' }));
    save();
    drawProducts();
    const all = $('pRows').querySelectorAll('input[data-k="desc"]');
    all[all.length - 1].focus();
  });

  M.view('pr', drawProducts);
})();
