// The screenshot inbox in the real window: screenshots in a watched folder
// are listed, classified by a (local, fake) model, drawn in their cluster's
// folder on the board, and filed into the vault.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { inboxHome, messagesAnswer, openBoard, removeInboxHome, screenshot, startApp, waitFor } from './harness.mjs';

let home;
let server;
let requests = 0;

before(async () => {
  server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      requests += 1;
      const answer = { category: 'tool', caption: '一个命令行工具的截图', entities: ['Vim'], confidence: 0.9,
        priority: 'low', is_sensitive: false };
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify(messagesAnswer(JSON.stringify(answer), JSON.parse(body).model)));
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));

  home = inboxHome('veskos-inbox-');
});

after(() => {
  server?.close();
  removeInboxHome(home);
});

test('watched-folder screenshots are classified on the board and filed into the vault', async () => {
  const env = {
    ...home.env,
    VESKOS_ENDPOINT_ANTHROPIC: `http://127.0.0.1:${server.address().port}`,
    ANTHROPIC_API_KEY: 'sk-e2e-test',
  };
  const app = await startApp(env, path.join(home.home, 'exit-code'));
  const { driver } = app;
  try {
    await openBoard(driver);

    // The board classifies them and both land in the tool cluster's folder.
    await waitFor(async () => (await driver.findElements(By.css('[data-testid=folder-tool]'))).length > 0,
      20000, 'the tool folder');
    await waitFor(async () => {
      const text = await driver.findElement(By.css('[data-testid=folder-tool]')).getText();
      return text.includes('2');
    }, 20000, 'two screenshots in the tool folder');
    assert.equal(requests, 2);
    await screenshot(driver, 'cluster-board.png');

    // The run hands both to the filing; the vault gets the drawer entries.
    const drawer = path.join(home.base, 'Vault', '_待研究清单.md');
    await waitFor(() => fs.existsSync(drawer) &&
      (fs.readFileSync(drawer, 'utf8').match(/一个命令行工具的截图/g) || []).length === 2, 15000, 'the drawer note');
    const processed = JSON.parse(fs.readFileSync(path.join(home.home, '.veskshots', 'processed.json'), 'utf8'));
    assert.equal(Object.values(processed).filter((r) => r.action === 'accept').length, 2);
    assert.equal(fs.readdirSync(path.join(home.base, 'Vault', 'attachments')).length, 2);
  } finally {
    await app.stop();
  }
});
