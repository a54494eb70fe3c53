// Research in the real window: a screenshot of the inbox opened large, a
// region drawn on it and researched by a (local, fake) Messages service, one
// follow-up question answered into the region's plan, the board's "research
// everything" counted up to done, and a finished research document shown
// from the todo card.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { inboxHome, messagesAnswer, openBoard, removeInboxHome, screenshot, startApp, waitFor } from './harness.mjs';

const PLAN_ANSWER = '好的。\n## 是什么\n一个命令行编辑器。\n\n## 为什么值得研究\n| 项 | 说明 |\n|---|---|\n| 速度 | 很快 |\n'
  + '\n```meta\n{"title": "Vim", "entities": ["Vim", "Neovim", "Emacs"], "links": ["https://www.vim.org"]}\n```';
const CHAT_ANSWER = '免费,开源,按 GPL 兼容的许可发布。';

let home;
let server;
const seen = { classify: 0, research: [], chat: [] };

before(async () => {
  server = http.createServer((req, res) => {
    let raw = '';
    req.on('data', (d) => { raw += d; });
    req.on('end', () => {
      const body = JSON.parse(raw);
      const uses = body.tools?.[0]?.max_uses;
      const reply = (text, delay = 0) => setTimeout(() => {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify(messagesAnswer(text, body.model)));
      }, delay);
      if (uses === 5) {
        seen.research.push(body);
        // Long enough for the board's status poll to see the batch run.
        reply(PLAN_ANSWER, 1500);
      } else if (uses === 3) {
        seen.chat.push(body);
        reply(CHAT_ANSWER);
      } else {
        seen.classify += 1;
        reply(JSON.stringify({ category: 'tool', caption: '一个命令行工具的截图', entities: ['Vim'], confidence: 0.9,
          priority: 'low', is_sensitive: false }));
      }
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));

  home = inboxHome('veskos-research-', [300, 200]);
});

after(() => {
  server?.close();
  removeInboxHome(home);
});

const byText = (text, tag = '*') => By.xpath(`//${tag}[normalize-space(.)=${JSON.stringify(text)}]`);

test('a region researched and questioned in the lightbox, the board researching everything, a document shown', async () => {
  const env = {
    ...home.env,
    VESKOS_ENDPOINT_ANTHROPIC: `http://127.0.0.1:${server.address().port}`,
    ANTHROPIC_API_KEY: 'sk-e2e-research',
  };
  const app = await startApp(env, path.join(home.home, 'exit-code'));
  const { driver } = app;
  const vault = path.join(home.base, 'Vault');
  try {
    await openBoard(driver);
    await waitFor(async () => (await driver.findElement(By.css('[data-testid=folder-tool]')).getText()).includes('2'),
      30000, 'both screenshots in the tool folder');

    // The review, then the first screenshot large.
    await driver.findElement(By.css('[data-testid=folder-tool]')).click();
    const tile = await waitFor(async () => (await driver.findElements(By.css('[data-testid^=tile-]')))[0], 10000, 'a tile');
    const uuid = (await tile.getAttribute('data-testid')).slice('tile-'.length);
    await tile.click();
    await waitFor(() => driver.findElement(By.css('[data-testid=lightbox-image]')).then((img) =>
      driver.executeScript('return arguments[0].complete && arguments[0].naturalWidth > 0', img)), 10000, 'the image');
    await screenshot(driver, 'lightbox.png');

    // Draw a region on it: it is saved, the panel opens and researches it.
    await driver.findElement(byText('✂️ 框选研究', 'button')).click();
    const layer = await driver.findElement(By.css('[data-testid=region-layer]'));
    const rect = await layer.getRect();
    await driver.actions({ async: true })
      .move({ origin: layer, x: -Math.round(rect.width * 0.3), y: -Math.round(rect.height * 0.2) })
      .press()
      .move({ origin: layer, x: Math.round(rect.width * 0.1), y: Math.round(rect.height * 0.25), duration: 200 })
      .release()
      .perform();
    const panelBody = By.css('[data-testid=research-panel-body]');
    await waitFor(async () => (await driver.findElement(panelBody).getText()).includes('一个命令行编辑器'),
      30000, 'the region plan in the panel');
    assert.equal(seen.research.length, 1);
    const content = seen.research[0].messages[0].content;
    assert.deepEqual(content.map((b) => b.type), ['image', 'image', 'text']);
    assert.match(content[2].text, /只研究框选的这部分/);
    const regions = JSON.parse(fs.readFileSync(path.join(vault, '.plans', 'regions', `${uuid}.json`), 'utf8'));
    assert.equal(regions.regions.length, 1);
    const planFile = path.join(vault, '.plans', 'regions', `${uuid}--r1.md`);
    assert.match(fs.readFileSync(planFile, 'utf8'), /^---\nuuid: "[^"]+"\nregion: "r1"\nregion_box: \[/);

    // One follow-up: answered, appended to the plan, shown as a turn.
    const input = await driver.findElement(By.css('textarea[placeholder="追问框 1 里这块…"]'));
    await input.sendKeys('它要钱吗?', Key.ENTER);
    await waitFor(async () => {
      const turns = await driver.findElements(By.css('[data-testid=chat-turn]'));
      return turns.length === 1 && (await turns[0].getText()).includes('免费,开源');
    }, 30000, 'the answered turn');
    assert.equal(seen.chat.length, 1);
    assert.ok(fs.readFileSync(planFile, 'utf8').endsWith(`\n\n## 追问\n\n### 问:它要钱吗?\n\n${CHAT_ANSWER}\n`));
    await screenshot(driver, 'lightbox-research.png');

    // Back to the board, and research everything that waits.
    await driver.findElement(By.css('[data-testid=lightbox] button[title="关闭"]')).click();
    await waitFor(async () => (await driver.findElements(By.css('[data-testid=lightbox]'))).length === 0, 5000, 'the lightbox to close');
    await driver.findElement(By.css('button[title="返回所有簇"]')).click();
    const button = await waitFor(() => driver.findElement(By.css('[data-testid=research-all]')), 10000, 'the research button');
    await button.click();
    await waitFor(async () => (await driver.findElement(By.css('[data-testid=research-banner]')).getText())
      .includes('✨ 已启动后台研究 · 共 2 条'), 10000, 'the started banner');
    await waitFor(async () => /^✨ [12]\/2$/.test(await button.getText()), 10000, 'the count on the button');
    await waitFor(async () => (await driver.findElement(By.css('[data-testid=research-banner]')).getText())
      .includes('✨ 研究完成 · 成功 2 / 失败 0 · 总 2 条 · 飞书已通知'), 30000, 'the finished banner');
    await screenshot(driver, 'board-research.png');
    assert.equal(seen.research.length, 3);
    const plans = fs.readdirSync(path.join(vault, '.plans')).filter((f) => f.endsWith('.md'));
    assert.equal(plans.length, 2);

    // An outside assistant filed a research document: the todo card opens it.
    fs.mkdirSync(path.join(vault, 'wiki', 'Research'), { recursive: true });
    fs.writeFileSync(path.join(vault, 'wiki', 'Research', '2026-05-01-vim.md'),
      `---\ntitle: "Vim 值不值得学"\nslug: vim\ndone_at: 2026-05-01\nuuid_list: [${uuid}]\n---\n\n# 结论\n\n`
      + '| 维度 | Vim | Emacs |\n|---|---|---|\n| 上手 | 难 | 更难 |\n| 速度 | 快 | 中 |\n\n- [x] 装好 Neovim\n- [ ] 读完 :help\n');
    await driver.findElement(By.css('button[title="返回首页"]')).click();
    await (await waitFor(() => driver.findElement(By.css('button[title="回 VeskOS 桌面"]')), 10000, 'the inbox')).click();
    const researched = await waitFor(async () => {
      const rows = await driver.findElements(By.css('[data-testid=researched-row] button'));
      return rows[0];
    }, 15000, 'the researched row');
    assert.match(await researched.getAttribute('textContent'), /Vim 值不值得学/);
    await researched.click();
    const doc = await waitFor(() => driver.findElement(By.css('[data-testid=research-doc-body]')), 10000, 'the document view');
    await waitFor(async () => (await doc.findElements(By.css('td'))).length === 6, 10000, 'the table');
    assert.equal((await doc.findElements(By.css('input[type=checkbox]'))).length, 2);
    await screenshot(driver, 'research-doc.png');
  } catch (e) {
    await screenshot(driver, 'research-failure.png').catch(() => {});
    throw e;
  } finally {
    await app.stop();
  }
});
