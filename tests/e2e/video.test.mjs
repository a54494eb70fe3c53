// The video inbox card in the real window: the links file at its default
// place is made by the first run, a link appended to it is noticed on its
// own within seconds and becomes a seed row (through the native run against
// a local fake of the transcription service and of the model), and a link
// the service answers with an error page is listed as failed with the HTTP
// status, the progress line gone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { makeHome, messagesAnswer, screenshot, startApp, waitFor } from './harness.mjs';

const LINK = 'https://v.douyin.com/e2eLink/';
const BROKEN = 'https://v.douyin.com/e2eGone/';
let home;
let server;
const seen = { extract: 0, query: 0, messages: 0 };

before(async () => {
  server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      const json = (v) => {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify(v));
      };
      const url = new URL(req.url, 'http://x');
      if (url.pathname === '/vip/open-api/v1/video/extract') {
        seen.extract += 1;
        if (url.searchParams.get('workUrl') === BROKEN) {
          res.writeHead(404);
          return res.end();
        }
        return json({ data: { taskId: 'E1' } });
      }
      if (url.pathname === '/vip/open-api/v1/video/query') {
        seen.query += 1;
        return json({ data: { status: 'SUCCESS', content: '周末炖一锅红烧肉!#美食', textContent: '先焯水,再炒糖色,小火慢炖一小时。' } });
      }
      if (url.pathname === '/v1/messages') {
        seen.messages += 1;
        const meta = { category: '烹饪', caption: '红烧肉的家常做法', why: '周末想自己做一次',
          projects: [{ name: '厨房', relevance: 80, prompt: '帮我把火候步骤列成清单' }] };
        return json(messagesAnswer(JSON.stringify(meta), JSON.parse(body).model));
      }
      res.writeHead(404);
      res.end();
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = fs.mkdtempSync('/tmp/veskos-video-');
  home = makeHome({
    user_name: 'Ada',
    onboarded: true,
    vault_dir: path.join(base, 'Vault'),
    anytocopy_api_key: 'k-e2e',
    anytocopy_api_secret: 's-e2e',
  });
  home.base = base;
  // The card is off by default: this home has it switched on.
  fs.writeFileSync(path.join(home.home, '.veskshots', 'desktop.json'), JSON.stringify({
    schema: 1, apps: {}, desktop: [{ id: 'video-inbox.seeds', enabled: true, w: 2, h: 3, sized: false }],
  }));
});

after(() => {
  server?.close();
  home?.cleanup();
  if (home?.base) fs.rmSync(home.base, { recursive: true, force: true });
});

test('a link in the links file becomes a seed row on the video inbox card', async () => {
  const port = server.address().port;
  const env = {
    ...home.env,
    VESKOS_ENDPOINT_ANYTOCOPY: `http://127.0.0.1:${port}/vip/open-api/v1`,
    VESKOS_ENDPOINT_ANTHROPIC: `http://127.0.0.1:${port}`,
    ANTHROPIC_API_KEY: 'sk-e2e-test',
    VESKOS_VIDEO_PAUSE_MS: '0',
  };
  const app = await startApp(env, path.join(home.home, 'exit-code'));
  const { driver } = app;
  // A busy machine can take seconds per animation frame under the virtual
  // display; the screenshots wait for two.
  await driver.manage().setTimeouts({ script: 90000 });
  // The default place on Linux (the README's "Differences on Linux").
  const linksFile = path.join(home.home, 'Documents', 'VeskShots', 'links.txt');
  try {
    await waitFor(() => driver.executeScript('return !!window.__VESKOS__ && document.readyState === "complete"'),
      15000, 'the page and its bridge');
    const card = await waitFor(() => driver.findElement(By.css('[data-testid=video-inbox-card]')), 10000, 'the card');
    // The card's first run creates the missing links file and finds nothing.
    const reload = By.css('[data-testid=video-inbox-card] button[aria-label="重新收取"]');
    await waitFor(() => fs.existsSync(linksFile) && fs.readFileSync(linksFile, 'utf8').includes('## 收件箱'), 15000,
      'the links file made');
    await waitFor(async () => (await card.getText()).includes('还没有卡') &&
      (await driver.findElement(reload).isEnabled()), 15000, 'the first run over');
    assert.equal(seen.extract, 0);

    // The phone appends a link: the card notices it on its own, without a
    // press of the reload button and well before its once-a-minute check.
    // (The card's own check comes a minute after it was shown, so at a page
    // age of a minute at the earliest.)
    const pageAge = () => driver.executeScript('return performance.now()');
    fs.appendFileSync(linksFile, `[2025-06-01 09:30] 【阿明的作品】 ${LINK} 复制此链接\n`);
    const appendedAt = await pageAge();
    // textContent: the driver's visible text leaves out the one-line
    // (ellipsis) title and author, though they are drawn.
    const textOf = (el) => driver.executeScript('return arguments[0].textContent', el);
    const row = await waitFor(async () => {
      const rows = await driver.findElements(By.css('[data-testid=video-seed-row]'));
      return rows.length === 1 && (await textOf(rows[0])).includes('周末炖一锅红烧肉') ? rows[0] : null;
    }, 15000, 'the seed row');
    const seenAt = await pageAge();
    if (appendedAt < 45000) assert.ok(seenAt < 60000, `appended at ${appendedAt} ms, run by ${seenAt} ms`);
    else console.log(`# the page was ${Math.round(appendedAt)} ms old at the append: too late to tell the check apart`);
    assert.match(await card.getText(), /1 张待聊/);
    assert.match(await textOf(row), /阿明/);
    assert.deepEqual(seen, { extract: 1, query: 1, messages: 1 });
    const cards = fs.readdirSync(path.join(home.base, 'Vault', 'Videos'));
    assert.deepEqual(cards, [cards.find((n) => n.endsWith('-周末炖一锅红烧肉.md'))]);
    await screenshot(driver, 'video-inbox-card.png');

    // The row opens; its detail overlay shows the transcript.
    await row.findElement(By.css('button[aria-expanded]')).click();
    await (await waitFor(() => driver.findElement(By.xpath('//button[.="看全文"]')), 5000, 'the open row')).click();
    const dialog = await waitFor(() => driver.findElement(By.css('[role=dialog]')), 5000, 'the overlay');
    await waitFor(async () => (await textOf(dialog)).includes('小火慢炖一小时'), 20000, 'the transcript');
    await screenshot(driver, 'video-inbox-detail.png');
    await driver.findElement(By.css('[role=dialog] button[aria-label="关闭"]')).click();

    // A link the service answers with an empty 404: one failed row that says
    // so, and no progress line once the run is over.
    fs.appendFileSync(linksFile, `${BROKEN}\n`);
    const failedRow = await waitFor(async () => {
      const rows = await driver.findElements(By.css('[data-testid=video-failed-item]'));
      return rows.length === 1 ? rows[0] : null;
    }, 15000, 'the failed row');
    assert.match(await textOf(failedRow), /提交响应不是合法 JSON\(HTTP 404,内容为空\)/);
    assert.doesNotMatch(await textOf(failedRow), /json\.exception/);
    assert.equal((await driver.findElements(By.css('[data-testid=video-progress]'))).length, 0);
    await screenshot(driver, 'video-inbox-failed.png');
  } finally {
    await app.stop();
  }
});
