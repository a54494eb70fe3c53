// The desktop home in the real window: the registered cards, a screenshot of
// the home, and a saved layout that the next start of the app shows.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { invoke, makeHome, screenshot, startApp, waitFor } from './harness.mjs';

const home = makeHome({ user_name: '小林', onboarded: true });
after(() => home.cleanup());

async function openHome(h = home) {
  const app = await startApp(h.env, path.join(h.home, 'exit-code'));
  await waitFor(() => app.driver.executeScript('return !!window.__VESKOS__ && document.readyState === "complete"'),
    15000, 'the page and its bridge');
  return app;
}

const cardsShown = (driver) => driver.executeScript(
  'return [...document.querySelectorAll("[data-testid=bento] [data-card]")].map((e) => e.getAttribute("data-card"))');

test('the desktop home shows the registered cards', async () => {
  const app = await openHome();
  try {
    await waitFor(async () => (await cardsShown(app.driver)).includes('core.date'), 10000, 'the date card');
    // Let the fonts and the background settle for two frames before the picture.
    await app.driver.executeAsyncScript(
      'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
    const file = await screenshot(app.driver, 'home.png');
    assert.ok(fs.statSync(file).size > 1000);
  } finally {
    await app.stop();
  }
});

// The page's own outside services are called where VESKOS_ENDPOINT_<NAME>
// points (the addresses its content policy allows): here a local fake
// answers the weather card.
test('the weather card asks the address the host hands the page', async () => {
  const asked = [];
  const server = http.createServer((req, res) => {
    asked.push(req.url);
    res.writeHead(200, { 'content-type': 'application/json', 'access-control-allow-origin': '*' });
    res.end(JSON.stringify({ current: { temperature_2m: 17.4, weather_code: 0 } }));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const h = makeHome({ user_name: '小林', onboarded: true });
  h.env = { ...h.env, VESKOS_ENDPOINT_OPEN_METEO: `http://127.0.0.1:${server.address().port}` };
  let app;
  try {
    app = await openHome(h);
    await waitFor(async () => (await app.driver.executeScript(
      'return document.querySelector("[data-card=\'core.date\']")?.innerText ?? ""')).includes('17°'), 15000,
    'the fake forecast on the card');
    assert.ok(asked.some((u) => u.startsWith('/v1/forecast?latitude=')), asked.join());
  } finally {
    await app?.stop();
    server.close();
    h.cleanup();
  }
});

test('a saved layout is what the home shows after a restart', async () => {
  let app = await openHome();
  try {
    const r = await invoke(app.driver, 'save_desktop_state',
      { state: { schema: 1, apps: {}, desktop: [{ id: 'core.date', enabled: false, w: 1, h: 1, sized: false }] } });
    assert.equal(r.ok, true, JSON.stringify(r));
  } finally {
    await app.stop();
  }
  const saved = JSON.parse(fs.readFileSync(path.join(home.home, '.veskshots', 'desktop.json'), 'utf8'));
  assert.equal(saved.desktop[0].enabled, false);
  app = await openHome();
  try {
    await waitFor(async () => {
      const shown = await cardsShown(app.driver);
      return !shown.includes('core.date') && shown.includes('veskshots.today');
    }, 10000, 'the home without the date card');
  } finally {
    await app.stop();
  }
});

const rowsShown = (driver) => driver.executeScript(
  'return [...document.querySelectorAll("[data-testid=cards-list] [data-testid^=card-row-]")]' +
  '.map((e) => e.getAttribute("data-testid").slice("card-row-".length))');

const ALL_CARDS = [
  'core.date', 'veskshots.today', 'core.todo', 'veskshots.music', 'veskshots.inspiration', 'veskshots.media',
  'veskshots.book', 'subscriptions.upcoming', 'video-inbox.seeds', 'kitra.card', 'research-board.snapshot',
  'vesk-manager.board', 'voice-brief.daily', 'veskshots.stocks', 'veskshots.portfolio', 'veskshots.knowledge',
];

// The cards page with every row in (they come in with the page).
async function openCardsPage(driver) {
  const gear = await waitFor(() => driver.findElement(By.css('button[title="设置"]')), 10000, 'the gear button');
  await gear.click();
  const nav = await waitFor(
    () => driver.findElement(By.xpath('//div[@role="dialog"]//nav//button[contains(., "桌面卡片")]')),
    10000, 'the settings dialog');
  await nav.click();
  await waitFor(async () => (await rowsShown(driver)).length >= ALL_CARDS.length, 10000, 'every card row')
    .catch(() => {});  // a missing row shows in what the test compares
}

const savedOrder = (h) => {
  const file = path.join(h.home, '.veskshots', 'desktop.json');
  if (!fs.existsSync(file)) return [];
  return JSON.parse(fs.readFileSync(file, 'utf8')).desktop.map((d) => `${d.id}:${d.enabled}`);
};


test('the cards page lists all sixteen cards in the registry order', async () => {
  const h = makeHome({ user_name: '小林', onboarded: true });
  const app = await openHome(h);
  try {
    await openCardsPage(app.driver);
    assert.deepEqual(await rowsShown(app.driver), ALL_CARDS);
  } finally {
    await app.stop();
    h.cleanup();
  }
});

test('a card reordered on the cards page of the settings keeps its place after a restart', async () => {
  const h = makeHome({ user_name: '小林', onboarded: true });
  let expected;
  try {
    let app = await openHome(h);
    try {
      await openCardsPage(app.driver);
      const before = await rowsShown(app.driver);
      assert.deepEqual(before.slice(0, 2), ['core.date', 'veskshots.today']);
      const at = before.indexOf('kitra.card');
      assert.ok(at > 2, 'the recipe card is listed below the first cards');
      // Two places up: the new order the page and the file must show.
      expected = [...before];
      expected.splice(at, 1);
      expected.splice(at - 2, 0, 'kitra.card');
      // Switch the recipe card on, then move it with the keyboard.
      const row = () => app.driver.findElement(By.css('[data-testid="card-row-kitra.card"]'));
      await (await row()).findElement(By.css('input[type=checkbox]')).click();
      await waitFor(() => savedOrder(h).includes('kitra.card:true'), 10000, 'the switch saved');
      const handle = await (await row()).findElement(By.css('button[aria-label="拖动排序"]'));
      // Each key waits for what it does: the row picked up, then moved up a place.
      await handle.sendKeys(Key.SPACE);
      await waitFor(async () => (await handle.getAttribute('aria-pressed')) === 'true', 5000, 'the row picked up');
      // (the row's own style holds where it is going, not where a transition is)
      const target = async () => (await row()).getAttribute('style');
      for (let i = 0; i < 2; i++) {
        const before = await target();
        await handle.sendKeys(Key.ARROW_UP);
        await waitFor(async () => (await target()) !== before, 5000, `the row moved up ${i + 1}`);
      }
      await handle.sendKeys(Key.SPACE);
      await waitFor(() => savedOrder(h).map((e) => e.split(':')[0]).join() === expected.join(), 10000,
        `the new order saved (saved: ${savedOrder(h).join()})`);
      await waitFor(async () => (await rowsShown(app.driver)).join() === expected.join(), 5000,
        'the page in the new order');
      await screenshot(app.driver, 'settings-cards.png');
    } finally {
      await app.stop();
    }
    app = await openHome(h);
    try {
      const onHome = expected.filter((id) => savedOrder(h).includes(`${id}:true`));
      await waitFor(async () => (await cardsShown(app.driver)).join() === onHome.join(), 10000,
        'the home in the saved order');
      await screenshot(app.driver, 'home-reordered.png');
      await openCardsPage(app.driver);
      assert.deepEqual(await rowsShown(app.driver), expected);
    } finally {
      await app.stop();
    }
  } finally {
    h.cleanup();
  }
});
