// Side windows in the real app: built on the first request, hidden (not
// closed) on a close request, shown again on the next one; the app keeps
// running throughout.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { invoke, makeHome, startApp, waitFor } from './harness.mjs';

let home;
let app;
let exitFile;

// xdotool walks the window tree with one request per window; a window that
// goes away during the walk (a side window hiding) makes it fail with an X
// error, which says nothing about the title asked for, so the walk is retried.
function shown(title) {
  for (let attempt = 0; attempt < 5; attempt++) {
    const r = spawnSync('xdotool', ['search', '--onlyvisible', '--name', title], { encoding: 'utf8' });
    if (/X Error/.test(r.stderr || '')) continue;
    return r.status === 0 && r.stdout.trim() !== '';
  }
  throw new Error(`xdotool kept failing while looking for ${title}`);
}

before(async () => {
  home = makeHome({ user_name: 'Ada', onboarded: true });
  exitFile = path.join(home.home, 'exit-code');
  // The recipe window forwards to an address that never resolves.
  app = await startApp({ ...home.env, VESKOS_ENDPOINT_VESKCHEF_APP: 'https://recipes.invalid' }, exitFile);
  await waitFor(() => app.driver.executeScript('return !!window.__VESKOS__ && document.readyState === "complete"'),
    15000, 'the page and its bridge');
});

after(async () => {
  if (app) await app.stop();
  if (home) home.cleanup();
});

test('a side window is built once, hides on close and comes back', async () => {
  const { driver } = app;
  const main = await driver.getWindowHandle();
  for (const cmd of ['open_kitra', 'open_vesk_manager', 'open_kitra', 'open_vesk_manager']) {
    assert.deepEqual(await invoke(driver, cmd), { ok: true, value: null }, cmd);
  }
  // The driver learns of a new window a moment after it is built.
  const handles = await waitFor(async () => {
    const now = await driver.getAllWindowHandles();
    return now.length >= 3 && now;
  }, 10000, 'the driver to know both side windows');
  assert.equal(handles.length, 3);
  await waitFor(() => shown('Vesk总管') && shown('Vesk厨'), 10000, 'both side windows');

  let manager;
  for (const h of handles) {
    await driver.switchTo().window(h);
    if ((await driver.getCurrentUrl()).includes('view=vesk-manager')) manager = h;
  }
  assert.ok(manager, 'the board manager window');
  await driver.switchTo().window(manager);
  await driver.close().catch(() => {});
  await driver.switchTo().window(main);
  await waitFor(() => !shown('Vesk总管'), 10000, 'the board manager window to hide');
  await waitFor(() => shown('Vesk厨'), 5000, 'the recipe window to stay shown');
  assert.deepEqual(await invoke(driver, 'plugin:app|version'), { ok: true, value: '0.40.2' });
  assert.equal(fs.existsSync(exitFile), false);

  assert.deepEqual(await invoke(driver, 'open_vesk_manager'), { ok: true, value: null });
  await waitFor(() => shown('Vesk总管'), 10000, 'the board manager window again');
  assert.equal((await driver.getAllWindowHandles()).length, 3);
});

test('the research board shows the snapshot file, without the bridge', async () => {
  const { driver } = app;
  const main = await driver.getWindowHandle();
  const dir = path.join(home.home, 'Quorrex/apps/research-board');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'board_snapshot.html'), '<!doctype html><title>snapshot one</title><p>board</p>');
  const before = new Set(await driver.getAllWindowHandles());
  assert.deepEqual(await invoke(driver, 'open_research_board'), { ok: true, value: null });
  const board = await waitFor(async () => (await driver.getAllWindowHandles()).find((h) => !before.has(h)), 10000,
    'the research board window');
  await driver.switchTo().window(board);
  await waitFor(async () => (await driver.getTitle()) === 'snapshot one', 10000, 'the snapshot page');
  assert.match(await driver.getCurrentUrl(), /^file:\/\/.*\/Quorrex\/apps\/research-board\/board_snapshot\.html$/);
  assert.equal(await driver.executeScript('return typeof window.__VESKOS__'), 'undefined');
  // A later request reloads the file.
  fs.writeFileSync(path.join(dir, 'board_snapshot.html'), '<!doctype html><title>snapshot two</title>');
  await driver.switchTo().window(main);
  assert.deepEqual(await invoke(driver, 'open_research_board'), { ok: true, value: null });
  await driver.switchTo().window(board);
  await waitFor(async () => (await driver.getTitle()) === 'snapshot two', 10000, 'the reloaded snapshot');
  await driver.switchTo().window(main);
});

test('the recipe window stays on its loading page when the recipe app cannot be reached', async () => {
  const { driver } = app;
  const main = await driver.getWindowHandle();
  assert.deepEqual(await invoke(driver, 'open_kitra'), { ok: true, value: null });
  let kitra;
  for (const h of await driver.getAllWindowHandles()) {
    if (h === main) continue;
    // A window closed through the driver earlier is hidden, and may be gone for it.
    const url = await driver.switchTo().window(h).then(() => driver.getCurrentUrl(), () => '');
    if (url !== '' && !url.includes('view=vesk-manager') && !url.startsWith('file:')) kitra = h;
  }
  assert.ok(kitra, 'the recipe window');
  await driver.switchTo().window(kitra);
  try {
    // The forward to the unreachable address fails; the page that reports
    // it must still be the one showing, with one of its hints (which one
    // depends on how long ago the window first opened).
    await waitFor(async () => /正在连接…|比平时慢一些|30 秒还没打开/.test(
      await driver.executeScript('return document.body.innerText')), 30000, 'a hint of the loading page');
    assert.match(await driver.getCurrentUrl(), /^app:\/\/localhost\/kitra-loading\.html\?to=/);
  } finally {
    await driver.switchTo().window(main);
  }
});
