// Window-test fixture for the main page: a host with private folders in a network namespace of
// its own, and Debian's Chromium (driven by playwright-core) joined to that namespace.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { chromium } = require('playwright-core');

const ROOT = path.resolve(__dirname, '..', '..');
const BIN = process.env.LEDGROVE_BIN || path.join(ROOT, 'build', 'ledgrove');
const BROWSER = '/usr/bin/chromium';
const root = process.getuid() === 0;

function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

async function until(what, check, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(25);
  }
}

function script(file, text) {
  fs.writeFileSync(file, text, { mode: 0o755 });
}

// The host's own browser: window requests are recorded and end at once, so no window opens;
// headless runs (the PDF printer) go to the real Chromium.
function browserStub(log) {
  return '#!/bin/sh\n'
    + "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + log + "'\necho -- >> '" + log + "'\n"
    + 'case " $* " in *" --headless"*) exec ' + BROWSER + ' "$@" ;; esac\nexit 0\n';
}

function recorder(log) {
  return '#!/bin/sh\n'
    + "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + log + "'\necho -- >> '" + log + "'\n";
}

// Each recorded run of a stub: its arguments.
function calls(home, stub) {
  let text = '';
  try { text = fs.readFileSync(path.join(home, stub + '.log'), 'utf8'); } catch (e) { return []; }
  const out = [];
  let cur = [];
  for (const line of text.split('\n')) {
    if (line === '--') { out.push(cur); cur = []; } else if (line) cur.push(line);
  }
  return out;
}

// Starts a host. `data` (optional) is written as the stored work data first; `accepted` writes the
// first-run acceptance so that the about box stays shut.
async function startHost(opts = {}) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'ledgrove-main-'));
  const bin = path.join(home, 'bin');
  fs.mkdirSync(bin);
  script(path.join(bin, 'chromium'), browserStub(path.join(home, 'chromium.log')));
  script(path.join(bin, 'xdg-open'), recorder(path.join(home, 'xdg-open.log')));
  const config = path.join(home, 'config', 'Tarvelin');
  fs.mkdirSync(config, { recursive: true });
  if (opts.data !== undefined) fs.writeFileSync(path.join(config, 'data.json'), JSON.stringify(opts.data));
  if (opts.accepted) fs.writeFileSync(path.join(config, 'prefs.json'), JSON.stringify({ accepted: true }));
  const env = {
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_RUNTIME_DIR: home,
    PATH: bin + ':/usr/local/bin:/usr/bin:/bin',
    TZ: process.env.TZ || 'UTC',
  };
  const proc = spawn('unshare', [root ? '-n' : '-rn', 'sh', '-c', 'ip link set lo up && exec "$0"', BIN], {
    env, stdio: 'ignore',
  });
  const port = await until('the host to open its window', () => {
    for (const call of calls(home, 'chromium')) {
      for (const a of call) {
        const m = /^--app=http:\/\/127\.0\.0\.1:(\d+)\//.exec(a);
        if (m) return Number(m[1]);
      }
    }
    return 0;
  });
  return {
    home, proc, port, config,
    url: 'http://127.0.0.1:' + port + '/',
    docs: path.join(home, 'Documents', 'Ledgrove'),
    calls: (stub) => calls(home, stub),
    // The stored work data, or null while there is none.
    stored() {
      try { return JSON.parse(fs.readFileSync(path.join(config, 'data.json'), 'utf8')); } catch (e) { return null; }
    },
    async stop() {
      if (proc.exitCode === null) {
        proc.kill('SIGKILL');
        await new Promise((r) => proc.once('exit', r));
      }
      fs.rmSync(home, { recursive: true, force: true });
    },
  };
}

// A Chromium in the host's network namespace, so 127.0.0.1 is the host's own loopback.
async function launch(host) {
  const wrap = path.join(host.home, 'bin', 'pw-chromium');
  const ns = root ? '--net=/proc/' + host.proc.pid + '/ns/net' : '-t ' + host.proc.pid + ' -U -n --preserve-credentials';
  script(wrap, '#!/bin/sh\nexec nsenter ' + ns + ' -- ' + BROWSER + ' "$@"\n');
  return chromium.launch({
    executablePath: wrap,
    // Inside the namespace the browser runs as root, where its sandbox cannot start.
    args: ['--no-sandbox', '--lang=he-IL', '--font-render-hinting=none'],
  });
}

// Host plus browser plus one page on "/", for one test.
async function open(opts = {}) {
  const host = await startHost(opts);
  let browser;
  try {
    browser = await launch(host);
    const context = await browser.newContext({
      viewport: opts.viewport || { width: 1600, height: 1000 }, locale: 'he-IL', acceptDownloads: false,
    });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e && e.stack || e)));
    await page.goto(host.url);
    return {
      host, browser, context, page, errors,
      async close() {
        await browser.close().catch(() => {});
        await host.stop();
      },
    };
  } catch (e) {
    if (browser) await browser.close().catch(() => {});
    await host.stop();
    throw e;
  }
}

const SHOTS = path.join(ROOT, 'test-results', 'main');

async function shot(page, name) {
  fs.mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: path.join(SHOTS, name + '.png'), fullPage: false });
}

module.exports = { open, startHost, launch, until, sleep, shot, SHOTS };
