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
        + '<button type="button" class="ib" data-m="del" title="מחיקה" aria-label="מחיקה">🗑</button></div>';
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
    const b = e.target.closest('button[data-m="del"]');
    const row = b && b.closest('[data-r]');
    if (!row) return;
    M.D.products.splice(Number(row.dataset.r), 1);
    save();
    drawProducts();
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
