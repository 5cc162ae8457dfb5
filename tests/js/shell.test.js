// Window tests of the shell every program window shares: host calls, messages, busy cover, dialogs,
// click and key rules, the about box with the first-run terms, update check, announcements, keep-alive, look.
'use strict';
const h = require('./harness.js');
const fs = require('node:fs');
const path = require('node:path');
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');

const NO_ANSWER = 'התוכנה לא עונה. אולי היא נסגרה? פתחו אותה שוב.';
const FAILED = 'משהו לא הצליח. נסו שוב.';
const ACCEPTED = { 'config/Tarvelin/prefs.json': '{\n "accepted": true\n}' };
const web = (name) => fs.readFileSync(path.join(h.ROOT, 'web', name), 'utf8');

// A small window made of the shell as the host embeds it (style sheet, markup with the host's own
// badge, script with the run's token) around a few page controls and one page dialog.
function fixture(host, mainPage) {
  const badge = /<footer class="sig">[\s\S]*?<\/footer>/.exec(mainPage)[0];
  const emblem = /<img src="([^"]+)"/.exec(badge)[1];
  const fill = (text) => text.replaceAll('__SIG__', badge).replaceAll('__EMBLEM__', emblem)
    .replaceAll('__TITLE__', 'Ledgrove').replaceAll('__VERSION__', '1.0.0').replaceAll('__TOKEN__', host.token);
  return `<!doctype html>
<html lang="he" dir="rtl" data-app="Tarvelin" data-version="1.0.0">
<head><meta charset="utf-8"><title>shell</title><style>
${web('base.css')}
</style></head>
<body>
<header class="top"><div class="brand"><h1>Ledgrove</h1></div><button id="tbtn" class="btn tbtn" type="button">➕ כפתור</button></header>
<div id="news" class="news" hidden></div>
<main>
  <button id="before" class="btn" type="button">לפני</button>
  <button id="under" class="btn" type="button">מתחת</button>
  <a id="out" href="https://example.org/page?q=1"><span id="outIn">קישור החוצה</span></a>
  <a id="frag" href="#sec">בתוך הדף</a>
  <p id="sec">סעיף</p>
</main>
<div id="pageDlg" class="overlay" hidden>
  <div class="dlg" role="dialog">
    <button class="x" type="button" data-close="pageDlg">×</button>
    <h2>דיאלוג של הדף</h2>
    <input id="pageHidden" type="hidden">
    <input id="pageText" type="text">
    <div class="foot"><button id="pageAsk" class="btn" type="button">❓ שאלה</button>
      <button class="btn" type="button" data-close="pageDlg"><span id="closeIn">סגירה</span></button></div>
  </div>
</div>
${fill(web('base.html'))}
<script>
${fill(web('base.js'))}
</script>
<script>
window.log = [];
document.getElementById('under').addEventListener('click', function () { log.push('under'); });
document.getElementById('tbtn').addEventListener('click', function () { log.push('tbtn'); });
document.getElementById('pageAsk').addEventListener('click', function () {
  Base.ask('<b>למחוק</b>?', 'אי אפשר לבטל & זהו', 'מחיקה', function () { log.push(['yes', document.getElementById('askDlg').hidden]); });
});
if (location.search === '?start') {
  Base.start('תיאור הדף <i>כאן</i>', { firstRunDone: function () { log.push('firstRunDone'); } })
    .then(function (s) { window.state = s; }, function (e) { window.startError = e.message; });
}
</script>
</body>
</html>`;
}

// Opens the shell window on `host`; `start` runs Base.start at load as a page does.
async function openShell(host, { start = false, before: setup, context } = {}) {
  const main = await (await fetch(host.origin + '/')).text();
  const html = fixture(host, main);
  const page = await host.open({
    pathname: '/shell' + (start ? '?start' : ''),
    context,
    before: async (p) => {
      await p.route(host.origin + '/shell*', (r) => r.fulfill({ contentType: 'text/html; charset=utf-8', body: html }));
      if (setup) await setup(p);
    },
  });
  return page;
}

// Every request the page sends, from before it loads.
function watch(p) {
  p.requests = [];
  p.on('request', (r) => p.requests.push(r));
}
const sent = (page, pathname) => page.requests.filter((r) => new URL(r.url()).pathname === pathname);
const json = (obj, status = 200) => ({ status, contentType: 'application/json', body: JSON.stringify(obj) });
const shown = (page, sel) => page.locator(sel).isVisible();
const text = (page, sel) => page.locator(sel).textContent();

// The addresses the host handed to the user's browser (its stub opener), in order.
const opened = (on) => on.calls('xdg-open').map((c) => c.join(' '));

// Fakes the page's clock from before it loads and stops it: time moves only by runFor.
async function freeze(p) {
  const t = new Date('2030-03-01T10:00:00').getTime();
  await p.clock.install({ time: t });
  await p.clock.pauseAt(t + 1000);
}

async function waitFor(check, ms = h.PATIENCE) {
  const end = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + check);
    await h.sleep(20);
  }
}

let host;
before(async () => { host = await h.startHost({ files: ACCEPTED }); });
after(h.stopAll);

test('api sends the token and JSON type, and turns refusals and silence into the texts to show', async () => {
  const page = await openShell(host);
  watch(page);
  assert.deepEqual(await page.evaluate(() => Base.api('/api/ping')), { ok: true });
  assert.deepEqual(await page.evaluate(() => Base.api('/api/ping', { a: '<x>' })), { ok: true });
  const [get, post] = sent(page, '/api/ping');
  assert.equal(get.method(), 'GET');
  assert.equal(get.headers()['x-token'], host.token);
  assert.equal(get.headers()['content-type'], 'application/json');
  assert.equal(post.method(), 'POST');
  assert.equal(post.postData(), '{"a":"<x>"}');

  // The real gate's plain-text refusal of a wrong token.
  const refused = await page.evaluate(() => {
    const good = TOKEN;
    TOKEN = 'f'.repeat(48);
    return Base.api('/api/ping').then(() => 'resolved', (e) => e.message).finally(() => { TOKEN = good; });
  });
  assert.equal(refused, FAILED);

  const cases = [
    ['an operation error', { status: 400, contentType: 'application/json', body: '{"error":"השמירה לא הצליחה"}' }, 'השמירה לא הצליחה'],
    ['an error holding markup', json({ error: '<img src=x onerror=alert(1)> & נכשל' }, 400), '<img src=x onerror=alert(1)> & נכשל'],
    ['a plain-text refusal', { status: 403, contentType: 'text/plain', body: 'forbidden\n' }, FAILED],
    ['an error that is not text', json({ error: 5 }, 400), FAILED],
    ['an empty error', json({ error: '' }, 500), FAILED],
    ['a refusal that is JSON but no object', json(null, 400), FAILED],
    ['a success that is not JSON', { status: 200, contentType: 'text/html', body: '<p>hi' }, { ok: {} }],
    ['a success without a body', { status: 204, body: '' }, { ok: {} }],
    ['a success that is a list', json([1, 'a']), { ok: [1, 'a'] }],
  ];
  for (const [name, reply, want] of cases) {
    await page.route('**/api/fake', (r) => r.fulfill(reply));
    const got = await page.evaluate(() => Base.api('/api/fake', {}).then((v) => ({ ok: v }), (e) => e.message));
    assert.deepEqual(got, want, name);
    await page.unroute('**/api/fake');
  }
  await page.route('**/api/fake', (r) => r.abort('connectionrefused'));
  assert.equal(await page.evaluate(() => Base.api('/api/fake').catch((e) => e.message)), NO_ANSWER);

  // A failure text with markup shown as a bad-news message stays text.
  await page.evaluate(() => Base.api('/api/fake').catch(() => Base.toast('<b id="inj">x</b>', null, true)));
  assert.equal(await text(page, '#toastText'), '<b id="inj">x</b>');
  assert.equal(await page.locator('#inj').count(), 0);
  assert.deepEqual(page.errors, []);
});

test('a host that has gone away gives the no-answer text and the window keeps working', async () => {
  const gone = await h.startHost({ files: ACCEPTED });
  const page = await openShell(gone);
  await gone.kill();
  const answer = await page.evaluate(() => Base.api('/api/ping').then(() => 'resolved', (e) => {
    Base.toast(e.message, null, true);
    return e.message;
  }));
  assert.equal(answer, NO_ANSWER);
  assert.equal(await text(page, '#toastText'), NO_ANSWER);
  await page.evaluate(() => Base.open('pageDlg'));
  await page.keyboard.press('Escape');
  assert.ok(!(await shown(page, '#pageDlg')));
  assert.deepEqual(page.errors, []);
  await gone.stop();
});

test('the message strip: plain text, buttons, bad news, 5 s and 12 s, replaced by a newer one', async () => {
  const page = await openShell(host, { before: freeze });
  const strip = () => shown(page, '#toast');

  await page.evaluate(() => Base.toast('<i id="inj">נשמר</i>'));
  assert.equal(await text(page, '#toastText'), '<i id="inj">נשמר</i>');
  assert.equal(await page.locator('#inj').count(), 0);
  assert.equal(await page.locator('#toastBtns button').count(), 0);
  await page.clock.runFor(4990);
  assert.ok(await strip(), 'shown just before 5 s');
  await page.clock.runFor(20);
  assert.ok(!(await strip()), 'hidden at 5 s');

  await page.evaluate(() => Base.toast('בעיה', [{ label: 'עוד', run() {} }], true));
  assert.ok(await page.locator('#toast').evaluate((e) => e.classList.contains('bad')));
  await page.clock.runFor(11990);
  assert.ok(await strip(), 'a message with buttons is still shown at 11.99 s');
  await page.clock.runFor(20);
  assert.ok(!(await strip()), 'and hidden at 12 s');

  // A newer message replaces the shown one and its own time starts again.
  await page.evaluate(() => Base.toast('ראשונה', [{ label: 'א', run() {} }]));
  await page.clock.runFor(4000);
  await page.evaluate(() => Base.toast('שנייה'));
  assert.equal(await text(page, '#toastText'), 'שנייה');
  assert.equal(await page.locator('#toastBtns button').count(), 0, 'the old buttons are gone');
  assert.ok(!(await page.locator('#toast').evaluate((e) => e.classList.contains('bad'))));
  await page.clock.runFor(4990);
  assert.ok(await strip(), 'the newer message keeps its full 5 s');
  await page.clock.runFor(20);
  assert.ok(!(await strip()));

  // A button hides the strip first, then runs its action; the close button hides it at once.
  await page.evaluate(() => Base.toast('שאלה', [
    { label: 'פעולה', run() { log.push(['run', document.getElementById('toast').hidden]); } },
    { label: 'אחרת', run() { log.push('other'); } },
  ]));
  assert.deepEqual(await page.locator('#toastBtns button').allTextContents(), ['פעולה', 'אחרת']);
  assert.ok(await page.locator('#toastBtns button').first().evaluate((b) => b.classList.contains('btn')));
  await page.click('#toastBtns button >> nth=0');
  assert.deepEqual(await page.evaluate(() => log), [['run', true]]);
  await page.evaluate(() => Base.toast('עוד אחת'));
  assert.equal(await page.getAttribute('#toastX', 'aria-label'), 'סגירת ההודעה');
  await page.click('#toastX');
  assert.ok(!(await strip()));
  // The old timer does not hide a message shown after a close.
  await page.evaluate(() => Base.toast('אחרונה', [{ label: 'ב', run() {} }]));
  await page.clock.runFor(6000);
  assert.ok(await strip());
  await page.keyboard.press('Escape');
  assert.ok(!(await strip()), 'Escape with no dialog open hides the message');
});

test('busy covers the whole window with its text until it is called with ""', async () => {
  const page = await openShell(host);
  await page.evaluate(() => Base.busy('מכינים PDF...'));
  assert.ok(await shown(page, '#busy'));
  assert.equal(await text(page, '#busyText'), 'מכינים PDF...');
  const box = await page.locator('#busy').boundingBox();
  // All of the window but the scrollbar's reserved gutter.
  assert.deepEqual([box.x, box.y, box.height], [0, 0, 900]);
  assert.ok(box.width >= 1400 - 20, String(box.width));
  // A click on a page button under the cover does not reach it.
  const under = await page.locator('#under').boundingBox();
  await page.mouse.click(under.x + under.width / 2, under.y + under.height / 2);
  // Nor does the message strip or an open dialog rise above it.
  await page.evaluate(() => { Base.toast('הודעה'); Base.open('pageDlg'); });
  const topmost = await page.evaluate(() => {
    const t = document.getElementById('toast').getBoundingClientRect();
    return document.elementFromPoint(t.x + t.width / 2, t.y + t.height / 2).closest('#busy') !== null;
  });
  assert.ok(topmost, 'the cover is above the message strip and the dialogs');
  assert.deepEqual(await page.evaluate(() => log), []);
  await h.shot(page, 'shell-busy');
  await page.evaluate(() => Base.busy(''));
  assert.ok(!(await shown(page, '#busy')));
  assert.equal(await text(page, '#busyText'), 'רגע...');
  await page.mouse.click(5, 5);
  await page.mouse.click(under.x + under.width / 2, under.y + under.height / 2);
  assert.deepEqual(await page.evaluate(() => log), ['under']);
});

test('dialogs: first control focused, question over a page dialog, Escape closes the top one, focus goes back', async () => {
  const page = await openShell(host);
  const active = () => page.evaluate(() => document.activeElement && document.activeElement.id);
  await page.focus('#before');
  await page.evaluate(() => Base.open('pageDlg'));
  await waitFor(async () => (await active()) === 'pageText');

  await page.click('#pageAsk');
  assert.ok(await shown(page, '#askDlg'));
  assert.equal(await text(page, '#askTitle'), '<b>למחוק</b>?');
  assert.equal(await text(page, '#askText'), 'אי אפשר לבטל & זהו');
  assert.equal(await text(page, '#askYes'), 'מחיקה');
  assert.ok(!(await shown(page, '#askAlt')));
  // A question starts on the safe choice.
  await waitFor(async () => (await active()) === 'askNo');
  await h.shot(page, 'shell-question');

  await page.keyboard.press('Escape');
  assert.ok(!(await shown(page, '#askDlg')));
  assert.ok(await shown(page, '#pageDlg'), 'the first Escape closes only the question');
  assert.equal(await active(), 'pageAsk');
  await page.keyboard.press('Escape');
  assert.ok(!(await shown(page, '#pageDlg')));
  assert.equal(await active(), 'before');
  assert.deepEqual(await page.evaluate(() => log), [], 'Escape runs no action');

  // Opening a shown dialog again leaves nothing on the stack that no close takes back, and
  // closing a closed one gives no focus away.
  await page.focus('#under');
  await page.evaluate(() => Base.open('pageDlg'));
  await waitFor(async () => (await active()) === 'pageText');
  await page.evaluate(() => Base.open('pageDlg'));
  await page.evaluate(() => { Base.close('pageDlg'); Base.close('pageDlg'); });
  assert.equal(await active(), 'under');
});

test('a dialog keeps the keyboard: Tab and Shift+Tab go round it, what lies behind is inert, the message strip is not', async () => {
  const page = await openShell(host);
  const active = () => page.evaluate(() => {
    const a = document.activeElement;
    return a ? a.id || a.textContent.trim() : '';
  });
  await page.evaluate(() => Base.open('pageDlg'));
  await waitFor(async () => (await active()) === 'pageText');
  const round = [];
  for (let i = 0; i < 4; i++) {
    await page.keyboard.press('Tab');
    round.push(await active());
  }
  // From the text field: the question button, the closing button, back to the top (×) and on.
  assert.deepEqual(round, ['pageAsk', 'סגירה', '×', 'pageText']);
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await active(), 'סגירה', 'Shift+Tab from the first control goes to the last');

  const inert = () => page.evaluate(() => ['main', '.top', '#pageDlg', '#askDlg', '#toast', '.sig']
    .map((s) => document.querySelector(s).closest('[inert]') !== null));
  assert.deepEqual(await inert(), [true, true, false, true, false, true]);
  await page.evaluate(() => document.getElementById('tbtn').focus());
  assert.equal(await active(), 'סגירה', 'a control behind the dialog cannot take the focus');

  // A question over the dialog: now the dialog is behind and inert, until the question closes.
  await page.click('#pageAsk');
  await waitFor(async () => (await active()) === 'askNo');
  assert.deepEqual(await inert(), [true, true, true, false, false, true]);
  for (let i = 0; i < 5; i++) await page.keyboard.press('Tab');
  assert.ok(await page.evaluate(() => document.getElementById('askDlg').contains(document.activeElement)));

  // A message may take the keyboard; leaving it gives the focus back where it was.
  const was = await active();
  await page.evaluate(() => Base.toast('נמחק', [{ label: 'בטל', run: () => {} }], false, true));
  assert.equal(await active(), 'בטל');
  await page.keyboard.press('Tab');
  assert.equal(await active(), 'toastX', 'the strip is not held by the dialog');
  await page.keyboard.press('Enter');
  assert.equal(await page.locator('#toast').isVisible(), false);
  assert.equal(await active(), was);

  // The strip's buttons work while a dialog is open.
  await page.evaluate(() => Base.toast('נמחק', [{ label: '↩️ ביטול', run: () => log.push('undo') }]));
  await page.click('#toastBtns .btn');
  await page.keyboard.press('Escape');
  await page.keyboard.press('Escape');
  assert.deepEqual(await inert(), [false, false, false, false, false, false], 'nothing stays inert once all are closed');
  assert.deepEqual(await page.evaluate(() => log), ['undo']);
});

test('prompt asks for one line of text in the page: trimmed answer, nothing for empty, Escape or cancel', async () => {
  const page = await openShell(host);
  const ask = () => page.evaluate(() => Base.prompt('לקוח חדש', 'שם הלקוח:', (v) => log.push(v)));
  await page.focus('#before');
  await ask();
  assert.equal(await text(page, '#inTitle'), 'לקוח חדש');
  assert.equal(await text(page, '#inLabel'), 'שם הלקוח:');
  await waitFor(() => page.evaluate(() => document.activeElement.id === 'inText'));
  await page.keyboard.type('  דנה <b>לוי</b>  ');
  await page.keyboard.press('Enter');
  assert.ok(!(await shown(page, '#inDlg')));
  assert.equal(await page.evaluate(() => document.activeElement.id), 'before');
  for (const leave of [async () => page.keyboard.press('Enter'), async () => page.keyboard.press('Escape'),
    async () => page.click('#inDlg .foot [data-close]')]) {
    await ask();
    assert.equal(await page.inputValue('#inText'), '', 'each question starts empty');
    await waitFor(() => page.evaluate(() => document.activeElement.id === 'inText'));
    await page.keyboard.type('   ');
    await leave();
    assert.ok(!(await shown(page, '#inDlg')));
  }
  await ask();
  await page.fill('#inText', 'אבי');
  await page.click('#inOk');
  assert.deepEqual(await page.evaluate(() => log), ['דנה <b>לוי</b>', 'אבי']);
});

test('dates typed day first become date keys, and a saved file names its folder as its system wrote it', async () => {
  const page = await openShell(host);
  const keys = [['19.12.2026', '2026-12-19'], ['1.2.2027', '2027-02-01'], ['01/02/27', '2027-02-01'], [' 29-2-2028 ', '2028-02-29'],
    ['5 . 6 . 2030', '2030-06-05'], ['', ''], ['   ', ''], ['29.2.2027', null], ['31.4.2026', null], ['12/19/2026', null],
    ['2026-12-19', null], ['19.12', null], ['א.ב.ג', null], ['0.1.2026', null]];
  const got = await page.evaluate((k) => k.map(([t]) => Base.dateKey(t)), keys);
  assert.deepEqual(got, keys.map(([, want]) => want));
  const paths = [['/home/dana/Documents/Ledgrove/הצעת מחיר 1.pdf', '/home/dana/Documents/Ledgrove'],
    ['C:\\Users\\dana\\Documents\\Ledgrove\\גיבוי.mismach', 'C:\\Users\\dana\\Documents\\Ledgrove'],
    ['/x.pdf', '/'], ['x.pdf', ''], ['', '']];
  assert.deepEqual(await page.evaluate((p) => p.map(([t]) => Base.folderOf(t)), paths), paths.map(([, want]) => want));
});

test('the question dialog: default label, confirming and second choices run after closing, the others only close', async () => {
  const page = await openShell(host);
  const ask = (alt) => page.evaluate((withAlt) => {
    Base.ask('כותרת', 'הסבר', '', () => log.push(['yes', document.getElementById('askDlg').hidden]),
      withAlt ? { label: '💾 שמירה קודם', run: () => log.push(['alt', document.getElementById('askDlg').hidden]) } : undefined);
  }, alt);

  await ask(false);
  assert.equal(await text(page, '#askYes'), 'כן');
  await page.click('#askYes');
  await ask(true);
  assert.ok(await shown(page, '#askAlt'));
  assert.equal(await text(page, '#askAlt'), '💾 שמירה קודם');
  await page.click('#askAlt');
  assert.deepEqual(await page.evaluate(() => log), [['yes', true], ['alt', true]]);

  // A question without a second choice after one with it: the old choice is gone.
  await ask(false);
  assert.ok(!(await shown(page, '#askAlt')));
  for (const close of ['#askDlg .foot [data-close]', '#askDlg .x']) {
    if (!(await shown(page, '#askDlg'))) await ask(false);
    await page.click(close);
    assert.ok(!(await shown(page, '#askDlg')), close);
  }
  await ask(false);
  await page.mouse.click(5, 5);
  assert.ok(!(await shown(page, '#askDlg')), 'a click on the backdrop closes it');
  assert.equal((await page.evaluate(() => log)).length, 2, 'cancelling runs nothing');
});

test('click rules: data-close from inside, the backdrop but not the box, https links through the host', async () => {
  const page = await openShell(host);
  watch(page);
  await page.evaluate(() => Base.open('pageDlg'));
  await page.click('#pageDlg h2');
  assert.ok(await shown(page, '#pageDlg'), 'a click inside the box keeps it open');
  await page.click('#closeIn');
  assert.ok(!(await shown(page, '#pageDlg')), 'a click inside a data-close element closes');
  await page.evaluate(() => Base.open('pageDlg'));
  await page.mouse.click(5, 5);
  assert.ok(!(await shown(page, '#pageDlg')), 'a click on the backdrop closes');

  const url = page.url();
  await page.click('#outIn');
  await waitFor(() => sent(page, '/api/link').length === 1);
  const [req] = sent(page, '/api/link');
  assert.equal(req.method(), 'POST');
  assert.equal(req.headers()['x-token'], host.token);
  assert.deepEqual(JSON.parse(req.postData()), { url: 'https://example.org/page?q=1' });
  await waitFor(() => opened(host).includes('https://example.org/page?q=1'));
  await page.click('#frag');
  await h.sleep(200);
  assert.equal(sent(page, '/api/link').length, 1, 'a link inside the page is not sent out');
  assert.equal(page.url(), url + '#sec');
  assert.equal(page.context().pages().length, 1, 'no window was opened');
});

test('the badge and the about box outside the first run', async () => {
  const page = await openShell(host);
  watch(page);
  const sig = page.locator('.sig a');
  const site = await sig.getAttribute('href');
  assert.match(site, /^https:\/\/.+\/$/);
  assert.equal(await sig.getAttribute('target'), '_blank');
  assert.equal(await sig.getAttribute('rel'), 'noopener');

  await page.focus('#before');
  await page.evaluate(() => Base.showAbout(false));
  assert.ok(await shown(page, '#aboutX'));
  assert.ok(!(await shown(page, '#firstRun')));
  assert.equal(await text(page, '#aboutTitle'), 'Ledgrove');
  assert.match(await page.locator('#about').innerText(), /MIT/);
  assert.equal(await page.locator('#about [data-version]').textContent(), '1.0.0');
  await waitFor(() => page.evaluate(() => document.activeElement.id === 'updBtn'));
  await page.mouse.click(5, 5);
  assert.ok(await shown(page, '#about'), 'the backdrop never closes the about box');
  await page.click('#siteBtn');
  await waitFor(() => sent(page, '/api/link').length === 1);
  assert.deepEqual(JSON.parse(sent(page, '/api/link')[0].postData()), { url: site });
  await page.keyboard.press('Escape');
  assert.ok(!(await shown(page, '#about')), 'Escape closes it outside the first run');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'before');
  await page.evaluate(() => Base.showAbout(false));
  await page.click('#aboutX');
  assert.ok(!(await shown(page, '#about')));

  // The badge click goes out through the host; the window stays where it is.
  const url = page.url();
  await page.click('.sig a');
  await waitFor(() => sent(page, '/api/link').length === 2);
  assert.deepEqual(JSON.parse(sent(page, '/api/link')[1].postData()), { url: site });
  assert.equal(page.url(), url);
  assert.equal(page.context().pages().length, 1);
});

test('first run: terms with the start button enabled only when ticked; Escape and backdrop do nothing', async () => {
  const fresh = await h.startHost();
  const page = await openShell(fresh, { start: true, before: watch });
  await page.locator('#about').waitFor();
  assert.ok(await shown(page, '#firstRun'));
  assert.ok(!(await shown(page, '#aboutX')), 'no close button during the first run');
  // The keyboard starts on the terms' checkbox, and the page behind cannot be reached.
  await waitFor(() => page.evaluate(() => document.activeElement.id === 'agree'));
  for (let i = 0; i < 8; i++) await page.keyboard.press('Tab');
  assert.ok(await page.evaluate(() => document.getElementById('about').contains(document.activeElement)));
  await page.evaluate(() => document.getElementById('tbtn').focus());
  await page.keyboard.press('Enter');
  assert.deepEqual(await page.evaluate(() => log), [], 'Enter behind the terms does nothing');
  assert.equal(await text(page, '#aboutText'), 'תיאור הדף <i>כאן</i>');
  const start = page.locator('#startBtn');
  assert.ok(await start.isDisabled());
  await page.check('#agree');
  assert.ok(await start.isEnabled());
  await page.uncheck('#agree');
  assert.ok(await start.isDisabled());
  await h.shot(page, 'shell-first-run');

  await page.evaluate(() => Base.toast('הודעה'));
  await page.keyboard.press('Escape');
  assert.ok(!(await shown(page, '#toast')), 'Escape hides the message');
  await page.keyboard.press('Escape');
  await page.mouse.click(5, 5);
  assert.ok(await shown(page, '#about'), 'neither Escape nor the backdrop closes the terms');

  await page.check('#agree');
  await start.click();
  assert.ok(!(await shown(page, '#about')));
  assert.deepEqual(await page.evaluate(() => log), ['firstRunDone']);
  await waitFor(() => sent(page, '/api/accept').length === 1);
  const accept = sent(page, '/api/accept')[0];
  assert.equal(accept.method(), 'POST');
  assert.equal(accept.postData(), '{}');
  await waitFor(() => fs.existsSync(path.join(fresh.configDir, 'prefs.json')));
  assert.equal(JSON.parse(fs.readFileSync(path.join(fresh.configDir, 'prefs.json'), 'utf8')).accepted, true);

  // The host remembers: the next window starts without the terms.
  const next = await openShell(fresh, { start: true });
  await waitFor(() => next.evaluate(() => window.state !== undefined));
  assert.equal((await next.evaluate(() => window.state)).prefs.accepted, true);
  assert.ok(!(await shown(next, '#about')));
  await fresh.stop();
});

test('first run: a failed acceptance still closes the box; a failed start shows nothing and keeps pinging', async () => {
  const fresh = await h.startHost();
  const page = await openShell(fresh, {
    start: true,
    before: (p) => p.route('**/api/accept', (r) => r.abort('connectionreset')),
  });
  await page.locator('#about').waitFor();
  await page.check('#agree');
  await page.click('#startBtn');
  assert.ok(!(await shown(page, '#about')));
  assert.deepEqual(await page.evaluate(() => log), ['firstRunDone']);
  assert.deepEqual(page.errors, []);

  const failing = await openShell(fresh, {
    start: true,
    before: async (p) => {
      watch(p);
      await freeze(p);
      await p.route('**/api/state', (r) => r.fulfill(json({ error: 'הקריאה לא הצליחה' }, 400)));
    },
  });
  await waitFor(() => failing.evaluate(() => window.startError !== undefined));
  assert.equal(await failing.evaluate(() => window.startError), 'הקריאה לא הצליחה');
  await failing.clock.runFor(5000);
  await waitFor(() => sent(failing, '/alive').length === 1);
  assert.ok(!(await shown(failing, '#about')));
  assert.equal(sent(failing, '/api/news').length, 0, 'no update check after a failed start');
  await fresh.stop();
});

test('start: a state answer of any shape without accepted terms opens the terms and is handed over', async () => {
  for (const state of [null, [], 'x', { prefs: 'yes' }, { prefs: { accepted: 'yes' } }, { prefs: { accepted: 1 } }]) {
    const page = await openShell(host, {
      start: true,
      before: (p) => p.route('**/api/state', (r) => r.fulfill(json(state))),
    });
    await waitFor(() => page.evaluate(() => 'state' in window));
    assert.deepEqual(await page.evaluate(() => window.state), state);
    assert.ok(await shown(page, '#about'), JSON.stringify(state));
    assert.ok(await shown(page, '#firstRun'), JSON.stringify(state));
    assert.deepEqual(page.errors, []);
  }
});

test('start: keep-alive every 5 s without the token, for the life of the window', async () => {
  const page = await openShell(host, {
    start: true,
    before: async (p) => { watch(p); await freeze(p); },
  });
  await waitFor(() => page.evaluate(() => 'state' in window || 'startError' in window));
  await page.clock.runFor(4990);
  assert.equal(sent(page, '/alive').length, 0);
  await page.clock.runFor(10);
  await page.clock.runFor(10000);
  await waitFor(() => sent(page, '/alive').length === 3);
  for (const ping of sent(page, '/alive')) {
    assert.equal(ping.method(), 'GET');
    assert.equal(ping.headers()['x-token'], undefined);
    assert.equal((await ping.response()).status(), 204);
  }
});

// Opens a shell window, started on a stored state of accepted terms, whose "/api/news" answers
// with `answer` (an object, or a function of the route); its clock is faked.
async function withNews(answer) {
  return openShell(host, {
    start: true,
    before: async (p) => {
      watch(p);
      await freeze(p);
      await p.route('**/api/state', (r) => r.fulfill(json({ prefs: { accepted: true }, data: null })));
      await p.route('**/api/news', (r) => (typeof answer === 'function' ? answer(r) : r.fulfill(json(answer))));
    },
  });
}

test('the quiet check 1.5 s after start: a newer version shows its message for 12 s, otherwise nothing', async () => {
  const page = await withNews({ latest: '1.2.0', url: 'https://example.org/get', newer: true, ads: [] });
  await waitFor(() => page.evaluate(() => 'state' in window));
  await page.clock.runFor(1490);
  assert.equal(sent(page, '/api/news').length, 0);
  await page.clock.runFor(10);
  await page.locator('#toast').waitFor();
  assert.equal(await text(page, '#toastText'), 'יש גרסה חדשה של התוכנה (1.2.0). העבודות השמורות יישארו.');
  assert.deepEqual(await page.locator('#toastBtns button').allTextContents(), ['⬇ להורדה']);
  assert.ok(!(await shown(page, '#updText')), 'the quiet check writes nothing in the about box');
  await page.clock.runFor(11900);
  assert.ok(await shown(page, '#toast'));
  await page.click('#toastBtns button');
  await waitFor(() => sent(page, '/api/link').length === 1);
  assert.deepEqual(JSON.parse(sent(page, '/api/link')[0].postData()), { url: 'https://example.org/get' });

  for (const [name, reply] of [
    ['up to date', (r) => r.fulfill(json({ latest: '1.0.0', url: 'https://example.org/', newer: false, ads: [] }))],
    ['a failed check', (r) => r.fulfill(json({ latest: '', url: '', newer: false, ads: [], error: true }))],
    ['no answer', (r) => r.abort()],
  ]) {
    const quiet = await withNews(reply);
    await waitFor(() => quiet.evaluate(() => 'state' in window));
    await quiet.clock.runFor(1500);
    await waitFor(() => sent(quiet, '/api/news').length === 1);
    await h.sleep(100);
    assert.ok(!(await shown(quiet, '#toast')), name);
    assert.ok(!(await shown(quiet, '#news')), name);
    assert.deepEqual(quiet.errors, [], name);
  }
});

test('the update check asked for in the about box says what it found', async () => {
  const cases = [
    ['newer with notes', { latest: '1.3.0', url: 'https://example.org/dl', notes: 'תיקונים <b>חשובים</b>', newer: true, ads: [] },
      'יש גרסה חדשה: 1.3.0. תיקונים <b>חשובים</b>', true],
    ['newer without notes', { latest: '1.3.0', url: 'https://example.org/dl', newer: true, ads: [] }, 'יש גרסה חדשה: 1.3.0', true],
    ['up to date', { latest: '1.0.0', url: 'https://example.org/', newer: false, ads: [] }, 'יש לכם את הגרסה החדשה ביותר.', false],
    ['the site not reached', { latest: '', url: '', newer: false, ads: [], error: true },
      'לא הצלחנו לבדוק עכשיו. אולי אין חיבור לאינטרנט.', false],
    ['no answer', 'abort', 'לא הצלחנו לבדוק עכשיו.', false],
    ['a refusal', { status: 403, body: 'forbidden' }, 'לא הצלחנו לבדוק עכשיו.', false],
    ['an answer of another shape', [1, 2], 'יש לכם את הגרסה החדשה ביותר.', false],
  ];
  for (const [name, answer, want, download] of cases) {
    let release;
    const held = new Promise((r) => { release = r; });
    const page = await withNews(async (r) => {
      await held;
      if (answer === 'abort') return r.abort();
      return r.fulfill(answer.status ? answer : json(answer));
    });
    await page.evaluate(() => Base.showAbout(false));
    await page.click('#updBtn');
    await page.locator('#updText').waitFor();
    assert.equal(await text(page, '#updText'), 'בודקים...', name);
    release();
    await waitFor(async () => (await text(page, '#updText')) !== 'בודקים...');
    const btn = page.locator('#updText button');
    assert.equal(await page.evaluate(() => document.getElementById('updText').firstChild.nodeValue), want, name);
    assert.equal(await page.locator('#updText b').count(), 0, name);
    assert.equal(await btn.count(), download ? 1 : 0, name);
    if (download) {
      assert.equal(await btn.textContent(), '⬇ להורדת הגרסה החדשה');
      assert.ok(await btn.evaluate((b) => b.classList.contains('btn--gold') && b.previousSibling.nodeName === 'BR'));
      await btn.click();
      await waitFor(() => sent(page, '/api/link').length === 1);
      assert.deepEqual(JSON.parse(sent(page, '/api/link')[0].postData()), { url: 'https://example.org/dl' });
      if (name === 'newer with notes') await h.shot(page, 'shell-about-update');
    }
    assert.ok(!(await shown(page, '#toast')), name);
  }
});

test('the update check against the real host, whose site cannot be reached here, says so', async () => {
  const page = await openShell(host);
  await page.evaluate(() => Base.showAbout(false));
  await page.click('#updBtn');
  await waitFor(async () => (await text(page, '#updText')) !== 'בודקים...');
  assert.equal(await text(page, '#updText'), 'לא הצלחנו לבדוק עכשיו. אולי אין חיבור לאינטרנט.');
  assert.ok(!(await shown(page, '#news')));
});

test('announcements: the first shows, closing records it and shows the next, the last close hides the bar', async () => {
  const ads = [
    { id: 'a1', title: 'חדש <b>באתר</b>', text: 'תוכנה חדשה & חינמית', link: 'https://example.org/new' },
    { id: '7', text: 'בלי כותרת ובלי קישור' },
    { id: 'a3', title: 'רק כותרת', link: 'https://example.org/x', label: 'לקריאה' },
  ];
  const page = await withNews({ latest: '1.0.0', url: 'https://example.org/', newer: false, ads });
  await waitFor(() => page.evaluate(() => 'state' in window));
  await page.clock.runFor(1500);
  const bar = page.locator('#news');
  await bar.waitFor();
  assert.equal(await bar.locator('span').first().textContent(), '📣');
  assert.equal(await bar.locator('p b').textContent(), 'חדש <b>באתר</b>');
  assert.equal(await bar.locator('p').textContent(), 'חדש <b>באתר</b> תוכנה חדשה & חינמית');
  assert.deepEqual(await bar.locator('.btn').allTextContents(), ['לפרטים']);
  assert.ok(await bar.locator('.btn').evaluate((b) => b.classList.contains('btn--gold')));
  await h.shot(page, 'shell-news');
  await bar.locator('.btn').click();
  await waitFor(() => sent(page, '/api/link').length === 1);
  assert.deepEqual(JSON.parse(sent(page, '/api/link')[0].postData()), { url: 'https://example.org/new' });

  const close = bar.locator('.x');
  assert.equal(await close.getAttribute('aria-label'), 'סגירת ההודעה');
  await close.click();
  assert.equal(await bar.locator('p').textContent(), 'בלי כותרת ובלי קישור');
  assert.equal(await bar.locator('p b').count(), 0);
  assert.equal(await bar.locator('.btn').count(), 0, 'no link, no button');
  await close.click();
  assert.equal(await bar.locator('p').textContent(), 'רק כותרת ');
  assert.deepEqual(await bar.locator('.btn').allTextContents(), ['לקריאה']);
  await close.click();
  assert.ok(!(await bar.isVisible()));
  await waitFor(() => sent(page, '/api/adseen').length === 3);
  assert.deepEqual(sent(page, '/api/adseen').map((r) => JSON.parse(r.postData())), [{ id: 'a1' }, { id: '7' }, { id: 'a3' }]);
  await Promise.all(sent(page, '/api/adseen').map((r) => r.response()));
  const seen = JSON.parse(fs.readFileSync(path.join(host.configDir, 'prefs.json'), 'utf8')).seen;
  assert.deepEqual([seen.a1, seen['7'], seen.a3], [true, true, true], 'the host remembers each dismissal');
  assert.equal(sent(page, '/api/news').length, 1, 'moving on asks the host nothing');

  // Announcement lists of odd shapes never break the window.
  for (const odd of ['x', null, [null, 5, 'y'], [{ title: 5, text: { a: 1 }, link: 7 }]]) {
    const p = await withNews({ newer: false, ads: odd });
    await p.evaluate(() => Base.showAbout(false));
    await p.click('#updBtn');
    await waitFor(async () => (await text(p, '#updText')) !== 'בודקים...');
    await p.keyboard.press('Escape');
    assert.deepEqual(p.errors, [], JSON.stringify(odd));
    if (await p.locator('#news').isVisible()) await p.locator('#news .x').click();
    assert.deepEqual(p.errors, [], JSON.stringify(odd));
  }
});

test('look: hidden always wins, stacking order, focus ring, badge that unfolds', async () => {
  const page = await openShell(host);
  const hiddenWins = await page.evaluate(() => {
    const out = {};
    for (const cls of ['btn', 'x', 'top', 'brand', 'news', 'field', 'check', 'seg', 'overlay', 'foot', 'pick', 'toast', 'busy']) {
      const el = document.createElement('div');
      el.className = cls;
      document.body.appendChild(el);
      const shownAs = getComputedStyle(el).display;
      el.hidden = true;
      out[cls] = [shownAs, getComputedStyle(el).display];
    }
    return out;
  });
  for (const [cls, [shownAs, hiddenAs]] of Object.entries(hiddenWins)) {
    assert.equal(hiddenAs, 'none', cls);
    assert.notEqual(shownAs, 'block', `${cls} has a display of its own, so the test means something`);
  }

  // Dialogs over the badge over the header; the strip over dialogs; the busy cover over all.
  const order = await page.evaluate(() => ['top', 'sig', 'overlay', 'toast', 'busy']
    .map((c) => Number(getComputedStyle(document.querySelector('.' + c)).zIndex)));
  assert.deepEqual(order, [20, 30, 40, 60, 70]);

  await page.keyboard.press('Tab');
  const ring = await page.evaluate(() => {
    const s = getComputedStyle(document.activeElement);
    return [document.activeElement.id, s.outlineStyle, s.outlineWidth, s.outlineColor, s.outlineOffset];
  });
  assert.deepEqual(ring.slice(1), ['solid', '3px', 'rgb(240, 192, 79)', '2px']);

  const body = await page.evaluate(() => {
    const s = getComputedStyle(document.body);
    return [s.backgroundColor, s.color, s.fontSize, s.margin, s.paddingBottom];
  });
  assert.deepEqual(body, ['rgb(7, 19, 49)', 'rgb(244, 246, 252)', '17px', '0px', '90px']);

  // The badge: a 54-pixel pill 16 pixels from the lower left corner, unfolding when pointed at.
  const sig = page.locator('.sig a');
  const folded = await sig.boundingBox();
  assert.equal(Math.round(folded.height), 54);
  assert.equal(Math.round(folded.x), 16);
  assert.equal(Math.round(900 - folded.y - folded.height), 16);
  assert.equal(await page.locator('.sig .sigText').evaluate((e) => e.getBoundingClientRect().width), 0);
  await sig.hover();
  await waitFor(async () => (await page.locator('.sig .sigText').evaluate((e) => e.getBoundingClientRect().width)) > 100);
  // Measured once it has unfolded: no transition of the badge still runs.
  await waitFor(() => page.locator('.sig').evaluate((e) => e.getAnimations({ subtree: true }).length === 0));
  const open = await sig.boundingBox();
  assert.equal(Math.round(open.x), 16, 'it unfolds away from the corner');
  assert.ok(open.width > folded.width + 100 && open.width <= folded.width + 260 + 24);
  assert.equal(Math.round(900 - open.y - open.height), 18, 'and lifts by 2 pixels');
  await h.shot(page, 'shell-badge-open');
  await page.mouse.move(700, 300);
  await waitFor(async () => (await page.locator('.sig .sigText').evaluate((e) => e.getBoundingClientRect().width)) === 0);
  // Keyboard focus unfolds it as well.
  await sig.focus();
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Tab');
  await waitFor(async () => (await page.locator('.sig .sigText').evaluate((e) => e.getBoundingClientRect().width)) > 100);
});

test('reduced motion stops the slide, the spinner and transitions; print leaves out header, bar, strip and badge', async () => {
  const motion = async (page) => page.evaluate(() => {
    Base.toast('x');
    Base.busy('y');
    const s = (sel) => getComputedStyle(document.querySelector(sel));
    return {
      toast: s('#toast').animationName + ' ' + s('#toast').animationDuration,
      spin: s('.spin').animationName + ' ' + s('.spin').animationDuration,
      btn: s('.btn').transitionDuration.split(', ')[0],
    };
  });
  const normal = await openShell(host);
  assert.deepEqual(await motion(normal), { toast: 'toastIn 0.25s', spin: 'spin 0.8s', btn: '0.15s' });
  const calm = await openShell(host, { context: { reducedMotion: 'reduce' } });
  assert.deepEqual(await motion(calm), { toast: 'none 0s', spin: 'none 0s', btn: '0s' });

  const page = await openShell(host);
  await page.evaluate(() => {
    Base.toast('x');
    const bar = document.getElementById('news');
    bar.textContent = 'הודעה';
    bar.hidden = false;
  });
  const parts = ['.top', '#news', '#toast', '.sig', 'main'];
  const display = () => page.evaluate((sels) => sels.map((s) => getComputedStyle(document.querySelector(s)).display), parts);
  assert.deepEqual(await display(), ['flex', 'flex', 'flex', 'block', 'block']);
  await page.emulateMedia({ media: 'print' });
  assert.deepEqual(await display(), ['none', 'none', 'none', 'none', 'block']);
});

test('the main page as the host serves it carries the shell, and its badge goes out through the host', async () => {
  const page = await host.open({ before: watch });
  const members = await page.evaluate(() => Object.keys(Base).sort()
    .map((k) => k + ':' + typeof Base[k]));
  assert.deepEqual(members, ['$', 'api', 'ask', 'busy', 'close', 'dateKey', 'folderOf', 'open', 'prompt', 'showAbout', 'start', 'toast']
    .sort().map((k) => k + ':function'));
  assert.equal(await page.evaluate(() => TOKEN), host.token);
  for (const id of ['about', 'askDlg', 'toast', 'busy']) assert.equal(await page.locator('#' + id).count(), 1, id);
  assert.equal(await page.locator('.sig').count(), 1);
  const src = await page.locator('#aboutTitle img').getAttribute('src');
  assert.match(src, /^data:image\/png;base64,/);
  assert.equal(await page.locator('#about [data-version]').textContent(), '1.0.0');
  await page.waitForTimeout(300);
  await h.shot(page, 'shell-main-page');
  const site = await page.locator('.sig a').getAttribute('href');
  const url = page.url();
  await page.click('.sig a');
  await waitFor(() => sent(page, '/api/link').length === 1);
  assert.deepEqual(JSON.parse(sent(page, '/api/link')[0].postData()), { url: site });
  await waitFor(() => opened(host).includes(site));
  assert.equal(page.url(), url);
  assert.equal(page.context().pages().length, 1);
  assert.deepEqual(page.errors, []);
});
