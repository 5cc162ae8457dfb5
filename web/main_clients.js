// The main page's clients tab.
(function () {
  "use strict";
  const $ = Base.$;
  const esc = Core.esc;
  const M = Main;
  const { save, mark, typedInto, typedText } = Main;
  const LIM = Core.LIMITS.client;

  const CLIENT_KEYS = ['name', 'contact', 'phone', 'email', 'addr', 'bn'];
  // What each field is called to a screen reader: the column's own heading.
  const CLIENT_NAMES = { name: 'שם', contact: 'איש קשר', phone: 'טלפון', email: 'מייל', addr: 'כתובת', bn: 'ח.פ./ת.ז.' };

  function drawClients() {
    const q = $('cQ').value.trim();
    let h = '';
    M.D.clients.forEach((c, i) => {
      if (q && !(c.name + c.contact + c.phone + c.email).includes(q)) return;
      h += '<div class="crow" data-c="' + i + '">';
      for (const k of CLIENT_KEYS) {
        h += '<input data-k="' + k + '" aria-label="' + CLIENT_NAMES[k] + '"'
          + (k === 'phone' || k === 'email' ? ' dir="ltr"' : '') + ' value="' + esc(c[k]) + '">';
      }
      h += '<button type="button" class="ib" data-m="del" title="מחיקה" aria-label="מחיקת ' + esc(c.name) + '">🗑</button></div>';
    });
    $('cRows').innerHTML = h || '<p class="empty">אין לקוחות.</p>';
  }

  $('cQ').addEventListener('input', drawClients);

  $('cRows').addEventListener('input', (e) => {
    const el = e.target;
    const row = el.closest('[data-c]');
    const c = row && M.D.clients[Number(row.dataset.c)];
    if (!c || !el.dataset.k) return;
    // What the model keeps of the field, whole; a client keeps a name, so an emptied one is marked instead.
    // A refused value leaves the client as it was before the edit.
    const k = el.dataset.k;
    const v = typedInto(el, c, k, () => {
      const t = typedText(el, LIM[k], Core.clean);
      if (t === '' && k === 'name') {
        mark(el, 'צריך שם');
        return undefined;
      }
      return t;
    });
    if (c[k] === v) return;
    c[k] = v;
    save();
  });

  $('cRows').addEventListener('click', (e) => {
    // A click without a pointer (Enter or Space) came from the keyboard.
    const byKey = e.detail === 0;
    const b = e.target.closest('button[data-m="del"]');
    const row = b && b.closest('[data-c]');
    const i = row ? Number(row.dataset.c) : -1;
    const c = M.D.clients[i];
    if (!c) return;
    const n = M.D.docs.filter((o) => o.client === c.id).length;
    if (n) {
      Base.toast('ל' + c.name + ' יש ' + M.count(n, 'מסמך אחד', 'מסמכים') + ', ולכן אי אפשר למחוק.', null, true);
      return;
    }
    M.D.clients.splice(i, 1);
    save();
    drawClients();
    Base.toast('✓ הלקוח "' + c.name + '" נמחק.', [{ label: '↩️ ביטול', run: () => {
      const at = Math.min(i, M.D.clients.length);
      M.D.clients.splice(at, 0, c);
      save();
      drawClients();
      const back = $('cRows').querySelector('[data-c="' + at + '"] input');
      if (back) back.focus();
    } }], false, byKey);
  });

  $('cAdd').addEventListener('click', () => {
    if (!M.room('clients', M.D.clients)) return;
    M.D.clients.unshift(Core.client({ name: 'לקוח חדש' }));
    save();
    $('cQ').value = '';
    drawClients();
    const first = $('cRows').querySelector('input[data-k="name"]');
    first.focus();
    first.select();
  });

  M.view('cl', drawClients);
})();
