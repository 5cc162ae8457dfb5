// The documents tab's archive: the closed documents (paid or cancelled) of a year that has ended, moved into a
// file of their own beside the work data to make room, and still listed, searched and saved as PDF here, and
// brought back into the work data on request.
(function () {
  'use strict';
  const $ = Base.$;
  const esc = Core.esc;
  const M = Main;
  const { bad, save, draw } = Main;

  const CLOSED = { paid: true, cancel: true };
  let years = []; // [{ year, docs, clients }] of the archive files, newest first
  let reading = null;
  let ready = false; // the archive files have been read: a year's archive is only ever written with what it held

  const year = (o) => String(o.date).slice(0, 4);

  // The closed documents of the work data by year, for every year before this one.
  function closedByYear() {
    const now = Core.today().slice(0, 4);
    const by = new Map();
    for (const o of M.D.docs) {
      const y = year(o);
      if (!CLOSED[o.status] || !(y < now)) continue;
      if (!by.has(y)) by.set(y, []);
      by.get(y).push(o);
    }
    return by;
  }

  function obj(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v) ? v : {};
  }

  // Every archive file, read with the model's rules; a damaged one is kept aside by the host, which says where.
  function readAll() {
    reading = Base.api('/api/archives').then((list) => Promise.all((Array.isArray(list) ? list : []).map((f) => {
      const y = String(obj(f).year);
      return Base.api('/api/archiveread', { year: y }).then((x) => {
        const a = obj(x);
        return {
          year: y,
          docs: (Array.isArray(a.docs) ? a.docs : []).map((o) => Core.doc(o, M.D.biz)),
          clients: (Array.isArray(a.clients) ? a.clients : []).map((c) => Core.client(c)),
        };
      }, (e) => {
        bad(e);
        return null;
      });
    }))).then((all) => {
      years = all.filter(Boolean);
      reading = null;
      ready = true;
    }, (e) => {
      reading = null;
      bad(e);
    });
    return reading;
  }

  function nameOf(y, id) {
    const c = Core.byId(M.D.clients, id) || Core.byId(y.clients, id);
    return c ? c.name : '';
  }

  function drawYears() {
    if (!ready) {
      $('arYears').innerHTML = '<p class="empty">קוראים את הארכיון…</p>';
      return;
    }
    const closed = closedByYear();
    const all = new Set([...closed.keys(), ...years.map((y) => y.year)]);
    let h = '';
    for (const y of [...all].sort().reverse()) {
      const here = closed.get(y) || [];
      const kept = years.find((a) => a.year === y);
      h += '<div class="yr"><span><b>' + esc(y) + '</b>';
      if (kept) h += ' · בארכיון: ' + kept.docs.length + ' מסמכים';
      if (here.length) h += ' · סגורים ברשימה: ' + here.length;
      h += '</span><span class="row">';
      if (here.length) h += '<button type="button" class="btn sbtn btn--gold" data-a="put" data-y="' + esc(y) + '">🗄️ להעביר לארכיון</button>';
      if (kept) h += '<button type="button" class="btn sbtn" data-a="back" data-y="' + esc(y) + '">↩️ להחזיר לרשימה</button>';
      h += '</span></div>';
    }
    $('arYears').innerHTML = h || '<p class="empty">אין עדיין מסמכים סגורים משנה שהסתיימה.</p>';
  }

  function drawRows() {
    const q = $('arQ').value.trim();
    const rows = [];
    for (const y of years) {
      for (const o of y.docs) {
        const name = nameOf(y, o.client);
        if (q && !(name + ' ' + o.title + ' ' + o.no).includes(q)) continue;
        rows.push({ y, o, name });
      }
    }
    rows.sort((a, b) => (a.o.date < b.o.date ? 1 : a.o.date > b.o.date ? -1 : b.o.no - a.o.no));
    let h = '';
    rows.forEach((r, i) => {
      const o = r.o;
      const st = Core.STATUS[o.status];
      h += '<tr><td>' + esc(Core.TYPES[o.type]) + '</td><td>' + esc(o.no) + '</td><td>' + esc(Core.dShow(o.date)) + '</td><td class="tx">'
        + esc(r.name) + '</td><td class="tx">' + esc(o.title) + '</td><td class="num">' + esc(Core.docMoney(o, Core.totals(M.D, o).total)) + '</td><td>'
        + esc(st ? M.label(st) : '') + '</td><td><button type="button" class="ib" data-i="' + i + '" title="PDF" aria-label="PDF של '
        + esc(Core.TYPES[o.type] + ' ' + o.no) + '">📄</button></td></tr>';
    });
    $('arRows').innerHTML = h || '<tr><td colspan="8" class="empty">' + (q ? 'אין בארכיון מסמכים שמתאימים' : 'הארכיון ריק') + '.</td></tr>';
    shown = rows;
  }
  let shown = [];

  function drawAll() {
    drawYears();
    drawRows();
  }

  // Moves the closed documents of year y into its archive file (with those already there), then out of the
  // work data; the work data changes only once the file is stored.
  function put(y) {
    const moving = closedByYear().get(y) || [];
    if (!moving.length) return;
    const had = years.find((a) => a.year === y) || { docs: [], clients: [] };
    const ids = new Set(moving.map((o) => o.id));
    const docs = had.docs.filter((o) => !ids.has(o.id)).concat(moving);
    const named = new Set(docs.map((o) => o.client));
    const clients = M.D.clients.filter((c) => named.has(c.id));
    for (const c of had.clients) if (named.has(c.id) && !clients.some((k) => k.id === c.id)) clients.push(c);
    Base.api('/api/archivesave?year=' + encodeURIComponent(y), { year: y, docs, clients }).then(() => {
      M.D.docs = M.D.docs.filter((o) => !ids.has(o.id));
      if (!Core.byId(M.D.docs, M.D.cur)) M.D.cur = '';
      save(true);
      years = years.filter((a) => a.year !== y).concat([{ year: y, docs, clients }]).sort((a, b) => (a.year < b.year ? 1 : -1));
      drawAll();
      draw();
      Base.toast('✓ ' + moving.length + ' מסמכים של ' + y + ' עברו לארכיון.');
    }, bad);
  }

  // Brings year y back into the work data whole (documents already there stay as they are, and the clients
  // they name come back too); the archive file goes once the work data holding them is stored.
  function back(y) {
    const a = years.find((k) => k.year === y);
    if (!a) return;
    const have = new Set(M.D.docs.map((o) => o.id));
    const docs = a.docs.filter((o) => !have.has(o.id));
    M.D.docs = M.D.docs.concat(docs);
    for (const c of a.clients) if (!Core.byId(M.D.clients, c.id)) M.D.clients.push(c);
    save(true);
    years = years.filter((k) => k !== a);
    drawAll();
    draw();
    M.whenSaved().then(() => Base.api('/api/archivedrop', { year: y })).then(() => {
      Base.toast('✓ ' + docs.length + ' מסמכים של ' + y + ' חזרו לרשימה.');
    }, bad);
  }

  // An archived document as PDF: the print job carries the work data with that document and its client.
  function pdf(r) {
    const o = r.o;
    const c = Core.byId(M.D.clients, o.client) || Core.byId(r.y.clients, o.client);
    const data = Object.assign({}, M.D, { docs: [o], clients: c ? [c] : [], cur: o.id });
    const name = Core.TYPES[o.type] + ' ' + o.no + (c && c.name ? ' - ' + c.name : '');
    Base.busy('מכינים PDF...');
    Base.api('/api/pdf', { name, data: { data, doc: o.id }, parts: [] }).then((answer) => {
      Base.busy('');
      Base.toast('קובץ ה-PDF נשמר בתיקייה "' + M.where(answer) + '" ונפתח.', [{ label: '📁 לתיקייה', run: M.folder }]);
    }, (e) => {
      Base.busy('');
      bad(e);
    });
  }

  $('fArc').addEventListener('click', () => {
    drawAll();
    Base.open('arDlg');
    (reading || readAll()).then(drawAll);
  });
  $('arQ').addEventListener('input', drawRows);
  $('arYears').addEventListener('click', (e) => {
    const b = e.target.closest('button[data-a]');
    if (!b || !M.loaded || !ready || reading) return;
    if (b.dataset.a === 'put') {
      Base.ask('להעביר לארכיון?', 'המסמכים הסגורים של ' + b.dataset.y + ' יעברו לקובץ משלהם. הם יישארו כאן בארכיון, ואפשר להחזיר אותם מתי שרוצים.',
        '🗄️ להעביר', () => put(b.dataset.y));
    } else back(b.dataset.y);
  });
  $('arRows').addEventListener('click', (e) => {
    const b = e.target.closest('button[data-i]');
    const r = b && shown[Number(b.dataset.i)];
    if (r) pdf(r);
  });
})();
