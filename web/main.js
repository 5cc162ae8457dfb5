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

  // A document's totals, kept until the document changes, so the cards and the list do not sum every line
  // of every document on each keystroke. Every change of the work data goes through `save`, and the
  // only document whose lines, discount, VAT mode or payments change is the current one (the editor's):
  // `save` drops its totals, and `touch` drops those of any other document a change reaches. The business's
  // VAT settings are part of the key; work data replaced whole brings documents the cache has not seen.
  const sumsOf = new WeakMap();

  function touch(o) {
    if (o) sumsOf.delete(o);
  }

  function sums(o) {
    const b = M.D.biz;
    const key = b.kind + ' ' + b.vat;
    const had = sumsOf.get(o);
    if (had && had.key === key) return had.t;
    const t = Core.totals(M.D, o);
    sumsOf.set(o, { key, t });
    return t;
  }

  function bad(e) {
    Base.toast(e && e.message ? e.message : String(e), null, true);
  }

  // ---- Autosave ----

  // The body of a save, the bytes of JSON.stringify of the work data, is built a slice at a time
  // between the page's other tasks: with large work data one stringify held the page for most of a
  // second. A keystroke meanwhile waits for one slice at most; the arrays are taken as they stand
  // when the build starts, and an edit made during it is carried by the next save.
  const SLICE_MS = 8;
  let building = 0; // the number of the build under way, or 0
  let builds = 0;

  const later = (() => {
    const ch = new MessageChannel();
    const queue = [];
    ch.port1.onmessage = () => queue.shift()();
    return (fn) => {
      queue.push(fn);
      ch.port2.postMessage(0);
    };
  })();

  function buildBody(data, done) {
    const me = ++builds;
    building = me;
    const parts = Core.jsonParts(data);
    // Each slice's text becomes a blob of its own (its bytes made in that slice); the body is a blob of
    // those, which fetch sends without copying it on the page's thread.
    const blobs = [];
    const step = () => {
      if (building !== me) return;
      const end = performance.now() + SLICE_MS;
      const text = [];
      let r;
      do {
        r = parts.next();
        if (!r.done) text.push(r.value);
      } while (!r.done && performance.now() < end);
      blobs.push(new Blob([text.join('')]));
      if (!r.done) {
        later(step);
        return;
      }
      building = 0;
      done(new Blob(blobs, { type: 'application/json' }));
    };
    step();
  }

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
    buildBody(M.D, (body) => {
      Base.api('/api/data', body)
        .catch((e) => Base.toast('השמירה לא הצליחה: ' + e.message, null, true))
        .then(() => {
          saving = false;
          if (again) {
            again = false;
            send();
          }
        });
    });
  }

  function save(now) {
    touch(O());
    clearTimeout(saveT);
    saveT = 0;
    if (now) send();
    else saveT = setTimeout(send, 500);
  }

  // The window may be gone before a held-back save could go out, so a pending one, or one still
  // being built, is sent at once, whole.
  function flush() {
    if (!M.loaded || (!saveT && !again && !building)) return;
    clearTimeout(saveT);
    saveT = 0;
    again = false;
    if (building) {
      building = 0;
      saving = false;
    }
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
    O, cname, label, opts, readNum, whole, lineTotal, sums, touch, bad, save, current, tab, view, draw,
    convert, job, folder, pdf,
  });
})();
