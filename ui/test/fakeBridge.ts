// A stand-in for the host's window.__VESKOS__: scripted command answers,
// recorded calls, and application events the test can emit.
type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeBridge {
  calls: { cmd: string; args: Record<string, unknown> }[];
  callsOf(cmd: string): Record<string, unknown>[];
  emit(event: string, payload?: unknown): void;
  listeners(event: string): number;
  handlers: Record<string, Handler>;
}

export function installBridge(handlers: Record<string, Handler> = {}): FakeBridge {
  const calls: FakeBridge["calls"] = [];
  const events = new Map<string, Set<(p: unknown) => void>>();
  const fake: FakeBridge = {
    calls,
    handlers,
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    emit: (event, payload) => events.get(event)?.forEach((h) => h(payload)),
    listeners: (event) => events.get(event)?.size ?? 0,
  };
  let channels = 0;
  window.__VESKOS__ = {
    invoke(cmd, args = {}) {
      calls.push({ cmd, args });
      const h = fake.handlers[cmd];
      if (!h) return Promise.reject(`command ${cmd} not found`);
      try {
        return Promise.resolve(h(args));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    channel() {
      return `__CHANNEL__:${++channels}`;
    },
    async listen(event, handler) {
      if (!events.has(event)) events.set(event, new Set());
      events.get(event)!.add(handler);
      return () => events.get(event)!.delete(handler);
    },
  };
  return fake;
}

/** Lets pending promise callbacks run. */
export async function settle(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}

/** A command answer the test settles by hand. */
export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
