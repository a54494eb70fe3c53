// On a screen smaller than the windows' own sizes (1280 × 800, a common
// laptop) every window opens inside the screen, so every control can be
// reached: the wizard's last button, the home, the board manager's
// "现在整理", the folder chooser's buttons. The app runs on a virtual screen
// of its own of that size.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { invoke, makeHome, screenshotDir, startApp, waitFor, waitForFrames } from './harness.mjs';

const SCREEN = { width: 1280, height: 800 };
const here = path.dirname(new URL(import.meta.url).pathname);

let xvfb;
let display;
let home;
let app;

// A virtual screen of the given size; resolves with its display name once
// the server is ready for clients.
function startScreen({ width, height }) {
  return new Promise((resolve, reject) => {
    xvfb = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp'],
      { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    xvfb.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/^(\d+)\n/);
      if (m) resolve(`:${m[1]}`);
    });
    xvfb.on('error', reject);
    xvfb.on('exit', (code) => reject(new Error(`Xvfb ended (${code})`)));
  });
}

const x = (...args) => execFileSync('xdotool', args, { encoding: 'utf8', env: { ...process.env, DISPLAY: display } }).trim();

function shot(win, name) {
  fs.mkdirSync(screenshotDir, { recursive: true });
  execFileSync('python3', [path.join(here, 'xshot.py'), String(win), path.join(screenshotDir, name)],
    { env: { ...process.env, DISPLAY: display } });
}

// The window with this title (a pattern), once it is shown.
const windowNamed = (title) => waitFor(() => {
  try {
    return x('search', '--onlyvisible', '--name', title).split('\n')[0];
  } catch {
    return null;  // xdotool fails while nothing matches
  }
}, 15000, `the window ${title}`);

function geometry(id) {
  const g = Object.fromEntries(x('getwindowgeometry', '--shell', id).split('\n').map((l) => l.split('=')));
  return { x: Number(g.X), y: Number(g.Y), width: Number(g.WIDTH), height: Number(g.HEIGHT) };
}

// The whole window, title bar and frame included, lies on the screen (a
// window is fitted once it is shown: its place is waited for).
async function assertOnScreen(id, what) {
  let g;
  const on = () => g.width > 0 && g.x >= 0 && g.y >= 0 && g.x + g.width <= SCREEN.width &&
    g.y + g.height <= SCREEN.height;
  await waitFor(() => {
    g = geometry(id);
    return on();
  }, 10000, `${what} on the screen`).catch(() => {});
  assert.ok(on(), `${what} at ${JSON.stringify(g)} lies on the ${SCREEN.width}×${SCREEN.height} screen`);
  return g;
}

// The button can be brought into the page's view and is the top element at its middle there.
async function assertReachable(driver, xpath) {
  const button = await waitFor(() => driver.findElement(By.xpath(xpath)), 20000, xpath);
  const hit = await driver.executeScript(`const b = arguments[0];
    b.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    const r = b.getBoundingClientRect();
    const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return { bottom: r.bottom, right: r.right, height: innerHeight, width: innerWidth, on: !!top && b.contains(top) };`,
  button);
  assert.ok(hit.on && hit.bottom <= hit.height && hit.right <= hit.width, `${xpath}: ${JSON.stringify(hit)}`);
  return button;
}

before(async () => {
  display = await startScreen(SCREEN);
  home = makeHome(null);  // a first start: the wizard
  app = await startApp({ ...home.env, DISPLAY: display }, path.join(home.home, 'exit-code'));
  await waitFor(() => app.driver.executeScript('return !!window.__VESKOS__ && document.readyState === "complete"'),
    20000, 'the page and its bridge');
  await waitForFrames(app.driver);
});

after(async () => {
  if (app) await app.stop();
  home?.cleanup();
  xvfb?.kill();
});

test('the main window and its wizard fit a 1280×800 screen', async () => {
  const { driver } = app;
  const pid = String(await app.pid());
  const main = await waitFor(() => x('search', '--onlyvisible', '--pid', pid).split('\n')[0], 15000, 'the main window');
  await waitFor(() => driver.findElement(By.css('[data-testid=onboarding]')), 15000, 'the wizard');
  const g = await assertOnScreen(main, 'the main window');
  // The page keeps its configured width; only the height gives way.
  assert.equal(await driver.executeScript('return window.innerWidth'), 1200);
  assert.ok(g.height <= SCREEN.height);
  // Each step waits for the one before it to be left (and the clusters to be there).
  const heading = () => driver.findElement(By.id('onboarding-heading')).getText();
  for (const next of ['消化好的知识放哪', 'VeskShots 截图分类', '选你的 AI 引擎']) {
    if (next === '选你的 AI 引擎')
      await waitFor(() => driver.findElement(By.css('[data-testid^="chip-"]')), 15000, 'the clusters');
    await (await assertReachable(driver, '//button[normalize-space(.)="下一步 →"]')).click();
    await waitFor(async () => (await heading()).startsWith(next), 15000, `the step ${next}`);
  }
  (await assertReachable(driver, '//button[normalize-space(.)="稍后再配"]')).click();
  const enter = await assertReachable(driver, '//button[normalize-space(.)="进入 VeskOS →"]');
  shot('root', 'screen-01-wizard.png');
  await enter.click();
  await waitFor(async () => (await driver.findElements(By.css('[data-testid=onboarding]'))).length === 0, 10000,
    'the home');
  await waitForFrames(driver);
  shot('root', 'screen-02-home.png');
});

test('the side windows fit the screen, and the board manager offers "现在整理"', async () => {
  const { driver } = app;
  const main = await driver.getWindowHandle();
  assert.deepEqual(await invoke(driver, 'open_blogger_daily', { kind: 'home' }), { ok: true, value: null });
  await assertOnScreen(await windowNamed('投研看板'), 'the blogger-daily window');
  assert.deepEqual(await invoke(driver, 'open_vesk_manager'), { ok: true, value: null });
  await assertOnScreen(await windowNamed('Vesk总管'), 'the board manager window');
  // The driver learns of a new window a moment after it is shown.
  const manager = await waitFor(async () => {
    for (const h of await driver.getAllWindowHandles()) {
      await driver.switchTo().window(h);
      if ((await driver.getCurrentUrl()).includes('view=vesk-manager')) return h;
    }
    return null;
  }, 10000, 'the board manager page');
  try {
    await driver.switchTo().window(manager);
    await assertReachable(driver, '//button[normalize-space(.)="现在整理"]');
    shot('root', 'screen-03-manager.png');
  } finally {
    await driver.switchTo().window(main);
  }
});

test('the folder chooser opens inside the screen', async () => {
  const { driver } = app;
  const prompt = '选择要监听的截图文件夹';
  await driver.executeScript(`window.__pick = null;
    window.__VESKOS__.invoke('pick_folder', { prompt: arguments[0] })
      .then((v) => { window.__pick = { v }; }, (e) => { window.__pick = { e }; });`, prompt);
  const chooser = await windowNamed(`^${prompt}$`);
  await assertOnScreen(chooser, 'the folder chooser');
  shot('root', 'screen-04-folder-chooser.png');
  x('windowfocus', '--sync', chooser);
  x('key', 'Escape');
  assert.deepEqual(await waitFor(() => driver.executeScript('return window.__pick'), 10000, 'the chooser closed'),
    { v: null });
});
