// The main page's price list tab.
(function () {
  "use strict";
  const $ = Base.$;
  const esc = Core.esc;
  const M = Main;
  const { readNum, save } = Main;

  function drawProducts() {
    let h = '';
    M.D.products.forEach((p, i) => {
      h += '<div class="prow" data-r="' + i + '">'
        + '<input data-k="desc" maxlength="300" aria-label="תיאור" value="' + esc(p.desc) + '">'
        + '<input data-k="unit" maxlength="20" placeholder="יח׳" aria-label="יחידה" value="' + esc(p.unit) + '">'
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
    if (k === 'desc') p.desc = el.value.slice(0, 300);
    else if (k === 'unit') p.unit = el.value.slice(0, 20);
    else p.price = readNum(el.value);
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
