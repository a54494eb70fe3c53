// The screenshot inbox in the real window, as a first session goes:
// screenshots in a watched folder are listed, classified by a (local, fake)
// model, drawn in their cluster's folder on the board and filed into the
// vault, which moves their images. Without leaving the board, the folder's
// pictures, the review of that cluster (never opened before, with more
// screenshots than the folder shows) and the large view all show the images
// where they now are.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { inboxHome, messagesAnswer, openBoard, removeInboxHome, screenshot, startApp, waitFor } from './harness.mjs';

// More than the three a folder shows: the others' images were never drawn
// before the filing moved them.
const SHOTS = 6;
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

  home = inboxHome('veskos-inbox-', [120, 80], SHOTS);
});

after(() => {
  server?.close();
  removeInboxHome(home);
});

// The images among the given elements that did not load, or that name a file
// which is no longer there (the web view may still hold a picture of it).
async function broken(driver, css) {
  const images = await driver.executeScript(`return [...document.querySelectorAll(arguments[0])]
    .map((img) => ({ src: img.getAttribute('src'), loaded: img.complete && img.naturalWidth > 0 }))`, css);
  const file = (src) => decodeURIComponent(src.replace(/^asset:\/\/localhost\//, '').replace(/\?.*$/, ''));
  return images.filter((i) => !i.loaded || !fs.existsSync(file(i.src))).map((i) => file(i.src));
}

test('watched-folder screenshots are classified and filed, and the board shows them where filing put them', async () => {
  const env = {
    ...home.env,
    VESKOS_ENDPOINT_ANTHROPIC: `http://127.0.0.1:${server.address().port}`,
    ANTHROPIC_API_KEY: 'sk-e2e-test',
  };
  const app = await startApp(env, path.join(home.home, 'exit-code'));
  const { driver } = app;
  try {
    await openBoard(driver, SHOTS);

    // The board classifies them and all land in the tool cluster's folder.
    await waitFor(async () => (await driver.findElements(By.css('[data-testid=folder-tool]'))).length > 0,
      20000, 'the tool folder');
    await waitFor(async () => {
      const text = await driver.findElement(By.css('[data-testid=folder-tool]')).getText();
      return text.includes(`${SHOTS} 张`);
    }, 20000, 'every screenshot in the tool folder');
    assert.equal(requests, SHOTS);

    // The run hands them to the filing; the vault gets the drawer entries
    // and the images, which leave the import store.
    const drawer = path.join(home.base, 'Vault', '_待研究清单.md');
    await waitFor(() => fs.existsSync(drawer) &&
      (fs.readFileSync(drawer, 'utf8').match(/一个命令行工具的截图/g) || []).length === SHOTS, 15000, 'the drawer note');
    // The records are written once the filing is done, after the notes.
    const records = path.join(home.home, '.veskshots', 'processed.json');
    await waitFor(() => fs.existsSync(records) && Object.values(JSON.parse(fs.readFileSync(records, 'utf8')))
      .filter((r) => r.action === 'accept').length === SHOTS, 15000, 'the processed records');
    assert.equal(fs.readdirSync(path.join(home.base, 'Vault', 'attachments')).length, SHOTS);
    const imports = path.join(home.home, '.veskshots', 'imports');
    assert.deepEqual(fs.readdirSync(imports).filter((n) => n.endsWith('.png')), []);

    // Still on the board: its folder's pictures show.
    await waitFor(async () => (await broken(driver, '[data-testid=folder-tool] img')).length === 0, 15000,
      'the folder pictures at their new place').catch(async (e) =>
      assert.fail(`${e.message}: ${(await broken(driver, '[data-testid=folder-tool] img')).join(', ')}`));
    await screenshot(driver, 'cluster-board.png');

    // The cluster's review, opened for the first time: every tile's image.
    await driver.findElement(By.css('[data-testid=folder-tool]')).click();
    const tiles = '[data-testid^="tile-"] img';
    await waitFor(async () => (await driver.findElements(By.css(tiles))).length === SHOTS, 10000, 'the tiles');
    await waitFor(async () => (await broken(driver, tiles)).length === 0, 15000, 'every tile image').catch(
      async (e) => assert.fail(`${e.message}: ${(await broken(driver, tiles)).join(', ')}`));
    assert.equal((await driver.findElements(By.css('[data-testid=tile-failure]'))).length, 0);
    await screenshot(driver, 'cluster-review.png');

    // The large view on the last tile, whose image the folder never showed:
    // the image, and its size in the footer.
    await (await driver.findElements(By.css('[data-testid^="tile-"]:has(img)'))).at(-1).click();
    await waitFor(() => driver.findElement(By.css('[data-testid=lightbox-image]')), 10000, 'the large view');
    await waitFor(async () => (await broken(driver, '[data-testid=lightbox-image]')).length === 0, 15000,
      'the large view\'s image');
    await waitFor(async () => / · 120×80$/.test(await driver.findElement(By.css('[data-testid=lightbox-footer]'))
      .getText()), 10000, 'the size in the footer');
    await screenshot(driver, 'cluster-lightbox.png');
  } finally {
    await app.stop();
  }
});
