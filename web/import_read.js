// Reading a spreadsheet the user brings, for importing clients and price-list items: a CSV file in
// UTF-8 (with or without its mark) or in Windows-1255 as older Hebrew Excel writes it, separated by
// commas, semicolons or tabs, with quoted fields; or an Excel .xlsx file, unpacked with the browser's
// DecompressionStream and read with its DOMParser. Then the columns matched to fields, and the plan of
// what an import adds, updates and skips. Pure: loaded by the main page and by Node.
var ImportRead = (function () {
  "use strict";
  const C = typeof Core === 'object' && Core ? Core : require('./core.js');

  const MAX_BYTES = 5 * 1024 * 1024;
  const MAX_UNPACKED = 200 * 1024 * 1024;

  // ---- CSV ----

  // The file's text: UTF-8 when it says so or reads as such, else Windows-1255.
  function decode(bytes) {
    if (bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) return new TextDecoder('utf-8').decode(bytes.subarray(3));
    if (bytes[0] === 0xff && bytes[1] === 0xfe) return new TextDecoder('utf-16le').decode(bytes.subarray(2));
    try {
      return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    } catch {
      return new TextDecoder('windows-1255').decode(bytes);
    }
  }

  // The separator of the first line, outside quotes: the most frequent of tab, semicolon and comma
  // (a comma on a tie, and for a single column).
  function separator(text) {
    const counts = { ',': 0, ';': 0, '\t': 0 };
    let quoted = false;
    for (const ch of text) {
      if (ch === '"') quoted = !quoted;
      else if (!quoted && (ch === '\n' || ch === '\r')) break;
      else if (!quoted && ch in counts) counts[ch]++;
    }
    let best = ',';
    for (const s of ['\t', ';']) if (counts[s] > counts[best]) best = s;
    return best;
  }

  // Rows of fields. A quoted field may hold separators, line breaks and doubled quotes; unquoted
  // fields are trimmed; lines with no text at all are dropped.
  function parseCsv(text, sep) {
    const s = sep || separator(text);
    const rows = [];
    let row = [];
    let field = '';
    let quoted = false;
    let wasQuoted = false;
    const endField = () => {
      row.push(wasQuoted ? field : field.trim());
      field = '';
      wasQuoted = false;
    };
    const endRow = () => {
      endField();
      if (row.some((v) => v !== '')) rows.push(row);
      row = [];
    };
    for (let i = 0; i < text.length; i++) {
      const ch = text[i];
      if (quoted) {
        if (ch === '"' && text[i + 1] === '"') {
          field += '"';
          i++;
        } else if (ch === '"') quoted = false;
        else field += ch;
      } else if (ch === '"' && field.trim() === '') {
        quoted = true;
        wasQuoted = true;
        field = '';
      } else if (ch === s) endField();
      else if (ch === '\r' || ch === '\n') {
        if (ch === '\r' && text[i + 1] === '\n') i++;
        endRow();
      } else field += ch;
    }
    if (field !== '' || row.length) endRow();
    return rows;
  }

  // ---- .xlsx ----

  // The entries of a ZIP file from its central directory: name, method, sizes and where the data is.
  // Only the directory is read here; the data is inflated by the browser.
  function zipEntries(bytes) {
    const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    let end = -1;
    for (let i = bytes.length - 22; i >= Math.max(0, bytes.length - 22 - 65535); i--) {
      if (v.getUint32(i, true) === 0x06054b50) {
        end = i;
        break;
      }
    }
    if (end < 0) throw new Error('zip');
    const count = v.getUint16(end + 10, true);
    let at = v.getUint32(end + 16, true);
    const out = new Map();
    const utf8 = new TextDecoder('utf-8');
    for (let n = 0; n < count; n++) {
      if (at + 46 > bytes.length || v.getUint32(at, true) !== 0x02014b50) throw new Error('zip');
      const method = v.getUint16(at + 10, true);
      const size = v.getUint32(at + 20, true); // as stored
      // A part that would unpack past any spreadsheet's size is refused before it is unpacked.
      if (v.getUint32(at + 24, true) > MAX_UNPACKED) throw new Error('zip');
      const nameLen = v.getUint16(at + 28, true);
      const extraLen = v.getUint16(at + 30, true);
      const commentLen = v.getUint16(at + 32, true);
      const local = v.getUint32(at + 42, true);
      const name = utf8.decode(bytes.subarray(at + 46, at + 46 + nameLen));
      out.set(name, { method, size, local });
      at += 46 + nameLen + extraLen + commentLen;
    }
    return out;
  }

  async function unzip(bytes, entries, name) {
    const e = entries.get(name);
    if (!e) return null;
    const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    if (v.getUint32(e.local, true) !== 0x04034b50) throw new Error('zip');
    const start = e.local + 30 + v.getUint16(e.local + 26, true) + v.getUint16(e.local + 28, true);
    // The central directory's size holds even where the local header leaves it to a trailing record.
    const data = bytes.subarray(start, start + e.size);
    if (data.length !== e.size) throw new Error('zip');
    if (e.method === 0) return new TextDecoder('utf-8').decode(data);
    if (e.method !== 8) throw new Error('zip');
    const stream = new Blob([data]).stream().pipeThrough(new DecompressionStream('deflate-raw'));
    return new TextDecoder('utf-8').decode(await new Response(stream).arrayBuffer());
  }

  const xml = (text) => new DOMParser().parseFromString(text, 'application/xml');
  const local = (node, name) => [...node.getElementsByTagNameNS('*', name)];

  // The column of a cell reference ("C7" is 2).
  function column(ref) {
    let n = 0;
    for (const ch of String(ref || '').toUpperCase()) {
      if (ch < 'A' || ch > 'Z') break;
      n = n * 26 + (ch.charCodeAt(0) - 64);
    }
    return n - 1;
  }

  // The first sheet's rows as texts.
  async function readXlsx(bytes) {
    const entries = zipEntries(bytes);
    const book = await unzip(bytes, entries, 'xl/workbook.xml');
    if (!book) throw new Error('xlsx');
    const sheet = local(xml(book), 'sheet')[0];
    let target = 'worksheets/sheet1.xml';
    const rels = await unzip(bytes, entries, 'xl/_rels/workbook.xml.rels');
    if (sheet && rels) {
      const id = sheet.getAttributeNS('http://schemas.openxmlformats.org/officeDocument/2006/relationships', 'id') || sheet.getAttribute('r:id');
      const rel = local(xml(rels), 'Relationship').find((r) => r.getAttribute('Id') === id);
      if (rel) target = rel.getAttribute('Target');
    }
    const path = target.startsWith('/') ? target.slice(1) : 'xl/' + target;
    const text = await unzip(bytes, entries, path);
    if (!text) throw new Error('xlsx');
    const strings = [];
    const shared = await unzip(bytes, entries, 'xl/sharedStrings.xml');
    if (shared) for (const si of local(xml(shared), 'si')) strings.push(local(si, 't').map((t) => t.textContent).join(''));
    const rows = [];
    for (const r of local(xml(text), 'row')) {
      const row = [];
      let next = 0;
      for (const c of local(r, 'c')) {
        const at = c.hasAttribute('r') ? column(c.getAttribute('r')) : next;
        next = at + 1;
        const t = c.getAttribute('t');
        const v = local(c, 'v')[0];
        let value = '';
        if (t === 's') value = v ? strings[Number(v.textContent)] || '' : '';
        else if (t === 'inlineStr') value = local(c, 't').map((x) => x.textContent).join('');
        else if (t === 'b') value = v && v.textContent === '1' ? 'TRUE' : 'FALSE';
        else value = v ? v.textContent : '';
        while (row.length < at) row.push('');
        row[at] = value.trim();
      }
      if (row.some((x) => x !== '')) rows.push(row);
    }
    return rows;
  }

  // Rows of the file's bytes, by its name's extension; an Error whose message is for the user.
  async function read(name, bytes) {
    if (!bytes.length) throw new Error('הקובץ ריק.');
    if (bytes.length > MAX_BYTES) throw new Error('הקובץ גדול מ-5 מגה-בייט, ולכן הוא לא נקרא.');
    const ext = String(name).toLowerCase().replace(/^.*\./, '');
    let rows;
    if (ext === 'xlsx') {
      try {
        rows = await readXlsx(bytes);
      } catch {
        throw new Error('הקובץ לא נראה כמו קובץ Excel תקין (xlsx).');
      }
    } else if (ext === 'csv' || ext === 'txt') {
      const text = decode(bytes);
      if (text.includes('\u0000')) throw new Error('הקובץ לא נראה כמו קובץ CSV.');
      rows = parseCsv(text);
    } else {
      throw new Error('אפשר לייבא רק קובץ CSV או קובץ Excel (xlsx).');
    }
    if (!rows.length) throw new Error('אין בקובץ שורות.');
    return rows;
  }

  // ---- Columns and fields ----

  // The fields an import fills, and the headers each is known by (compared without spaces, points,
  // quotes and case).
  const FIELDS = Object.freeze({
    clients: Object.freeze([
      ['name', 'שם', ['שם', 'שםלקוח', 'לקוח', 'שםהלקוח', 'name', 'client', 'customer', 'fullname']],
      ['contact', 'איש קשר', ['אישקשר', 'contact', 'contactperson']],
      ['phone', 'טלפון', ['טלפון', 'נייד', 'פלאפון', 'טל', 'phone', 'mobile', 'tel', 'telephone']],
      ['email', 'מייל', ['מייל', 'אימייל', 'דואל', 'דואר אלקטרוני', 'email', 'mail', 'e-mail']],
      ['addr', 'כתובת', ['כתובת', 'address', 'addr', 'עיר']],
      ['bn', 'ח.פ./ת.ז.', ['חפתז', 'חפ', 'תז', 'עוסק', 'מספרעוסק', 'ע.מ', 'עמ', 'id', 'vat', 'taxid', 'bn']],
      ['note', 'הערה', ['הערה', 'הערות', 'note', 'notes']],
    ]),
    products: Object.freeze([
      ['desc', 'תיאור', ['תיאור', 'שם', 'פריט', 'מוצר', 'שירות', 'שםפריט', 'description', 'desc', 'item', 'product', 'name']],
      ['unit', 'יחידה', ['יחידה', 'יח', 'unit', 'uom']],
      ['price', 'מחיר', ['מחיר', 'מחירליחידה', 'סכום', 'price', 'unitprice', 'amount']],
    ]),
  });

  const squash = (s) => String(s).toLowerCase().replace(/[\s.'"״׳/\\\-_()]/g, '');

  // Column index to field key for a header row; "" for a column left out. A field takes the first
  // column that names it; without a header that names any, the columns are taken in the fields' order.
  function guess(kind, head) {
    const fields = FIELDS[kind];
    const taken = new Set();
    const map = head.map((h) => {
      const k = squash(h);
      const f = fields.find(([key, , names]) => !taken.has(key) && names.some((n) => squash(n) === k));
      if (!f) return '';
      taken.add(f[0]);
      return f[0];
    });
    return { map, header: taken.size > 0 };
  }

  // A price as typed in a spreadsheet: grouping commas, the shekel sign and spaces dropped.
  function price(v) {
    const s = String(v).replace(/[,\s₪]/g, '').replace(/^ש"?ח|ש"?ח$/g, '');
    if (!/^-?(\d+\.?\d*|\.\d+)$/.test(s)) return null;
    return C.r2(Number(s));
  }

  // What importing `rows` (header row excluded) with `map` into work data d would do: records to add,
  // records to update with their new fields, rows skipped with the reason. Clients match by name or
  // ID number, items by description; a match updates only the fields the file fills. Nothing is removed.
  function plan(kind, d, rows, map) {
    const clients = kind === 'clients';
    const list = clients ? d.clients : d.products;
    const key = clients ? 'name' : 'desc';
    const limit = clients ? C.LIMITS.client : C.LIMITS.product;
    const max = clients ? 3000 : 2000;
    const out = { add: [], update: [], skip: [] };
    const seen = new Set();
    const byName = new Map();
    const byBn = new Map();
    for (const r of list) {
      byName.set(clients ? r.name : r.desc, r);
      if (clients && r.bn) byBn.set(r.bn, r);
    }
    rows.forEach((row, i) => {
      const rec = {};
      let why = '';
      map.forEach((f, col) => {
        if (!f || why) return;
        const v = row[col] === undefined ? '' : String(row[col]);
        if (f === 'price') {
          if (v.trim() === '') return;
          const p = price(v);
          if (p === null) why = 'המחיר "' + C.clean(v, 40) + '" אינו מספר';
          else if (p < 0) why = 'המחיר "' + C.clean(v, 40) + '" שלילי';
          else rec.price = Math.min(p, limit.price.hi);
        } else {
          const t = C.clean(v, limit[f]);
          if (t) rec[f] = t;
        }
      });
      const name = rec[key] || '';
      if (!why && !name) why = clients ? 'אין שם' : 'אין תיאור';
      const id = name + '\u0000' + (rec.bn || '');
      if (!why && seen.has(id)) why = 'כפולה בקובץ';
      if (why) {
        out.skip.push({ row: i, why });
        return;
      }
      seen.add(id);
      const target = (clients && rec.bn && byBn.get(rec.bn)) || byName.get(name);
      if (target) {
        const changes = {};
        for (const [f, v] of Object.entries(rec)) if (target[f] !== v) changes[f] = v;
        if (Object.keys(changes).length) out.update.push({ row: i, target, changes });
        else out.skip.push({ row: i, why: 'כבר קיים בלי שינוי' });
        return;
      }
      if (list.length + out.add.length >= max) {
        out.skip.push({ row: i, why: 'הרשימה מלאה' });
        return;
      }
      const made = clients ? C.client(rec) : C.product(rec);
      out.add.push({ row: i, record: made });
      byName.set(name, made);
      if (clients && rec.bn) byBn.set(rec.bn, made);
    });
    return out;
  }

  // Carries out a plan on the lists it was made for.
  function apply(kind, d, p) {
    for (const u of p.update) Object.assign(u.target, u.changes);
    const list = kind === 'clients' ? d.clients : d.products;
    for (const a of p.add) list.push(a.record);
  }

  const ImportRead = { MAX_BYTES, FIELDS, decode, separator, parseCsv, readXlsx, read, guess, plan, apply };
  if (typeof module === 'object' && module !== null) module.exports = ImportRead;
  return ImportRead;
})();
