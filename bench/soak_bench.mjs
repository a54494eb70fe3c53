#!/usr/bin/env node
// Memory over a day's use: the real app under Xvfb, driven from its page,
// on a library of filed screenshots, sampled every minute.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" node bench/soak_bench.mjs [--minutes 35] [--warmup 5]
//       [--shots 5000] [--burst 60] [--library DIR] [--out FILE]
//
// The library is made the way a user's is: PNG screenshots in a watched
// folder, imported by the app, classified against a local fake of the
// model's Messages API and filed into the vault by the app itself
// (build/vesk-invoke), and kept in --library (default /tmp) for the next run.
//
// The load, for --minutes (after a fresh start of the app on a copy of the
// library): the page's own loop of reads (searches, the library, the task
// board, the day's lists, the processed map, the harvest, the inbox's list);
// every 20 s five new screenshots written to the watched folder, classified
// against the fake answering in 0.2 s and filed by the app, two of the
// filed ones moved to another cluster, a to-do added and an older one
// removed; every 2 minutes the library grid and the board manager's side
// window opened by real clicks and closed again. Every minute the app's own
// process and each of its web processes are sampled (RSS and PSS from
// /proc, threads, file descriptors; the app's 20 times over 5 s). At the end:
// errors, lost updates (every filed screenshot, move and to-do is in its
// file), read latency of the first five minutes against the last five, lines
// fitted after the warm-up, and the most of any reading. Goals, on the app
// process's PSS (its RSS also counts in full the library pages it shares
// with its web processes, about 125 MB): at rest (the page's reads held for
// a few seconds each minute), growing under 5 MB per hour; no reading, under
// the load or at rest, above 200 MB.
//
// --burst S: instead, S seconds of bursts of 16 parallel reads (the state
// files rewritten every 10 s, so the reads parse them again), then the app
// process's RSS a few seconds after the last burst. Goal: at most 250 MB.
//
// --cycles N: instead, the board manager's window opened and closed N times
// by clicks, each time on to its last topic (the newcomers: about a thousand
// screenshots), its web process sampled after each (no goal: whether it
// holds).
//
// Exits 1 when a goal is missed. Needs tests/e2e's packages (npm ci there).
import { spawn, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..');
const e2e = path.join(repo, 'tests/e2e');
const { By } = (() => {
  try {
    return createRequire(path.join(e2e, 'package.json'))('selenium-webdriver');
  } catch {
    console.error("soak_bench: the end-to-end tests' packages are missing: run `npm ci` in tests/e2e " +
      '(./scripts/test.sh does it) and start again');
    process.exit(2);
  }
})();

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}
const MINUTES = Number(option('minutes', 35));
const WARMUP = Number(option('warmup', 5));
const SHOTS = Number(option('shots', 5000));
const BURST = Number(option('burst', 0));
const CYCLES = Number(option('cycles', 0));
const LIBRARY_ROOT = option('library', os.tmpdir());
const OUT = option('out', '');
if (option('build', '')) process.env.VESK_BUILD_DIR = path.resolve(option('build', ''));
const { makeHome, rgbPng, startApp, waitFor, buildDir } = await import(path.join(e2e, 'harness.mjs'));
const INVOKE = path.join(buildDir, 'vesk-invoke');

const log = (...a) => console.log(new Date().toISOString().slice(11, 19), ...a);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- The fake model ---------------------------------------------------------

const CATEGORIES = ['tool', 'media', 'watch', 'reference', 'investing', 'inspiration', 'portfolio', 'book'];
const WORDS = ['invoice', 'receipt', 'flight', 'boarding pass', 'recipe', 'chart', 'stock', 'weather', 'map',
  'chat', 'article', 'book', 'song', 'code', 'error', 'table', '发票', '航班', '菜谱', '股票'];
const APPS = ['Safari', 'WeChat', 'Mail', 'Notes', 'Xcode', 'Terminal', '微信', '备忘录'];

// Answers every request as the Messages API does, after `delay` ms; the
// classification varies with the count of requests so far.
function fakeModel() {
  const m = { delay: 0, requests: 0 };
  m.server = http.createServer((req, res) => {
    let size = 0;
    req.on('data', (d) => { size += d.length; });
    req.on('end', () => {
      const n = m.requests++;
      const answer = {
        category: CATEGORIES[n % CATEGORIES.length],
        caption: `${WORDS[n % WORDS.length]} ${n % 97} 的截图,来自 ${APPS[n % APPS.length]}`,
        entities: [WORDS[(n + 3) % WORDS.length], APPS[(n + 1) % APPS.length]],
        confidence: 0.9,
        priority: n % 5 ? 'normal' : 'high',
        is_sensitive: false,
        music: null,
      };
      const body = JSON.stringify({
        id: `msg_${crypto.randomBytes(12).toString('hex')}`,
        type: 'message',
        role: 'assistant',
        model: 'claude-haiku-4-5-20251001',
        content: [{ type: 'text', text: JSON.stringify(answer) }],
        stop_reason: 'end_turn',
        stop_sequence: null,
        usage: { input_tokens: 1200 + Math.round(size / 1000), output_tokens: 80, cache_creation_input_tokens: 0,
          cache_read_input_tokens: 0 },
      });
      setTimeout(() => {
        res.writeHead(200, { 'content-type': 'application/json', 'request-id': `req_${n}` });
        res.end(body);
      }, m.delay);
    });
  });
  return new Promise((resolve) => m.server.listen(0, '127.0.0.1', () => {
    m.url = `http://127.0.0.1:${m.server.address().port}`;
    resolve(m);
  }));
}

// ---- The library ------------------------------------------------------------

// A screenshot as a screen would be: 640x400, a flat page of its own colour
// with a band of noise (about 20 KB as PNG, above the sources' minimum size).
function shotPng(i) {
  const w = 640;
  const flat = Buffer.alloc(w * 3);
  for (let x = 0; x < w; x++) flat.set([(i * 37) & 255, (i * 91) & 255, 200 + (x & 31)], x * 3);
  return rgbPng(w, 400, (y) => (y >= 40 && y < 50 ? crypto.randomBytes(w * 3) : flat));
}

function settings(base) {
  return {
    user_name: 'Ada',
    onboarded: true,
    vault_dir: path.join(base, 'Vault'),
    classify_concurrency: 8,
    sources: [{ id: 'folder-shots', kind: 'folder', label: 'shots', enabled: true, path: path.join(base, 'shots') }],
  };
}

// One command of build/vesk-invoke (not blocking: the fake model answers
// from this process).
function vesk(env, command, args) {
  return new Promise((resolve, reject) => {
    const child = spawn(INVOKE, [command, JSON.stringify(args ?? {})], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    const out = [];
    const err = [];
    child.stdout.on('data', (d) => out.push(d));
    child.stderr.on('data', (d) => err.push(d));
    child.on('close', (code) => {
      if (code !== 0) reject(new Error(`vesk-invoke ${command}: ${Buffer.concat(err)}`));
      else resolve(JSON.parse(Buffer.concat(out).toString('utf8').trim().split('\n').pop()));
    });
  });
}

// Writes `n` screenshots, from number `from`, into the folder, dated `ageMs`
// ago (spread over the 60 days before the last hour when null).
function writeShots(dir, from, n, ageMs = null) {
  const files = [];
  for (let i = from; i < from + n; i++) {
    const file = path.join(dir, `Screenshot ${String(i).padStart(6, '0')}.png`);
    fs.writeFileSync(file, shotPng(i));
    const when = new Date(Date.now() - (ageMs ?? (1 + (i * 7919) % (60 * 24)) * 3600 * 1000));
    fs.utimesSync(file, when, when);
    files.push(file);
  }
  return files;
}

// The library of `SHOTS` filed screenshots, made once: its folder holds the
// home (.veskshots), the vault and the watched folder.
async function library(model) {
  const dir = path.join(LIBRARY_ROOT, `veskos-soak-library-${SHOTS}`);
  if (fs.existsSync(path.join(dir, 'ready'))) return dir;
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(path.join(dir, 'shots'), { recursive: true });
  fs.mkdirSync(path.join(dir, 'home/.veskshots'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'home/.veskshots/config.json'), JSON.stringify(settings(dir), null, 2),
    { mode: 0o600 });
  log(`making a library of ${SHOTS} screenshots in ${dir}`);
  writeShots(path.join(dir, 'shots'), 0, SHOTS);
  const env = { ...process.env, HOME: path.join(dir, 'home'), VESKOS_ENDPOINT_ANTHROPIC: model.url,
    ANTHROPIC_API_KEY: 'sk-ant-soak' };
  const listed = await vesk(env, 'list_recent_screenshots', { days: 90 });
  const items = listed.items.map((s) => ({ uuid: s.uuid, path: s.path }));
  log(`imported ${items.length}; classifying and filing`);
  for (let at = 0; at < items.length; at += 500) {
    await vesk(env, 'classify_batch_stream', { items: items.slice(at, at + 500), model: 'haiku', onEvent: 'c' });
  }
  const processed = JSON.parse(fs.readFileSync(path.join(dir, 'home/.veskshots/processed.json'), 'utf8'));
  const filed = Object.values(processed).filter((p) => p.action === 'accept').length;
  log(`filed ${filed}`);
  if (filed < SHOTS * 0.99) throw new Error(`only ${filed} of ${SHOTS} filed`);
  // The board manager's last board, listing a few hundred of them, and both
  // board cards on the home.
  const cache = JSON.parse(fs.readFileSync(path.join(dir, 'home/.veskshots/classifications.json'), 'utf8'));
  const shown = Object.keys(cache).filter((u) => ['inspiration', 'tool'].includes(cache[u].category)).slice(0, 300);
  const topics = [];
  for (let t = 0; t < 10; t++) {
    topics.push({ id: `t${t}`, name: `主题 ${t}`, why: '先看截图,再对照待办',
      items: shown.slice(t * 30, t * 30 + 30).map((u) => (cache[u].category === 'tool' ? `R:${u}` : `S:${u}`)) });
  }
  const agent = path.join(dir, 'home/.veskshots/agents/vesk_manager');
  fs.mkdirSync(agent, { recursive: true });
  fs.writeFileSync(path.join(agent, 'board.json'), JSON.stringify({ updated_at: '2025-01-01 08:00', projects: ['Vesk'],
    groups: [{ name: '看板', topics }], items: {} }));
  fs.writeFileSync(path.join(dir, 'home/.veskshots/desktop.json'), JSON.stringify({ schema: 1, apps: {},
    desktop: [{ id: 'vesk-manager.board', enabled: true }] }));
  fs.writeFileSync(path.join(dir, 'ready'), '');
  return dir;
}

// A copy of the library for one run, the paths in its records moved to the copy.
function copyLibrary(dir) {
  const base = fs.mkdtempSync(path.join(LIBRARY_ROOT, 'veskos-soak-run-'));
  spawnSync('cp', ['-a', path.join(dir, 'shots'), path.join(dir, 'Vault'), base]);
  const home = makeHome(settings(base));
  const data = path.join(home.home, '.veskshots');
  spawnSync('sh', ['-c', 'cd "$1" && tar cf - --exclude=./config.json . | (cd "$2" && tar xf -)', 'sh',
    path.join(dir, 'home/.veskshots'), data]);
  for (const f of fs.readdirSync(data)) {
    if (!f.endsWith('.json') || f === 'config.json') continue;
    const p = path.join(data, f);
    fs.writeFileSync(p, fs.readFileSync(p, 'utf8').split(path.join(dir, 'home')).join(home.home).split(dir).join(base));
  }
  home.base = base;
  return home;
}

// ---- Sampling ---------------------------------------------------------------

function readProc(pid, file) {
  try {
    return fs.readFileSync(`/proc/${pid}/${file}`, 'utf8');
  } catch {
    return '';
  }
}

function field(text, name) {
  const m = text.match(new RegExp(`^${name}:\\s+(\\d+)`, 'm'));
  return m ? Number(m[1]) : 0;
}

// Every process below `root`.
function descendants(root) {
  const kids = new Map();
  for (const e of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(e)) continue;
    const stat = readProc(e, 'stat');
    const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    if (!kids.has(ppid)) kids.set(ppid, []);
    kids.get(ppid).push(Number(e));
  }
  const out = [];
  const walk = (p) => (kids.get(p) || []).forEach((k) => { out.push(k); walk(k); });
  walk(root);
  return out;
}

function sample(pid) {
  const rollup = readProc(pid, 'smaps_rollup');
  const status = readProc(pid, 'status');
  let fds = 0;
  try { fds = fs.readdirSync(`/proc/${pid}/fd`).length; } catch { /* gone */ }
  return {
    pid,
    name: readProc(pid, 'comm').trim(),
    rss: field(rollup, 'Rss') / 1024,
    anon: field(status, 'RssAnon') / 1024,
    shmem: field(status, 'RssShmem') / 1024,
    pss: field(rollup, 'Pss') / 1024,
    huge: field(rollup, 'AnonHugePages') / 1024,
    threads: field(status, 'Threads'),
    fds,
  };
}

// A minute's sample: the app's process read 20 times over 5 s under the load
// (what a single look gives depends on whether a read is under way at that
// moment: a large one holds tens of megabytes for a fraction of a second),
// keeping the least, the median and the most of the readings; then, given a
// `driver`, the page's reads are held for a moment, and once the last has
// ended and the app has had 8 s to give back what it freed, the process is
// read again: what it holds at rest, where growth over the day would show.
// Its web processes are read once.
async function sampleMinute(appPid, t0, driver) {
  const readings = [];
  for (let i = 0; i < 20; i++) {
    readings.push(sample(appPid));
    await sleep(250);
  }
  const spread = (key) => {
    const v = readings.map((r) => r[key]).sort((a, b) => a - b);
    return { min: v[0], med: v[v.length >> 1], max: v[v.length - 1] };
  };
  const last = readings[readings.length - 1];
  const app = { ...last, rss: spread('rss'), pss: spread('pss'), anon: spread('anon') };
  if (driver) {
    await driver.executeScript('window.__soak.pause = true');
    await waitFor(() => driver.executeScript('return !window.__soak.busy'), 60000, 'the page\'s last read');
    await sleep(8000);
    const still = [];
    for (let i = 0; i < 4; i++) {
      still.push(sample(appPid));
      await sleep(250);
    }
    await driver.executeScript('window.__soak.pause = false');
    const least = (key) => Math.min(...still.map((r) => r[key]));
    app.rest = { pss: least('pss'), rss: least('rss'), anon: least('anon') };
  }
  const web = descendants(appPid).map(sample).filter((w) => /WebKit/.test(w.name));
  return { minute: (Date.now() - t0) / 60000, app, web };
}

const range = (r) => `${r.min.toFixed(0)}–${r.max.toFixed(0)} MB (median ${r.med.toFixed(0)})`;

// Least squares: slope per minute of y over x.
function fit(points) {
  const n = points.length;
  if (n < 2) return 0;
  const mx = points.reduce((s, p) => s + p[0], 0) / n;
  const my = points.reduce((s, p) => s + p[1], 0) / n;
  let num = 0;
  let den = 0;
  for (const [x, y] of points) {
    num += (x - mx) * (y - my);
    den += (x - mx) ** 2;
  }
  return den ? num / den : 0;
}

const mb = (x) => `${x.toFixed(0)} MB`;

// ---- Driving the page -------------------------------------------------------

// The page's own loop of reads: one after another, with a short pause, each
// timed; errors and latencies are kept in window.__soak.
const READ_LOOP = `
  const queries = ${JSON.stringify(WORDS.concat(['截图', 'no such words', 'Safari 12']))};
  const reads = [
    () => ['search_screenshots', { query: queries[Math.floor(Math.random() * queries.length)], limit: 30 }],
    () => ['list_library', {}],
    () => ['get_vesk_board', {}],
    () => ['get_today_todos', {}],
    () => ['get_processed_map', {}],
    () => ['get_harvest', { keys: ['books', 'music', 'media', 'inspiration', 'knowledge', 'stocks', 'events'] }],
    () => ['list_recent_screenshots', { days: 3 }],
  ];
  const s = window.__soak = { calls: 0, errors: [], times: {}, stop: false, pause: false, busy: false };
  let k = 0;
  (async () => {
    while (!s.stop) {
      if (s.pause) {
        await new Promise((r) => setTimeout(r, 50));
        continue;
      }
      const [cmd, args] = reads[k++ % reads.length]();
      const t = performance.now();
      s.busy = true;
      try {
        await window.__VESKOS__.invoke(cmd, args);
      } catch (e) {
        s.errors.push(cmd + ': ' + String(e).slice(0, 200));
      }
      s.busy = false;
      s.calls++;
      (s.times[cmd] = s.times[cmd] || []).push([Date.now(), performance.now() - t]);
      await new Promise((r) => setTimeout(r, 100));
    }
  })();`;

async function pageCall(driver, cmd, args = {}) {
  const r = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__VESKOS__.invoke(arguments[0], arguments[1])
       .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error) }));`,
    cmd, args);
  if (!r.ok) throw new Error(`${cmd}: ${r.error}`);
  return r.value;
}

// classify_batch_stream through the page, with a channel; resolves on "done".
function pageClassify(driver, items) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const got = [];
     const ch = window.__VESKOS__.channel((m) => {
       got.push(m.kind);
       if (m.kind === 'done' || m.kind === 'cancelled' || m.kind === 'error') done({ ok: m.kind === 'done', got });
     });
     window.__VESKOS__.invoke('classify_batch_stream', { items: arguments[0], model: 'haiku', onEvent: ch })
       .catch((e) => done({ ok: false, error: String(e), got }));`,
    items);
}

function readJson(file) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    return null;
  }
}

// From wherever the main window stands to the desktop home.
async function toDesktop(driver) {
  for (let i = 0; i < 4; i++) {
    if ((await driver.findElements(By.css('[data-testid=today-card]'))).length) return;
    const back = await driver.findElements(By.css('button[title="返回首页"], button[title="回 VeskOS 桌面"]'));
    if (back.length) await back[0].click();
    else await driver.executeScript('window.history.back()');
    await sleep(500);
  }
  await waitFor(() => driver.findElement(By.css('[data-testid=today-card]')), 10000, 'the desktop home');
}

// Home → inbox → library grid → back home, by clicks.
async function openLibrary(driver) {
  await toDesktop(driver);
  (await driver.findElement(By.css('[data-testid=today-card]'))).click();
  const link = await waitFor(async () => {
    const l = await driver.findElements(By.css('[data-testid=inbox-library-link]'));
    if (l.length) return l[0];
    const main = await driver.findElements(By.css('[data-testid=inbox-main]'));
    return main.length && /查看整理/.test(await main[0].getText()) ? main[0] : null;
  }, 20000, 'the way to the library');
  await link.click();
  await waitFor(async () => (await driver.findElements(By.css('[data-testid=library-tile]'))).length > 100, 30000,
    'the library grid');
  await driver.executeScript('window.scrollTo(0, document.body.scrollHeight / 2)');
  await sleep(1000);
  await driver.executeScript('window.scrollTo(0, 0)');
  await toDesktop(driver);
}

// Whether a window with this title is on the screen.
function shown(title) {
  for (let attempt = 0; attempt < 5; attempt++) {
    const r = spawnSync('xdotool', ['search', '--onlyvisible', '--name', title], { encoding: 'utf8' });
    if (/X Error/.test(r.stderr || '')) continue;  // a window went away during the walk
    return r.status === 0 && r.stdout.trim() !== '';
  }
  return false;
}

// The board manager from its home card, by a click (with `lastTopic`, on
// to the last topic: the newcomers, the screenshots no topic lists); then
// closed as its page closes it (the window hides, and comes back on the
// next click).
async function openManager(driver, lastTopic = false) {
  await toDesktop(driver);
  const main = await driver.getWindowHandle();
  (await waitFor(() => driver.findElement(By.css('[data-card="vesk-manager.board"] [data-testid="vesk-board-card"]')),
    15000, 'the board card')).click();
  await waitFor(() => shown('Vesk总管'), 15000, 'the board manager window');
  const handle = await waitFor(async () => {
    for (const h of await driver.getAllWindowHandles()) {
      if (h === main) continue;
      await driver.switchTo().window(h);
      if ((await driver.getCurrentUrl()).includes('view=vesk-manager')) return h;
    }
    await driver.switchTo().window(main);
    return null;
  }, 15000, 'the board manager page');
  try {
    await waitFor(() => driver.executeScript('return document.querySelectorAll("[data-testid=shot-tile] img").length > 0'),
      30000, 'the board with its screenshots');
    if (lastTopic) {
      const topics = await driver.findElements(By.css('[data-testid=rail-topic]'));
      await topics[topics.length - 1].click();
      await waitFor(() => driver.executeScript('return [...document.querySelectorAll("[data-testid=shot-tile] img")]' +
        '.every((i) => i.complete)'), 30000, 'the last topic\'s screenshots');
    }
    await sleep(1000);
    await driver.executeScript('window.close()');
    await waitFor(() => !shown('Vesk总管'), 10000, 'the board manager to hide');
  } finally {
    await driver.switchTo().window(main);
  }
  return handle;
}

// ---- The runs ---------------------------------------------------------------

async function soak(app, home, model, appPid) {
  const { driver } = app;
  const data = path.join(home.home, '.veskshots');
  const shots = path.join(home.base, 'shots');
  const t0 = Date.now();
  const samples = [await sampleMinute(appPid, t0)];
  log(`start: app PSS ${range(samples[0].app.pss)}, RSS ${range(samples[0].app.rss)}, ${samples[0].app.threads} threads`);
  await driver.executeScript(READ_LOOP);
  const expected = { filed: new Map(), moved: new Map(), todos: new Set() };
  const counts = { filed: 0, moves: 0, todos: 0, writes: 0, clicks: 0 };
  const errors = [];
  let next = SHOTS;
  let nextSample = t0 + 60000;
  let nextWrite = t0 + 20000;
  let nextClicks = t0 + 60000;
  const end = t0 + MINUTES * 60000;
  model.delay = 200;
  while (Date.now() < end) {
    const now = Date.now();
    if (now >= nextSample) {
      nextSample += 60000;
      const s = await sampleMinute(appPid, t0, driver);
      samples.push(s);
      const stats = await driver.executeScript('return { calls: window.__soak.calls, errors: window.__soak.errors.length }');
      log(`minute ${s.minute.toFixed(1)}: app at rest PSS ${mb(s.app.rest.pss)}, RSS ${mb(s.app.rest.rss)},` +
        ` anon ${mb(s.app.rest.anon)}; under the load PSS ${range(s.app.pss)}, RSS ${range(s.app.rss)}, anon ${range(s.app.anon)},` +
        ` ${mb(s.app.huge)} in large pages, ${s.app.threads} threads, ${s.app.fds} fds;` +
        ` web PSS ${s.web.map((w) => mb(w.pss)).join(' ')}; ${stats.calls} reads, ${stats.errors} errors`);
    } else if (now >= nextWrite) {
      nextWrite += 20000;
      try {
        await writeRound(driver, shots, data, next, expected, counts);
      } catch (e) {
        errors.push(`write round: ${e.message}`);
      }
      next += 5;
    } else if (now >= nextClicks) {
      nextClicks += 120000;
      try {
        await openLibrary(driver);
        await openManager(driver);
        counts.clicks++;
      } catch (e) {
        errors.push(`clicks: ${e.name} ${e.message}`);
        await driver.switchTo().window((await driver.getAllWindowHandles())[0]).catch(() => {});
      }
    } else {
      await sleep(Math.max(0, Math.min(nextSample, nextWrite, nextClicks) - Date.now()));
    }
  }
  const stats = await driver.executeScript('window.__soak.stop = true; return window.__soak');
  samples.push(await sampleMinute(appPid, t0));
  // Lost updates: every filed screenshot, every move and every to-do is in its file.
  await sleep(3000);
  const processed = readJson(path.join(data, 'processed.json')) || {};
  let lost = 0;
  for (const u of expected.filed.keys()) if (!['accept', 'change'].includes(processed[u]?.action)) lost++;
  for (const [u, cat] of expected.moved) if (processed[u]?.category !== cat) lost++;
  const todos = readJson(path.join(data, 'manual_todos.json')) || [];
  const have = new Set(todos.map((t) => t.uuid));
  for (const u of expected.todos) if (!have.has(u)) lost++;
  return { samples, stats, counts, errors, lost };
}

// Five new screenshots classified and filed, two moves, a to-do in and one out.
async function writeRound(driver, shots, data, from, expected, counts) {
  // Written ten seconds ago: the import takes only files that have settled.
  const names = writeShots(shots, from, 5, 10000).map((f) => path.basename(f));
  const listed = await pageCall(driver, 'list_recent_screenshots', { days: 1 });
  const items = listed.items.filter((s) => names.includes(s.filename)).map((s) => ({ uuid: s.uuid, path: s.path }));
  if (items.length !== 5) throw new Error(`listed ${items.length} of the 5 new screenshots`);
  const run = await pageClassify(driver, items);
  if (!run.ok) throw new Error(`classification: ${run.error || run.got.join(',')}`);
  await waitFor(() => {
    const p = readJson(path.join(data, 'processed.json'));
    return p && items.every((i) => ['accept', 'change'].includes(p[i.uuid]?.action));
  }, 60000, 'the five filed');
  items.forEach((i) => expected.filed.set(i.uuid, i.path));
  counts.filed += 5;
  // Two moves among the filed ones.
  const cache = readJson(path.join(data, 'classifications.json'));
  const pool = [...expected.filed.keys()];
  const actions = [];
  for (let k = 0; k < 2; k++) {
    const uuid = pool[Math.floor(Math.random() * pool.length)];
    if (actions.some((a) => a.uuid === uuid)) continue;
    const was = expected.moved.get(uuid) || cache[uuid].category;
    const category = CATEGORIES[(CATEGORIES.indexOf(was) + 1 + k) % CATEGORIES.length];
    actions.push({ uuid, path: expected.filed.get(uuid), type: 'change', category, caption: cache[uuid].caption,
      is_sensitive: false });
  }
  const applied = await pageCall(driver, 'apply_actions', { actions });
  for (const r of applied.results) {
    if (!r.ok) throw new Error(`move ${r.uuid}: ${r.detail}`);
    expected.moved.set(r.uuid, actions.find((a) => a.uuid === r.uuid).category);
    counts.moves++;
  }
  const todo = await pageCall(driver, 'add_manual_todo', { text: `soak ${from}` });
  expected.todos.add(todo.uuid);
  counts.todos++;
  if (expected.todos.size > 20) {
    const old = expected.todos.values().next().value;
    await pageCall(driver, 'delete_manual_todo', { uuid: old });
    expected.todos.delete(old);
  }
  counts.writes++;
}

// Bursts of 16 parallel reads for `seconds`, the state files rewritten every 10 s.
async function burst(app, home, appPid, seconds) {
  const { driver } = app;
  const data = path.join(home.home, '.veskshots');
  const t0 = Date.now();
  const start = sample(appPid);
  log(`start: app ${mb(start.rss)} RSS, ${start.threads} threads`);
  let peak = start;
  let bursts = 0;
  let lastTouch = Date.now();
  const touch = () => {
    for (const f of ['processed.json', 'classifications.json']) {
      const p = path.join(data, f);
      const text = fs.readFileSync(p, 'utf8');
      fs.writeFileSync(`${p}.soak`, text.endsWith('  ') ? text.trimEnd() : `${text} `);
      fs.renameSync(`${p}.soak`, p);
    }
  };
  while (Date.now() - t0 < seconds * 1000) {
    if (Date.now() - lastTouch > 10000) {
      touch();
      lastTouch = Date.now();
    }
    const r = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      const reads = [['get_harvest', { keys: ['books', 'music', 'media', 'inspiration', 'knowledge', 'stocks', 'events'] }],
        ['list_library', {}], ['get_vesk_board', {}], ['get_today_todos', {}], ['get_processed_map', {}],
        ['search_screenshots', { query: 'invoice', limit: 30 }], ['search_screenshots', { query: '截图 ' + Math.random(), limit: 30 }],
        ['list_recent_screenshots', { days: 3 }]];
      const calls = [];
      for (let i = 0; i < 16; i++) calls.push(window.__VESKOS__.invoke(...reads[i % reads.length]).then(() => 0, () => 1));
      Promise.all(calls).then((e) => done(e.reduce((a, b) => a + b, 0)));`);
    if (r) throw new Error(`${r} reads of a burst failed`);
    bursts++;
    const s = sample(appPid);
    if (s.rss > peak.rss) peak = s;
  }
  await sleep(5000);
  const after = (await sampleMinute(appPid, t0)).app;
  return { start, peak, after, bursts };
}

// The board manager opened and closed `n` times; its web process after each.
async function cycles(app, appPid, n) {
  const { driver } = app;
  const before = new Set(descendants(appPid));
  const rows = [];
  for (let i = 1; i <= n; i++) {
    await openManager(driver, true);
    await sleep(5000);
    const web = descendants(appPid).filter((p) => !before.has(p)).map(sample).filter((s) => /WebKitWebProces/.test(s.name));
    rows.push(web.map((w) => w.pss));
    log(`cycle ${i}: the side window's web process ${web.map((w) => `${mb(w.pss)} PSS (${mb(w.anon)} anon)`).join(', ')};` +
      ` app ${mb(sample(appPid).pss)} PSS`);
  }
  return rows;
}

async function main() {
  const model = await fakeModel();
  let home;
  let app;
  let failed = false;
  try {
    const dir = await library(model);
    home = copyLibrary(dir);
    const env = { ...home.env, VESKOS_ENDPOINT_ANTHROPIC: model.url, ANTHROPIC_API_KEY: 'sk-ant-soak' };
    log(`uptime: ${fs.readFileSync('/proc/loadavg', 'utf8').trim()}`);
    app = await startApp(env, path.join(home.home, 'exit-code'));
    const appPid = await app.pid();
    await waitFor(() => app.driver.executeScript('return !!window.__VESKOS__ && document.readyState === "complete"'),
      30000, 'the page and its bridge');
    await waitFor(() => app.driver.findElement(By.css('[data-testid=today-card]')), 30000, 'the desktop home');
    let report;
    if (CYCLES) {
      report = { cycles: await cycles(app, appPid, CYCLES) };
    } else if (BURST) {
      const b = await burst(app, home, appPid, BURST);
      report = { burst: b };
      log(`${b.bursts} bursts of 16 parallel reads in ${BURST} s: app ${mb(b.start.rss)} RSS at the start, the most` +
        ` ${mb(b.peak.rss)} (${b.peak.threads} threads); after: RSS ${range(b.after.rss)}, PSS ${range(b.after.pss)}`);
      failed = b.after.rss.max > 250;
      log(`goal: at most 250 MB RSS after the bursts: ${failed ? 'MISSED' : 'met'}`);
    } else {
      const r = await soak(app, home, model, appPid);
      report = r;
      const warm = r.samples.filter((s) => s.minute >= WARMUP && s.app.rest);
      const slope = (pick) => fit(warm.map((s) => [s.minute, pick(s.app)])) * 60;
      const growth = slope((a) => a.rest.pss);
      const peak = Math.max(...r.samples.map((s) => s.app.pss.max));
      const peakRss = Math.max(...r.samples.map((s) => s.app.rss.max));
      const webs = new Map();
      for (const s of r.samples) for (const w of s.web) webs.set(w.pid, [...(webs.get(w.pid) || []), [s.minute, w]]);
      log(`${r.stats.calls} page reads and ${r.counts.writes} write rounds (${r.counts.filed} filed, ${r.counts.moves}` +
        ` moves, ${r.counts.todos} to-dos), ${r.counts.clicks} rounds of clicks; ${r.stats.errors.length + r.errors.length}` +
        ` errors, ${r.lost} lost updates`);
      for (const e of [...r.stats.errors, ...r.errors].slice(0, 10)) log(`  error: ${e}`);
      const first = r.samples[0].app;
      const last = r.samples[r.samples.length - 1].app;
      const rested = r.samples.filter((s) => s.app.rest);
      log(`app process, PSS at rest: ${mb(rested[0].app.rest.pss)} at minute 1, ${mb(warm[0].app.rest.pss)} at minute` +
        ` ${WARMUP}, ${mb(rested[rested.length - 1].app.rest.pss)} at the end; the most of any` +
        ` reading ${mb(peak)} PSS, ${mb(peakRss)} RSS; threads ${first.threads} → ${last.threads}, fds ${first.fds} →` +
        ` ${last.fds}`);
      log(`fitted after minute ${WARMUP}, MB/h: PSS at rest ${growth.toFixed(1)}, under the load least` +
        ` ${slope((a) => a.pss.min).toFixed(1)}, median ${slope((a) => a.pss.med).toFixed(1)};` +
        ` RSS at rest ${slope((a) => a.rest.rss).toFixed(1)}, median ${slope((a) => a.rss.med).toFixed(1)};` +
        ` anonymous at rest ${slope((a) => a.rest.anon).toFixed(1)}, median ${slope((a) => a.anon.med).toFixed(1)}`);
      for (const [pid, pts] of webs) {
        const w = pts.filter(([m]) => m >= WARMUP);
        const wslope = fit(w.map(([m, s]) => [m, s.pss])) * 60;
        log(`${pts[0][1].name} ${pid} (from minute ${pts[0][0].toFixed(0)}): PSS ${mb(pts[0][1].pss)} →` +
          ` ${mb(pts[pts.length - 1][1].pss)}, ${wslope.toFixed(1)} MB/h after minute ${WARMUP}`);
      }
      // Read latency: medians of the first five minutes against the last five.
      for (const [cmd, times] of Object.entries(r.stats.times)) {
        const t1 = times[0][0];
        const tn = times[times.length - 1][0];
        const med = (a) => (a.length ? a.sort((x, y) => x - y)[a.length >> 1] : NaN);
        const a = med(times.filter(([t]) => t - t1 < 300000).map(([, d]) => d));
        const b = med(times.filter(([t]) => tn - t < 300000).map(([, d]) => d));
        log(`  ${cmd}: median ${a.toFixed(1)} ms in the first five minutes, ${b.toFixed(1)} ms in the last five`);
      }
      const met = growth < 5 && peak <= 200;
      failed = !met || r.lost > 0 || r.stats.errors.length + r.errors.length > 0;
      log(`goal: PSS growing under 5 MB/h and at most 200 MB: ${met ? 'met' : 'MISSED'}`);
      delete report.stats.times;
    }
    if (OUT) fs.writeFileSync(OUT, JSON.stringify(report, null, 1));
    const t = Date.now();
    await app.driver.executeScript('window.close()').catch(() => {});
    await app.stop();
    app = null;
    log(`quit in ${((Date.now() - t) / 1000).toFixed(1)} s`);
  } finally {
    if (app) await app.stop();
    model.server.close();
    if (home) {
      home.cleanup();
      fs.rmSync(home.base, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    }
  }
  process.exit(failed ? 1 : 0);
}

await main();
