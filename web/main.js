// The main page's shared layer: the work data, and the helpers, autosave, tabs and document actions
// that every part of the page uses. Each part's own layer (main_*.js) follows it in the page.
var Main = (function () {
  "use strict";
  const $ = Base.$;
  const esc = Core.esc;
  const TYPES = Core.TYPES;

  // Until the stored work data has been read, D is empty and a save would overwrite the stored
  // file (and so the next daily backup) with nothing: saves wait for it. `startErr` is why the
  // start failed, told again in place of a save.
  const M = { D: Core.blank(), loaded: false, startErr: null };
  let saveT = 0;
  let saving = false; // a save is in flight
  let again = false; // another save was asked for while one was in flight

  // ---- Shared helpers ----

  function O() {
    return Core.byId(M.D.docs, M.D.cur);
  }

  function cname(id) {
    const c = Core.byId(M.D.clients, id);
    return c ? c.name : '';
  }

  function label(v) {
    if (typeof v === 'string') return v;
    if (Array.isArray(v)) return v[0];
    return v.label;
  }

  function opts(en, sel) {
    let h = '';
    for (const k of Object.keys(en)) {
      h += '<option value="' + esc(k) + '"' + (k === sel ? ' selected' : '') + '>' + esc(label(en[k])) + '</option>';
    }
    return h;
  }

  // A typed number: commas, the shekel sign and spaces are dropped, then a decimal number is read
  // from the start; anything else is 0.
  function readNum(text) {
    const n = parseFloat(String(text).replace(/[,\u20aa\s]/g, ''));
    return Number.isFinite(n) ? Core.r2(n) : 0;
  }

  // The whole-number part of a number field, or `def` when it holds no number.
  function whole(text, def) {
    const n = Math.trunc(Number(text));
    return Number.isFinite(n) ? n : def;
  }

  function lineTotal(l) {
    return (Number(l.qty) || 0) * (Number(l.price) || 0) * (1 - (Number(l.disc) || 0) / 100);
  }

  function bad(e) {
    Base.toast(e && e.message ? e.message : String(e), null, true);
  }

  // ---- Autosave ----

  function send() {
    saveT = 0;
    if (!M.loaded) {
      if (M.startErr) bad(M.startErr);
      return;
    }
    if (saving) {
      again = true;
      return;
    }
    saving = true;
    Base.api('/api/data', M.D)
      .catch((e) => Base.toast('השמירה לא הצליחה: ' + e.message, null, true))
      .then(() => {
        saving = false;
        if (again) {
          again = false;
          send();
        }
      });
  }

  function save(now) {
    clearTimeout(saveT);
    saveT = 0;
    if (now) send();
    else saveT = setTimeout(send, 500);
  }

  // The window may be gone before a held-back save could go out, so a pending one is sent at once.
  function flush() {
    if (!M.loaded || (!saveT && !again)) return;
    clearTimeout(saveT);
    saveT = 0;
    again = false;
    Base.api('/api/data', M.D).catch(() => {});
  }

  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') flush();
  });
  window.addEventListener('pagehide', flush);

  // ---- Tabs ----

  function current() {
    const r = document.querySelector('input[name="tab"]:checked');
    return r ? r.value : 'docs';
  }

  function tab(t) {
    const r = document.querySelector('input[name="tab"][value="' + t + '"]');
    if (r) r.checked = true;
    for (const s of document.querySelectorAll('section[data-p]')) s.hidden = s.dataset.p !== t;
    draw();
  }

  // Each tab's drawing, given by the tab's own layer; the documents list is the fallback.
  const views = {};

  function view(t, fn) {
    views[t] = fn;
  }

  function draw() {
    const t = current();
    (views[t] || views.docs)();
  }

  for (const r of document.querySelectorAll('input[name="tab"]')) {
    r.addEventListener('change', () => {
      if (r.checked) tab(r.value);
    });
  }

  // ---- Shared document actions ----

  function create(type) {
    const o = Core.newDoc(M.D, type);
    o.lines.push(Core.line({}));
    M.D.cur = o.id;
    save();
    tab('ed');
    setTimeout(() => $('eClient').focus(), 50);
  }

  $('hQuote').addEventListener('click', () => create('quote'));
  $('hDemand').addEventListener('click', () => create('demand'));

  function convert(q) {
    const n = Core.newDoc(M.D, 'demand', q);
    if (q.status === 'draft' || q.status === 'sent') q.status = 'ok';
    M.D.cur = n.id;
    save(true);
    tab('ed');
    Base.toast('✓ נוצרה דרישת תשלום מס׳ ' + n.no + ' מהצעת המחיר.');
  }

  function job(o) {
    return { data: M.D, doc: o.id };
  }

  function fname(o) {
    const c = Core.byId(M.D.clients, o.client);
    return TYPES[o.type] + ' ' + o.no + (c && c.name ? ' - ' + c.name : '');
  }

  function folder() {
    Base.api('/api/folder', {}).catch(() => {});
  }

  function pdf(o) {
    Base.busy('מכינים PDF...');
    Base.api('/api/pdf', { name: fname(o), data: job(o), parts: [] }).then(() => {
      Base.busy('');
      if (o.status === 'draft') {
        o.status = 'sent';
        save();
        draw();
      }
      Base.toast('קובץ ה-PDF נשמר בתיקייה "מסמכים\\__TITLE__" ונפתח. אפשר לצרף אותו למייל או לוואטסאפ.',
        [{ label: '📁 לתיקייה', run: folder }]);
    }, (e) => {
      Base.busy('');
      bad(e);
    });
  }

  return Object.assign(M, {
    O, cname, label, opts, readNum, whole, lineTotal, bad, save, current, tab, view, draw,
    convert, job, folder, pdf,
  });
})();
