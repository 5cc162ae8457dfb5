// The main page's documents tab: the summary cards, the filters and the list.
(function () {
  "use strict";
  const $ = Base.$;
  const esc = Core.esc;
  const money = Core.money;
  const TYPES = Core.TYPES;
  const STATUS = Core.STATUS;
  const M = Main;
  const { opts, save, tab, current, convert, pdf } = Main;

  function late(o, t, now) {
    return o.type === 'demand' && t.due > 0 && !!o.until && o.until < now && o.status !== 'cancel';
  }

  // The list holds up to 5,000 documents, each with a status selector: only the rows in and near
  // the scrolled view are built, between two spacers that keep the scroll height of the whole list.
  let listRows = [];
  let listDay = '';
  let rowH = 49;
  let winFrom = 0;
  let winTo = -1;
  const OVER = 6;

  // The markup each element was last given: an unchanged one is not rebuilt, nor laid out again.
  const shownHtml = new WeakMap();

  function setCell(el, h) {
    if (shownHtml.get(el) === h) return;
    // Markup without tags or entities is plain text, set without the parser.
    if (/[<&]/.test(h)) el.innerHTML = h;
    else setText(el, h);
    shownHtml.set(el, h);
  }

  // Searching reads what a user remembers of a document: the client's name and contact details, the subject,
  // the lines' texts, the number, the date as written here (4.1.2027, also 04.01.2027) and the total as shown
  // ("9,113.00 ₪") and without grouping ("9113.00"), with Latin letters in either case.
  // Each document's text is kept while what it is made of stands (the same totals, which change with its lines,
  // title, number, date and client details): formatting 5,000 amounts on every keystroke was most of a search's
  // own work.
  const hay = new WeakMap();
  const two = (n) => (n < 10 ? '0' : '') + n;

  function haystack(o, t, c) {
    // The phone also in figures alone, as it is often remembered ("0501112233" for "050-1112233").
    const who = c ? [c.name, c.contact, c.phone, c.phone.replace(/\D/g, ''), c.email].join(' ') : '';
    const had = hay.get(o);
    if (had && had.t === t && had.title === o.title && had.no === o.no && had.date === o.date && had.who === who) return had.text;
    const shown = Core.dShow(o.date);
    const parts = shown.split('.');
    const padded = parts.length === 3 ? two(Number(parts[0])) + '.' + two(Number(parts[1])) + '.' + parts[2] : '';
    const lines = o.lines.map((l) => l.desc).join(' ');
    const text = [who, o.title, o.no, shown, padded, money(t.total, o.cur), t.total.toFixed(2), lines].join(' ').toLowerCase();
    hay.set(o, { t, title: o.title, no: o.no, date: o.date, who, text });
    return text;
  }

  // The list's filters as they stand: the search text, the type, the status and the date range (date keys,
  // "" when open; a range end that is no date is marked and left open).
  function filters() {
    const end = (id) => {
      const el = $(id);
      const k = Base.dateKey(el.value);
      M.mark(el, k === null ? 'צריך תאריך, למשל 19.12.2026' : '');
      return k || '';
    };
    const f = { q: $('fQ').value.trim().toLowerCase(), ft: $('fT').value, fs: $('fS').value, from: end('fFrom'), to: end('fTo') };
    f.any = !!(f.q || f.ft || f.fs || f.from || f.to || $('fFrom').value.trim() || $('fTo').value.trim());
    $('fX').disabled = !f.any;
    return f;
  }

  // Whether document o passes the filters other than the search text.
  function passes(o, f) {
    return (!f.ft || o.type === f.ft) && (!f.fs || o.status === f.fs) && (!f.from || o.date >= f.from) && (!f.to || o.date <= f.to);
  }

  // The documents in list order as last drawn: newest first, then by number, highest first, then as they
  // stand in the work data. Sorting it again each draw costs one pass while it stays sorted; a change of
  // the documents themselves (added, removed, work data replaced) starts it again from the work data.
  let order = [];
  let ordered = new WeakSet();

  function listOrder() {
    const docs = M.D.docs;
    if (order.length !== docs.length || !docs.every((o) => ordered.has(o))) {
      order = docs.slice();
      ordered = new WeakSet(docs);
    }
    let at = null;
    const pos = (o) => (at || (at = new Map(docs.map((x, i) => [x, i])))).get(o);
    order.sort((a, b) => (a.date < b.date ? 1 : a.date > b.date ? -1 : b.no - a.no || pos(a) - pos(b)));
    return order;
  }

  // On opening, the first screen comes before the sums of every document: the rows in view with their own
  // totals, drawn in order; the cards, the count and the chart follow once that screen is shown. Until then
  // the cards say they are being counted.
  let opening = 0;
  const COUNTING = '<div class="kc"><span>📄 הצעות מחיר פתוחות</span><b>…</b></div>'
    + '<div class="kc"><span>⏳ ממתין לתשלום</span><b>…</b></div>'
    + '<div class="kc"><span>✅ התקבל החודש</span><b>…</b></div>';

  function drawFirst() {
    endGlance();
    $('dBox').classList.remove('wait');
    if (filters().any) return false;
    const names = new Map();
    for (const c of M.D.clients) if (!names.has(c.id)) names.set(c.id, c);
    const rows = [];
    for (const o of listOrder()) {
      const c = names.get(o.client);
      rows.push({ o, t: null, name: c ? c.name : '' });
    }
    if (!rows.length) return false;
    found = new Map();
    setCell($('dCards'), COUNTING);
    $('fN').textContent = '';
    listRows = rows;
    listDay = Core.today();
    $('dTbl').setAttribute('aria-rowcount', String(rows.length + 1));
    drawWindow(true);
    const me = ++opening;
    // The sums of every document are made a slice at a time before the rest is drawn from them.
    const rest = () => {
      const docs = M.D.docs;
      const sums = function* () {
        for (const o of docs) {
          if (opening !== me) return;
          M.sums(o);
          yield;
        }
      };
      M.sliced(sums()).then(() => {
        if (opening === me && current() === 'docs') M.draw();
      });
    };
    // The rest waits until the frame that shows the first screen has been made (the next frame begun); a
    // hidden window makes no frames, and draws the rest at once.
    if (document.visibilityState === 'visible') requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(rest, 0)));
    else setTimeout(rest, 0);
    return true;
  }

  // The lists found for each search since the work data was last drawn whole, under the same type and status
  // filters: a keystroke that takes a letter back finds its list here, and one that adds a letter looks only
  // through the documents the shorter search found.
  let found = new Map();
  let byClient = null;
  let foundUnder = '';
  let lastQ = '';

  function search(f, names) {
    const q = f.q;
    const under = [f.ft, f.fs, f.from, f.to].join(' ');
    if (under !== foundUnder || found.size > 40) {
      found = new Map();
      foundUnder = under;
    }
    const had = found.get(q);
    if (had) return had;
    const narrower = found.get(lastQ);
    let rows = [];
    const sum = Core.purse();
    if (narrower && q.startsWith(lastQ)) {
      for (const r of narrower.rows) {
        if (!haystack(r.o, r.t, names.get(r.o.client)).includes(q)) continue;
        rows.push(r);
        Core.put(sum, r.o, r.t.total);
      }
    } else {
      for (const o of order) {
        if (!passes(o, f)) continue;
        const t = M.sums(o);
        const c = names.get(o.client);
        if (q && !haystack(o, t, c).includes(q)) continue;
        rows.push({ o, t, name: c ? c.name : '' });
        Core.put(sum, o, t.total);
      }
    }
    const out = { rows, sum };
    found.set(q, out);
    return out;
  }

  // A large stored file is shown before it is all read: its newest documents, read one by one as the whole file
  // will be, fill the rows in view while the rest is read. The page holds no work data meanwhile (as before the
  // answer came): the rows open nothing, and the list neither scrolls further nor searches until it is all read.
  const GLANCE_FROM = 200;
  let glancing = false;

  // Whether the list can show a first screen before the work data is read: the documents tab, unfiltered.
  // Gives the number of rows in view, or 0.
  function glanceRows() {
    if (glancing || current() !== 'docs' || filters().any) return 0;
    // Only the rows in view: the list does not scroll further until the file is all read.
    return Math.ceil(Math.max($('dBox').clientHeight, 600) / rowH) + 1;
  }

  // `x` is the stored work data.
  function glance(x) {
    const want = glanceRows();
    if (!want) return false;
    let total = 0;
    const seen = Core.glance(x, (keys) => {
      total = keys.length;
      if (total < GLANCE_FROM) return [];
      // The list's own order: newest first, then the higher number, then as stored.
      const at = keys.map((k, i) => i);
      at.sort((a, b) => (keys[a].date < keys[b].date ? 1 : keys[a].date > keys[b].date ? -1 : keys[b].no - keys[a].no || a - b));
      return at.slice(0, want);
    });
    if (!seen.docs.length) return false;
    const names = new Map();
    for (const c of seen.clients) names.set(c.id, c.name);
    showGlance(seen.docs.map((o) => ({ o, t: Core.totals(M.D, o), name: names.get(o.client) || '' })), total);
    return true;
  }

  // The list's first screen as the page last kept it with the stored work data (see M.firstScreen), when it
  // holds the rows in view.
  function glanceKept(g) {
    const want = glanceRows();
    const rows = g !== null && typeof g === 'object' && Array.isArray(g.rows) ? g.rows : [];
    const total = g ? g.count : 0;
    if (!want || !Number.isInteger(total) || total < GLANCE_FROM || rows.length < Math.min(want, total)) return false;
    const obj = (v) => (v !== null && typeof v === 'object' ? v : {});
    showGlance(rows.slice(0, want).map((r) => {
      const t = obj(obj(r).t);
      return { o: Core.doc(obj(r).o), t: { total: Core.r2(t.total), due: Core.r2(t.due) }, name: Core.str(obj(r).name) };
    }), total);
    return true;
  }

  function showGlance(rows, total) {
    const body = $('dRows');
    const sp = '<tr class="sp" aria-hidden="true"><td colspan="9"></td></tr>';
    body.innerHTML = sp + sp;
    const bottom = body.lastElementChild;
    listDay = Core.today();
    rows.forEach((r, i) => {
      const tr = rowTpl.content.firstElementChild.cloneNode(true);
      bottom.before(tr);
      fillRow(tr, r, i);
    });
    setSpacer(body.firstElementChild, 0);
    setSpacer(bottom, total - rows.length);
    setCell($('dCards'), COUNTING);
    $('fN').textContent = '';
    $('dTbl').setAttribute('aria-rowcount', String(total + 1));
    listRows = [];
    winFrom = 0;
    winTo = -1;
    glancing = true;
    // Its rows name documents not read yet: a status chosen or a row clicked there would come to nothing.
    body.inert = true;
  }

  // The list's first rows as they stand, for the host to keep beside the work data: the next opening draws
  // them while the whole file is on its way. Only what a row shows; null for a list too short to need them.
  const KEEP_ROWS = 60;
  function firstScreen() {
    if (!M.loaded || M.D.docs.length < GLANCE_FROM) return null;
    const names = new Map();
    for (const c of M.D.clients) if (!names.has(c.id)) names.set(c.id, c.name);
    const rows = listOrder().slice(0, KEEP_ROWS).map((o) => {
      const t = M.sums(o);
      return {
        o: { id: o.id, type: o.type, no: o.no, date: o.date, until: o.until, title: o.title, status: o.status, cur: o.cur, fx: o.fx },
        t: { total: t.total, due: t.due }, name: names.get(o.client) || '',
      };
    });
    return { count: M.D.docs.length, rows };
  }

  function endGlance() {
    glancing = false;
    $('dRows').inert = false;
  }

  // With `filtersOnly` (a keystroke in the search box, a filter chosen) the work data has not changed since
  // the last draw: the order and the cards stand, and only the matching documents are summed.
  function drawDocs(filtersOnly) {
    if (glancing && filtersOnly === true) return;
    // Until the stored work data is read nothing is known of it: the cards wait and the list stays empty, where
    // the empty work data of the page's start told a user with thousands of documents that there were none.
    if (!M.loaded && !M.startErr) {
      setCell($('dCards'), COUNTING);
      return;
    }
    endGlance();
    const whole = filtersOnly !== true || order.length !== M.D.docs.length || shownHtml.get($('dCards')) === COUNTING;
    if (whole) {
      opening++;
      $('dBox').classList.remove('wait');
    }
    const f = filters();
    const q = f.q;
    const now = Core.today();
    const month = now.slice(0, 7);
    // The clients by id, made again with each whole draw (the clients may have changed), kept for searches.
    if (whole || !byClient) {
      byClient = new Map();
      for (const c of M.D.clients) if (!byClient.has(c.id)) byClient.set(c.id, c);
    }
    const names = byClient;
    // The cards and the count sum in shekels; a foreign document without a rate is shown apart.
    const open = Core.purse();
    const wait = Core.purse();
    const got = Core.purse();
    let rows;
    let sum = Core.purse();
    if (whole) {
      found = new Map();
      rows = [];
      for (const o of listOrder()) {
        const t = M.sums(o);
        if (o.type === 'quote' && (o.status === 'sent' || o.status === 'draft')) Core.put(open, o, t.total);
        if (o.type === 'demand' && o.status !== 'cancel' && t.due > 0) Core.put(wait, o, t.due);
        for (const p of o.pays) if (typeof p.date === 'string' && p.date.slice(0, 7) === month) Core.put(got, o, Number(p.amt) || 0);
        if (!passes(o, f)) continue;
        const c = names.get(o.client);
        if (q && !haystack(o, t, c).includes(q)) continue;
        rows.push({ o, t, name: c ? c.name : '' });
        Core.put(sum, o, t.total);
      }
      foundUnder = [f.ft, f.fs, f.from, f.to].join(' ');
      found.set(q, { rows, sum });
    } else {
      ({ rows, sum } = search(f, names));
    }
    lastQ = q;
    if (whole) {
      setCell($('dCards'),
        '<div class="kc"><span>📄 הצעות מחיר פתוחות</span><b>' + esc(Core.purseText(open)) + '</b></div>'
        + '<div class="kc"><span>⏳ ממתין לתשלום</span><b style="color:#ffb3a8">' + esc(Core.purseText(wait)) + '</b></div>'
        + '<div class="kc"><span>✅ התקבל החודש</span><b style="color:var(--ok)">' + esc(Core.purseText(got)) + '</b></div>');
    }
    $('fN').textContent = M.count(rows.length, 'מסמך אחד', 'מסמכים') + (rows.length ? ' · ' + Core.purseText(sum) : '');
    listRows = rows;
    listDay = now;
    // The header row counts as the first.
    $('dTbl').setAttribute('aria-rowcount', String(rows.length + 1));
    if (!rows.length) {
      winTo = -1;
      $('dRows').innerHTML = '<tr><td colspan="9" class="empty">'
        + (f.any ? 'אין מסמכים שמתאימים.' : 'עדיין אין מסמכים. לוחצים על ➕ הצעת מחיר למעלה כדי להתחיל.') + '</td></tr>';
      return;
    }
    drawWindow(true, !whole);
  }

  // Rows are kept and refilled in place as the list or its scroll changes, each cell only when its content
  // differs: building new rows, each with a status selector, cost a redraw more style and layout than the
  // script choosing them.
  const CONV = '<button type="button" class="ib" data-a="conv" title="להפוך לדרישת תשלום" aria-label="להפוך לדרישת תשלום">➡️</button>';
  const PDF = '<button type="button" class="ib" data-a="pdf" title="שמירה כ-PDF" aria-label="שמירה כ-PDF">📄</button>'
    + '<button type="button" class="ib" data-a="docx" title="שמירה כקובץ Word" aria-label="שמירה כקובץ Word">📝</button>';
  const rowTpl = document.createElement('template');
  // The number is the row's own button, so the keyboard can open each document (Enter or Space).
  rowTpl.innerHTML = '<tr class="dr" data-o=""><td></td><td><button type="button" class="rk" data-a="open"></button></td><td class="dt"></td><td class="tx"></td><td class="tx"></td>'
    + '<td class="am"></td><td class="am"></td><td><select class="st" aria-label="מצב">' + opts(STATUS, '')
    + '</select></td><td>' + PDF + '</td></tr>';
  // A row that turns to a document of the other type takes copies of ready nodes (its badge, the convert
  // button): parsing them anew for each row made a search keystroke's redraw several times slower.
  function node(h) {
    const t = document.createElement('template');
    t.innerHTML = h;
    return t.content.firstChild;
  }
  const BADGE = {};
  for (const k of Object.keys(TYPES)) {
    BADGE[k] = node('<span class="badge" style="background:' + (k === 'quote' ? '#2c6be0' : '#8a5bd8') + '">' + esc(TYPES[k]) + '</span>');
  }
  const CONV_NODE = node(CONV);

  // A cell's one text node takes the new text in place: replacing the node (as textContent does) had the
  // browser restyle it and build its layout again, for every cell a search keystroke refills.
  function setText(td, text) {
    const t = td.firstChild;
    if (t && t === td.lastChild && t.nodeType === 3) {
      if (t.data !== text) t.data = text;
    } else if (td.textContent !== text) td.textContent = text;
  }

  function setTitle(td, text) {
    if (td.title !== text) td.title = text;
    setText(td, text);
  }

  function fillRow(tr, r, i) {
    const o = r.o;
    const t = r.t || (r.t = M.sums(o));
    // Only the rows near the view exist: each tells its place in the whole list.
    const at = String(i + 2);
    if (tr.getAttribute('aria-rowindex') !== at) tr.setAttribute('aria-rowindex', at);
    if (tr.dataset.o !== o.id) {
      // A control kept focused would now act on another document.
      if (tr.contains(document.activeElement)) document.activeElement.blur();
      tr.dataset.o = o.id;
    }
    const c = tr.cells;
    let due = '';
    if (o.type === 'demand') due = late(o, t, listDay) ? '<span class="late">' + esc(Core.docMoney(o, t.due)) + ' ⚠️</span>' : esc(Core.docMoney(o, t.due));
    if (c[0].dataset.t !== o.type) {
      c[0].replaceChildren((BADGE[o.type] || BADGE.quote).cloneNode(true));
      c[0].dataset.t = o.type;
    }
    const open = c[1].firstChild;
    setText(open, String(o.no));
    const name = TYPES[o.type] + ' מס׳ ' + o.no + (r.name ? ', ' + r.name : '') + ' – פתיחה';
    if (open.getAttribute('aria-label') !== name) open.setAttribute('aria-label', name);
    setText(c[2], Core.dShow(o.date));
    setTitle(c[3], r.name);
    setTitle(c[4], o.title);
    setText(c[5], Core.docMoney(o, t.total));
    setCell(c[6], due);
    const sel = c[7].firstChild;
    // Only the statuses that fit the type are offered (and the stored one, whatever it is).
    const fit = Core.STATUS_FOR[o.type] || [];
    const key = o.type + ' ' + o.status;
    if (sel.dataset.t !== key) {
      for (const opt of sel.options) {
        const off = !fit.includes(opt.value) && opt.value !== o.status;
        opt.hidden = off;
        opt.disabled = off;
      }
      sel.dataset.t = key;
    }
    if (sel.value !== o.status) {
      sel.value = o.status;
      if (sel.selectedIndex < 0) sel.selectedIndex = 0;
    }
    const color = (STATUS[o.status] || STATUS.draft).color;
    if (sel.dataset.c !== color) {
      sel.style.background = color;
      sel.dataset.c = color;
    }
    const conv = c[8].firstChild.dataset.a === 'conv';
    if (o.type === 'quote' && !conv) c[8].prepend(CONV_NODE.cloneNode(true));
    if (o.type !== 'quote' && conv) c[8].firstChild.remove();
  }

  function setSpacer(tr, rows) {
    tr.hidden = rows <= 0;
    tr.firstChild.style.height = rows * rowH + 'px';
  }

  // Builds the rows around the scrolled view; with `force`, even when they are already there. With `soon` (a
  // search keystroke), the rows in view are refilled for the keystroke's own frame and the rows around them
  // after it: those are out of sight, and refilling them too cost that frame a third more style and layout.
  let windowDrawn = 0;
  function drawWindow(force, soon) {
    if (glancing) return;
    const n = listRows.length;
    if (!n) return;
    const box = $('dBox');
    const count = Math.ceil(Math.max(box.clientHeight, 600) / rowH) + 1;
    // A list shorter than the old scroll position is shown from its end.
    const first = Math.min(Math.floor(box.scrollTop / rowH), Math.max(0, n - count));
    const last = Math.min(n, first + count);
    if (!force && first >= winFrom && last <= winTo) return;
    winFrom = Math.max(0, first - OVER);
    winTo = Math.min(n, last + OVER);
    const me = ++windowDrawn;
    const body = $('dRows');
    // The spacers before and after the rows keep the scroll height of the whole list.
    if (!body.querySelector(':scope > tr.sp')) {
      const sp = '<tr class="sp" aria-hidden="true"><td colspan="9"></td></tr>';
      body.innerHTML = sp + sp;
    }
    const top = body.firstElementChild;
    const bottom = body.lastElementChild;
    const want = winTo - winFrom + 2;
    while (body.children.length < want) bottom.before(rowTpl.content.firstElementChild.cloneNode(true));
    while (body.children.length > want) bottom.previousElementSibling.remove();
    refill(soon ? first : winFrom, soon ? last : winTo);
    setSpacer(top, winFrom);
    setSpacer(bottom, n - winTo);
    // Every row has one height (one line per cell); the first one drawn tells it.
    const measured = top.nextElementSibling.getBoundingClientRect().height;
    if (measured && Math.abs(measured - rowH) > 0.5) {
      rowH = measured;
      drawWindow(true, soon);
    } else if (soon && (winFrom < first || winTo > last)) {
      // After the next frame has begun: a task before it would land in that frame. Any later draw fills them.
      requestAnimationFrame(() => setTimeout(() => {
        if (me === windowDrawn) refill(winFrom, winTo);
      }, 0));
    }
  }

  // Refills the built rows that show the list's rows `lo` to `hi` (not included).
  function refill(lo, hi) {
    let tr = $('dRows').firstElementChild.nextElementSibling;
    for (let i = winFrom; i < winTo; i++, tr = tr.nextElementSibling) if (i >= lo && i < hi) fillRow(tr, listRows[i], i);
  }

  $('dBox').addEventListener('scroll', () => drawWindow(false), { passive: true });
  window.addEventListener('resize', () => {
    if (current() === 'docs') drawWindow(false);
  });

  const filtered = () => drawDocs(true);
  $('fQ').addEventListener('input', filtered);
  $('fT').addEventListener('change', filtered);
  $('fS').addEventListener('change', filtered);
  $('fFrom').addEventListener('change', filtered);
  $('fTo').addEventListener('change', filtered);
  // Every filter cleared at once; the keyboard goes back to the search box.
  $('fX').addEventListener('click', () => {
    for (const id of ['fQ', 'fFrom', 'fTo']) $(id).value = '';
    $('fT').value = '';
    $('fS').value = '';
    // As a type chosen: the list and the chart, which follows the type, are drawn again.
    $('fT').dispatchEvent(new Event('change'));
    $('fQ').focus();
  });

  function rowDoc(el) {
    const tr = el.closest('tr[data-o]');
    return tr ? Core.byId(M.D.docs, tr.dataset.o) : null;
  }

  $('dRows').addEventListener('click', (e) => {
    const o = rowDoc(e.target);
    if (!o || e.target.closest('select')) return;
    const b = e.target.closest('button[data-a]');
    if (b && b.dataset.a !== 'open') {
      if (b.dataset.a === 'conv') convert(o);
      else if (b.dataset.a === 'docx') M.word(o);
      else pdf(o);
      return;
    }
    M.D.cur = o.id;
    save();
    tab('ed');
    M.edStart();
  });

  $('dRows').addEventListener('change', (e) => {
    const o = rowDoc(e.target);
    if (!o || !e.target.matches('select.st')) return;
    // The row, the cards and the chart are drawn again once the status (and a payment with it) is set.
    M.setStatus(o, e.target.value, (asking) => {
      if (!asking) {
        M.touch(o);
        save();
      }
      M.draw();
    });
  });

  M.view('docs', () => drawDocs(false));
  M.glance = glance;
  M.glanceKept = glanceKept;
  M.glancing = () => glancing;
  M.firstScreen = firstScreen;
  // The stored work data has just been read: its first screen, when the documents tab shows it.
  M.drawOpening = () => {
    if (current() !== 'docs' || !drawFirst()) M.draw();
  };
  // The documents as last listed, with their totals and client names, for the list's exports.
  M.listed = () => {
    for (const r of listRows) if (!r.t) r.t = M.sums(r.o);
    return listRows;
  };
})();
