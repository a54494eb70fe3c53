// The app runs once per data folder: a second launch on the same HOME brings
// the running window forward and exits, so two apps never write one HOME.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { appBinary, invoke, makeHome, startApp, waitFor } from './harness.mjs';

let home;
let app;

before(async () => {
  assert.ok(fs.existsSync(appBinary), `build the app first: ${appBinary}`);
  home = makeHome({ user_name: 'Ada', onboarded: true });
  app = await startApp(home.env, path.join(home.home, 'exit-code'));
  await waitFor(() => app.driver.executeScript('return !!window.__VESKOS__ && document.readyState === "complete"'),
    15000, 'the page and its bridge');
});

after(async () => {
  if (app) await app.stop();
  if (home) home.cleanup();
});

function launch(env) {
  const child = spawn(appBinary, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  return new Promise((resolve) => {
    const timer = setTimeout(() => { child.kill('SIGKILL'); resolve({ code: 'still running', err }); }, 30000);
    child.on('exit', (code) => { clearTimeout(timer); resolve({ code, err }); });
  });
}

test('a second launch on the same home raises the first window and exits', async () => {
  const second = await launch(home.env);
  assert.equal(second.code, 0, second.err);
  const log = path.join(home.home, '.veskshots', 'debug.log');
  await waitFor(() => fs.existsSync(log) && fs.readFileSync(log, 'utf8').includes('把已开的主窗口提到前面'),
    15000, 'the running app to be asked to come forward');
  // The first app goes on answering.
  const r = await invoke(app.driver, 'get_app_config');
  assert.equal(r.ok, true, JSON.stringify(r));
});
