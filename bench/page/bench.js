// Times the bridge from the page's side and reports through it.
const { invoke, channel } = window.__VESKOS__;
const out = document.getElementById('out');

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const pct = (xs, p) => {
  const s = sorted(xs);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
};
const round = (x) => Math.round(x * 1000) / 1000;

// performance.now() is coarse in the web view, so one-call times come from
// groups of consecutive calls: each sample is a group's time divided by its size.
async function sequential(total, group, cmd = 'ping') {
  const samples = [];
  for (let g = 0; g < total / group; g++) {
    const t = performance.now();
    for (let i = 0; i < group; i++) await invoke(cmd);
    samples.push((performance.now() - t) / group);
  }
  return samples;
}

async function concurrent(total) {
  const done = [];
  const t0 = performance.now();
  await Promise.all(Array.from({ length: total }, () => invoke('ping').then(() => done.push(performance.now() - t0))));
  return { wall: performance.now() - t0, done };
}

async function streamed(count) {
  let got = 0;
  let inOrder = true;
  let finish;
  const all = new Promise((r) => { finish = r; });
  const ch = channel((m) => {
    if (m.i !== got) inOrder = false;
    got += 1;
    if (got === count) finish();
  });
  const t0 = performance.now();
  await invoke('stream', { onEvent: ch, count });
  await all;
  const ms = performance.now() - t0;
  return { count: got, in_order: inOrder, ms: round(ms), per_second: Math.round((count / ms) * 1000) };
}

// What the page pays for a large answer: from the call until it holds the
// value, for the first call (the command builds the answer) and for calls
// while nothing changed.
// The last value stays held, as by the view that asked for it.
async function large(cmd, calls) {
  const times = [];
  let size = 0;
  let shown = null;
  for (let i = 0; i < calls; i++) {
    const t = performance.now();
    shown = await invoke(cmd);
    times.push(performance.now() - t);
    size = Array.isArray(shown) ? shown.length : Object.keys(shown).length;
  }
  return { entries: size, first_ms: round(times[0]), again_median_ms: round(pct(times.slice(1), 50)) };
}

async function main() {
  for (let i = 0; i < 200; i++) await invoke('ping');  // warm-up
  const seq = await sequential(1000, 10);
  const main_thread = await sequential(1000, 10, 'plugin:app|version');
  const conc = await concurrent(1000);
  const ch = await streamed(10000);
  const report = {
    sequential_1000: { median_ms: round(pct(seq, 50)), p99_ms: round(pct(seq, 99)), sample: 'mean of 10 consecutive calls' },
    // plugin:app|version is answered on the main thread without a worker:
    // about the web view's own floor for one message and its answer.
    answered_on_main_thread_1000: { median_ms: round(pct(main_thread, 50)), p99_ms: round(pct(main_thread, 99)) },
    concurrent_1000: {
      wall_ms: round(conc.wall),
      median_ms: round(pct(conc.done, 50)),
      p99_ms: round(pct(conc.done, 99)),
      sample: 'time from the start of the burst to each answer',
    },
    channel_10000: ch,
    get_processed_map: await large('get_processed_map', 6),
    list_library: await large('list_library', 6),
    list_library_taken_anew: await large('list_library_anew', 6),
    timer_resolution_ms: round(Math.min(...sorted([1, 2, 3, 4, 5].map(() => {
      const a = performance.now();
      let b = a;
      while (b === a) b = performance.now();
      return b - a;
    })))),
  };
  out.textContent = JSON.stringify(report, null, 2);
  await invoke('bench_report', { report });
}

main().catch((e) => invoke('bench_report', { report: { error: String(e) } }));
