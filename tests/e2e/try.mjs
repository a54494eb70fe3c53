import { startApp, makeHome } from '/work/wt/host/tests/e2e/harness.mjs';
const h = makeHome({user_name: 'x'});
const t0 = Date.now();
try {
  const a = await startApp(h.env, '/tmp/exitfile');
  console.log('session', Date.now() - t0, await a.driver.getCurrentUrl());
  await a.stop();
} catch (e) { console.log('ERR', e.message); }
process.exit(0);
