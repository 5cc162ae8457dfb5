// Window tests of the daily copies in the backup dialog: listed from the host, a damaged or foreign
// copy refused with a message, a good one restored only after the question, the work before it kept
// in a backup file.
'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const f = require('./main_fixture.js');

const { Core } = f;

after(f.stopAll);

// The work as it stands, and an older day's work with other documents and clients.
const now = f.work((d) => {
  d.docs.push(Core.doc({ id: 'n1', type: 'quote', no: 9, date: '2026-11-30', client: 'c1', lines: [{ qty: 1, price: 10 }] }));
});
const old = f.work((d) => {
  d.clients.push(Core.client({ id: 'c3', name: 'לקוח ישן' }));
  d.docs.push(Core.doc({ id: 'o1', type: 'quote', no: 1, date: '2026-10-02', client: 'c3' }),
    Core.doc({ id: 'o2', type: 'demand', no: 4, date: '2026-10-14', client: 'c1' }),
    Core.doc({ id: 'o3', type: 'quote', no: 2, date: '2026-10-09', client: 'c2' }));
});
const nowText = JSON.stringify(now);
const oldText = JSON.stringify(old);

function files() {
  const b = 'config/Tarvelin/backups/';
  return {
    [b + 'data-2026-10-15.json']: oldText,
    [b + 'data-2026-11-02.json']: oldText.slice(0, 200), // damaged: cut short
    [b + 'data-2026-11-20.json']: '{"hello":"world"}', // valid JSON that is no work data
    [b + 'data-2026-09-01.json']: '[1,2,3]',
  };
}

async function openWith(before) {
  const { host, page, saves } = await f.openMain({ data: nowText, before });
  for (const [rel, text] of Object.entries(files())) {
    fs.mkdirSync(path.dirname(path.join(host.home, rel)), { recursive: true });
    fs.writeFileSync(path.join(host.home, rel), text);
  }
  await page.click('#hBk');
  await page.waitForSelector('#bkDays button[data-day]');
  return { host, page, saves };
}

const storedText = (host) => fs.readFileSync(path.join(host.configDir, 'data.json'), 'utf8');

test('the dialog lists the daily copies newest first; damaged or foreign ones are refused and change nothing', async () => {
  const { host, page, saves } = await openWith();
  const listed = await page.$$eval('#bkDays button', (bs) => bs.map((b) => [b.dataset.day, b.textContent]));
  assert.deepEqual(listed, [
    ['2026-11-20', '📅 20.11.2026' + Math.ceil(17 / 1024) + ' ק״ב'],
    ['2026-11-02', '📅 2.11.2026' + '1 ק״ב'],
    ['2026-10-15', '📅 15.10.2026' + Math.ceil(Buffer.byteLength(oldText) / 1024) + ' ק״ב'],
    ['2026-09-01', '📅 1.9.2026' + '1 ק״ב'],
  ]);
  const cases = [
    { day: '2026-11-02', message: 'לא הצלחנו לקרוא את העותק מ-2.11.2026. ייתכן שהוא פגום; העבודה הנוכחית לא השתנתה.' },
    { day: '2026-11-20', message: 'העותק מ-20.11.2026 לא נראה כמו עבודה שמורה, ולכן לא שוחזר.' },
    { day: '2026-09-01', message: 'העותק מ-1.9.2026 לא נראה כמו עבודה שמורה, ולכן לא שוחזר.' },
  ];
  for (const c of cases) {
    await page.click(`#bkDays button[data-day="${c.day}"]`);
    await page.waitForSelector('#toast.bad');
    assert.equal(await page.textContent('#toastText'), c.message);
    assert.equal(await page.isVisible('#askDlg'), false, 'no question is asked');
    await f.dismiss(page);
  }
  await page.waitForTimeout(700);
  assert.equal(storedText(host), nowText);
  assert.equal(saves.length, 0);
  assert.deepEqual(f.outputs(host), []);
});

test('restoring a daily copy: the question tells what it holds, cancelling keeps everything, confirming keeps the work first', async () => {
  const { host, page } = await openWith();
  await page.click('#bkDays button[data-day="2026-10-15"]');
  await page.waitForSelector('#askDlg:not([hidden])');
  assert.equal(await page.textContent('#askTitle'), 'לחזור לעותק מ-15.10.2026?');
  assert.equal(await page.textContent('#askText'),
    'יש בו 3 מסמכים ו-3 לקוחות, והמסמך האחרון מתאריך 14.10.2026. לפני השחזור נשמור את מה שיש עכשיו בקובץ גיבוי, ואז הוא יוחלף.');
  await page.click('#askDlg button[data-close="askDlg"]:not(.x)');
  await page.waitForTimeout(700);
  assert.equal(storedText(host), nowText);
  assert.deepEqual(f.outputs(host), []);

  await page.click('#bkDays button[data-day="2026-10-15"]');
  await page.click('#askYes');
  const d = await f.storedWhen(host, (x) => x.docs.length === 3);
  assert.deepEqual(d, Core.normalize(old));
  // The work that was replaced is in a backup file, byte for byte as it was stored.
  assert.deepEqual(f.outputs(host), ['גיבוי לפני שחזור.mismach']);
  assert.equal(fs.readFileSync(path.join(host.docsDir, 'גיבוי לפני שחזור.mismach'), 'utf8'), nowText);
  assert.equal(await page.isVisible('#bkDlg'), false);
  assert.equal(await page.textContent('#toastText'),
    `✓ העותק מ-15.10.2026 שוחזר. מה שהיה לפני כן נשמר בקובץ גיבוי בתיקייה "${host.docsDir}".`);
  // The list shows the restored documents.
  assert.deepEqual(await page.$$eval('#dRows tr[data-o]', (trs) => trs.map((tr) => tr.dataset.o)), ['o2', 'o3', 'o1']);
});

test('when the work cannot be kept first, nothing is restored', async () => {
  const { host, page } = await openWith((p) => p.route('**/api/backupfile',
    (r) => r.fulfill({ status: 400, contentType: 'application/json', body: '{"error":"השמירה לא הצליחה"}' })));
  await page.click('#bkDays button[data-day="2026-10-15"]');
  await page.click('#askYes');
  await page.waitForSelector('#toast.bad');
  assert.equal(await page.textContent('#toastText'), 'לא הצלחנו לשמור את מה שיש עכשיו, ולכן לא שחזרנו: השמירה לא הצליחה');
  await page.waitForTimeout(700);
  assert.equal(storedText(host), nowText);
  assert.equal(await page.isVisible('#bkDlg'), true);
  assert.deepEqual(await page.$$eval('#dRows tr[data-o]', (trs) => trs.map((tr) => tr.dataset.o)), ['n1']);
});

test('without daily copies the dialog says so', async () => {
  const { page } = await f.openMain({ data: nowText });
  await page.click('#hBk');
  await page.waitForSelector('#bkDays p');
  assert.equal(await page.textContent('#bkDays'), 'אין עדיין עותקים יומיים.');
});
