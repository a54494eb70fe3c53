// The boards' side windows in the real app: the blogger-daily window and the
// board manager window open from their home cards and show their own views;
// the research board snapshot runs sandboxed, where its scripts cannot reach
// the command bridge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { makeHome, rgbPng, screenshot, startApp, waitFor } from './harness.mjs';

// A PNG with a vertical gradient between two colours.
function gradientPng(w, h, [r1, g1, b1], [r2, g2, b2]) {
  return rgbPng(w, h, (y) => {
    const t = y / (h - 1);
    const px = [r1 + (r2 - r1) * t, g1 + (g2 - g1) * t, b1 + (b2 - b1) * t].map(Math.round);
    return Buffer.from(Array.from({ length: w }, () => px).flat());
  });
}

const today = new Date();
const day = (offset) => {
  const d = new Date(today.getFullYear(), today.getMonth(), today.getDate() - offset);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
};

// What a snapshot script finds when it goes looking for the app.
const PROBE = `<!doctype html><html><head><title>QX 台账</title></head>
<body style="font:15px sans-serif;margin:24px;color:#1a1a1a">
<h2>QX 台账 · 圆桌</h2><p>持仓 12 · 观察 5</p><pre id="probe" style="white-space:pre-wrap;word-break:break-all">not run</pre>
<script>
const r = { ran: true, embed: window.__EMBED_VIEW };
r.webkit = typeof window.webkit;
r.handler = typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vesk);
r.veskos = typeof window.__VESKOS__;
try { r.parent = typeof window.parent.document; } catch (e) { r.parent = 'blocked'; }
try { r.parentBridge = typeof window.parent.__VESKOS__; } catch (e) { r.parentBridge = 'blocked'; }
try {
  window.parent.document.dispatchEvent(new CustomEvent('veskos-bridge-call',
    { detail: JSON.stringify({ id: 1, cmd: 'save_desktop_state', args: { state: { schema: 1, apps: {}, desktop: [] } } }) }));
  r.relay = 'sent';
} catch (e) { r.relay = 'blocked'; }
document.getElementById('probe').textContent = JSON.stringify(r);
</script></body></html>`;

let home;
let app;
let vault;
// Counts every connection made to it: a fetch of a document's picture would be one.
let pictures;
let fetched = 0;
const pictureUrls = [];

before(async () => {
  pictures = net.createServer((socket) => { fetched += 1; socket.destroy(); });
  await new Promise((r) => pictures.listen(0, '127.0.0.1', r));
  const at = `127.0.0.1:${pictures.address().port}`;
  pictureUrls.push(`https://${at}/chart.png?d=%E6%8C%81%E4%BB%93`, `http://${at}/tile.png`);
  home = makeHome({ user_name: 'Ada', onboarded: true });
  vault = path.join(home.home, 'vault');
  const cfg = JSON.parse(fs.readFileSync(path.join(home.home, '.veskshots/config.json'), 'utf8'));
  fs.writeFileSync(path.join(home.home, '.veskshots/config.json'), JSON.stringify({ ...cfg, vault_dir: vault }), { mode: 0o600 });
  const write = (rel, text) => {
    const p = path.join(home.home, rel);
    fs.mkdirSync(path.dirname(p), { recursive: true });
    fs.writeFileSync(p, text);
  };
  // Both board cards on the home screen.
  write('.veskshots/desktop.json', JSON.stringify({
    schema: 1, apps: {},
    desktop: [{ id: 'research-board.snapshot', enabled: true }, { id: 'vesk-manager.board', enabled: true }],
  }));
  // The research agents' files.
  write(`vault/Projects/投研/博主日报/${day(0)}.md`, [
    '---', `fan_scan: ${day(1)}`, `issues: {老王: ${day(0)}, 小李: ${day(1)}}`, '---',
    '> **今天一句话**: 券商和出口链一起回暖，先看成交能不能放大', '',
    '**1. 券商回暖**（老王）', '**2. 出口链补涨**（小李）', '',
    '## 要点', '', '| 方向 | 观点 |', '|---|---|', '| 券商 | 成交放大 |', '| 出口 | 订单回补 |', '',
    // Pictures a model wrote into the document: their addresses could carry out what it saw.
    `![成交走势](${pictureUrls[0]})`, '', `![](${pictureUrls[1]})`, '',
    '- [x] 复盘昨日', '- [ ] 看今晚数据', ''].join('\n'));
  write(`vault/Projects/投研/研报评分/${day(1)}.md`,
    'count: 9\nmax_score: 8.7\n| **8.7** | 中信证券 | 深度报告：光模块 |\n| **8.2** | 华泰证券 | 储能 |\n');
  write(`vault/Projects/投研/扇形转折/${day(1)}.md`,
    `date: ${day(1)}\njust_unfolded: 6\n> **今天一句话**: 弱市，半导体率先转强。\n`);
  write('.veskshots/agents/blogger_daily/last_run.json', JSON.stringify({ at: `${day(0)} 07:02`, status: 'ok' }));
  const closes = [3250, 3262, 3241, 3270, 3288, 3279, 3301, 3295, 3312, 3330];
  write('.veskshots/agents/fan_turn/index_series.json', JSON.stringify({
    series: { 上证指数: closes.map((c, i) => ({ d: day(closes.length - 1 - i), c, p: i ? ((c / closes[i - 1]) - 1) * 100 : 0.3, amt: '4,1' + i + '0' })) },
    generated_at: `${day(0)} 22:00`,
  }));
  write('.veskshots/research_board.json', JSON.stringify({
    market_radar: {
      indices: [{ name: '上证指数', close: 3330, d5: 1.4, d20: 2.2, vol_ratio: 1.08 }],
      flow: { d1_yi: 86.2, d5_yi: -120.5 },
      sectors: { d1_top: [{ name: '半导体', pct: 3.2 }, { name: '券商', pct: 2.1 }], d1_bottom: [{ name: '煤炭', pct: -1.8 }] },
    },
    global_canary: { asof: day(0), birds: [{ name: '美债10Y', value: 4.21, unit: '%', d1: 0.03, d20: -0.2, alarm: false }], flags: [] },
  }));
  write('Quorrex/apps/research-board/board_snapshot.html', PROBE);
  // The task board: open items and the agent's last board.
  write('.veskshots/manual_todos.json', JSON.stringify([
    { uuid: 't1', caption: '整理 RAG 评测 · 周五前' }, { uuid: 't2', caption: '回复设计稿意见' }]));
  write('.veskshots/classifications.json', JSON.stringify({
    s1: { category: 'inspiration', caption: '渐变海报配色' },
    s2: { category: 'inspiration', caption: 'RAG 评测表格' },
    s3: { category: 'tool', caption: '一个向量库的命令行' },
  }));
  fs.mkdirSync(path.join(vault, 'attachments'), { recursive: true });
  fs.writeFileSync(path.join(vault, 'attachments/s1.png'), gradientPng(80, 100, [255, 196, 160], [120, 90, 200]));
  fs.writeFileSync(path.join(vault, 'attachments/s2.png'), gradientPng(80, 100, [200, 230, 255], [40, 110, 180]));
  write('.veskshots/agents/vesk_manager/board.json', JSON.stringify({
    updated_at: `${day(0)} 08:00`, projects: ['Vesk'],
    groups: [{ name: 'AI 知识库', topics: [{ id: 'rag', name: 'RAG 评测', why: '先看「RAG 评测表格」,再对照待办', items: ['S:s1', 'S:s2', 'T:t1', 'R:s3'] }] }],
    items: { 'S:s2': { kind: 'shot', text: 'RAG 评测表格', projects: ['Vesk'] } },
  }));

  app = await startApp(home.env, path.join(home.home, 'exit-code'));
  await waitFor(() => app.driver.executeScript('return !!window.__VESKOS__ && document.readyState === "complete"'),
    15000, 'the page and its bridge');
});

after(async () => {
  if (app) await app.stop();
  if (home) home.cleanup();
  pictures?.close();
});

// Clicks an element of the home's card and switches to the window that opens.
async function openFromCard(driver, css, urlPart) {
  const main = await driver.getWindowHandle();
  const before = new Set(await driver.getAllWindowHandles());
  const button = await waitFor(() => driver.findElement(By.css(css)), 15000, `the card control ${css}`);
  await button.click();
  const handle = await waitFor(async () => (await driver.getAllWindowHandles()).find((h) => !before.has(h)), 15000,
    'the side window');
  await driver.switchTo().window(handle);
  await waitFor(async () => (await driver.getCurrentUrl()).includes(urlPart), 10000, `a page with ${urlPart}`);
  return { main, handle };
}

test('the research board card opens the blogger-daily window on its own view; the snapshot cannot reach the bridge', async () => {
  const { driver } = app;
  const { main } = await openFromCard(driver, '[data-card="research-board.snapshot"] button[title="打开投研看板"]',
    'view=blogger-daily&tab=home');
  try {
    // The blogger's one-liner: the fan document is older than the blogger's scan of it.
    await waitFor(() => driver.executeScript(
      'const h = document.querySelector("[data-testid=headline]"); return h && h.textContent === arguments[0]',
      '券商和出口链一起回暖，先看成交能不能放大'), 15000, 'the headline');
    assert.equal(await driver.executeScript('return !!document.querySelector("[data-testid=desktop-home], [data-testid=bento]")'), false);
    await screenshot(driver, 'blogger-daily-home.png');

    await driver.findElement(By.xpath('//button[@role="tab" and .="博主"]')).click();
    await waitFor(() => driver.executeScript('return document.querySelectorAll("[data-testid=column-blogger] td").length === 4'),
      10000, 'the column document with its table');
    await screenshot(driver, 'blogger-daily-column.png');
    // Its pictures are links to their addresses, and nothing is fetched from them.
    await waitFor(() => driver.executeScript('return [...document.images].every((i) => i.complete)'), 10000,
      'the pictures of the window to be loaded or refused');
    const shown = await driver.executeScript(`const doc = document.querySelector('[data-testid=column-blogger]');
      return { pictures: doc.querySelectorAll('img').length,
        links: [...doc.querySelectorAll('a')].map((a) => a.getAttribute('href'))
          .filter((h) => h.includes('127.0.0.1')) };`);
    assert.deepEqual(shown, { pictures: 0, links: pictureUrls });
    assert.equal(fetched, 0);

    await driver.findElement(By.xpath('//button[@role="tab" and .="宏观"]')).click();
    await waitFor(() => driver.executeScript('return !!document.querySelector("[data-testid=index-line]")'), 10000, 'the chart');
    let running = '';
    await waitFor(async () => {
      running = await driver.executeScript(
        'return JSON.stringify(document.getAnimations().filter((a) => a.playState !== "finished").map((a) => [a.animationName, a.playState, a.currentTime]))');
      return running === '[]';
    }, 20000, 'the line drawn in').catch((e) => { throw new Error(`${e.message}: ${running}`); });
    await screenshot(driver, 'blogger-daily-macro.png');

    await driver.findElement(By.xpath('//button[@role="tab" and .="台账"]')).click();
    const frame = await waitFor(() => driver.findElement(By.css('iframe[title="台账"]')), 10000, 'the ledger frame');
    assert.equal(await frame.getAttribute('sandbox'), 'allow-scripts');
    await driver.switchTo().frame(frame);
    const probe = await waitFor(async () => {
      const t = await driver.findElement(By.id('probe')).getText();
      return t.startsWith('{') && t;
    }, 10000, 'the snapshot script');
    assert.deepEqual(JSON.parse(probe), {
      ran: true, embed: 'roundtable', webkit: 'undefined', handler: 'undefined', veskos: 'undefined',
      parent: 'blocked', parentBridge: 'blocked', relay: 'blocked',
    });
    await driver.switchTo().defaultContent();
    await screenshot(driver, 'blogger-daily-ledger.png');
    // The page around it keeps its bridge; the snapshot changed nothing.
    const version = await driver.executeAsyncScript(
      'const done = arguments[0]; window.__VESKOS__.invoke("plugin:app|version").then(done, (e) => done("error " + e));');
    assert.equal(version, '0.40.2');
    const layout = JSON.parse(fs.readFileSync(path.join(home.home, '.veskshots/desktop.json'), 'utf8'));
    assert.equal(layout.desktop.length, 2);
  } finally {
    await driver.switchTo().window(main);
  }
});

test('the board card opens the board manager window on its own view, whose ticks reach the stores', async () => {
  const { driver } = app;
  const { main } = await openFromCard(driver, '[data-card="vesk-manager.board"] [data-testid="vesk-board-card"]',
    'view=vesk-manager');
  try {
    await waitFor(() => driver.executeScript(
      'const h = document.querySelector("[data-testid=topic-name]"); return h && h.textContent === "RAG 评测"'),
    15000, 'the first topic');
    // The first-look item leads, with its image through the asset protocol.
    await waitFor(() => driver.executeScript(
      'const i = document.querySelector("[data-testid=shot-tile] img"); return i && i.complete && i.naturalWidth === 80'),
    10000, 'the first screenshot tile');
    assert.match(await driver.executeScript('return document.querySelector("[data-testid=shot-tile]").textContent'), /^先看/);
    await screenshot(driver, 'vesk-manager.png');
    const todos = path.join(home.home, '.veskshots/manual_todos.json');
    await driver.findElement(By.css('[data-testid=todo-row] button[title="勾掉"]')).click();
    await waitFor(() => JSON.parse(fs.readFileSync(todos, 'utf8')).find((t) => t.uuid === 't1')?.done === true, 10000,
      'the todo ticked in its store');
  } finally {
    await driver.switchTo().window(main);
  }
  await screenshot(driver, 'home-boards.png');
});
