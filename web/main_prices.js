// The main page's price list tab.
(function () {
  "use strict";
  const $ = Base.$;
  const esc = Core.esc;
  const M = Main;
  const { save, typedNum, typedInto, typedText } = Main;
  const LIM = Core.LIMITS.product;

  function drawProducts() {
    let h = '';
    M.D.products.forEach((p, i) => {
      h += '<div class="prow" data-r="' + i + '">'
        + '<input data-k="desc" aria-label="תיאור" value="' + esc(p.desc) + '">'
        + '<input data-k="unit" placeholder="יח׳" aria-label="יחידה" value="' + esc(p.unit) + '">'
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
    // A refused value (an empty description, which would read back as the model's "מוצר", a text
    // longer than the model keeps, a number it would not keep) leaves the item as it was before the edit.
    const v = typedInto(el, p, k, () => {
      if (k === 'price') return typedNum(el, LIM.price);
      const t = typedText(el, LIM[k], k === 'desc' ? Core.str : Core.clean);
      if (t === '' && k === 'desc') {
        Main.mark(el, 'צריך תיאור');
        return undefined;
      }
      return t;
    });
    if (p[k] === v) return;
    p[k] = v;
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
    if (!M.room('products', M.D.products)) return;
    M.D.products.push(Core.product({ desc: '' }));
    save();
    drawProducts();
    // The default description is selected, so what is typed replaces it.
    const all = $('pRows').querySelectorAll('input[data-k="desc"]');
    const desc = all[all.length - 1];
    desc.focus();
    desc.select();
  });

  M.view('pr', drawProducts);
})();
