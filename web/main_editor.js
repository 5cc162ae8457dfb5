// The main page's document editor: fields, lines, totals, payments, the price-list picker and the preview.
(function () {
  "use strict";
  const $ = Base.$;
  const esc = Core.esc;
  // Amounts of the open document, in its currency.
  const money = (v) => Core.money(v, (O() || {}).cur);
  const TYPES = Core.TYPES;
  const HEBREW = new Intl.Collator('he');
  const M = Main;
  const { O, opts, lineTotal, bad, save, tab, convert, job, pdf, mark, warn, typedNum, typedDate, typedInto, typedText, statusOpts, setStatus } = Main;
  const LIM = Core.LIMITS;
  // A document stored before whole agorot reads its quantities with two decimals.
  const QTY_BEFORE = Object.freeze({ ...LIM.line.qty, dec: 2 });
  let pvT = 0;

  function drawEd() {
    const o = O();
    $('eNone').hidden = !!o;
    $('eForm').hidden = !o;
    if (!o) return;
    const quote = o.type !== 'demand';
    // The document's own exemption, kept from when it was made, not the business's of today.
    const exempt = o.exempt === true;
    for (const el of document.querySelectorAll('#eForm .bad, #eForm .warn')) mark(el, '');
    $('eHead').textContent = TYPES[o.type] + ' מס׳ ' + o.no;
    $('eConv').hidden = !quote;
    // Date fields are text in the day.month.year form people write here, whatever the browser's own
    // language would show in a date picker.
    $('eDate').value = Core.dShow(o.date);
    $('eUntil').value = Core.dShow(o.until);
    $('eUntilL').textContent = quote ? 'בתוקף עד' : 'לתשלום עד';
    $('eNo').value = o.no;
    sameNo(o);
    $('eStatus').innerHTML = statusOpts(o);
    $('eStatus').value = o.status;
    const clients = M.D.clients.slice().sort((a, b) => HEBREW.compare(a.name, b.name));
    let h = '<option value="">— בוחרים לקוח —</option>';
    let found = false;
    for (const c of clients) {
      const sel = !found && c.id === o.client;
      if (sel) found = true;
      h += '<option value="' + esc(c.id) + '"' + (sel ? ' selected' : '') + '>' + esc(c.name) + '</option>';
    }
    $('eClient').innerHTML = h;
    if (!found) $('eClient').value = '';
    if (document.activeElement !== $('eTitle')) $('eTitle').value = o.title;
    $('eDisc').value = o.disc ? o.disc : '';
    // "(עוסק פטור)" names an exempt dealer's only mode; a licensed dealer may choose no VAT too.
    $('eVat').querySelector('option[value="none"]').textContent = exempt ? Core.VAT.none : 'בלי מע״מ';
    $('eVat').value = exempt ? 'none' : o.vat;
    $('eLang').innerHTML = opts(Core.LANGS, o.lang);
    $('eCur').innerHTML = opts(Core.CURS, o.cur);
    drawFx(o);
    $('eVat').disabled = exempt;
    $('eTerms').checked = o.terms !== false;
    if (document.activeElement !== $('eNotes')) $('eNotes').value = o.notes;
    $('payBox').hidden = quote;
    drawLines();
    drawTots();
    if (!quote) drawPays();
    preview();
  }

  // A foreign document's rate to shekels, and its date, are asked for only with a foreign currency.
  function drawFx(o) {
    const foreign = o.cur !== 'ILS';
    $('eFxL').hidden = !foreign;
    $('eFxDateL').hidden = !foreign;
    if (document.activeElement !== $('eFx')) $('eFx').value = o.fx ? String(o.fx) : '';
    $('eFxDate').value = Core.dShow(o.fxDate);
  }

  function drawLines() {
    const o = O();
    if (!o) return;
    const n = o.lines.length;
    let h = '';
    o.lines.forEach((l, i) => {
      h += '<div class="ln" data-l="' + i + '">'
        + '<span class="lno">' + (i + 1) + '</span>'
        + '<textarea data-k="desc" rows="1" placeholder="תיאור" aria-label="תיאור">' + esc(l.desc) + '</textarea>'
        + '<input data-k="qty" inputmode="decimal" aria-label="כמות" value="' + esc(l.qty) + '">'
        + '<input data-k="unit" aria-label="יחידה" value="' + esc(l.unit) + '">'
        + '<input data-k="price" inputmode="decimal" aria-label="מחיר ליחידה" value="' + (Number(l.price) ? esc(l.price) : '') + '">'
        + '<input data-k="disc" inputmode="decimal" aria-label="הנחה %" value="' + (Number(l.disc) ? esc(l.disc) : '') + '">'
        + '<span class="lt">' + money(lineTotal(o, l)) + '</span>'
        + '<span class="lb">'
        + '<button type="button" class="ib" data-m="up" aria-label="למעלה"' + (i === 0 ? ' disabled' : '') + '>▲</button>'
        + '<button type="button" class="ib" data-m="down" aria-label="למטה"' + (i === n - 1 ? ' disabled' : '') + '>▼</button>'
        + '<button type="button" class="ib" data-m="del" aria-label="מחיקה">×</button>'
        + '</span></div>';
    });
    $('eLines').innerHTML = h;
  }

  function drawTots() {
    const o = O();
    if (!o) return;
    const t = Core.totals(M.D, o);
    const row = (l, v, big) => '<div' + (big ? ' class="big"' : '') + '><span>' + l + '</span><b>' + v + '</b></div>';
    let h = '';
    // money writes the sign itself: a discount of a negative sum reads as an addition, never "−−".
    if (t.disc !== 0) h += row('לפני הנחה', money(t.gross)) + row('הנחה', money(-t.disc));
    // As on the printed page: a dealer who charges VAT shows it at 0% too, and an overpaid demand a credit.
    if (t.rate !== 0 || !o.exempt) h += row('לפני מע״מ', money(t.base)) + row('מע״מ ' + Core.r2(t.rate * 100) + '%', money(t.vat));
    h += row('סה״כ לתשלום', money(t.total), true);
    const ils = o.cur === 'ILS' ? null : Core.ils(o, t.total);
    if (ils !== null) h += row('שווה ערך בשקלים', Core.money(ils));
    if (o.type === 'demand' && t.paid !== 0) {
      h += row('שולם', money(t.paid)) + (t.due < 0 ? row('יתרת זכות', money(-t.due), true) : row('יתרה', money(t.due), true));
    }
    $('tots').innerHTML = h;
    drawTax(o);
  }

  // A document keeps the VAT it was made with. When the business details say otherwise now (a draft
  // made before the business kind was set, say), the editor says so and offers the business's VAT.
  function drawTax(o) {
    const b = M.D.biz;
    const exempt = b.kind === 'patur';
    let text = '';
    if (o.exempt && !exempt) text = 'המסמך נוצר כשהעסק היה עוסק פטור, ולכן הוא בלי מע״מ.';
    else if (!o.exempt && exempt) text = 'המסמך נוצר עם מע״מ ' + o.rate + '%, לפני שהעסק נרשם כעוסק פטור.';
    else if (!o.exempt && o.rate !== b.vat) text = 'המסמך נוצר עם מע״מ ' + o.rate + '%; בפרטי העסק עכשיו ' + b.vat + '%.';
    $('eTax').hidden = !text;
    $('eTaxT').textContent = text;
  }

  edit('eTaxB', 'click', (o) => {
    o.rate = M.D.biz.vat;
    o.exempt = M.D.biz.kind === 'patur';
    changed(false);
    drawEd();
  });

  function drawPays() {
    const o = O();
    if (!o) return;
    if (!o.pays.length) {
      $('payRows').innerHTML = '<p class="mini mt">עוד לא נרשמו תשלומים.</p>';
      return;
    }
    let h = '';
    o.pays.forEach((p, i) => {
      h += '<div class="pyr" data-y="' + i + '">'
        + '<input data-k="date" inputmode="numeric" placeholder="יום.חודש.שנה" aria-label="תאריך התשלום" value="' + esc(Core.dShow(p.date)) + '">'
        + '<input data-k="amt" inputmode="decimal" aria-label="סכום התשלום" value="' + esc(p.amt) + '">'
        + '<select data-k="method" aria-label="אמצעי תשלום">' + opts(Core.PAY, p.method) + '</select>'
        + '<input data-k="note" placeholder="הערה, מספר קבלה" aria-label="הערה" value="' + esc(p.note) + '">'
        + '<button type="button" class="ib" data-m="del" aria-label="מחיקת התשלום">×</button></div>';
    });
    $('payRows').innerHTML = h;
  }

  // The common step after an edit in the editor.
  function changed(lines) {
    const o = O();
    if (!o) return;
    Core.autoStatus(M.D, o);
    $('eStatus').value = o.status;
    save();
    drawTots();
    if (lines) drawLines();
    preview();
  }

  // The preview's page is written whole once; each later refresh changes in place only the nodes whose
  // markup changed, so a keystroke's refresh no longer parses, styles and lays out the whole A4 page on
  // the page's own thread. The frame's document is reached through its same-origin access; it still runs
  // no script of its own.
  let pvDoc = null; // the frame's document as written from the last whole preview
  let pvHtml = ''; // the markup the frame's page was last made from
  let mDoc = null; // the measuring frame's document, once loaded
  let pvRun = 0; // the refresh under way: a change meanwhile drops the rest of it
  const parser = new DOMParser();

  // Makes `live` (in the frame) equal to `want` (parsed), reusing the nodes that already match.
  function morph(live, want) {
    for (const a of [...live.attributes]) if (!want.hasAttribute(a.name)) live.removeAttribute(a.name);
    for (const a of want.attributes) if (live.getAttribute(a.name) !== a.value) live.setAttribute(a.name, a.value);
    const has = [...live.childNodes];
    const wants = [...want.childNodes];
    const n = Math.min(has.length, wants.length);
    for (let i = 0; i < n; i++) {
      const x = has[i];
      const y = wants[i];
      if (x.isEqualNode(y)) continue;
      if (x.nodeType === Node.TEXT_NODE && y.nodeType === Node.TEXT_NODE) x.data = y.data;
      else if (x.nodeType === Node.ELEMENT_NODE && x.nodeName === y.nodeName) morph(x, y);
      else x.replaceWith(live.ownerDocument.importNode(y, true));
    }
    for (let i = n; i < has.length; i++) has[i].remove();
    for (let i = n; i < wants.length; i++) live.append(live.ownerDocument.importNode(wants[i], true));
  }

  // The preview shows the pages the document prints on, one under the other. Print keeps every block,
  // and every line of the items table, whole: one that would reach into the footer's room starts the
  // next page, a line under the items header again, and every page ends with the footer. The page
  // margins and the footer's room are read from the previewed sheet itself.
  const PAGE_PX = 1123; // an A4 page's height at the frame's 794 pixels to 210 mm

  // The blocks a page break may come before, in order: the sheet's blocks, the items table by its lines.
  function units(doc) {
    const pg = doc && doc.querySelector('.pg');
    const cell = pg && pg.querySelector('.pw > tbody > tr > td');
    if (!cell) return null;
    const out = [];
    for (const el of cell.children) {
      if (el.matches('table.it') && el.tBodies[0]) for (const tr of el.tBodies[0].rows) out.push({ el: tr, row: true });
      else out.push({ el });
    }
    return { pg, out };
  }

  // Where the page breaks of `doc`'s sheet, laid out as the markup makes it, fall: the unit each break
  // comes before, and the room that pushes it to the top of its page.
  function measure(doc) {
    const at = units(doc);
    if (!at) return { pages: 1, breaks: [], bottom: 0 };
    const { pg, out: all } = at;
    const cs = doc.defaultView.getComputedStyle(pg);
    const top = parseFloat(cs.paddingTop) || 0;
    const bottom = parseFloat(cs.paddingBottom) || 0;
    const room = pg.querySelector('.fs') ? pg.querySelector('.fs').getBoundingClientRect().height : 0;
    const base = pg.getBoundingClientRect().top;
    for (const u of all) {
      u.r = u.el.getBoundingClientRect();
      if (u.row) {
        const head = u.el.closest('table').tHead;
        u.head = head ? head.getBoundingClientRect().height : 0;
      }
    }
    for (const u of all) u.h = u.r.height;
    let page = 0;
    let shift = 0;
    const breaks = [];
    all.forEach((u, i) => {
      const t = u.r.top - base + shift;
      const first = page * PAGE_PX + top;
      if (t + u.h > (page + 1) * PAGE_PX - bottom - room && t > first + 1) {
        page += 1;
        const pad = page * PAGE_PX + top - t;
        breaks.push({ i, pad });
        shift += pad + (u.row ? u.head : 0);
      }
    });
    return { pages: page + 1, breaks, bottom };
  }

  // Breaks `doc`'s sheet into the pages `cut` gives: a gap before each unit that starts a page, the items
  // table split with its header again, and the footer on every page. Reads no layout, so it serves the
  // frame's own page and a parsed one alike.
  function split(doc, cut) {
    const at = units(doc);
    if (!at) return;
    const { pg, out: all } = at;
    // Each page's part of the items table paints as a layer of its own, so a change on one page repaints
    // that page's lines only; nothing overlaps them, so the sheet looks the same.
    for (const t of pg.querySelectorAll('table.it')) t.style.position = 'relative';
    // From the last break to the first, so each split leaves the earlier rows where they were.
    for (const { i, pad } of cut.breaks.slice().reverse()) {
      const u = all[i];
      const gap = doc.createElement('div');
      gap.style.height = pad + 'px';
      if (u.row) {
        const table = u.el.closest('table');
        const rest = table.cloneNode(false);
        if (table.tHead) rest.appendChild(table.tHead.cloneNode(true));
        const body = doc.createElement('tbody');
        while (u.el.parentNode.lastElementChild !== u.el) body.prepend(u.el.parentNode.lastElementChild);
        body.prepend(u.el);
        rest.appendChild(body);
        table.after(gap, rest);
      } else u.el.before(gap);
    }
    const pages = cut.pages;
    pg.style.minHeight = pages * PAGE_PX + 'px';
    const ft = pg.querySelector(':scope > .ft');
    for (let k = 0; k < pages - 1; k++) {
      const copy = ft.cloneNode(true);
      copy.style.bottom = ((pages - 1 - k) * PAGE_PX + cut.bottom) + 'px';
      pg.appendChild(copy);
      // The edge between two pages, drawn across the sheet.
      const edge = doc.createElement('div');
      edge.style.cssText = 'position:absolute;left:0;right:0;height:10px;background:#c9cfdc;top:' + ((k + 1) * PAGE_PX - 5) + 'px';
      pg.appendChild(edge);
    }
  }

  // The measuring frame: an unseen copy of the preview's page as its markup makes it, kept up to date by the
  // same in-place changes. A refresh lays it out there and applies the breaks to the parsed markup, so the
  // preview's own page changes only where its pages do, and its laid-out pages stand as they are. Skipped by
  // the page's rendering (content-visibility), it is laid out only when measured.
  function measurer() {
    let m = $('mf');
    if (m) return m;
    m = document.createElement('iframe');
    m.id = 'mf';
    m.title = 'מדידת התצוגה המקדימה';
    m.setAttribute('sandbox', 'allow-same-origin');
    m.setAttribute('scrolling', 'no');
    m.setAttribute('aria-hidden', 'true');
    m.tabIndex = -1;
    m.style.cssText = 'position:fixed;top:0;right:0;width:794px;height:1123px;border:0;visibility:hidden;pointer-events:none;z-index:-1;content-visibility:hidden';
    document.body.appendChild(m);
    return m;
  }

  // The sheet around the frame takes the frame's pages; the preview is up to date again.
  function shown(pages) {
    const f = $('sf');
    const sheet = $('sheet');
    f.style.height = pages * PAGE_PX + 'px';
    sheet.style.aspectRatio = '210 / ' + (297 * pages);
    sheet.dataset.pages = pages;
    settled();
  }

  // While a refresh waits or runs, the sheet says it is being brought up to date.
  function settled() {
    $('sheet').removeAttribute('aria-busy');
  }

  // Writes both frames whole; the preview paginates itself once its page has loaded.
  function whole(html) {
    const f = $('sf');
    const m = measurer();
    pvDoc = null;
    mDoc = null;
    pvHtml = html;
    f.onload = () => {
      pvDoc = f.contentDocument;
      const cut = measure(pvDoc);
      split(pvDoc, cut);
      shown(cut.pages);
    };
    m.onload = () => { mDoc = m.contentDocument; };
    f.srcdoc = html;
    m.srcdoc = html;
  }

  // A refresh in steps, each a task of its own, so a keystroke meanwhile waits for one step at most: the
  // markup parsed, the measuring frame changed to it, laid out and measured, and then the preview changed
  // to the markup broken into those pages.
  function refresh(html) {
    const me = ++pvRun;
    const f = $('sf');
    const m = measurer();
    const doc = pvDoc;
    const mdoc = mDoc;
    const still = () => me === pvRun && f.contentDocument === doc && m.contentDocument === mdoc;
    const want = parser.parseFromString(html, 'text/html');
    let cut = null;
    const steps = [
      () => {
        morph(mdoc.head, want.head);
        morph(mdoc.body, want.body);
      },
      () => { cut = measure(mdoc); },
      () => {
        split(want, cut);
        morph(doc.head, want.head);
        morph(doc.body, want.body);
        pvHtml = html;
        shown(cut.pages);
      },
    ];
    const next = () => {
      if (!still()) return;
      steps.shift()();
      if (steps.length) M.later(next);
    };
    M.later(next);
  }

  function paint() {
    pvT = 0;
    const o = O();
    if (!o) {
      settled();
      return;
    }
    const f = $('sf');
    const sheet = $('sheet');
    const scale = 'scale(' + (sheet.clientWidth / 794).toFixed(4) + ')';
    if (f.style.transform !== scale) f.style.transform = scale;
    const html = Core.preview(M.D, o);
    const doc = f.contentDocument;
    // The same markup needs neither a change nor another pagination.
    if (pvDoc && doc === pvDoc && html === pvHtml) {
      settled();
      return;
    }
    if (pvDoc && doc === pvDoc && mDoc && measurer().contentDocument === mDoc) refresh(html);
    else whole(html);
  }

  function preview() {
    clearTimeout(pvT);
    pvRun += 1;
    $('sheet').setAttribute('aria-busy', 'true');
    pvT = setTimeout(paint, 150);
  }

  window.addEventListener('resize', preview);

  function edit(id, ev, fn) {
    $(id).addEventListener(ev, () => {
      const o = O();
      if (o) fn(o, $(id));
    });
  }

  edit('eConv', 'click', (o) => convert(o));
  // A number another document of the type already has is kept, with a warning on the field.
  function sameNo(o) {
    const other = Core.sameNo(M.D, o);
    warn($('eNo'), other ? 'המספר הזה כבר שמור ל' + TYPES[other.type] + ' מ-' + Core.dShow(other.date) + '.' : '');
  }

  // What the model would not keep stays in the field, marked, and is not stored.
  edit('eDate', 'change', (o, el) => {
    const v = typedDate(el, true);
    if (v === undefined) return;
    o.date = v;
    changed(false);
  });
  edit('eUntil', 'change', (o, el) => {
    const v = typedDate(el, false);
    if (v === undefined) return;
    o.until = v;
    changed(false);
  });
  // The counter a document's number raised, as it was before: a typo set right gives the counter back.
  const raisedFrom = new WeakMap();

  edit('eNo', 'change', (o, el) => {
    const n = typedNum(el, LIM.doc.no);
    if (n === undefined) return;
    const next = M.D.next;
    const t = o.type;
    const had = o.no;
    o.no = n;
    if (n >= next[t]) {
      if (!raisedFrom.has(o)) raisedFrom.set(o, next[t]);
      next[t] = n + 1;
    } else if (had + 1 === next[t]) {
      // The number set right was the highest in use: the counter follows the highest one now, and never
      // falls below where it stood before this document raised it (numbers of deleted documents stay given).
      let top = 0;
      for (const x of M.D.docs) if (x.type === t && x.no > top) top = x.no;
      next[t] = Math.max(top + 1, raisedFrom.has(o) ? raisedFrom.get(o) : 1);
    }
    $('eHead').textContent = TYPES[o.type] + ' מס׳ ' + o.no;
    sameNo(o);
    changed(false);
  });
  edit('eStatus', 'change', (o, el) => {
    setStatus(o, el.value, (asking) => {
      $('eStatus').value = o.status;
      if (asking) return;
      save();
      drawTots();
      if (o.type === 'demand') drawPays();
      preview();
    });
  });
  // A document for a client starts in the language of the client's documents, and a language chosen
  // for it is the client's from then on.
  edit('eClient', 'change', (o, el) => {
    o.client = el.value;
    const c = Core.byId(M.D.clients, o.client);
    if (c && c.lang !== o.lang) {
      o.lang = c.lang;
      $('eLang').value = o.lang;
    }
    // The currency too; a rate typed for another currency does not hold for this one.
    if (c && c.cur !== o.cur) setCur(o, c.cur);
    changed(true);
  });
  edit('eLang', 'change', (o, el) => {
    o.lang = el.value;
    const c = Core.byId(M.D.clients, o.client);
    if (c) c.lang = o.lang;
    changed(false);
  });
  function setCur(o, cur) {
    o.cur = cur;
    o.fx = 0;
    o.fxDate = '';
    for (const el of [$('eFx'), $('eFxDate')]) mark(el, '');
    $('eCur').value = cur;
    $('eFx').value = '';
    drawFx(o);
  }
  edit('eCur', 'change', (o, el) => {
    setCur(o, el.value);
    const c = Core.byId(M.D.clients, o.client);
    if (c) c.cur = o.cur;
    changed(true);
  });
  // An empty rate field is no rate; a rate of 0, below it or beyond the limit is refused on the field.
  // A rate's date is the day it is first typed unless the user gives another.
  edit('eFx', 'input', (o, el) => {
    const v = typedInto(el, o, 'fx', () => (el.value.trim() === '' ? (mark(el, ''), 0) : typedNum(el, LIM.doc.fx)));
    if (o.fx === v) return;
    o.fx = v;
    if (v && !o.fxDate) {
      o.fxDate = Core.today();
      $('eFxDate').value = Core.dShow(o.fxDate);
    }
    changed(false);
  });
  edit('eFxDate', 'change', (o, el) => {
    const v = typedDate(el, false);
    if (v === undefined) return;
    o.fxDate = v;
    changed(false);
  });
  // Fields that store on each keystroke: a refused value leaves the document as it was before the edit.
  function typing(id, key, read) {
    edit(id, 'input', (o, el) => {
      const v = typedInto(el, o, key, read);
      if (o[key] === v) return;
      o[key] = v;
      changed(false);
    });
  }
  typing('eTitle', 'title', (el) => typedText(el, LIM.doc.title, Core.clean));
  typing('eDisc', 'disc', (el) => typedNum(el, LIM.doc.disc));
  typing('eNotes', 'notes', (el) => typedText(el, LIM.doc.notes, Core.str));
  edit('eVat', 'change', (o, el) => { o.vat = el.value; changed(false); });
  edit('eTerms', 'change', (o, el) => { o.terms = el.checked; changed(false); });

  edit('eNewC', 'click', (o) => {
    if (!M.room('clients', M.D.clients)) return;
    Base.prompt('➕ לקוח חדש', 'שם הלקוח:', (name) => {
      const c = Core.client({ name });
      M.D.clients.push(c);
      o.client = c.id;
      save();
      drawEd();
      Base.toast('✓ הלקוח נוסף. את שאר הפרטים אפשר להשלים בלשונית "👥 לקוחות".');
    });
  });

  $('eLines').addEventListener('input', (e) => {
    const el = e.target;
    const row = el.closest('[data-l]');
    const o = O();
    const l = o && row && o.lines[Number(row.dataset.l)];
    if (!l || !el.dataset.k) return;
    const k = el.dataset.k;
    // A refused value leaves the line as it was before the edit.
    const v = typedInto(el, l, k, () => {
      if (k === 'desc') return typedText(el, LIM.line.desc, Core.str);
      if (k === 'unit') return typedText(el, LIM.line.unit, Core.clean);
      return typedNum(el, k === 'qty' && !o.agorot ? QTY_BEFORE : LIM.line[k]);
    });
    if (l[k] === v) return;
    l[k] = v;
    row.querySelector('.lt').textContent = money(lineTotal(o, l));
    changed(false);
  });

  $('eLines').addEventListener('click', (e) => {
    const b = e.target.closest('button[data-m]');
    const row = b && b.closest('[data-l]');
    const o = O();
    if (!row || !o) return;
    const i = Number(row.dataset.l);
    const ls = o.lines;
    const m = b.dataset.m;
    let to = -1;
    if (m === 'del') {
      const gone = ls.splice(i, 1)[0];
      changed(true);
      // The keyboard stays where the line was: on the delete button of the line that took its place, or of
      // the last line, or on "➕ שורה" when none is left; the message's "↩️ ביטול" gives it back there.
      const near = $('eLines').querySelector('[data-l="' + Math.min(i, ls.length - 1) + '"] [data-m="del"]');
      (near || $('lAdd')).focus();
      Base.toast('✓ שורה ' + (i + 1) + ' נמחקה.', [{ label: '↩️ ביטול', run: () => {
        const at = Math.min(i, ls.length);
        ls.splice(at, 0, gone);
        if (O() !== o) {
          save();
          return;
        }
        changed(true);
        const back = $('eLines').querySelector('[data-l="' + at + '"] textarea');
        if (back) back.focus();
      } }], false, e.detail === 0);
      return;
    } else {
      to = m === 'up' ? i - 1 : i + 1;
      if (to < 0 || to >= ls.length) return;
      [ls[i], ls[to]] = [ls[to], ls[i]];
    }
    changed(true);
    // The moved line keeps the keyboard on its own button, so a line can be walked several places.
    const btn = to >= 0 && $('eLines').querySelector('[data-l="' + to + '"] [data-m="' + m + '"]');
    if (btn && !btn.disabled) btn.focus();
  });

  function addLine() {
    const o = O();
    if (!o || !M.room('lines', o.lines)) return;
    o.lines.push(Core.line({}));
    changed(true);
    const rows = $('eLines').querySelectorAll('textarea[data-k="desc"]');
    if (rows.length) rows[rows.length - 1].focus();
  }

  $('lAdd').addEventListener('click', addLine);

  // Enter in a line's last field goes on to the next line's description, adding a line after the last.
  $('eLines').addEventListener('keydown', (e) => {
    const el = e.target;
    if (e.key !== 'Enter' || e.shiftKey || e.ctrlKey || e.altKey || e.metaKey || e.isComposing) return;
    if (!el.matches || !el.matches('input[data-k="disc"]')) return;
    e.preventDefault();
    const row = el.closest('[data-l]');
    const next = row && row.nextElementSibling;
    if (next) next.querySelector('textarea[data-k="desc"]').focus();
    else addLine();
  });

  function drawPick() {
    const q = $('pQ').value;
    let h = '';
    M.D.products.forEach((p, i) => {
      if (!String(p.desc).includes(q)) return;
      h += '<button type="button" data-r="' + i + '"><span>' + esc(p.desc) + '</span><b>' + money(p.price)
        + (p.unit ? ' / ' + esc(p.unit) : '') + '</b></button>';
    });
    $('pList').innerHTML = h || '<p class="empty">לא נמצא.</p>';
  }

  $('lPick').addEventListener('click', () => {
    if (!M.D.products.length) {
      Base.toast('המחירון ריק. מוסיפים פריטים בלשונית "📦 מחירון".', null, true);
      return;
    }
    $('pQ').value = '';
    drawPick();
    Base.open('pickDlg');
  });

  $('pQ').addEventListener('input', drawPick);

  $('pList').addEventListener('click', (e) => {
    const b = e.target.closest('button[data-r]');
    const p = b && M.D.products[Number(b.dataset.r)];
    const o = O();
    if (!p || !o) return;
    const last = o.lines[o.lines.length - 1];
    if (last && !last.desc && !Number(last.price)) o.lines.pop();
    if (!M.room('lines', o.lines)) return;
    o.lines.push(Core.line({ desc: p.desc, unit: p.unit, price: p.price, qty: 1 }));
    changed(true);
    Base.toast('✓ נוסף: ' + p.desc);
  });

  $('yAdd').addEventListener('click', () => {
    const o = O();
    if (!o || !M.room('pays', o.pays)) return;
    const due = Core.totals(M.D, o).due;
    o.pays.push(Core.pay({ date: Core.today(), method: 'transfer', amt: due > 0 ? due : 0 }));
    changed(false);
    drawPays();
    // The keyboard goes on to the new payment's first field.
    const rows = $('payRows').querySelectorAll('[data-y]');
    rows[rows.length - 1].querySelector('input').focus();
  });

  $('payRows').addEventListener('change', (e) => {
    const el = e.target;
    const row = el.closest('[data-y]');
    const o = O();
    const p = o && row && o.pays[Number(row.dataset.y)];
    if (!p || !el.dataset.k) return;
    const k = el.dataset.k;
    if (k === 'amt' || k === 'date') {
      const v = k === 'amt' ? typedNum(el, LIM.pay.amt) : typedDate(el, true);
      if (v === undefined) return;
      p[k] = v;
    } else if (k === 'note') {
      const v = typedText(el, LIM.pay.note, Core.clean);
      if (v === undefined) return;
      p.note = v;
    }
    else p[k] = el.value;
    changed(false);
  });

  $('payRows').addEventListener('click', (e) => {
    const b = e.target.closest('button[data-m="del"]');
    const row = b && b.closest('[data-y]');
    const o = O();
    if (!row || !o) return;
    o.pays.splice(Number(row.dataset.y), 1);
    changed(false);
    drawPays();
  });

  edit('eDup', 'click', (o) => {
    if (!M.room('docs', M.D.docs)) return;
    const n = Core.newDoc(M.D, o.type, o);
    M.D.cur = n.id;
    save();
    drawEd();
    Base.toast('✓ נוצר עותק, מס׳ ' + n.no + '.');
  });

  edit('eDel', 'click', (o) => {
    Base.ask('למחוק את ' + TYPES[o.type] + ' מס׳ ' + o.no + '?', 'המסמך יימחק מהתוכנה. המספר שלו לא יחזור לשימוש.', '🗑 מחיקה', () => {
      const i = M.D.docs.indexOf(o);
      if (i >= 0) M.D.docs.splice(i, 1);
      M.D.cur = '';
      save();
      tab('docs');
    });
  });

  edit('ePrint', 'click', (o) => {
    Base.api('/api/print', { data: job(o), parts: [] }).then(() => Base.toast('נפתח חלון ההדפסה.'), bad);
  });
  edit('ePdf', 'click', (o) => pdf(o));

  // A document just opened: the window at its top, and the keyboard (and a screen reader) on its heading,
  // so the next Tab goes on into its form.
  M.edStart = () => {
    window.scrollTo(0, 0);
    if (!$('eForm').hidden) $('eHead').focus({ preventScroll: true });
  };

  M.view('ed', drawEd);
})();
