// A new user's road in the real window, against a local fake model: the
// first-run wizard with a watched folder, classification and filing, the
// review, the inbox home at several window sizes, search, a saved name, and
// a restart after which everything is as it was, including a screenshot that
// arrived meanwhile. One screenshot moved to another cluster in the review
// follows into the vault, its record and the library.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import {
  invoke, makeHome, messagesAnswer, noisePng, readExitCode, screenshot, startApp, waitFor, waitForFrames, windowShot, xdotool,
} from './harness.mjs';

// The folder chooser's title begins so (xdotool takes the name as a pattern).
const FOLDER_PROMPT = '^选择要监听的截图文件夹';
// The fake model's answers, by the order of the requests.
const ANSWERS = [
  { category: 'tool', caption: '一个命令行工具的截图', entities: ['Vim'], drawer: '_待研究清单.md' },
  { category: 'inspiration', caption: '一张配色很好看的海报截图', entities: [], drawer: 'Inspiration/_index.md' },
  { category: 'reference', caption: '一篇讲排序算法的教程截图', entities: ['快速排序'],
    drawer: 'Knowledge/_对话补录-知识.md' },
];
const SHOTS = [[120, 80], [80, 120], [120, 80], [80, 120], [120, 80], [80, 120]];

let base;
let home;
let shots;
let server;
let modelCalls = 0;
let exitFile;
let app;
let win;  // the main window's X id

const veskshots = (...p) => path.join(home.home, '.veskshots', ...p);
const readJson = (file) => JSON.parse(fs.readFileSync(file, 'utf8'));
const processed = () => (fs.existsSync(veskshots('processed.json')) ? readJson(veskshots('processed.json')) : {});
// Filed into the vault: accepted as classified, or changed to another cluster.
const filed = () => Object.values(processed()).filter((r) => r.action === 'accept' || r.action === 'change').length;
const FILE_ALL = '//button[starts-with(normalize-space(.), "✓ 全部入库")]';
// The attachments a drawer note embeds, each with the caption above it.
const drawerEntries = (note) => [...(note ?? '').matchAll(/^- (.*)\n  !\[\[([^|\]]+)/gm)].map((m) => ({
  caption: m[1], file: m[2],
}));
const captionOf = (key) => ANSWERS.find((a) => a.category === key).caption;
const drawerOf = (key) => ANSWERS.find((a) => a.category === key).drawer;

// The board at rest after a run, with nothing left to file: it has learnt of
// the automatic filing.
async function boardAtRest(driver) {
  await waitFor(() => driver.findElement(By.xpath('//span[starts-with(normalize-space(.), "✓ 已分成")]')), 20000,
    'the run ended');
  await waitFor(async () => (await driver.findElements(By.xpath(FILE_ALL))).length === 0, 20000,
    'the board to see the automatic filing');
}

async function library(driver) {
  const r = await invoke(driver, 'list_library');
  assert.ok(r.ok, JSON.stringify(r));
  return Object.fromEntries(r.value.map((row) => [row.uuid, { category: row.category, vault_file: row.vault_file }]));
}

function vaultNotes(dir) {
  const out = {};
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.name.endsWith('.md')) out[path.relative(dir, p)] = fs.readFileSync(p, 'utf8');
    }
  };
  if (fs.existsSync(dir)) walk(dir);
  return out;
}

function geometry(id) {
  const g = Object.fromEntries(xdotool('getwindowgeometry', '--shell', id).split('\n').map((l) => l.split('=')));
  return { x: Number(g.X), y: Number(g.Y), width: Number(g.WIDTH), height: Number(g.HEIGHT) };
}

function xprop(id, name) {
  return execFileSync('xprop', ['-id', String(id), name], { encoding: 'utf8' });
}

async function launch() {
  exitFile = path.join(home.home, `exit-code-${Date.now()}`);
  app = await startApp(home.env, exitFile);
  await waitFor(() => app.driver.executeScript('return !!window.__VESKOS__ && document.readyState === "complete"'),
    20000, 'the page and its bridge');
  const pid = await app.pid();
  win = await waitFor(() => xdotool('search', '--onlyvisible', '--pid', String(pid)).split('\n')[0], 15000,
    'the main window');
  await waitForFrames(app.driver);
  return app.driver;
}

const click = async (driver, xpath, ms = 15000) =>
  (await waitFor(() => driver.findElement(By.xpath(xpath)), ms, xpath)).click();
const button = (text) => `//button[normalize-space(.)="${text}"]`;

// The test ids of the review's screenshot tiles, in grid order.
const reviewTiles = (driver) => driver.executeScript(
  'return [...document.querySelectorAll("[data-testid^=tile-]")].map((e) => e.dataset.testid).filter((t) => !/^tile-(meta|failure)$/.test(t))');

// Moves one tile of the review to the cluster labelled `label` through the
// menu of its hover button; the tile leaves the review.
async function moveTile(driver, testid, label) {
  const tile = await driver.findElement(By.css(`[data-testid="${testid}"]`));
  await driver.actions().move({ origin: tile }).perform();
  const picker = await waitFor(async () => {
    const b = await tile.findElement(By.css('button[title="改分类"]'));
    return (await b.isDisplayed()) ? b : null;
  }, 10000, 'the move button on the hovered tile');
  await picker.click();
  await click(driver, `//*[@data-testid="${testid}"]//button[@role="menuitem" and contains(., "${label}")]`);
  await waitFor(async () => (await driver.findElements(By.css(`[data-testid="${testid}"]`))).length === 0, 10000,
    'the moved tile gone from the review');
}

// Where the page lies inside the window: the desktop's title bar holds every
// window control above it, the page fills the rest (within the window's thin
// frame). A resize reaches the page a moment after the window: this waits
// until the page spans the window.
async function pageBox(driver) {
  let seen;
  return waitFor(async () => {
    const g = geometry(win);
    const [w, h] = await driver.executeScript('return [window.innerWidth, window.innerHeight]');
    const side = (g.width - w) / 2;
    seen = `${w}×${h} in ${g.width}×${g.height}`;
    return side >= 0 && side <= 16 && g.height - h - side >= side ? { side, top: g.height - h - side, width: g.width } : null;
  }, 5000, 'the page to span the window').catch((e) => assert.fail(`the page spans the window (${seen}): ${e.message}`));
}

// Resizes the window and waits until the window (no smaller than its
// minimum) and then the page have the new size; `box` is the page's place
// in the window (pageBox).
async function resize(driver, { side, top }, w, h) {
  xdotool('windowsize', win, String(w), String(h));
  return waitFor(async () => {
    const [iw, ih] = await driver.executeScript('return [window.innerWidth, window.innerHeight]');
    const g = geometry(win);
    return g.width === Math.max(w, 900 + 2 * side) && g.height === Math.max(h, 600 + top + side) &&
      iw === g.width - 2 * side && ih === g.height - top - side ? [iw, ih] : null;
  }, 5000, `the window and the page at ${w}×${h}`);
}

// The back button's rectangle lies inside the page, below the title bar: a
// press on the title bar above it never reaches the page, one on it does.
async function assertBackBelowTitleBar(driver, selector, shot) {
  const { side, top } = await pageBox(driver);
  assert.ok(top - side >= 30, `a title bar above the page (page top ${top})`);
  const r = await driver.executeScript(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
    window.__hits = [];
    if (!window.__hitsHeard) {
      window.__hitsHeard = true;
      window.addEventListener('pointerdown', (e) => window.__hits.push(e.target.closest('button')?.title ?? ''),
        { capture: true });
    }
    return { left: r.left, top: r.top, width: r.width, height: r.height };`, selector);
  assert.ok(r.top >= 0 && r.left >= 0 && r.width > 0, JSON.stringify(r));
  windowShot(win, shot);
  const x = String(Math.round(side + r.left + r.width / 2));
  const barY = Math.round((side + top) / 2);
  const backY = Math.round(top + r.top + r.height / 2);
  // Pressed and released a few pixels away, so nothing is activated.
  xdotool('mousemove', '--window', win, x, String(barY), 'mousedown', '1');
  xdotool('mousemove', '--window', win, x, String(barY + 1), 'mouseup', '1');
  xdotool('mousemove', '--window', win, x, String(backY), 'mousedown', '1');
  xdotool('mousemove', '--window', win, x, String(backY + 200), 'mouseup', '1');
  const hits = await waitFor(() => driver.executeScript('return window.__hits.length ? window.__hits : null'), 5000,
    'the press on the back button');
  assert.deepEqual(hits, [await driver.executeScript('return document.querySelector(arguments[0]).title', selector)]);
}

before(async () => {
  server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      // Only classification requests carry an image.
      if (!body.includes('"image"')) {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify(messagesAnswer('ok', JSON.parse(body).model)));
        return;
      }
      const { drawer, ...reading } = ANSWERS[modelCalls % ANSWERS.length];
      const answer = { ...reading, confidence: 0.9, priority: 'low', is_sensitive: false };
      modelCalls += 1;
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify(messagesAnswer(JSON.stringify(answer), JSON.parse(body).model)));
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));

  base = fs.mkdtempSync('/tmp/veskos-newuser-');
  shots = path.join(base, 'shots');
  fs.mkdirSync(shots);
  const hourAgo = new Date(Date.now() - 3600 * 1000);
  SHOTS.forEach(([w, h], i) => {
    const file = path.join(shots, `shot-${i + 1}.png`);
    fs.writeFileSync(file, noisePng(w, h));
    fs.utimesSync(file, hourAgo, hourAgo);
  });
  home = makeHome(null);  // a first start: no settings at all
  home.env = {
    ...home.env,
    VESKOS_ENDPOINT_ANTHROPIC: `http://127.0.0.1:${server.address().port}`,
    ANTHROPIC_API_KEY: 'sk-e2e-test',
  };
  // The desktop's default image viewer: a program that notes what it opened.
  const viewer = path.join(home.home, 'bin', 'viewer');
  fs.mkdirSync(path.dirname(viewer), { recursive: true });
  fs.writeFileSync(viewer, `#!/bin/sh\necho "$1" >> ${path.join(base, 'viewed')}\n`, { mode: 0o755 });
  const apps = path.join(home.home, '.local/share/applications');
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(path.join(apps, 'e2e-viewer.desktop'),
    `[Desktop Entry]\nType=Application\nName=E2E Viewer\nExec=${viewer} %f\nMimeType=image/png;\n`);
  fs.mkdirSync(path.join(home.home, '.config'), { recursive: true });
  fs.writeFileSync(path.join(home.home, '.config/mimeapps.list'),
    '[Default Applications]\nimage/png=e2e-viewer.desktop\n');
});

after(async () => {
  if (app) await app.stop();
  server?.close();
  home?.cleanup();
  if (base) fs.rmSync(base, { recursive: true, force: true });
});

test('the first-run wizard adds the watched folder through a chooser attached to the window', async () => {
  const driver = await launch();
  await waitFor(() => driver.findElement(By.css('[data-testid=onboarding]')), 15000, 'the wizard');
  await screenshot(driver, 'newuser-01-wizard.png');
  // No photo library here: the wizard offers that source switched off.
  const photos = await driver.findElement(By.css('[data-testid=photos-card] input[type=checkbox]'));
  await waitFor(async () => !(await photos.isSelected()), 10000, 'the photo library offered off');
  await click(driver, button('+ 添加文件夹'));

  // The chooser is modal and belongs to the main window.
  const dialog = await waitFor(() => xdotool('search', '--onlyvisible', '--name', FOLDER_PROMPT).split('\n')[0],
    15000, 'the folder chooser');
  const transient = xprop(dialog, 'WM_TRANSIENT_FOR');
  assert.match(transient, new RegExp(`0x0*${Number(win).toString(16)}\\b`), transient);
  assert.match(xprop(dialog, '_NET_WM_STATE'), /_NET_WM_STATE_MODAL/);
  windowShot('root', 'newuser-02-folder-chooser.png');
  const open = () => {
    try {
      return xdotool('search', '--onlyvisible', '--name', FOLDER_PROMPT) !== '';
    } catch {
      return false;  // xdotool fails when nothing matches
    }
  };
  // Out of the recent files (where a typed location goes nowhere), then the
  // folder typed into the location entry. On a busy machine the chooser can
  // take keys before its location entry is up, and they go nowhere: while it
  // stays open, the location is typed again over what the entry holds.
  for (let attempt = 1; ; attempt++) {
    try {
      xdotool('windowfocus', '--sync', dialog);
      xdotool('key', 'alt+Home', 'ctrl+l', 'ctrl+a');
      xdotool('type', '--delay', '20', shots);
      xdotool('key', 'Return');
    } catch (e) {
      if (open()) throw e;  // the chooser closed in between: done
    }
    try {
      await waitFor(() => !open(), 15000, 'the chooser to close');
      break;
    } catch (e) {
      if (attempt === 4) throw e;
    }
  }
  await waitFor(async () => (await driver.executeScript(
    'return [...document.querySelectorAll("[data-testid=watch-folder] [title]")].map((e) => e.title)')).join() === shots,
  10000, 'the folder in the wizard');
  await click(driver, button('⚡ 试扫一下'));
  await waitFor(() => driver.findElement(By.css('[data-testid=scan-message]')), 20000, 'the trial scan');
  await screenshot(driver, 'newuser-03-wizard-folder.png');

  await click(driver, button('下一步 →'));  // where the notes go: the default
  await click(driver, button('下一步 →'));  // clusters: the defaults
  await click(driver, button('下一步 →'));  // the engine
  await click(driver, button('稍后再配'));  // the key comes from the environment
  await click(driver, button('进入 VeskOS →'), 60000);
  await waitFor(async () => (await driver.findElements(By.css('[data-testid=onboarding]'))).length === 0, 10000,
    'the wizard gone');
  const config = readJson(veskshots('config.json'));
  assert.equal(config.onboarded, true);
  assert.deepEqual(config.watch_folders, [shots]);
  assert.equal(config.photos_enabled, false);
  home.vault = config.vault_dir;
  await screenshot(driver, 'newuser-04-home.png');
  windowShot(win, 'newuser-04-home-window.png');
  // The search hint names the key a Linux keyboard has.
  await driver.findElement(By.css('button[title="搜全部截图(Ctrl+K)"]'));
});

test('the board classifies everything, files it, and its back button lies below the title bar', async () => {
  const driver = app.driver;
  await click(driver, '//*[@data-testid="today-card"]');
  await click(driver, `//*[@data-testid="inbox-main" and contains(., "去整理 · ${SHOTS.length}")]`, 20000);
  for (const key of ['tool', 'inspiration', 'reference']) {
    await waitFor(async () => (await driver.findElement(By.css(`[data-testid=folder-${key}]`)).getText()).includes('2 张'),
      30000, `two screenshots in ${key}`);
  }
  assert.equal(modelCalls, SHOTS.length);
  // Every shot was tried and classified: nothing is reported as failed.
  assert.equal((await driver.findElements(By.css('[data-testid=pending]'))).length, 0);
  await waitFor(() => filed() === SHOTS.length, 20000, 'every screenshot filed');
  await boardAtRest(driver);
  await screenshot(driver, 'newuser-05-board.png');
  await assertBackBelowTitleBar(driver, 'button[title="返回首页"]', 'newuser-05-board-window.png');

  // The review of one cluster: sizes read from the images themselves.
  await click(driver, '//*[@data-testid="folder-tool"]');
  await waitFor(() => driver.findElement(By.xpath('//button[@title="返回所有簇"]')), 10000, 'the review');
  const meta = await waitFor(async () => {
    const texts = await driver.executeScript(
      'return [...document.querySelectorAll("[data-testid=tile-meta]")].map((e) => e.textContent)');
    return texts.length === 2 && texts.every((t) => /×/.test(t)) ? texts : null;
  }, 10000, 'the tiles with their sizes');
  assert.ok(meta.every((t) => !t.includes('0×0') && /120×80|80×120/.test(t)), meta.join());
  assert.match(await driver.findElement(By.xpath('//span[contains(., "点图看大图")]')).getText(), /· Ctrl 多选$/);
  await screenshot(driver, 'newuser-06-review.png');

  // One filed screenshot moved to another cluster: the review re-files it on leaving.
  const before = vaultNotes(home.vault);
  const toolFiles = drawerEntries(before[drawerOf('tool')]).map((e) => e.file);
  assert.equal(toolFiles.length, 2, before[drawerOf('tool')]);
  const tiles = await reviewTiles(driver);
  assert.equal(tiles.length, 2, tiles.join());
  const moved = tiles[0].slice('tile-'.length);
  assert.equal(processed()[moved]?.category, 'tool');
  await moveTile(driver, tiles[0], '灵感');
  assert.match(await driver.findElement(By.css('[data-testid=review-status]')).getText(), /改类 1.*离开自动入 Vault/);
  await screenshot(driver, 'newuser-06-review-moved.png');

  await click(driver, '//button[@title="返回所有簇"]');
  await waitFor(() => processed()[moved]?.category === 'inspiration', 20000, 'the moved screenshot re-filed');
  // The batch leaves the board until its next listing; the banner names it.
  await waitFor(() => driver.findElement(By.xpath('//div[normalize-space(.)="接受 0 · 改类 1 · 删 0"]')), 15000,
    'the batch banner');
  assert.match(await driver.executeScript('return document.querySelector("[data-testid=folder-tool]").textContent'),
    /1 张/);
  // The destination counts the moved screenshot at once, without a new listing.
  assert.match(await driver.executeScript(
    'return document.querySelector("[data-testid=folder-inspiration]").textContent'), /3 张/);
  const fileAll = await driver.findElements(By.xpath(FILE_ALL));
  if (fileAll.length > 0) {
    await fileAll[0].click();
    await waitFor(async () => (await driver.findElements(By.xpath(FILE_ALL))).length === 0, 15000, 'everything filed');
  }
  await screenshot(driver, 'newuser-07-board-filed.png');

  // The vault: the moved screenshot's entry left the tool drawer for the
  // inspiration one, with its caption; every other entry stayed where it was.
  const notes = vaultNotes(home.vault);
  const entries = Object.fromEntries(ANSWERS.map((a) => [a.category, drawerEntries(notes[a.drawer])]));
  const [movedFile] = toolFiles.filter((f) => !entries.tool.some((e) => e.file === f));
  assert.ok(movedFile, `one entry gone from ${drawerOf('tool')}:\n${notes[drawerOf('tool')]}`);
  assert.deepEqual(entries.tool.map((e) => e.caption), [captionOf('tool')]);
  assert.deepEqual(entries.inspiration.filter((e) => e.file === movedFile), [{ caption: captionOf('tool'), file: movedFile }]);
  assert.equal(entries.inspiration.length, 3);
  assert.equal(entries.reference.length, 2);
  for (const list of Object.values(entries))
    assert.equal(new Set(list.map((e) => e.file)).size, list.length, 'each screenshot once');
  // Its processed record and the library say the same.
  const record = processed()[moved];
  assert.equal(record.action, 'change');
  assert.equal(record.category, 'inspiration');
  assert.equal(record.note_ref?.vault_file, drawerOf('inspiration'));
  const rows = await library(driver);
  assert.deepEqual(rows[moved], { category: 'inspiration', vault_file: drawerOf('inspiration') });
  const counts = {};
  for (const row of Object.values(rows)) counts[row.category] = (counts[row.category] ?? 0) + 1;
  assert.deepEqual(counts, { tool: 1, inspiration: 3, reference: 2 });
  assert.equal(filed(), SHOTS.length);
  home.moved = moved;
  home.notes = notes;
  home.processed = processed();
  home.library = rows;
});

test('the inbox home keeps its cards below the header from the smallest window up', async () => {
  const driver = app.driver;
  await click(driver, '//button[@title="返回首页"]');
  await waitFor(async () => (await driver.findElement(By.css('[data-testid=inbox-heading]')).getText()) === '全部整理完成',
    15000, 'everything sorted');
  // The library lists the moved screenshot under its new cluster.
  await click(driver, `(//button[contains(., "累计沉淀 ${SHOTS.length} 张")])[1]`);
  const chips = await waitFor(async () => {
    const t = await driver.findElement(By.css('[data-testid=library-chips]')).getText();
    return t.includes(`全部 ${SHOTS.length}`) ? t : null;
  }, 15000, 'the library');
  for (const chip of ['想试的工具 1', '灵感 3', '知识沉淀 2']) assert.ok(chips.includes(chip), chips);
  await click(driver, '//*[@data-testid="library-chips"]//button[contains(., "灵感 3")]');
  await waitFor(async () => (await driver.executeScript(
    'return [...document.querySelectorAll("[data-testid=library-tile]")].map((e) => e.title)')).sort().join() ===
    [captionOf('tool'), captionOf('inspiration'), captionOf('inspiration')].sort().join(), 10000,
  'the moved screenshot among the inspiration tiles');
  await screenshot(driver, 'newuser-07-library.png');
  await click(driver, '//button[@title="返回首页"]');
  await waitFor(() => driver.findElement(By.css('[data-testid=inbox-heading]')), 10000, 'the inbox home again');
  await waitFor(async () => (await driver.findElements(By.css('[data-card-id]'))).length >= 2, 15000,
    'the harvest cards');
  // The smallest window the desktop may make, the default and a large one.
  const box = await pageBox(driver);
  for (const [w, h, name] of [[300, 200, 'min'], [1210, 856, 'default'], [1590, 990, 'large']]) {
    const page = await resize(driver, box, w, h);
    if (name === 'min') assert.deepEqual(page, [900, 600]);
    const { header, cards } = await driver.executeScript(`
      const header = document.querySelector('[data-testid=inbox-home] .sticky').getBoundingClientRect().bottom;
      const cards = [...document.querySelectorAll('[data-card-id]')].map((c) => {
        const r = c.getBoundingClientRect();
        return { id: c.dataset.cardId, top: r.top };
      });
      return { header, cards };`);
    assert.ok(cards.length >= 2);
    for (const c of cards)
      assert.ok(c.top >= header, `${c.id} at ${c.top} under the header (bottom ${header}) at ${page.join('×')}`);
    await screenshot(driver, `newuser-08-inbox-${name}.png`);
  }
  await resize(driver, box, 1210, 856);
  await assertBackBelowTitleBar(driver, 'button[title="回 VeskOS 桌面"]', 'newuser-08-inbox-window.png');
});

test('a found screenshot opens in the default image viewer', async () => {
  const driver = app.driver;
  await click(driver, '//button[@title="回 VeskOS 桌面"]');
  await click(driver, '//button[@title="搜全部截图(Ctrl+K)"]');
  const input = await waitFor(() => driver.findElement(By.css('[role=dialog] input')), 10000, 'the palette');
  await input.sendKeys('配色');
  await click(driver, '//*[@role="dialog"]//button[contains(., "配色很好看")]', 15000);
  const viewed = path.join(base, 'viewed');
  const opened = await waitFor(() => fs.existsSync(viewed) && fs.readFileSync(viewed, 'utf8').trim(), 15000,
    'the viewer');
  assert.ok(fs.existsSync(opened) && opened.endsWith('.png'), opened);
});

test('a saved name shows on the home at once', async () => {
  const driver = app.driver;
  await click(driver, '//button[@title="设置"]');
  const name = await waitFor(() => driver.findElement(By.css('input[placeholder="你的名字"]')), 10000, 'the name');
  await name.sendKeys(Key.chord(Key.CONTROL, 'a'));
  await name.sendKeys(Key.BACK_SPACE);
  await name.sendKeys('Ada');
  assert.equal(await name.getAttribute('value'), 'Ada');
  await click(driver, button('保存并生效'));
  await waitFor(() => readJson(veskshots('config.json')).user_name === 'Ada', 10000, 'the name saved');
  await waitFor(async () => (await driver.findElements(By.css('[role=img][aria-label="AdaOS"]'))).length === 1, 5000,
    'the new name on the home');
  assert.equal(await driver.executeScript('return document.querySelector("[data-testid=settings-footer]").textContent'),
    'VeskOS · 个人 AI 操作系统');
  await screenshot(driver, 'newuser-09-name-saved.png');
  await click(driver, '//button[@aria-label="关闭"]');
});

test('after a restart everything is as it was, and a new screenshot waits to be classified', async () => {
  // Quit through the window's own close button, at the right end of the title bar.
  const { side, top, width } = await pageBox(app.driver);
  xdotool('mousemove', '--window', win, String(width - side - 22), String(Math.round((side + top) / 2)), 'click', '1');
  assert.equal(await readExitCode(exitFile, 15000), 0);
  await app.stop();
  app = null;

  // A screenshot taken while the app was closed.
  const late = path.join(shots, 'shot-late.png');
  fs.writeFileSync(late, noisePng(100, 100));
  const minuteAgo = new Date(Date.now() - 60 * 1000);  // written completely a while ago
  fs.utimesSync(late, minuteAgo, minuteAgo);
  const callsBefore = modelCalls;
  const driver = await launch();
  await waitFor(async () => (await driver.findElements(By.css('[role=img][aria-label="AdaOS"]'))).length === 1, 15000,
    'the saved name');
  assert.deepEqual(processed(), home.processed);
  assert.deepEqual(vaultNotes(home.vault), home.notes);
  assert.deepEqual(await library(driver), home.library);
  await screenshot(driver, 'newuser-10-restarted.png');

  await click(driver, '//*[@data-testid="today-card"]');
  await click(driver, '//*[@data-testid="inbox-main" and contains(., "去整理 · 1")]', 20000);
  await waitFor(() => driver.findElement(By.xpath('//span[normalize-space(.)="还有 1 张没分类"]')), 15000,
    'the new screenshot offered');
  // Never sent, so never failed.
  assert.equal((await driver.findElements(By.css('[data-testid=pending]'))).length, 0);
  assert.equal(modelCalls, callsBefore);
  // The filed screenshots are back in their folders, as before the restart,
  // the moved one in its new cluster.
  for (const [key, n] of [['tool', 1], ['inspiration', 3], ['reference', 2]])
    assert.match(await driver.executeScript(`return document.querySelector('[data-testid=folder-${key}]').textContent`),
      new RegExp(`${n} 张`));
  await screenshot(driver, 'newuser-11-restart-board.png');
  await click(driver, button('继续分类'));
  await waitFor(() => filed() === SHOTS.length + 1, 30000, 'the new screenshot filed');
  assert.equal(modelCalls, callsBefore + 1);
  await boardAtRest(driver);
  await screenshot(driver, 'newuser-12-late-filed.png');
});

test('after a restart, a filed screenshot moved in the review keeps its caption in its new drawer', async () => {
  const driver = app.driver;
  // The page has only the board's listing now: the caption lives in the
  // stored classification, which the filing looks up.
  await click(driver, '//*[@data-testid="folder-reference"]');
  await waitFor(() => driver.findElement(By.xpath('//button[@title="返回所有簇"]')), 10000, 'the review');
  const tiles = await waitFor(async () => {
    const t = await reviewTiles(driver);
    return t.length === 2 ? t : null;
  }, 10000, 'the two filed reference screenshots');
  const moved = tiles[0].slice('tile-'.length);
  assert.equal(processed()[moved]?.category, 'reference');
  await moveTile(driver, tiles[0], '想试的工具');
  await click(driver, '//button[@title="返回所有簇"]');
  await waitFor(() => processed()[moved]?.category === 'tool', 20000, 'the moved screenshot re-filed');

  const notes = vaultNotes(home.vault);
  const into = drawerEntries(notes[drawerOf('tool')]).filter((e) => e.file.startsWith(moved));
  assert.deepEqual(into.map((e) => e.caption), [captionOf('reference')], notes[drawerOf('tool')]);
  assert.equal(drawerEntries(notes[drawerOf('reference')]).filter((e) => e.file.startsWith(moved)).length, 0);
  await screenshot(driver, 'newuser-13-restart-move.png');
});
