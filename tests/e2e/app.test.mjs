// The real app, driven through WebKitWebDriver under Xvfb: the page, the
// command bridge, access control, the asset protocol and the window rules.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import {
  appBinary, invoke, makeHome, readExitCode, screenshot, startApp, waitFor, xdotool,
} from './harness.mjs';

const USER = '测试员Ada';
let home;
let app;
let exitFile;
let foreign;
let foreignUrl;
let foreignRequests = 0;
// Counts every connection made to it: any fetch, over TLS or not.
let counter;
let connections = 0;
let opened;  // where the stand-in browser notes the addresses it is given

before(async () => {
  assert.ok(fs.existsSync(appBinary), `build the app first: ${appBinary}`);
  home = makeHome({ user_name: USER, onboarded: true });
  exitFile = path.join(home.home, 'exit-code');
  // The system's browser, as the desktop finds it: a stand-in that notes what it is asked to open.
  opened = path.join(home.home, 'opened.txt');
  const browser = path.join(home.home, 'browser.sh');
  fs.writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
  fs.mkdirSync(path.join(home.env.XDG_DATA_HOME, 'applications'), { recursive: true });
  fs.writeFileSync(path.join(home.env.XDG_DATA_HOME, 'applications', 'e2e-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=e2e browser\nExec=${browser} %u\n`
    + 'MimeType=x-scheme-handler/http;x-scheme-handler/https;\n');
  fs.mkdirSync(home.env.XDG_CONFIG_HOME, { recursive: true });
  fs.writeFileSync(path.join(home.env.XDG_CONFIG_HOME, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=e2e-browser.desktop\nx-scheme-handler/https=e2e-browser.desktop\n');
  counter = net.createServer((socket) => { connections += 1; socket.destroy(); });
  await new Promise((r) => counter.listen(0, '127.0.0.1', r));
  foreign = http.createServer((req, res) => {
    foreignRequests += 1;
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end('<!doctype html><title>elsewhere</title><p>a page the app does not serve</p>');
  });
  await new Promise((r) => foreign.listen(0, '127.0.0.1', r));
  foreignUrl = `http://127.0.0.1:${foreign.address().port}/`;
  app = await startApp(home.env, exitFile);
  await waitFor(() => app.driver.executeScript('return !!window.__VESKOS__ && document.readyState === "complete"'),
    15000, 'the page and its bridge');
});

after(async () => {
  if (app) await app.stop();
  if (foreign) foreign.close();
  if (counter) counter.close();
  if (home) home.cleanup();
});

test('the page shows the answer of a command called through the bridge', async () => {
  const { driver } = app;
  const r = await invoke(driver, 'get_app_config');
  assert.equal(r.ok, true, JSON.stringify(r));
  assert.equal(r.value.user_name, USER);
  // As text, or as the label of a drawn element (the desktop's wordmark).
  await waitFor(() => driver.executeScript(`const u = arguments[0];
    return document.body.innerText.includes(u)
      || [...document.querySelectorAll('[aria-label]')].some((e) => e.getAttribute('aria-label').includes(u));`, USER),
  10000, 'the user name on the page');
  assert.match(await driver.getCurrentUrl(), /^app:\/\/localhost\//);
  const file = await screenshot(driver, 'main.png');
  assert.ok(fs.statSync(file).size > 1000);
});

// The pages' local storage (the weather city among it) and the web view's
// caches lie in folders only the user can open.
test('the web view keeps the pages\' stored data owner-only', async () => {
  for (const base of [home.env.XDG_DATA_HOME, home.env.XDG_CACHE_HOME]) {
    const dir = path.join(base, 'com.vesk.veskos');
    assert.equal(fs.statSync(dir).mode & 0o777, 0o700, dir);
  }
});

test('built-in commands, errors and events', async () => {
  const { driver } = app;
  assert.deepEqual(await invoke(driver, 'plugin:app|version'), { ok: true, value: '0.40.2' });
  assert.deepEqual(await invoke(driver, 'no_such_command'), { ok: false, error: 'command no_such_command not found' });
  assert.deepEqual(await invoke(driver, 'plugin:window|set_title', { title: 'x' }),
    { ok: false, error: 'plugin:window|set_title not allowed by the access-control list' });
  assert.deepEqual(await invoke(driver, 'plugin:opener|open_url', { url: 'file:///etc/passwd' }),
    { ok: false, error: 'Not allowed to open url file:///etc/passwd' });
  const listened = await driver.executeAsyncScript(`const done = arguments[0];
    window.__VESKOS__.listen('photos:warmed', () => {}).then((un) => done(typeof un), (e) => done('error ' + e));`);
  assert.equal(listened, 'function');
  const size = await driver.executeScript('return [window.innerWidth, window.innerHeight]');
  assert.deepEqual(size, [1200, 800]);
});

test('the asset protocol serves files inside the scope only', async () => {
  const { driver } = app;
  // The app's own temporary folder is inside; the system's, shared by every user, is not.
  fs.mkdirSync(path.join(home.home, '.veskshots', 'tmp'), { recursive: true });
  const inside = fs.mkdtempSync(path.join(home.home, '.veskshots', 'tmp', 'assets-'));
  const outsideDir = fs.mkdtempSync('/var/tmp/veskos-e2e-outside-');
  const outside = path.join(outsideDir, 'secret.txt');
  fs.writeFileSync(outside, 'secret');
  const shared = fs.mkdtempSync('/tmp/veskos-e2e-shared-');
  fs.writeFileSync(path.join(shared, 'shot.png'), Buffer.from('89504e470d0a1a0a', 'hex'));
  fs.writeFileSync(path.join(inside, 'shot.png'), Buffer.from('89504e470d0a1a0a', 'hex'));
  fs.symlinkSync(outside, path.join(inside, 'leak.txt'));
  try {
    const statuses = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      Promise.all(arguments[0].map((p) => fetch('asset://localhost/' + encodeURIComponent(p))
        .then((r) => r.status, (e) => 'error ' + e))).then(done);`,
    [path.join(inside, 'shot.png'), path.join(inside, 'missing.png'), outside, path.join(inside, 'leak.txt'),
      `${inside}/../${path.basename(inside)}/shot.png`, path.join(shared, 'shot.png')]);
    assert.deepEqual(statuses, [200, 404, 403, 403, 403, 403]);
  } finally {
    fs.rmSync(inside, { recursive: true, force: true });
    fs.rmSync(outsideDir, { recursive: true, force: true });
    fs.rmSync(shared, { recursive: true, force: true });
  }
});

test('the content-security policy blocks connections to other addresses', async () => {
  const r = await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    // The refusal and its report both arrive; the report may come after the failed fetch.
    let violated = null;
    let failed = false;
    const finish = () => { if (failed && violated) done({ fetched: false, violated }); };
    document.addEventListener('securitypolicyviolation', (e) => { violated = e.violatedDirective; finish(); });
    fetch(arguments[0]).then(() => done({ fetched: true, violated }), () => { failed = true; finish(); });`, foreignUrl);
  assert.equal(r.fetched, false);
  assert.match(String(r.violated), /^connect-src/);
});

test('the content-security policy loads no picture from other addresses', async () => {
  const { driver } = app;
  const port = counter.address().port;
  await driver.executeScript(`window.__picture = { failed: 0, violated: [] };
    document.addEventListener('securitypolicyviolation', (e) => window.__picture.violated.push(e.violatedDirective));
    for (const src of arguments[0]) {
      const img = new Image();
      img.onerror = () => { window.__picture.failed += 1; };
      img.src = src;
    }`, [`https://127.0.0.1:${port}/p.png?d=secret`, `http://127.0.0.1:${port}/q.png`]);
  // Refused by the policy (a report each), or fetched (a connection each).
  const seen = await waitFor(async () => {
    const p = await driver.executeScript('return window.__picture');
    return p.failed === 2 && (p.violated.length === 2 || connections > 0) && p;
  }, 10000, 'both pictures to fail');
  assert.deepEqual(seen.violated, ['img-src', 'img-src']);
  assert.equal(connections, 0);
});

// Whatever asks the main window to go elsewhere, it stays on the app's page:
// an address the user clicked opens in the system's browser, one a script
// names is dropped.
test('the main window stays on the app\'s page', async () => {
  const { driver } = app;
  const log = path.join(home.home, '.veskshots', 'debug.log');
  const cases = [
    {
      how: 'a script',
      url: `${foreignUrl}script?d=secret`,
      run: (url) => driver.executeScript('setTimeout(() => { location.href = arguments[0]; }, 0)', url),
      done: (url) => fs.existsSync(log) && fs.readFileSync(log, 'utf8').includes(`没有打开 ${url}`),
    },
    {
      how: 'a click on a link',
      url: `${foreignUrl}clicked`,
      run: async (url) => {
        await driver.executeScript(`const a = document.createElement('a');
          a.href = arguments[0]; a.id = 'e2e-link'; a.textContent = 'elsewhere';
          a.style.cssText = 'position:fixed;left:8px;top:8px;z-index:2147483647;background:#fff;padding:4px';
          document.body.appendChild(a);`, url);
        await driver.findElement(By.id('e2e-link')).click();
      },
      done: (url) => fs.existsSync(opened) && fs.readFileSync(opened, 'utf8').split('\n').includes(url),
    },
  ];
  for (const c of cases) {
    await c.run(c.url);
    await waitFor(async () => c.done(c.url) || !(await driver.getCurrentUrl()).startsWith('app://localhost/'),
      10000, `the answer to ${c.how}`);
    assert.match(await driver.getCurrentUrl(), /^app:\/\/localhost\//, c.how);
    assert.ok(c.done(c.url), c.how);
    assert.deepEqual(await invoke(driver, 'plugin:app|version'), { ok: true, value: '0.40.2' }, c.how);
    await driver.executeScript('document.getElementById("e2e-link")?.remove()');
  }
  assert.equal(foreignRequests, 0);
});

test('an answer the page holds already is not sent again, a changed one is', async () => {
  const { driver } = app;
  // A library large enough for its answer to be kept as text.
  const records = (n) => Object.fromEntries(Array.from({ length: n }, (_, i) =>
    ['shot' + String(i).padStart(3, '0'), { action: 'accept', category: 'tool', ts: '2026-01-01' }]));
  const file = path.join(home.home, '.veskshots/processed.json');
  const twice = () => driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    const inv = window.__VESKOS__.invoke;
    inv('list_library').then((a) => inv('list_library').then((b) => done({ rows: b.length, same: a === b })),
      (e) => done({ error: String(e) }));`);
  fs.writeFileSync(file, JSON.stringify(records(100)));
  // The second answer is the value the page holds: the same object.
  assert.deepEqual(await twice(), { rows: 100, same: true });
  // After a change of the records, the new answer.
  fs.writeFileSync(file + '.new', JSON.stringify(records(101)));
  fs.renameSync(file + '.new', file);
  const after = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    window.__VESKOS__.invoke('list_library').then((a) => done([a.length, a[100].uuid]), (e) => done(String(e)));`);
  assert.deepEqual(after, [101, 'shot100']);
});

// Every call the page makes reaches the app's own process as a message; a
// day's calls must not pile up there.
test('thousands of calls leave the app\'s own process where it was', async () => {
  const { driver } = app;
  const pid = await app.pid();
  const anonymous = () => Number(/RssAnon:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
  const calls = (n) => driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    const inv = window.__VESKOS__.invoke;
    let left = arguments[0];
    const loop = async () => { while (left-- > 0) await inv('get_paths'); };
    Promise.all([loop(), loop(), loop(), loop()]).then(() => done(true), (e) => done(String(e)));`, n);
  assert.equal(await calls(5000), true);
  const before = anonymous();
  assert.equal(await calls(30000), true);
  const grown = anonymous() - before;
  // Left to the engine's defaults, each call left about 270 bytes behind: 8 MB here.
  assert.ok(grown < 3000, `the app's own process grew by ${grown} kB over 30,000 calls`);
});

test('the folder picker blocks its command until the user answers', async () => {
  const { driver } = app;
  const prompt = '选择截图文件夹 e2e';
  await driver.executeScript(`window.__pick = null;
    window.__VESKOS__.invoke('pick_folder', { prompt: arguments[0] })
      .then((v) => { window.__pick = { ok: true, v }; }, (e) => { window.__pick = { ok: false, e }; });`, prompt);
  const dialog = await waitFor(() => xdotool('search', '--onlyvisible', '--name', prompt).split('\n')[0], 10000,
    'the folder chooser');
  assert.equal(await driver.executeScript('return window.__pick'), null);  // still waiting for the user
  xdotool('windowfocus', '--sync', dialog);
  xdotool('key', 'Escape');
  const answer = await waitFor(() => driver.executeScript('return window.__pick'), 10000, 'the picker answer');
  assert.deepEqual(answer, { ok: true, v: null });  // cancelled: null, not an error
});

test('a page the app does not serve gets no bridge and no commands', async () => {
  const { driver } = app;
  const main = await driver.getWindowHandle();
  await driver.switchTo().newWindow('window');
  await driver.get(foreignUrl);
  // The message handler lives in the bridge's own script world, which only
  // the app's own pages enter: an outside page cannot even see it (the
  // bridge would refuse its calls as well).
  const r = await driver.executeScript(`return {
    shim: typeof window.__VESKOS__,
    handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vesk),
  };`);
  assert.deepEqual(r, { shim: 'undefined', handler: 'undefined' });
  // Closing this side window hides it; the app and its main window go on.
  await driver.close().catch(() => {});
  await driver.switchTo().window(main);
  assert.deepEqual(await invoke(driver, 'plugin:app|version'), { ok: true, value: '0.40.2' });
  assert.equal(fs.existsSync(exitFile), false);
});

test('closing the main window quits the app with exit code 0', async () => {
  await app.driver.close().catch(() => {});
  assert.equal(await readExitCode(exitFile), 0);
});

test('the main window close button quits with exit code 0', async () => {
  const own = makeHome({ user_name: USER, onboarded: true });
  const proc = spawn(appBinary, [], { env: own.env, stdio: 'ignore' });
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  try {
    const win = await waitFor(() => xdotool('search', '--onlyvisible', '--pid', String(proc.pid)).split('\n')[0],
      15000, 'the main window');
    let result = null;
    exited.then((r) => { result = r; });
    // The close button ends the title bar, at the top right. A click that
    // comes before the window takes input is lost: clicked until the app ends.
    await waitFor(() => {
      if (result) return true;
      const width = Number(xdotool('getwindowgeometry', '--shell', win).match(/WIDTH=(\d+)/)[1]);
      xdotool('mousemove', '--window', win, String(width - 27), '28', 'click', '1');
      return false;
    }, 10000, 'the app to quit through its close button').catch(() => {});
    assert.deepEqual(result, { code: 0, signal: null });
  } finally {
    proc.kill();
    await Promise.race([exited, new Promise((r) => setTimeout(r, 5000))]);
    own.cleanup();
  }
});
