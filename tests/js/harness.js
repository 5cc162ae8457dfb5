// Window-test fixture: runs the test file in a private network of its own, starts build/ledgrove with
// private folders and a stub browser, and opens its pages in Debian's Chromium through playwright-core.
// Use: require it first, `after(stopAll)`, then `const host = await startHost(); await host.open()`.
'use strict';
const { spawnSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');

// Require this file before any test is defined: the first time, it runs the whole test file again
// inside `unshare -rn` with only loopback up, so port 47936 belongs to this file alone, and ends
// with that run's status.
const MARK = 'LEDGROVE_PRIVATE_NET';
if (process.env[MARK] === undefined) {
  const r = spawnSync('unshare', ['-rn', 'sh', '-c', 'ip link set lo up && exec "$0" "$@"',
    process.execPath, ...process.execArgv, ...process.argv.slice(1)],
  { stdio: 'inherit', env: { ...process.env, [MARK]: String(process.pid) } });
  if (r.error || r.status === null) console.error('private network run failed:', r.error || r.signal);
  process.exit(r.status === null ? 1 : r.status);
}
// The outer run was killed: leave as well rather than run on unwatched.
setInterval(() => { if (String(process.ppid) !== process.env[MARK]) process.exit(1); }, 1000).unref();

const { chromium } = require('playwright-core');

const ROOT = path.resolve(__dirname, '..', '..');
const BIN = process.env.LEDGROVE_BIN ? path.resolve(process.env.LEDGROVE_BIN) : path.join(ROOT, 'build', 'ledgrove');
const SHOTS = process.env.LEDGROVE_SHOTS || path.join(path.dirname(BIN), 'screenshots');
// Every browser name the host looks for on PATH; each is the same recording stub.
const BROWSERS = ['microsoft-edge-stable', 'microsoft-edge', 'google-chrome-stable', 'google-chrome',
  'chromium', 'chromium-browser'];

const FIXED_PORT = 47936;
const hosts = new Set();
let shared = null;
let holder = null;

// A stub that records each invocation: its arguments one per line, then a line "--". The record is
// made whole first and appended in one write (by the shell's own printf: a stub may run with nothing
// else on its PATH), so that stubs started side by side (the host opens a file and its folder at once)
// never interleave their lines.
function recorder(log) {
  return `#!/bin/sh\nr="$(printf '%s\\n' "$@" --)\n"\nprintf '%s' "$r" >> '${log}'\n`;
}

// The records in a stub's log. A reader may come while one is being appended: only whole lines count,
// and only records ended by their "--".
function readCalls(log) {
  let text = '';
  try { text = fs.readFileSync(log, 'utf8'); } catch { return []; }
  const out = [];
  let cur = [];
  for (const line of text.slice(0, text.lastIndexOf('\n') + 1).split('\n')) {
    if (line === '--') { out.push(cur); cur = []; } else if (line !== '') cur.push(line);
  }
  return out;
}

// How long a wait that guards against a hang lasts: the machine may be a loaded one, and a deadline
// only decides how long a broken run takes.
const PATIENCE = 180000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Waits until `check` gives a true value, and gives it.
async function until(what, check, ms = PATIENCE) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(25);
  }
}

// Something that is not this program on the fixed port sends every host to a port of the system's
// choosing, so several hosts of one file can run side by side without handing over to each other.
function holdFixedPort() {
  if (!holder) {
    holder = new Promise((resolve) => {
      const server = http.createServer((req, res) => { res.writeHead(404); res.end('not this program'); });
      server.once('error', () => resolve(null));
      server.listen(FIXED_PORT, '127.0.0.1', () => resolve(server));
    });
  }
  return holder;
}

async function releaseFixedPort() {
  const server = await holder;
  holder = null;
  if (server) await new Promise((r) => server.close(r));
}

// The one Chromium of this test file, started on first use.
async function browser() {
  if (!shared) shared = chromium.launch({ executablePath: '/usr/bin/chromium' });
  return shared;
}

class Host {
  constructor(home) {
    this.home = home;
    this.bin = path.join(home, 'bin');
    this.proc = null;
    this.port = 0;
    this.token = '';
    this.contexts = [];
  }

  get origin() { return `http://127.0.0.1:${this.port}`; }
  get configDir() { return path.join(this.home, 'config', 'Tarvelin'); }
  get docsDir() { return path.join(this.home, 'Documents', 'Ledgrove'); }

  // Each recorded invocation of a stub ("chromium" for every browser name, "xdg-open", "xdg-email").
  calls(stub) { return readCalls(path.join(this.home, `${stub}.log`)); }

  // A request with the right Host header and token; the answer's status, text and JSON (or null).
  async api(pathname, body) {
    const init = { method: body === undefined ? 'GET' : 'POST', headers: { 'X-Token': this.token } };
    if (body !== undefined) init.body = typeof body === 'string' ? body : JSON.stringify(body);
    const res = await fetch(this.origin + pathname, init);
    const text = await res.text();
    let json = null;
    try { json = JSON.parse(text); } catch { /* not JSON */ }
    return { status: res.status, text, json };
  }

  // A fresh browser context on this host, `before(page)` run ahead of the navigation (routes,
  // clock), then the page opened at `pathname`.
  async open({ pathname = '/', context = {}, before } = {}) {
    const ctx = await (await browser()).newContext({ locale: 'he-IL', viewport: { width: 1400, height: 900 }, ...context });
    this.contexts.push(ctx);
    // Every wait of the browser's (an action, a selector, a function) lasts as long as the others.
    ctx.setDefaultTimeout(PATIENCE);
    const page = await ctx.newPage();
    page.errors = [];
    page.on('pageerror', (e) => page.errors.push(e));
    if (before) await before(page);
    await page.goto(this.origin + pathname);
    return page;
  }

  // Starts the host again with the same folders, as the user's next start would (or a newer version's,
  // with `bin`), once the last one has ended; resolves once "/" answers with the new run's token.
  async restart({ bin } = {}) {
    const [was, options] = this.spawnWith;
    const old = this.token;
    this.proc = spawn(bin || was, [], options);
    const deadline = Date.now() + PATIENCE;
    while (Date.now() < deadline && this.proc.exitCode === null) {
      const page = await fetch(this.origin + '/').then((r) => r.text()).catch(() => '');
      const m = /var TOKEN = "([0-9a-f]{48})"/.exec(page);
      if (m && m[1] !== old) {
        this.token = m[1];
        return this;
      }
      await sleep(20);
    }
    throw new Error('the host did not start again');
  }

  // Ends the process only; its windows stay open, talking to nobody.
  async kill() {
    clearInterval(this.pinger);
    if (this.proc && this.proc.exitCode === null && this.proc.signalCode === null) {
      const gone = new Promise((r) => this.proc.once('exit', r));
      this.proc.kill('SIGKILL');
      await gone;
    }
  }

  async stop() {
    hosts.delete(this);
    for (const ctx of this.contexts.splice(0)) await ctx.close().catch(() => {});
    await this.kill();
    await untilUnused(this.home);
    fs.rmSync(this.home, { recursive: true, force: true });
  }
}

// Waits until no process runs with `dir` in its command line: the host's print browser
// (its profile lies in the host's folders) ends on its own a moment after the host.
async function untilUnused(dir) {
  const uses = () => fs.readdirSync('/proc').some((pid) => {
    if (!/^\d+$/.test(pid)) return false;
    try {
      return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes(dir);
    } catch {
      return false;
    }
  });
  for (let i = 0; i < 400 && uses(); i++) await sleep(25);
}

// Starts the host with its own HOME and XDG folders. `files` maps paths under HOME to their
// content, written before start (say "config/Tarvelin/prefs.json"); `env` adds variables.
// `fixedPort` lets this host take 47936 itself (then no other host of the file may run beside it).
// `keepAlive` signs life every 5 s as a window would, so a test whose pages are quiet (fake clocks,
// no page open) does not see the host end by itself; pass false to watch it end.
// `bin` runs another build of the host (a benchmark sets two side by side); `args` are its
// arguments, "$HOME" in them standing for its home.
// Resolves once the main window was asked for and the page answered with the token.
async function startHost({ files = {}, env = {}, fixedPort = false, keepAlive = true, bin = BIN, args = [] } = {}) {
  if (fixedPort) await releaseFixedPort(); else await holdFixedPort();
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'ledgrove-js-'));
  const host = new Host(home);
  hosts.add(host);
  fs.mkdirSync(host.bin);
  fs.writeFileSync(path.join(host.bin, 'chromium'), recorder(path.join(home, 'chromium.log')), { mode: 0o755 });
  for (const name of BROWSERS) if (name !== 'chromium') fs.symlinkSync('chromium', path.join(host.bin, name));
  // The opener and the mail program: recorded, never the machine's own. A test may give either other
  // content through `files` (say "bin/xdg-email"), which keeps it runnable.
  for (const stub of ['xdg-open', 'xdg-email']) fs.writeFileSync(path.join(host.bin, stub), recorder(path.join(home, `${stub}.log`)), { mode: 0o755 });
  for (const [rel, content] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(home, rel)), { recursive: true });
    fs.writeFileSync(path.join(home, rel), content);
  }
  host.spawnWith = [bin, {
    stdio: ['ignore', 'ignore', 'inherit'],
    env: {
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, 'config'),
      XDG_CACHE_HOME: path.join(home, 'cache'),
      XDG_DATA_HOME: path.join(home, 'data'),
      XDG_RUNTIME_DIR: home,
      PATH: `${host.bin}:/usr/local/bin:/usr/bin:/bin`,
      TZ: process.env.TZ || 'UTC',
      ...env,
    },
  }];
  host.proc = spawn(host.spawnWith[0], args.map((a) => a.replace('$HOME', home)), host.spawnWith[1]);
  const deadline = Date.now() + PATIENCE;
  while (Date.now() < deadline && host.proc.exitCode === null) {
    for (const call of host.calls('chromium')) {
      const app = call.find((a) => a.startsWith('--app=http://127.0.0.1:'));
      if (app) host.port = Number(app.slice('--app=http://127.0.0.1:'.length).split('/')[0]);
    }
    if (host.port) {
      const page = await fetch(host.origin + '/').then((r) => r.text()).catch(() => '');
      const m = /var TOKEN = "([0-9a-f]{48})"/.exec(page);
      if (m) {
        host.token = m[1];
        if (keepAlive) {
          host.pinger = setInterval(() => fetch(host.origin + '/alive').catch(() => {}), 5000);
          host.pinger.unref();
        }
        return host;
      }
    }
    await sleep(20);
  }
  const status = host.proc.exitCode;
  await host.stop();
  throw new Error(`the host at ${bin} did not start${status === null ? '' : ` (it ended with ${status})`}`);
}

// Saves a picture of the page among the test outputs, for a person to look at: the whole page, or with
// `view` only what the window shows.
async function shot(page, name, view = false) {
  fs.mkdirSync(SHOTS, { recursive: true });
  const file = path.join(SHOTS, `${name}.png`);
  await page.screenshot({ path: file, fullPage: !view });
  return file;
}

// Stops every host still running and the browser; call from `after`.
async function stopAll() {
  for (const h of [...hosts]) await h.stop();
  await releaseFixedPort();
  if (shared) {
    const b = await shared.catch(() => null);
    shared = null;
    if (b) await b.close();
  }
}

process.on('exit', () => {
  for (const h of hosts) if (h.proc && h.proc.exitCode === null) h.proc.kill('SIGKILL');
});

module.exports = { startHost, browser, shot, stopAll, sleep, until, PATIENCE, ROOT, BIN };
