// Runs the real app under WebKitWebDriver: a private home folder, a free
// port, the driver process, and a session whose browser is the app.
import { spawn, execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';
import { Builder, By } from 'selenium-webdriver';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '../..');
export const buildDir = process.env.VESK_BUILD_DIR || path.join(repo, 'build');
export const appBinary = path.join(buildDir, 'veskshots-app');
export const screenshotDir = path.join(buildDir, 'e2e-screenshots');

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

// A Messages API answer of one text block, with every field the service
// sends; `model` is the one the request asked for.
let answers = 0;
export function messagesAnswer(text, model, usage = { input_tokens: 120, output_tokens: 40 }) {
  answers += 1;
  return {
    id: `msg_01${String(answers).padStart(24, '0')}`,
    type: 'message',
    role: 'assistant',
    model,
    content: [{ type: 'text', text }],
    stop_reason: 'end_turn',
    stop_sequence: null,
    usage: { cache_creation_input_tokens: 0, cache_read_input_tokens: 0, ...usage },
  };
}

// A fresh HOME with the settings the tests expect (none at all for null, as
// on a first start), and XDG folders in it.
export function makeHome(settings) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'veskos-e2e-'));
  if (settings !== null) {
    fs.mkdirSync(path.join(home, '.veskshots'), { recursive: true });
    fs.writeFileSync(path.join(home, '.veskshots', 'config.json'), JSON.stringify(settings, null, 2), { mode: 0o600 });
  }
  return {
    home,
    env: {
      ...process.env,
      HOME: home,
      NO_AT_BRIDGE: '1',
      MESA_SHADER_CACHE_DISABLE: 'true',
      XDG_DATA_HOME: path.join(home, '.local/share'),
      XDG_CACHE_HOME: path.join(home, '.cache'),
      XDG_CONFIG_HOME: path.join(home, '.config'),
    },
    // The web view's helper processes may still write their caches for a
    // moment after the app has gone.
    cleanup: () => {
      try {
        fs.rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
      } catch (e) {
        console.error(`could not remove ${home}: ${e.message}`);
      }
    },
  };
}

async function waitForPort(port, ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const ok = await new Promise((resolve) => {
      const s = net.connect(port, '127.0.0.1', () => { s.end(); resolve(true); });
      s.on('error', () => resolve(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`nothing listens on port ${port}`);
}

// Starts WebKitWebDriver and a session that launches the app.
export async function startApp(env, exitFile) {
  const port = await freePort();
  const pidFile = `${exitFile}.pid`;
  const driverProc = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: { ...env, VESKOS_APP: appBinary, VESKOS_EXIT_FILE: exitFile, VESKOS_PID_FILE: pidFile },
    stdio: ['ignore', 'inherit', 'inherit'],
  });
  try {
    await waitForPort(port, 10000);
  } catch (e) {
    driverProc.kill();
    throw e;
  }
  const caps = {
    browserName: 'VeskOS',
    'webkitgtk:browserOptions': { binary: path.join(here, 'launch-app.sh'), args: ['--automation'] },
  };
  let driver;
  try {
    driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(caps).build();
    // Generous: on a busy machine with software rendering a frame can take seconds.
    await driver.manage().setTimeouts({ script: 60000, pageLoad: 60000 });
  } catch (e) {
    driverProc.kill();
    throw e;
  }
  return {
    driver,
    // The app's process id, once the launcher has written it.
    pid: () => waitFor(() => fs.existsSync(pidFile) && Number(fs.readFileSync(pidFile, 'utf8').trim()), 10000,
      'the app process'),
    stop: async () => {
      try { await driver.quit(); } catch { /* the app may be gone already */ }
      driverProc.kill();
      // The driver closes every window when the session ends; a side window
      // only hides, which can leave the app running. End it so its helper
      // processes don't keep the test runner waiting.
      await endApp(pidFile);
    },
  };
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

async function endApp(pidFile) {
  let pid;
  try {
    pid = Number(fs.readFileSync(pidFile, 'utf8').trim());
  } catch {
    return;
  }
  if (!pid) return;
  for (let i = 0; i < 20 && alive(pid); i++) await new Promise((r) => setTimeout(r, 100));
  if (alive(pid)) process.kill(pid, 'SIGTERM');
  for (let i = 0; i < 50 && alive(pid); i++) await new Promise((r) => setTimeout(r, 100));
}

// Calls a command through the page's bridge; resolves to {ok, value} or {ok:false, error}.
export function invoke(driver, cmd, args = {}) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__VESKOS__.invoke(arguments[0], arguments[1])
       .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
    cmd, args);
}

// Bounds are upper limits for a quiet machine; a loaded one (CI, a
// newcomer's laptop) gets three times as long before a wait fails.
const WAIT_SCALE = Number(process.env.VESKOS_E2E_WAIT_SCALE) || 3;

export async function waitFor(fn, ms = 10000, what = 'condition') {
  const end = Date.now() + ms * WAIT_SCALE;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) { last = e; }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}

// Waits until the page paints frames again: right after a first start the
// web view may be busy for half a minute on a loaded machine, and a
// screenshot (which waits for frames) would time out meanwhile.
export function waitForFrames(driver, ms = 90000) {
  return waitFor(() => driver.executeAsyncScript(`const done = arguments[0];
    const t = setTimeout(() => done(false), 2000);
    requestAnimationFrame(() => { clearTimeout(t); done(true); });`), ms, 'the page to paint');
}

export async function screenshot(driver, name) {
  // Two animation frames, so what the page last changed is painted.
  await waitForFrames(driver);
  await driver.executeAsyncScript(
    'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  fs.mkdirSync(screenshotDir, { recursive: true });
  const file = path.join(screenshotDir, name);
  // Without accelerated compositing (the app's choice on a display without
  // a GPU) the web view's snapshot waits for the next paint, which a page at
  // rest never makes: an invisible pixel changes meanwhile.
  await driver.executeScript(`const e = document.createElement('div');
    e.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;opacity:0';
    document.body.appendChild(e);
    let n = 0;
    const timer = setInterval(() => { e.style.opacity = n++ % 2 ? '0' : '0.01'; }, 30);
    window.__vesk_shot_done = () => { clearInterval(timer); e.remove(); };`);
  try {
    fs.writeFileSync(file, Buffer.from(await driver.takeScreenshot(), 'base64'));
  } finally {
    await driver.executeScript('window.__vesk_shot_done?.()').catch(() => {});
  }
  return file;
}

export function readExitCode(file, ms = 10000) {
  return waitFor(() => fs.existsSync(file) && fs.readFileSync(file, 'utf8').trim(), ms, 'the app to exit')
    .then((t) => Number(t));
}

export function xdotool(...args) {
  return execFileSync('xdotool', args, { encoding: 'utf8' }).trim();
}

// An X window as the screen shows it, its title bar and dialogs included
// (the driver's screenshots show the page only). `win` is an X window id or
// "root".
export function windowShot(win, name) {
  fs.mkdirSync(screenshotDir, { recursive: true });
  const file = path.join(screenshotDir, name);
  execFileSync('python3', [path.join(here, 'xshot.py'), String(win), file]);
  return file;
}

// An 8-bit RGB PNG whose row y holds the bytes `row(y)` (w * 3 of them).
export function rgbPng(w, h, row) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8; ihdr[9] = 2;  // 8-bit RGB
  const rows = [];
  for (let y = 0; y < h; y++) rows.push(Buffer.from([0]), row(y));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(Buffer.concat(rows))), chunk('IEND', Buffer.alloc(0))]);
}

// A PNG of random pixels: large enough (and never compressible below the
// size) for the folder import to take it as a screenshot.
export function noisePng(w, h) {
  return rgbPng(w, h, () => crypto.randomBytes(w * 3));
}

// A home whose only source is a watched folder holding `count` fresh
// screenshots (two unless said), and whose vault lies beside it;
// `home.base` is removed by `removeInboxHome`.
export function inboxHome(prefix, size = [100, 60], count = 2) {
  const base = fs.mkdtempSync(path.join('/tmp', prefix));
  const shots = path.join(base, 'shots');
  fs.mkdirSync(shots);
  const hourAgo = new Date(Date.now() - 3600 * 1000);
  const names = Array.from({ length: count }, (_, i) => ['one.png', 'two.png'][i] ?? `shot-${i + 1}.png`);
  for (const name of names) {
    const file = path.join(shots, name);
    fs.writeFileSync(file, noisePng(size[0], size[1]));
    fs.utimesSync(file, hourAgo, hourAgo);
  }
  const home = makeHome({
    user_name: 'Ada',
    onboarded: true,
    vault_dir: path.join(base, 'Vault'),
    sources: [{ id: 'folder-shots', kind: 'folder', label: 'shots', enabled: true, path: shots }],
  });
  home.base = base;
  return home;
}

export function removeInboxHome(home) {
  home?.cleanup();
  if (home?.base) fs.rmSync(home.base, { recursive: true, force: true });
}

// From the desktop of a fresh inbox home to its cluster board: the today
// card, then the inbox offering its `count` screenshots.
export async function openBoard(driver, count = 2) {
  await waitFor(() => driver.executeScript('return !!window.__VESKOS__ && document.readyState === "complete"'),
    15000, 'the page and its bridge');
  (await waitFor(() => driver.findElement(By.css('[data-testid=today-card]')), 10000, 'the today card')).click();
  const main = await waitFor(async () => {
    const b = await driver.findElement(By.css('[data-testid=inbox-main]'));
    return (await b.getText()).includes(`去整理 · ${count}`) ? b : null;
  }, 15000, `the inbox offering ${count} screenshots to sort`);
  await main.click();
}
