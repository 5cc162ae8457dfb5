// Tests of carrying one window's unsaved changes onto a newer version of the work data.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const Core = require('../../web/core.js');
const Merge = require('../../web/merge.js');

// The version both sides started from: two clients, a product and two quotes.
function start() {
  return Core.normalize({
    biz: { name: 'אינסטלציה', vat: 18 },
    clients: [{ id: 'c1', name: 'דנה' }, { id: 'c2', name: 'יוסי' }],
    products: [{ id: 'p1', desc: 'ברז', price: 100 }],
    docs: [
      { id: 'q1', type: 'quote', no: 1, date: '2026-01-05', client: 'c1', title: 'מטבח', lines: [{ id: 'l1', desc: 'ברז', price: 100 }] },
      { id: 'q2', type: 'quote', no: 2, date: '2026-01-06', client: 'c2', title: 'אמבטיה' },
    ],
    next: { quote: 3, demand: 1 },
    cur: 'q1',
  });
}

const copy = (d) => Core.normalize(JSON.parse(JSON.stringify(d)));
const ids = (list) => list.map((r) => r.id);

// Each case edits its own copy of the start on both sides, then merges this window's (`mine`) onto theirs.
const cases = [
  {
    label: 'a client added on each side: both kept',
    mine: (d) => d.clients.push(Core.client({ id: 'c3', name: 'מיכל' })),
    theirs: (d) => d.clients.push(Core.client({ id: 'c4', name: 'רון' })),
    check: (r) => assert.deepEqual(ids(r.data.clients), ['c1', 'c2', 'c4', 'c3']),
  },
  {
    label: 'different records changed on each side: each change kept',
    mine: (d) => { d.docs[0].title = 'מטבח חדש'; },
    theirs: (d) => { d.clients[1].phone = '050-1234567'; d.products[0].price = 120; },
    check: (r) => {
      assert.equal(r.data.docs[0].title, 'מטבח חדש');
      assert.equal(r.data.clients[1].phone, '050-1234567');
      assert.equal(r.data.products[0].price, 120);
      assert.deepEqual(r.clashes, []);
    },
  },
  {
    label: 'the same document changed on both sides, this edit newer: kept whole, and told',
    newer: true,
    mine: (d) => { d.docs[0].title = 'כאן'; },
    theirs: (d) => { d.docs[0].notes = 'שם'; d.docs[0].title = 'שם'; },
    check: (r) => {
      assert.equal(r.data.docs[0].title, 'כאן');
      assert.equal(r.data.docs[0].notes, '', 'never a mix of both records');
      assert.deepEqual(r.clashes, [{ list: 'docs', id: 'q1', mine: true }]);
    },
  },
  {
    label: 'the same document changed on both sides, their edit newer: theirs whole, and told',
    newer: false,
    mine: (d) => { d.docs[0].title = 'כאן'; d.docs[0].disc = 5; },
    theirs: (d) => { d.docs[0].title = 'שם'; },
    check: (r) => {
      assert.deepEqual([r.data.docs[0].title, r.data.docs[0].disc], ['שם', 0]);
      assert.deepEqual(r.clashes, [{ list: 'docs', id: 'q1', mine: false }]);
    },
  },
  {
    label: 'the same change on both sides is no clash',
    mine: (d) => { d.docs[1].status = 'sent'; },
    theirs: (d) => { d.docs[1].status = 'sent'; },
    check: (r) => { assert.equal(r.data.docs[1].status, 'sent'); assert.deepEqual(r.clashes, []); },
  },
  {
    label: 'deleted here, untouched there: gone; deleted there, untouched here: gone',
    mine: (d) => { d.docs.splice(1, 1); },
    theirs: (d) => { d.clients.splice(0, 1); },
    check: (r) => { assert.deepEqual(ids(r.data.docs), ['q1']); assert.deepEqual(ids(r.data.clients), ['c2']); },
  },
  {
    label: 'deleted on one side, changed on the other: kept',
    mine: (d) => { d.docs.splice(1, 1); d.clients[0].note = 'חשוב'; },
    theirs: (d) => { d.docs[1].title = 'שונה'; d.clients.splice(0, 1); },
    check: (r) => {
      assert.deepEqual(ids(r.data.docs), ['q1', 'q2']);
      assert.equal(r.data.docs[1].title, 'שונה');
      assert.deepEqual(ids(r.data.clients), ['c2', 'c1']);
      assert.equal(r.clashes.length, 2);
    },
  },
  {
    label: 'a quote made on each side from the same next number: distinct numbers, and told',
    mine: (d) => { Core.newDoc(d, 'quote').id = 'mine'; },
    theirs: (d) => { Core.newDoc(d, 'quote').id = 'theirs'; },
    check: (r) => {
      const no = (id) => Core.byId(r.data.docs, id).no;
      assert.deepEqual([no('theirs'), no('mine'), r.data.next.quote], [3, 4, 5]);
      assert.deepEqual(r.renumbered, [{ id: 'mine', type: 'quote', from: 3, to: 4 }]);
    },
  },
  {
    label: 'business details changed on both sides: the newer whole',
    newer: false,
    mine: (d) => { d.biz.phone = '03-1111111'; },
    theirs: (d) => { d.biz.name = 'אינסטלציה בע״מ'; },
    check: (r) => {
      assert.deepEqual([r.data.biz.name, r.data.biz.phone], ['אינסטלציה בע״מ', '']);
      assert.deepEqual(r.clashes, [{ list: 'biz', id: '', mine: false }]);
    },
  },
  {
    label: 'the open document stays this window\'s own, or none once it is gone',
    mine: (d) => { d.cur = 'q2'; },
    theirs: (d) => { d.docs.splice(1, 1); },
    check: (r) => { assert.equal(r.data.cur, ''); },
  },
];

// A record as the page reads one that another window's save changed.
function read(list, t) {
  const x = JSON.parse(t);
  return list === 'biz' ? Core.biz(x) : list === 'docs' ? Core.doc(x) : list === 'clients' ? Core.client(x) : Core.product(x);
}

// One case merged whole (their version read), or as the delta another window's save tells.
function run(c, byDelta) {
  const base = start();
  const mine = copy(base);
  const theirs = copy(base);
  c.mine(mine);
  c.theirs(theirs);
  const was = Merge.snapshot(base);
  if (!byDelta) return Merge.merge(was, mine, theirs, c.newer === true);
  const d = Merge.delta(was, Merge.snapshot(theirs));
  const r = Merge.mergeDelta(was, mine, d, theirs.next, c.newer === true, read);
  const entries = (snap) => JSON.stringify([snap.biz, Merge.LISTS.map((k) => Array.from(snap.lists[k]))]);
  assert.equal(entries(r.snapshot), entries(Merge.snapshot(theirs)), c.label + ': the snapshot of their version');
  return r;
}

test('merge carries this window\'s changes onto a newer version, record by record', () => {
  for (const c of cases) {
    const r = run(c, false);
    try {
      c.check(r);
    } catch (e) {
      e.message = c.label + ': ' + e.message;
      throw e;
    }
    // What comes out is work data as the model reads it.
    assert.deepEqual(Core.normalize(JSON.parse(JSON.stringify(r.data))), r.data, c.label);
  }
});

test('a save told as what it changed merges as its whole version does', () => {
  for (const c of cases) {
    const whole = run(c, false);
    const told = run(c, true);
    assert.equal(JSON.stringify(told.data), JSON.stringify(whole.data), c.label);
    assert.deepEqual([told.clashes, told.renumbered], [whole.clashes, whole.renumbered], c.label);
  }
  // A delta that names a record this window's base does not hold cannot be taken.
  const base = start();
  const d = Merge.delta(Merge.snapshot(Core.blank()), Merge.snapshot(base));
  d.lists.docs.changed = [];
  assert.equal(Merge.mergeDelta(Merge.snapshot(Core.blank()), Core.blank(), d, base.next, true, read), null);
});

test('merge with nothing changed here gives their version as it is', () => {
  const base = start();
  const theirs = copy(base);
  theirs.docs[0].lines.push(Core.line({ id: 'l2', desc: 'צינור', price: 40 }));
  const r = Merge.merge(Merge.snapshot(base), copy(base), theirs, true);
  assert.equal(JSON.stringify(r.data), JSON.stringify(Object.assign({}, theirs, { cur: 'q1' })));
});
