// The desktop home in the real window: the registered cards, a screenshot of
// the home, and a saved layout that the next start of the app shows.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { invoke, makeHome, screenshot, startApp, waitFor } from './harness.mjs';

const home = makeHome({ user_name: '小林', onboarded: true });
const exitFile = path.join(home.home, 'exit-code');
after(() => home.cleanup());

async function openHome() {
  const app = await startApp(home.env, exitFile);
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
    await waitFor(async () => (await cardsShown(app.driver)).length === 0, 10000, 'the home without the date card');
  } finally {
    await app.stop();
  }
});
