// The main page's import of clients and price-list items from a CSV or Excel file: the columns are
// matched to fields in a preview of the first rows, the counts of what will be added, updated and
// skipped are shown, and once confirmed a backup file of the work data is kept before anything changes.
(function () {
  "use strict";
  const $ = Base.$;
  const esc = Core.esc;
  const M = Main;
  const { save, draw } = Main;
  const R = ImportRead;
  const PREVIEW_ROWS = 5;
  const SHOWN_SKIPS = 6;

  // The file being imported: its kind ("clients" or "products"), name, rows and column fields.
  let cur = null;

  const TITLE = { clients: '📥 ייבוא לקוחות', products: '📥 ייבוא פריטים למחירון' };
  const KEY = { clients: 'name', products: 'desc' };
  const NOTE = {
    clients: 'לקוח שכבר קיים, לפי השם או לפי ח.פ./ת.ז., מתעדכן בשדות שבקובץ. שום לקוח לא נמחק, ולפני הייבוא נשמר קובץ גיבוי.',
    products: 'פריט שכבר קיים, לפי התיאור, מתעדכן בשדות שבקובץ. שום פריט לא נמחק, ולפני הייבוא נשמר קובץ גיבוי.',
  };

  function choose(kind) {
    cur = { kind };
    $('imFile').value = '';
    $('imFile').click();
  }

  $('cImp').addEventListener('click', () => choose('clients'));
  $('pImp').addEventListener('click', () => choose('products'));

  $('imFile').addEventListener('change', () => {
    const file = $('imFile').files[0];
    if (!file || !cur) return;
    const kind = cur.kind;
    // The size is told before a large file is read at all.
    const read = file.size > R.MAX_BYTES ? Promise.reject(new Error('הקובץ גדול מ-5 מגה-בייט, ולכן הוא לא נקרא.'))
      : file.arrayBuffer().then((buf) => R.read(file.name, new Uint8Array(buf)));
    read.then((rows) => {
      const g = R.guess(kind, rows[0]);
      const width = Math.max(...rows.map((r) => r.length));
      const map = Array.from({ length: width }, (_, i) => g.map[i] || '');
      // Without a header that names a field, the columns are offered in the fields' order.
      if (!g.header) R.FIELDS[kind].forEach(([k], i) => { if (i < width) map[i] = k; });
      cur = { kind, name: file.name, rows, map, header: g.header };
      $('imTitle').textContent = TITLE[kind];
      $('imNote').textContent = NOTE[kind];
      $('imHead').checked = g.header;
      drawPreview();
      Base.open('imDlg');
    }, (e) => Base.toast(e && e.message ? e.message : 'לא הצלחנו לקרוא את הקובץ.', null, true));
  });

  function body() {
    return cur.header ? cur.rows.slice(1) : cur.rows;
  }

  function drawPreview() {
    const fields = R.FIELDS[cur.kind];
    const opt = (sel) => '<option value="">— לא לייבא —</option>'
      + fields.map(([k, label]) => '<option value="' + k + '"' + (k === sel ? ' selected' : '') + '>' + esc(label) + '</option>').join('');
    let h = '<thead><tr>' + cur.map.map((f, i) => '<th><select data-i="' + i + '" aria-label="' + esc('עמודה ' + (i + 1)) + '">' + opt(f) + '</select>'
      + (cur.header ? '<small>' + esc(cur.rows[0][i] || '') + '</small>' : '') + '</th>').join('') + '</tr></thead><tbody>';
    for (const r of body().slice(0, PREVIEW_ROWS)) h += '<tr>' + cur.map.map((_, i) => '<td>' + esc(r[i] || '') + '</td>').join('') + '</tr>';
    $('imRows').innerHTML = h + '</tbody>';
    // The file's name keeps its own direction beside the Hebrew count.
    $('imFileName').innerHTML = '<bdi>' + esc(cur.name) + '</bdi> · ' + body().length + ' שורות';
    drawCounts();
  }

  // The counts for the file as matched now; the import button only when something would change.
  function drawCounts() {
    const p = R.plan(cur.kind, M.D, body(), cur.map);
    const key = KEY[cur.kind];
    let text;
    if (!cur.map.includes(key)) text = 'צריך לבחור איזו עמודה היא ה' + (cur.kind === 'clients' ? 'שם' : 'תיאור') + '.';
    else if (!p.add.length && !p.update.length) text = 'אין בקובץ שורות שמתאימות לייבוא.';
    else text = 'יתווספו ' + p.add.length + ' · יעודכנו ' + p.update.length + ' · ידולגו ' + p.skip.length;
    $('imCount').textContent = text;
    const first = cur.header ? 2 : 1;
    $('imSkips').innerHTML = p.skip.slice(0, SHOWN_SKIPS).map((s) => '<li>' + esc('שורה ' + (s.row + first) + ': ' + s.why) + '</li>').join('')
      + (p.skip.length > SHOWN_SKIPS ? '<li>' + esc('ועוד ' + (p.skip.length - SHOWN_SKIPS)) + '</li>' : '');
    $('imGo').disabled = !cur.map.includes(key) || (!p.add.length && !p.update.length);
  }

  $('imRows').addEventListener('change', (e) => {
    const sel = e.target.closest('select[data-i]');
    if (!sel || !cur) return;
    const i = Number(sel.dataset.i);
    // A field comes from one column: choosing it for this one leaves it out of any other.
    if (sel.value) cur.map = cur.map.map((f, j) => (j !== i && f === sel.value ? '' : f));
    cur.map[i] = sel.value;
    drawPreview();
  });

  $('imHead').addEventListener('change', () => {
    if (!cur) return;
    cur.header = $('imHead').checked;
    drawPreview();
  });

  $('imGo').addEventListener('click', () => {
    if (!cur) return;
    const { kind } = cur;
    $('imGo').disabled = true;
    // Kept first, as before a restore; without that copy nothing is imported.
    Base.api('/api/backupfile', { name: 'גיבוי לפני ייבוא', data: M.D }).then(() => {
      const p = R.plan(kind, M.D, body(), cur.map);
      R.apply(kind, M.D, p);
      save(true);
      Base.close('imDlg');
      cur = null;
      draw();
      Base.toast('✓ הייבוא הסתיים: ' + p.add.length + ' נוספו, ' + p.update.length + ' עודכנו, ' + p.skip.length
        + ' דולגו. לפני הייבוא נשמר קובץ גיבוי, שאפשר לשחזר ממנו ב"🛟 גיבוי".');
    }, (e) => {
      drawCounts();
      Base.toast('לא הצלחנו לשמור קודם קובץ גיבוי, ולכן לא יובא דבר: ' + (e && e.message), null, true);
    });
  });
})();
