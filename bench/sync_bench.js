// Two windows of one host in Chromium against the real host: how long a change saved in one takes to show in
// the other (from the save's answer in the first window to the frame the second draws it in, and from the edit
// itself, which waits for the autosave), for the page benchmark's typical and large work data. Prints figures
// only: `node bench/sync_bench.js` (LEDGROVE_BIN picks the host).
'use strict';
const f = require('../tests/js/main_fixture.js');
const { workData } = require('./pages_bench.js');

const ROUNDS = 7;
const GOAL = 1000;

function median(xs) {
  const s = xs.slice().sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

// In the first window: the time each save's answer came, on the machine's clock both windows share.
function saveTimes() {
  window.__saved = [];
  const send = window.fetch;
  window.fetch = function (input, init) {
    const p = send.apply(this, arguments);
    if (new URL(String(input), location.href).pathname === '/api/data') p.then(() => window.__saved.push(Date.now()));
    return p;
  };
}

async function main() {
  console.log('size       data     saved -> shown (median, max)   goal       edit -> shown (median)');
  for (const [name, lines] of [['typical', 6], ['large', 44]]) {
    const data = workData(lines);
    const { host, page: a } = await f.openMain({ data, before: (p) => p.addInitScript(saveTimes) });
    const b = await a.context().newPage();
    await Promise.all([b.waitForResponse((r) => new URL(r.url()).pathname === '/api/state'), b.goto(host.origin + '/')]);
    await b.waitForFunction(() => !document.getElementById('dCards').textContent.includes('…'));
    const id = await a.$eval('#dRows tr[data-o]', (tr) => tr.dataset.o);
    const savedToShown = [];
    const editToShown = [];
    for (let i = 0; i < ROUNDS; i++) {
      const status = i % 2 ? 'sent' : 'cancel';
      const shown = b.evaluate(([o, s]) => new Promise((resolve) => {
        const look = () => {
          const sel = document.querySelector('#dRows tr[data-o="' + o + '"] select.st');
          if (sel && sel.value === s) resolve(Date.now());
          else requestAnimationFrame(look);
        };
        look();
      }), [id, status]);
      const before = await a.evaluate(() => window.__saved.length);
      const edited = await a.evaluate(() => Date.now());
      await a.selectOption('#dRows tr[data-o="' + id + '"] select.st', status);
      const at = await shown;
      await a.waitForFunction((n) => window.__saved.length > n, before);
      const saved = await a.evaluate((n) => window.__saved[n], before);
      savedToShown.push(at - saved);
      editToShown.push(at - edited);
      await a.waitForTimeout(300);
    }
    const mb = (Buffer.byteLength(JSON.stringify(data)) / 1048576).toFixed(1);
    console.log(`${name.padEnd(10)} ${(mb + ' MB').padEnd(8)} ${String(median(savedToShown)).padStart(8)} ms, ${String(Math.max(...savedToShown)).padStart(5)} ms`
      + `          ${GOAL} ms   ${String(median(editToShown)).padStart(8)} ms`);
    if (a.errors.length) console.log('page errors: ' + a.errors.map(String).join('; '));
    await host.stop();
  }
  console.log(`\n${ROUNDS} status changes in the list of one window, each watched for in the list of the other; the edit waits`
    + ' 500 ms for the autosave before it is saved.');
}

main().then(f.stopAll, async (e) => {
  console.error(e);
  await f.stopAll();
  process.exitCode = 1;
});
