// Merge: carries one window's unsaved changes onto a newer version of the work data (saved by another
// window or written by another program), record by record. Pure; loaded by the main page and by Node.
var Merge = (function () {
  'use strict';

  const LISTS = ['clients', 'products', 'docs'];

  function text(r) {
    return JSON.stringify(r);
  }

  // A version of the work data as text per record, which later tells what each side changed since it.
  function snapshot(d) {
    const s = { biz: text(d.biz), lists: {} };
    for (const k of LISTS) {
      const m = new Map();
      for (const r of d[k]) if (!m.has(r.id)) m.set(r.id, text(r));
      s.lists[k] = m;
    }
    return s;
  }

  function byId(list) {
    const m = new Map();
    for (const r of list) if (!m.has(r.id)) m.set(r.id, r);
    return m;
  }

  // `mine`: this window's data, based on version `base` (a snapshot); `theirs`: the newer version. Both are
  // normalised work data. A record changed on one side only takes that side's change; one changed on both
  // sides is taken whole from the side whose edit is newer (`mineNewer`), never mixed field by field. A record
  // deleted on one side and changed on the other is kept. Documents made here whose number the other side
  // gave meanwhile get the next free number. Gives the merged data, the records changed on both sides
  // (`clashes`: list, id, whether this window's edit was kept) and the renumbered documents.
  function merge(base, mine, theirs, mineNewer) {
    const out = Object.assign({}, theirs, { biz: theirs.biz, clients: [], products: [], docs: [], next: {}, cur: '' });
    const clashes = [];
    const bizBase = base.biz;
    const bizMine = text(mine.biz);
    if (bizMine !== bizBase) {
      const bizTheirs = text(theirs.biz);
      if (bizTheirs === bizBase || bizTheirs === bizMine) out.biz = mine.biz;
      else {
        clashes.push({ list: 'biz', id: '', mine: mineNewer });
        if (mineNewer) out.biz = mine.biz;
      }
    }
    const fresh = new Set(); // documents made here since the base
    for (const k of LISTS) {
      const was = base.lists[k];
      const m = byId(mine[k]);
      const t = byId(theirs[k]);
      const list = out[k];
      for (const r of theirs[k]) {
        if (t.get(r.id) !== r) continue;
        const b = was.get(r.id);
        const mr = m.get(r.id);
        if (b === undefined || mr === r) {
          // New there, or the very record this window holds.
          list.push(r);
          continue;
        }
        const ts = text(r);
        if (!mr) {
          // Deleted here: gone unless the other side changed it meanwhile.
          if (ts !== b) {
            list.push(r);
            clashes.push({ list: k, id: r.id, mine: false, deleted: 'mine' });
          }
          continue;
        }
        const ms = text(mr);
        if (ms === b || ms === ts) list.push(r);
        else if (ts === b) list.push(mr);
        else {
          list.push(mineNewer ? mr : r);
          clashes.push({ list: k, id: r.id, mine: mineNewer });
        }
      }
      for (const r of mine[k]) {
        if (m.get(r.id) !== r || t.has(r.id)) continue;
        const b = was.get(r.id);
        if (b === undefined) {
          list.push(r);
          if (k === 'docs') fresh.add(r);
        } else if (text(r) !== b) {
          // Deleted there, changed here: kept.
          list.push(r);
          clashes.push({ list: k, id: r.id, mine: true, deleted: 'theirs' });
        }
      }
    }
    const renumbered = [];
    const next = {};
    for (const type of Object.keys(Object.assign({}, theirs.next, mine.next))) {
      next[type] = Math.max(Number(theirs.next[type]) || 1, Number(mine.next[type]) || 1);
    }
    const taken = new Set();
    for (const o of out.docs) {
      if (!fresh.has(o)) taken.add(o.type + ' ' + o.no);
      if (!fresh.has(o) && o.no >= (next[o.type] || 1)) next[o.type] = o.no + 1;
    }
    for (const o of out.docs) {
      if (!fresh.has(o)) continue;
      if (taken.has(o.type + ' ' + o.no)) {
        const was = o.no;
        o.no = next[o.type];
        renumbered.push({ id: o.id, type: o.type, from: was, to: o.no });
      }
      taken.add(o.type + ' ' + o.no);
      if (o.no >= (next[o.type] || 1)) next[o.type] = o.no + 1;
    }
    out.next = next;
    out.cur = out.docs.some((o) => o.id === mine.cur) ? mine.cur : '';
    return { data: out, clashes, renumbered };
  }

  // What changed from snapshot `from` to snapshot `to` of a later version: the business details when they
  // changed, and for each list the ids in order with the text of each record added or changed.
  function delta(from, to) {
    const d = { biz: to.biz !== from.biz ? to.biz : null, lists: {} };
    for (const k of LISTS) {
      const was = from.lists[k] || new Map();
      const changed = [];
      for (const [id, t] of to.lists[k]) if (was.get(id) !== t) changed.push([id, t]);
      d.lists[k] = { ids: Array.from(to.lists[k].keys()), changed };
    }
    return d;
  }

  // merge, with the newer version given as `delta` from `base` (what another window's save changed) and its
  // next numbers: only the records it changed are read (`read(list, text)` makes one as the model reads it),
  // so a window takes another's save at the cost of what changed. Also gives the snapshot of the newer version;
  // null when the delta names a record unchanged since a base this window does not have.
  function mergeDelta(base, mine, d, next, mineNewer, read) {
    const theirs = Object.assign({}, mine, { biz: d.biz === null ? mine.biz : read('biz', d.biz), next });
    const snap = { biz: d.biz === null ? base.biz : text(theirs.biz), lists: {} };
    for (const k of LISTS) {
      const had = byId(mine[k]);
      const changed = new Map(d.lists[k].changed);
      const m = new Map();
      const list = [];
      for (const id of d.lists[k].ids) {
        const t = changed.get(id);
        if (t === undefined) {
          const b = base.lists[k].get(id);
          if (b === undefined) return null;
          // Unchanged there: the record as it stands here stands for both sides.
          const mr = had.get(id);
          if (mr) list.push(mr);
          m.set(id, b);
        } else {
          const r = read(k, t);
          list.push(r);
          m.set(id, text(r));
        }
      }
      theirs[k] = list;
      snap.lists[k] = m;
    }
    const r = merge(base, mine, theirs, mineNewer);
    r.snapshot = snap;
    return r;
  }

  const Merge = { snapshot, merge, delta, mergeDelta, LISTS };
  if (typeof module === 'object' && module !== null) module.exports = Merge;
  return Merge;
})();
