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
  // `docs`: the output folder's path, as the host gave it at start.
  const M = { D: Core.blank(), loaded: false, startErr: null, docs: '' };
  let saveT = 0;
  let saving = false; // a save is in flight
  let saves = 0; // the number of the latest save sent, whose answer ends `saving`
  let keeping = false; // the list's first screen is being sent, after its save has answered
  let backupTold = false; // a missing daily backup was already shown
  let again = false; // another save was asked for while one was in flight
  // Every change counts up `ver`; `savedVer` is the change the last successful save carried, so
  // the work is unsaved while they differ.
  let ver = 0;
  let savedVer = 0;
  let failing = false; // the last save failed: the mark shows and a retry waits
  // The version of the stored work data that D is based on: the host's revision, which every save names
  // so that it never replaces a newer version unseen, and that version's records as text (Merge.snapshot).
  let base = Merge.snapshot(M.D);
  let editedAt = 0; // when the last change here was made
  let savedAt = 0; // when the stored work data read at the start was written
  let clashes = 0; // saves refused one after another as based on an older version
  let retryT = 0;
  let retryMs = 0;
  const RETRY_FIRST = 2000;
  const RETRY_MOST = 60000;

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

  // A line's total as document o prints it.
  function lineTotal(o, l) {
    return Core.lineTotal(o, l);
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

  // A count as people say it: "מסמך אחד", "3 מסמכים", and "אין מסמכים" for none.
  function count(n, one, many) {
    return n === 1 ? one : n === 0 ? 'אין ' + many : n + ' ' + many;
  }

  // What a stored copy holds, as a sentence's start: "יש בו 3 מסמכים ולקוח אחד".
  function both(docs, clients) {
    const c = count(clients, 'לקוח אחד', 'לקוחות');
    if (!docs && !clients) return 'אין בו מסמכים ולא לקוחות';
    if (!docs) return 'אין בו מסמכים, ויש בו ' + c;
    if (!clients) return 'יש בו ' + count(docs, 'מסמך אחד', 'מסמכים') + ' ואין בו לקוחות';
    return 'יש בו ' + count(docs, 'מסמך אחד', 'מסמכים') + ' ו' + (clients === 1 ? '' : '-') + c;
  }

  function bad(e) {
    Base.toast(e && e.message ? e.message : String(e), null, true);
  }

  // ---- Typed values checked against the model ----

  // One hint at a time, beside the field that has the focus.
  const tip = document.createElement('div');
  tip.id = 'tip';
  tip.setAttribute('role', 'status');
  tip.hidden = true;
  document.body.appendChild(tip);

  function showTip(el) {
    const text = el.classList.contains('bad') || el.classList.contains('warn') ? el.title : '';
    if (!text || document.activeElement !== el) {
      if (tip.dataset.for === el.id || !text) tip.hidden = true;
      return;
    }
    const r = el.getBoundingClientRect();
    tip.textContent = text;
    tip.classList.toggle('warn', !el.classList.contains('bad'));
    tip.hidden = false;
    tip.style.top = Math.round(r.bottom + 4) + 'px';
    tip.style.right = Math.round(document.documentElement.clientWidth - r.right) + 'px';
  }

  document.addEventListener('focusin', (e) => { if (e.target.title !== undefined) showTip(e.target); });
  document.addEventListener('focusout', () => { tip.hidden = true; });
  window.addEventListener('scroll', () => { tip.hidden = true; }, true);

  // Marks a field whose value the model would not keep (`hint` says why), or clears the mark.
  function mark(el, hint) {
    el.classList.toggle('bad', !!hint);
    el.classList.remove('warn');
    if (hint) {
      el.title = hint;
      el.setAttribute('aria-invalid', 'true');
    } else {
      el.removeAttribute('title');
      el.removeAttribute('aria-invalid');
    }
    showTip(el);
    return !hint;
  }

  // A warning on a field whose value is kept all the same.
  function warn(el, text) {
    if (el.classList.contains('bad')) return;
    el.classList.toggle('warn', !!text);
    if (text) el.title = text;
    else el.removeAttribute('title');
    showTip(el);
  }

  // The number typed in `el` as the model keeps it within limit `lim`, or undefined with the field
  // marked. A number input that holds no number at all reads as "" and says so in `badInput`.
  function typedNum(el, lim) {
    const r = el.validity && el.validity.badInput ? { hint: 'צריך מספר, למשל 12.5' } : Core.typed(el.value, lim);
    mark(el, r.hint);
    return r.hint ? undefined : r.value;
  }

  // A date field, written day first as people here write it (19.12.2026) whatever the browser's own
  // language, that must hold a date (`need`), or may be empty. A date read is shown back in that form.
  function typedDate(el, need) {
    const k = Base.dateKey(el.value);
    const ok = k !== null && (k !== '' || !need);
    mark(el, ok ? '' : k === '' ? 'צריך תאריך' : 'צריך תאריך, למשל 19.12.2026');
    if (!ok) return undefined;
    el.value = Core.dShow(k);
    return k;
  }

  // ---- A field's edit, whole or not at all ----

  // A field that stores on each keystroke would keep the last keystroke that still read as a value
  // ("12" of "12,5"). `held` keeps, per field, what its record held before the user began on it, and a
  // refused value puts that back: the record holds either a value the field accepts, or what it had.
  // `shown` is the field's text as it stood, accepted, when it took the focus: Escape brings it back.
  const held = new WeakMap();
  const shown = new WeakMap();

  function was(el, rec, key) {
    if (!held.has(el)) held.set(el, rec[key]);
    return held.get(el);
  }

  // The value for rec[key] after a keystroke in `el`: what `read` gives, or, when it refuses (giving
  // undefined, the field marked), what the record held before the edit.
  function typedInto(el, rec, key, read) {
    const before = was(el, rec, key);
    const v = read(el);
    return v === undefined ? before : v;
  }

  // A text kept whole or refused: one longer than the model keeps (a long paste) is marked, never cut.
  function typedText(el, n, keep) {
    const all = keep(el.value, Infinity);
    if (!mark(el, all.length > n ? 'עד ' + n + ' תווים; עכשיו ' + all.length : '')) return undefined;
    return all;
  }

  document.addEventListener('focusin', (e) => {
    const el = e.target;
    // The page's own fields; in a dialog Escape closes it.
    if (!(el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement) || el.type === 'search' || !el.closest('main')
      || el.classList.contains('bad')) return;
    shown.set(el, el.value);
    held.delete(el);
  });
  // Left accepted, the field's next edit starts from what it stores now; left marked, it keeps both.
  document.addEventListener('focusout', (e) => {
    const el = e.target;
    if (el instanceof Element && !el.classList.contains('bad')) held.delete(el);
  });
  // Escape takes back the edit under way: the field shows what it did, and its own handlers store it again.
  // Nothing to take back, and Escape goes on to close what it closes.
  document.addEventListener('keydown', (e) => {
    const el = e.target;
    if (e.key !== 'Escape' || !shown.has(el) || e.isComposing) return;
    const text = shown.get(el);
    if (el.value === text && !el.classList.contains('bad')) return;
    e.preventDefault();
    e.stopPropagation();
    el.value = text;
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
    mark(el, '');
    held.delete(el);
  }, true);

  // ---- Autosave ----

  // The body of a save, the bytes of JSON.stringify of the work data, is built a slice at a time
  // between the page's other tasks: with large work data one stringify held the page for most of a
  // second. A keystroke meanwhile waits for one slice at most; the arrays are taken as they stand
  // when the build starts, and an edit made during it is carried by the next save.
  const SLICE_MS = 8;
  let building = 0; // the number of the build under way, or 0
  let builds = 0;

  // Runs fn in a task of its own after the page's waiting tasks (no timer clamp), in call order.
  const later = (() => {
    const ch = new MessageChannel();
    const queue = [];
    ch.port1.onmessage = () => queue.shift()();
    return (fn) => {
      queue.push(fn);
      ch.port2.postMessage(0);
    };
  })();

  // Runs generator g a slice at a time between the page's other tasks; gives a promise of its value.
  function sliced(g) {
    return new Promise((resolve, reject) => {
      const step = () => {
        const end = performance.now() + SLICE_MS;
        try {
          for (;;) {
            const r = g.next();
            if (r.done) {
              resolve(r.value);
              return;
            }
            if (performance.now() >= end) break;
          }
        } catch (e) {
          reject(e);
          return;
        }
        later(step);
      };
      later(step);
    });
  }

  // A reader for Base.start: a large text handed over piece by piece as it arrives is parsed a slice at a time
  // between the page's other tasks (Core.reader), so that most of it is read by the time its last piece comes; a
  // text shorter than WHOLE is parsed at once at its end, quicker than in slices and well within a frame or two.
  const WHOLE = 4e6; // characters
  function reading() {
    const held = [];
    let size = 0;
    let r = null;
    let ended = false;
    let pending = false; // a slice is waiting to run
    let over = false;
    let settle;
    const done = new Promise((resolve, reject) => {
      settle = { resolve, reject };
    });
    const step = () => {
      pending = false;
      const end = performance.now() + SLICE_MS;
      try {
        for (;;) {
          const x = r.steps.next();
          if (x.done) {
            over = true;
            settle.resolve(x.value);
            return;
          }
          // It waits for the next piece, which goes on from here.
          if (x.value === Core.MORE) return;
          if (performance.now() >= end) break;
        }
      } catch (e) {
        over = true;
        settle.reject(e);
        return;
      }
      // While pieces arrive, the next one goes on from here: slices following each other held up the reading
      // of the answer behind them. Once it has all come, the rest is read a slice at a time.
      if (ended) go();
    };
    // One slice after each piece, in a task of its own: in the piece's own task it added to the decoding.
    const go = () => {
      if (over || pending) return;
      pending = true;
      later(step);
    };
    return {
      push(t) {
        if (over) return;
        if (r) {
          r.push(t);
          go();
          return;
        }
        held.push(t);
        size += t.length;
        if (size < WHOLE) return;
        r = Core.reader();
        for (const p of held.splice(0)) r.push(p);
        go();
      },
      end() {
        if (!r) return Promise.resolve(held.join('')).then(JSON.parse);
        r.end();
        ended = true;
        go();
        return done;
      },
    };
  }

  // The body's pieces (Core.jsonParts), each record of the lists kept in `snap` as the text of the version the
  // save stores.
  function bodyParts(d, snap) {
    for (const k of Merge.LISTS) snap.lists[k] = new Map();
    return Core.jsonParts(d, (k, v, t) => {
      if (k === 'biz') snap.biz = t;
      else if (snap.lists[k] && v && typeof v === 'object' && !snap.lists[k].has(v.id)) snap.lists[k].set(v.id, t);
    });
  }

  function buildBody(data, snap, done) {
    const me = ++builds;
    building = me;
    const parts = bodyParts(data, snap);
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

  // The host's own reason already says that saving failed; it is not said twice.
  const FAILED = 'השמירה לא הצליחה';

  function failText(e) {
    const why = e && e.message ? e.message : '';
    return why.startsWith(FAILED) ? why : FAILED + (why ? ': ' + why : '');
  }

  // The mark in the header stays until a save succeeds; the message says why only when the reason changes.
  // Meanwhile the unsaved work is kept in the window's own storage, and a host that is gone, or refuses this
  // window's token, is looked for anew.
  function failed(e) {
    keep();
    if (!e || !e.status || e.status === 403) seekHost();
    const text = failText(e);
    if (!failing || text !== $('saveMark').dataset.why) Base.toast(text, null, true);
    failing = true;
    $('saveMark').dataset.why = text;
    $('saveMark').title = text;
    $('saveMark').hidden = false;
    retryMs = Math.min(RETRY_MOST, retryMs ? retryMs * 2 : RETRY_FIRST);
    clearTimeout(retryT);
    retryT = setTimeout(() => { retryT = 0; send(); }, retryMs);
  }

  // Resolves once every change made so far is stored (a failed save is tried again until it is).
  const waiting = [];
  M.whenSaved = () => new Promise((resolve) => {
    if (ver === savedVer) resolve();
    else waiting.push({ v: ver, resolve });
  });

  function saved(v) {
    if (v > savedVer) savedVer = v;
    for (let i = waiting.length - 1; i >= 0; i--) {
      if (waiting[i].v <= savedVer) waiting.splice(i, 1)[0].resolve();
    }
    if (v >= carriedVer) {
      dropKept(carried);
      carried = [];
      carriedVer = Infinity;
    }
    if (!failing) return;
    dropKept([myKey]);
    stopSeeking();
    failing = false;
    retryMs = 0;
    clearTimeout(retryT);
    retryT = 0;
    $('saveMark').hidden = true;
  }

  // One save at a time: one asked for while another is in flight goes out when that one has answered,
  // so an older copy never reaches the host after a newer one.
  // What a closing window's save may carry and still outlive the window (the browser's budget for
  // such requests is 64 KiB); a bigger one goes as any other and may not arrive.
  const OUTLIVE_MOST = 60 * 1024;

  function send(whole, closing) {
    saveT = 0;
    if (!M.loaded) {
      if (M.startErr) bad(M.startErr);
      return;
    }
    // While saves fail, each try keeps what it carries too: the window may be gone before the next answer.
    if (failing) keep();
    // A closing window does not wait for a first screen on its way: its save goes now, and the host drops
    // that screen when it stores it.
    if (saving && !(closing && keeping)) {
      again = true;
      return;
    }
    saving = true;
    const me = ++saves;
    const v = ver;
    const snap = { biz: '', lists: {} };
    const post = (body, outlive) => Base.api('/api/data', body, outlive, revised())
      .then((a) => {
        clashes = 0;
        if (a && typeof a.revision === 'string' && a.revision) {
          // The other windows of this host hear of the new version: what it changed, and its bytes.
          ensureBase();
          tellWindows({ rev: a.revision, from: M.rev, at: editedAt, delta: Merge.delta(base, snap), next: M.D.next, body });
          M.rev = a.revision;
          baseBuilding = null;
          base = snap;
        }
        saved(v);
        // Saved, but without today's backup: said once, as every later save tries again.
        if (a && typeof a.backup === 'string' && a.backup && !backupTold) {
          backupTold = true;
          Base.toast(a.backup, null, true);
        }
        // The host dropped the first screen kept with the older data. One made after a later edit would be
        // newer than the data stored; a closing window has no time for it.
        if (!outlive && ver === v) return keepScreen();
      }, (e) => {
        // Based on a version no longer stored: the newer one is read, this window's changes carried onto it,
        // and the save goes again. A host that keeps refusing is told as a failed save.
        if (e && e.status === 409 && !closing && ++clashes <= CLASHES_MOST) return catchUp();
        failed(e);
      })
      .then(() => sent(me));
    if (whole) {
      const body = new Blob([Array.from(bodyParts(M.D, snap)).join('')]);
      post(body, closing && body.size <= OUTLIVE_MOST);
    } else buildBody(M.D, snap, post);
  }

  const CLASHES_MOST = 5;

  // The header that names the version a save is based on, when the host gave one.
  function revised() {
    return M.rev ? { 'X-Revision': M.rev } : null;
  }

  // The work data `st` (a state answer) holds, with this window's unsaved changes carried onto it. Gives
  // whether anything of this window's had to be carried.
  function catchUp() {
    return Base.api('/api/state').then((st) => {
      adopt(st.data, typeof st.revision === 'string' ? st.revision : '',
        editedAt > (typeof st.saved === 'number' ? st.saved : 0));
      again = true;
    }, failed);
  }

  // Takes `x`, stored work data of revision `rev`, as the version this window is based on, and carries the
  // changes made here since the last version onto it; `mineNewer`: those changes are newer than the ones
  // made there, so a record changed on both sides keeps this window's.
  function adopt(x, rev, mineNewer) {
    const theirs = Core.normalize(x);
    const snap = Merge.snapshot(theirs);
    ensureBase();
    take(Merge.merge(base, M.D, theirs, mineNewer), snap, rev);
  }

  // A record of list `k` as the model reads it, from the text another window's save told.
  function readRecord(k, t) {
    const x = JSON.parse(t);
    return k === 'biz' ? Core.biz(x) : k === 'docs' ? Core.doc(x, M.D.biz) : k === 'clients' ? Core.client(x) : Core.product(x);
  }

  // D becomes the merge `r`, based on version `rev` whose snapshot is `snap`.
  function take(r, snap, rev) {
    const mine = ver !== savedVer;
    M.D = r.data;
    baseBuilding = null;
    base = snap;
    M.rev = rev;
    if (mine) ver += 1;
    sumsCleared();
    redraw();
    tell(r);
  }

  function sumsCleared() {
    for (const o of M.D.docs) touch(o);
  }

  // Rows of the page and the records they stand for, by the attribute that holds the record's place.
  const ROWS = {
    l: () => (O() || { lines: [] }).lines,
    y: () => (O() || { pays: [] }).pays,
    c: () => M.D.clients,
    r: () => M.D.products,
  };

  // Where the field being typed in stands: its id, or its record's id and its key.
  function fieldAt(el) {
    if (el.id) return { id: el.id };
    for (const a of Object.keys(ROWS)) {
      const row = el.closest('[data-' + a + ']');
      const rec = row && ROWS[a]()[Number(row.dataset[a])];
      if (rec) return { a, rec: rec.id, k: el.dataset.k };
    }
    return null;
  }

  function fieldOf(at) {
    if (at.id) return $(at.id);
    const i = ROWS[at.a]().findIndex((r) => r.id === at.rec);
    return i < 0 ? null : document.querySelector('[data-' + at.a + '="' + i + '"] [data-k="' + at.k + '"]');
  }

  // Draws the tab afresh while the field being typed in keeps what is typed there and its caret, as long as
  // the record it belongs to is still there.
  function redraw() {
    const el = document.activeElement;
    const typing = el && (el.tagName === 'TEXTAREA' || (el.tagName === 'INPUT' && !/^(checkbox|radio|file|button)$/.test(el.type)));
    const at = typing ? fieldAt(el) : null;
    const held = at && { value: el.value, from: el.selectionStart, to: el.selectionEnd };
    // A field that stores on input holds what its record holds, so it is drawn afresh like the others (the
    // page leaves the focused one alone); one that stores on change may hold typing not stored yet, which stays.
    const onChange = at && el.matches(ON_CHANGE);
    if (at && !onChange) el.blur();
    draw();
    const back = at && fieldOf(at);
    if (!back) return;
    if (onChange) back.value = held.value;
    if (document.activeElement !== back) back.focus({ preventScroll: true });
    try {
      back.setSelectionRange(held.from, held.to);
    } catch (e) { /* a field without a caret */ }
  }

  function docName(o) {
    return (TYPES[o.type] || '') + ' מס׳ ' + o.no;
  }

  // What the user hears of a merge: each record changed on both sides (which edit was kept) and each new
  // document whose number another window gave meanwhile.
  function tell(r) {
    const said = [];
    for (const c of r.clashes) {
      const rec = c.list === 'biz' ? null : Core.byId(M.D[c.list], c.id);
      const what = c.list === 'biz' ? 'פרטי העסק' : c.list === 'docs' ? (rec ? docName(rec) : 'מסמך')
        : c.list === 'clients' ? 'הלקוח "' + (rec ? rec.name : '') + '"' : 'הפריט "' + (rec ? rec.desc : '') + '" במחירון';
      // Documents are feminine in Hebrew, the business details plural, clients and items masculine.
      const [edited, deleted, changed, kept] = c.list === 'docs' ? ['נערכה', 'נמחקה', 'שונתה', 'נשמרה']
        : c.list === 'biz' ? ['נערכו', 'נמחקו', 'שונו', 'נשמרו'] : ['נערך', 'נמחק', 'שונה', 'נשמר'];
      if (c.deleted) said.push(what + ' ' + deleted + ' במקום אחד ו' + changed + ' במקום אחר, ולכן ' + kept + '.');
      else said.push(what + ' ' + edited + ' גם בחלון אחר או בתוכנה אחרת; נשמרה העריכה המאוחרת, ' + (c.mine ? 'מהחלון הזה.' : 'מהמקום האחר.'));
    }
    for (const n of r.renumbered) {
      said.push((TYPES[n.type] || '') + ' חדשה קיבלה את מס׳ ' + n.to + ', כי מס׳ ' + n.from + ' ניתן בינתיים בחלון אחר.');
    }
    if (said.length) Base.toast(said.join(' '), null, true);
  }

  // The snapshot of the version read at the start is made a slice at a time between the page's other tasks
  // (with large work data it takes a tenth of a second or more); anything the user does first finishes it,
  // before the page's own handlers run, so no edit is ever taken for part of that version.
  let baseBuilding = null; // { steps, snap } while under way

  function buildBase(d) {
    const snap = { biz: JSON.stringify(d.biz), lists: {} };
    const lists = Merge.LISTS.map((k) => [k, d[k].slice()]);
    function* steps() {
      for (const [k, list] of lists) {
        const m = new Map();
        snap.lists[k] = m;
        for (const r of list) {
          if (!m.has(r.id)) m.set(r.id, JSON.stringify(r));
          yield;
        }
      }
    }
    const b = { steps: steps(), snap };
    baseBuilding = b;
    const step = () => {
      if (baseBuilding !== b) return;
      const end = performance.now() + SLICE_MS;
      while (performance.now() < end) {
        if (b.steps.next().done) {
          baseBuilding = null;
          base = snap;
          return;
        }
      }
      later(step);
    };
    later(step);
  }

  function ensureBase() {
    const b = baseBuilding;
    if (!b) return;
    while (!b.steps.next().done) { /* the rest at once */ }
    baseBuilding = null;
    base = b.snap;
  }

  for (const t of ['pointerdown', 'keydown', 'input', 'change', 'click', 'paste', 'drop']) {
    document.addEventListener(t, ensureBase, true);
  }

  // The version the page read at its start.
  M.based = (rev, at) => {
    M.rev = typeof rev === 'string' ? rev : '';
    savedAt = typeof at === 'number' ? at : 0;
    buildBase(M.D);
    told = { quote: M.D.next.quote, demand: M.D.next.demand };
  };

  function sent(me) {
    if (me !== saves) return;
    saving = false;
    if (again) {
      again = false;
      send();
    } else if (heard) hear();
  }

  // ---- Work kept in the window's own storage ----

  // While saves fail, the unsaved work is kept in the origin's storage under this window's key, which the
  // window keeps across a reload (its session's storage). The window holds a lock of that key while it is
  // open, so a window that starts later takes the work of windows that are gone, and no other.
  const KEPT = 'unsaved-';
  const myKey = (() => {
    let k = '';
    try {
      k = sessionStorage.getItem('unsaved-key') || '';
      if (!k) {
        k = Core.uid();
        sessionStorage.setItem('unsaved-key', k);
      }
    } catch (e) {
      k = Core.uid();
    }
    return k;
  })();
  if (navigator.locks) navigator.locks.request(KEPT + myKey, () => new Promise(() => {})).catch(() => {});
  let moving = false; // the page is being reloaded from a host found anew; its work is kept
  let carried = []; // keys of kept work carried into D, dropped once a save has stored it
  let carriedVer = Infinity;
  let store = null;

  function keptStore(mode, fn) {
    if (!store) {
      store = new Promise((resolve, reject) => {
        const open = indexedDB.open('work-kept', 1);
        open.onupgradeneeded = () => open.result.createObjectStore('work');
        open.onsuccess = () => resolve(open.result);
        open.onerror = () => reject(open.error);
      });
    }
    return store.then((db) => new Promise((resolve, reject) => {
      const t = db.transaction('work', mode);
      const r = fn(t.objectStore('work'));
      t.oncomplete = () => resolve(r && r.result);
      t.onerror = () => reject(t.error);
    }));
  }

  function keep() {
    if (!M.loaded || ver === savedVer || typeof indexedDB === 'undefined') return Promise.resolve();
    ensureBase();
    const entry = { data: M.D, base, rev: M.rev, at: editedAt };
    return keptStore('readwrite', (s) => s.put(entry, myKey)).catch(() => {});
  }

  function dropKept(keys) {
    if (typeof indexedDB === 'undefined' || !keys.length) return;
    keptStore('readwrite', (s) => { for (const k of keys) s.delete(k); }).catch(() => {});
  }

  // At the start: the work this window kept before a reload, and that of windows gone since, carried onto
  // the stored work data and saved.
  M.takeKept = () => {
    if (typeof indexedDB === 'undefined') return Promise.resolve();
    const held = navigator.locks ? navigator.locks.query().then((q) => new Set(q.held.map((l) => l.name))) : Promise.resolve(null);
    return Promise.all([held, keptStore('readonly', (s) => s.getAllKeys())]).then(([locks, keys]) => {
      const take = (keys || []).filter((k) => k === myKey || (locks && !locks.has(KEPT + k)));
      if (!take.length) return;
      return Promise.all(take.map((k) => keptStore('readonly', (s) => s.get(k)))).then((entries) => {
        let any = false;
        entries.forEach((w, i) => {
          if (!w || !w.data || !w.base) return;
          const r = Merge.merge(w.base, w.data, M.D, w.at > savedAt);
          M.D = r.data;
          carried.push(take[i]);
          any = true;
          tell(r);
        });
        if (!any) return;
        carriedVer = ver + 1;
        save(true);
        draw();
        Base.toast('✓ שינויים שלא נשמרו קודם נשמרו עכשיו.');
      });
    }).catch(() => {});
  };

  // The host this window was opened from is gone or refuses its token: "/" is asked until a host answers
  // with another token, and the page is then read again from it, its unsaved work kept for it.
  let seeking = 0;

  function seekHost() {
    if (seeking) return;
    seeking = setInterval(() => {
      fetch('/', { cache: 'no-store' }).then((r) => (r.ok ? r.text() : '')).then((page) => {
        const app = /data-app="([A-Za-z]+)"/.exec(page);
        const tok = /var TOKEN = "([0-9a-f]+)"/.exec(page);
        if (!app || app[1] !== document.documentElement.dataset.app || !tok || tok[1] === TOKEN || moving) return;
        moving = true;
        stopSeeking();
        keep().then(() => location.replace('/'));
      }).catch(() => {});
    }, SEEK_MS);
  }

  function stopSeeking() {
    clearInterval(seeking);
    seeking = 0;
  }

  const SEEK_MS = 1000;

  // ---- The other windows of this host ----

  // Every window of the host shares its origin, so they hear each other's saves at once: each new version
  // comes with its bytes, and the numbers a window gives come before its save.
  const channel = typeof BroadcastChannel === 'function' ? new BroadcastChannel('work-data') : null;
  let heard = null; // the newest version another window told of, not taken yet
  let told = { quote: 0, demand: 0 }; // the next numbers as this window last told them

  function tellWindows(m) {
    if (!channel) return;
    try {
      channel.postMessage(m);
    } catch (e) { /* a window closing meanwhile */ }
  }

  if (channel) {
    channel.onmessage = (e) => {
      const m = e.data;
      if (!M.loaded || !m || typeof m !== 'object') return;
      if (m.numbers && typeof m.numbers === 'object') {
        // Numbers another window gave: this window's next document takes the one after.
        for (const t of Object.keys(M.D.next)) {
          const n = Number(m.numbers[t]);
          if (Number.isInteger(n) && n > M.D.next[t]) M.D.next[t] = n;
        }
        return;
      }
      if (typeof m.rev !== 'string') return;
      heard = m;
      if (!saving) hear();
    };
  }

  // Takes the version another window saved. One based on the version this window has comes with its bytes;
  // any other (a message missed, or passed by this window's own save) is read from the host when it is
  // not this window's already.
  function hear() {
    const m = heard;
    heard = null;
    if (!m || m.rev === M.rev) return;
    // Told as what it changed: only that is read.
    if (m.from === M.rev && m.delta && !saving) {
      ensureBase();
      let r = null;
      try {
        r = Merge.mergeDelta(base, M.D, m.delta, m.next, editedAt > m.at, readRecord);
      } catch (e) { /* read whole below */ }
      if (r) {
        take(r, r.snapshot, m.rev);
        if (ver !== savedVer) send();
        return;
      }
    }
    const read = m.from === M.rev && m.body instanceof Blob
      ? m.body.text().then((t) => ({ data: JSON.parse(t), revision: m.rev, saved: m.at }))
      : Base.api('/api/state');
    read.then((st) => {
      if (saving) {
        // A save went out meanwhile: this word is weighed once it has answered.
        if (!heard) heard = m;
        return;
      }
      if (heard || typeof st.revision !== 'string' || st.revision === M.rev) {
        // A newer word came meanwhile, or this is this window's version already.
        if (heard) hear();
        return;
      }
      adopt(st.data, st.revision, editedAt > (typeof st.saved === 'number' ? st.saved : 0));
      if (ver !== savedVer) send();
    }, () => {});
  }

  // New numbers given here are told at once, before the save that stores them.
  function tellNumbers() {
    const n = M.D.next;
    if (n.quote > told.quote || n.demand > told.demand) {
      told = { quote: n.quote, demand: n.demand };
      tellWindows({ numbers: told });
    }
  }

  // The list's first screen, kept by the host beside the work data just stored (it drops it with the next
  // save): sent between saves, so it never lands beside data newer than its own.
  function keepScreen() {
    const g = M.firstScreen ? M.firstScreen() : null;
    if (!g) return Promise.resolve();
    keeping = true;
    return Base.api('/api/glance', g, false, revised()).catch(() => {}).then(() => { keeping = false; });
  }

  // After the opening, for stored work data that came without one.
  M.keepFirstScreen = () => {
    if (saving || !M.loaded || ver !== savedVer) return;
    saving = true;
    const me = ++saves;
    keepScreen().then(() => sent(me));
  };

  function save(now) {
    ver += 1;
    editedAt = Date.now();
    if (M.loaded) tellNumbers();
    touch(O());
    clearTimeout(saveT);
    saveT = 0;
    if (now) send();
    else saveT = setTimeout(send, 500);
  }

  function unsaved() {
    return M.loaded && ver !== savedVer;
  }

  const ON_CHANGE = 'input[type="date"], input[type="number"], #payRows input, #eDate, #eUntil';

  // Fields that store on change have not stored what they hold while they keep the focus: a window
  // that goes stores it first.
  function leaveField() {
    const el = document.activeElement;
    if (el && el.matches && el.matches(ON_CHANGE)) {
      el.dispatchEvent(new Event('change', { bubbles: true }));
    }
  }

  // The window may be gone before a held-back save could go out, so a pending one is sent at once,
  // whole (a body still being built is dropped for it), or right after the one in flight.
  function flush() {
    leaveField();
    if (!unsaved()) return;
    clearTimeout(saveT);
    saveT = 0;
    if (building) {
      building = 0;
      saving = false;
    }
    send(true, true);
  }

  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') flush();
  });
  window.addEventListener('pagehide', flush);
  // Closing with changes that no save has taken yet asks first.
  window.addEventListener('beforeunload', (e) => {
    leaveField();
    if (moving || !unsaved() || (!failing && !saving && !saveT)) return;
    e.preventDefault();
    e.returnValue = '';
  });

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

  // Each tab's drawing, given by the layers that draw on it, in their order; the documents tab is
  // the fallback.
  const views = {};

  function view(t, fn) {
    (views[t] = views[t] || []).push(fn);
  }

  function draw() {
    const t = current();
    for (const fn of views[t] || views.docs) fn();
  }

  for (const r of document.querySelectorAll('input[name="tab"]')) {
    r.addEventListener('change', () => {
      if (r.checked) tab(r.value);
    });
  }

  // ---- Limits ----

  // At the model's limits nothing new is made, and the user hears what to do instead; what is stored over
  // them (by an older version, or by hand) stays whole.
  const most = (k) => Core.MAX[k].toLocaleString('en-US');
  const FULL = {
    docs: 'אפשר לשמור עד ' + most('docs') + ' מסמכים. כדי להוסיף מסמך, מעבירים לארכיון את המסמכים הסגורים של שנה שהסתיימה ("🗄️ ארכיון" בלשונית המסמכים).',
    lines: 'במסמך אחד אפשר עד ' + most('lines') + ' שורות. את השאר אפשר לכתוב במסמך נוסף.',
    clients: 'אפשר לשמור עד ' + most('clients') + ' לקוחות. כדי להוסיף לקוח, מוחקים לקוחות שכבר לא צריך.',
    products: 'במחירון אפשר עד ' + most('products') + ' פריטים. כדי להוסיף פריט, מוחקים פריטים שכבר לא צריך.',
    pays: 'במסמך אחד אפשר לרשום עד ' + most('pays') + ' תשלומים. כמה תשלומים קטנים אפשר לרשום יחד כתשלום אחד.',
  };

  // Whether `list` (of kind `kind`: docs, lines, clients, products or pays) has room for one more.
  function room(kind, list) {
    if (list.length < Core.MAX[kind]) return true;
    Base.toast(FULL[kind], null, true);
    return false;
  }

  // ---- Shared document actions ----

  function create(type) {
    if (!room('docs', M.D.docs)) return;
    const o = Core.newDoc(M.D, type);
    o.lines.push(Core.line({}));
    M.D.cur = o.id;
    save();
    tab('ed');
    setTimeout(() => $('eClient').focus(), 50);
  }

  $('hQuote').addEventListener('click', () => create('quote'));
  $('hDemand').addEventListener('click', () => create('demand'));

  // A quote that already has its payment demand opens that one, unless another is asked for.
  function convert(q) {
    const had = Core.demandOf(M.D, q);
    if (!had) {
      makeDemand(q);
      return;
    }
    Base.ask('כבר יש דרישת תשלום', 'מהצעת המחיר הזאת כבר נוצרה דרישת תשלום מס׳ ' + had.no + '. לפתוח אותה?', '📄 לפתוח אותה', () => {
      M.D.cur = had.id;
      save();
      tab('ed');
      M.edStart();
    }, { label: '➕ ליצור עוד אחת', run: () => makeDemand(q) });
  }

  function makeDemand(q) {
    if (!room('docs', M.D.docs)) return;
    const n = Core.newDoc(M.D, 'demand', q);
    if (q.status === 'draft' || q.status === 'sent') q.status = 'ok';
    M.D.cur = n.id;
    save(true);
    tab('ed');
    M.edStart();
    Base.toast('✓ נוצרה דרישת תשלום מס׳ ' + n.no + ' מהצעת המחיר.');
  }

  // The status options that fit a document's type; a status stored before that rule still shows.
  function statusOpts(o) {
    const fit = Core.STATUS_FOR[o.type] || Object.keys(Core.STATUS);
    const keys = fit.includes(o.status) ? fit : fit.concat([o.status]);
    const en = {};
    for (const k of keys) if (Core.STATUS[k]) en[k] = Core.STATUS[k];
    return opts(en, o.status);
  }

  // A status chosen by hand. "Paid" on a payment demand with a balance offers to record the payment
  // for it; cancelling the question leaves the status as it was. `done` runs once the status is set.
  function setStatus(o, s, done) {
    const due = Core.totals(M.D, o).due;
    if (o.type !== 'demand' || s !== 'paid' || o.status === 'paid' || !(due > 0)) {
      o.status = s;
      done();
      return;
    }
    const was = o.status;
    Base.ask('לרשום תשלום על היתרה?', 'נשארה יתרה של ' + Core.money(due, o.cur) + '. לרשום עליה תשלום מהיום?', '💳 לרשום תשלום', () => {
      if (!room('pays', o.pays)) return;
      o.pays.push(Core.pay({ date: Core.today(), method: 'transfer', amt: due }));
      // o may be any document of the list, not the editor's: its kept totals go now.
      touch(o);
      o.status = 'paid';
      done();
    }, { label: 'רק לסמן "שולם"', run: () => { o.status = 'paid'; done(); } });
    // The choice shows only once made.
    o.status = was;
    done(true);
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

  // The output folder as the user's system writes it: the folder of the file just saved, else the one
  // the host named at start.
  function where(answer) {
    const saved = answer && typeof answer.path === 'string' ? Base.folderOf(answer.path) : '';
    return saved || M.docs || 'מסמכים\\__TITLE__';
  }

  // Saves document o as PDF; `then`, when given, runs once it is saved, in place of the message.
  // The message's further buttons (sending the file on) come from `M.afterPdf` when a layer gives it.
  function pdf(o, then) {
    Base.busy('מכינים PDF...');
    Base.api('/api/pdf', { name: fname(o), data: job(o), parts: [] }).then((answer) => {
      Base.busy('');
      if (o.status === 'draft') {
        o.status = 'sent';
        save();
        draw();
      }
      if (M.pdfSaved) M.pdfSaved(o, answer);
      if (then) {
        then(answer);
        return;
      }
      Base.toast(['קובץ ה-PDF נשמר בתיקייה "', { path: where(answer) }, '" ונפתח. אפשר לצרף אותו למייל או לוואטסאפ.'],
        [{ label: '📁 לתיקייה', run: folder }].concat(M.afterPdf ? M.afterPdf(o) : []));
    }, (e) => {
      Base.busy('');
      bad(e);
    });
  }

  return Object.assign(M, {
    O, cname, label, opts, count, both, lineTotal, sums, touch, bad, save, current, tab, view, draw, later, sliced, reading, room,
    convert, job, fname, folder, where, pdf, mark, warn, typedNum, typedDate, typedInto, typedText, statusOpts, setStatus,
  });
})();
