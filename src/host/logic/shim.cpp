// The page side of the bridge, injected at document start into the top frame
// of the app's own pages only, in two parts. The relay runs in the bridge's
// own script world: it alone holds the run key and sees the message handler.
// The page script (the page's world) offers window.__VESKOS__ and reaches the
// relay through document events: a call is a JSON text, its answer the
// answer's own text, handed over as it came (a call's answer event is named
// after the call; the app hands the text to the relay as the message of the
// call's rejection, behind the carrier's mark). Answers are "o" + JSON for a
// value, "e" + JSON for an error, so a rejected call carries the error text
// itself, "b" + Base64 for a raw-bytes answer, handed over as an
// ArrayBuffer, and for an answer the command keeps as text, "k" + tag + ":"
// + JSON; while a view still holds the last such value of a command, the
// page names its tag in the next call, which is answered "s" + tag when the
// answer is that very text.
#include <string>

#include "host/logic/bridge.hpp"
#include "lib/json.hpp"

namespace bridge {

static const char* kRelay = R"JS((() => {
  const KEY = __KEY__;
  const handler = window.webkit.messageHandlers[__HANDLER__];
  // The answer's text as it came: a large one is never copied on its way.
  const answer = (id, text) =>
    document.dispatchEvent(new CustomEvent('veskos-bridge-answer-' + id, { detail: text }));
  const failed = (id, err) => answer(id, 'e' + JSON.stringify(String(err)));
  // The app hands each answer over as the message of a rejection, behind
  // its carrier's mark: any other rejection is the call's own failure.
  const CARRIER = __CARRIER__;
  const carried = (id, err) => {
    const m = err && err.message;
    if (typeof m === 'string' && m.startsWith(CARRIER)) answer(id, m.slice(CARRIER.length));
    else failed(id, err);
  };
  document.addEventListener('veskos-bridge-call', (e) => {
    let c;
    try { c = JSON.parse(e.detail); } catch { return; }
    if (!c || typeof c.id !== 'number' || typeof c.cmd !== 'string') return;
    let sent;
    try {
      sent = handler.postMessage(JSON.stringify({ key: KEY, cmd: c.cmd, args: c.args, raw: c.raw, have: c.have }));
    } catch (err) {
      failed(c.id, err);
      return;
    }
    sent.then((t) => answer(c.id, t), (err) => carried(c.id, err));
  });
})();
)JS";

static const char* kShim = R"JS((() => {
  if (window.__VESKOS__) return;
  const FETCH = 'plugin:bridge|fetch';
  let nextCall = 1;
  const send = (cmd, args, raw, have) => new Promise((resolve) => {
    const id = nextCall++;
    const name = 'veskos-bridge-answer-' + id;
    const got = (e) => {
      document.removeEventListener(name, got);
      resolve(e.detail);
    };
    document.addEventListener(name, got);
    const detail = JSON.stringify({ id, cmd, args, raw, have });
    document.dispatchEvent(new CustomEvent('veskos-bridge-call', { detail }));
  });
  // The last kept answer of each command: its tag and its value, held only
  // as long as a view holds it (a large answer is not kept alive for this).
  const held = new Map();
  const holding = (cmd) => {
    const h = held.get(cmd);
    const value = h && (h.ref ? h.ref.deref() : h.value);
    return value === undefined ? undefined : { tag: h.tag, value };
  };
  const unwrap = (t, cmd) => {
    if (typeof t !== 'string' || t.length === 0) throw 'bridge: empty answer';
    if (t[0] === 'k') {
      const colon = t.indexOf(':');
      const value = JSON.parse(t.slice(colon + 1));
      const tag = Number(t.slice(1, colon));
      const weak = value !== null && typeof value === 'object' && typeof WeakRef === 'function';
      held.set(cmd, weak ? { tag, ref: new WeakRef(value) } : { tag, value });
      return value;
    }
    if (t[0] === 'b') {
      const bin = atob(t.slice(1));
      const bytes = new Uint8Array(bin.length);
      for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
      return bytes.buffer;
    }
    const v = JSON.parse(t.slice(1));
    if (t[0] === 'o') return v;
    throw v;
  };
  function invoke(cmd, args) {
    let raw = false;
    let payload = args === undefined ? {} : args;
    if (payload instanceof ArrayBuffer || ArrayBuffer.isView(payload)) { raw = true; payload = null; }
    const name = String(cmd);
    const mine = holding(name);
    try {
      return send(name, payload, raw, mine && mine.tag).then((t) => {
        if (typeof t !== 'string' || t[0] !== 's') return unwrap(t, name);
        const now = holding(name);
        if (now && String(now.tag) === t.slice(1)) return now.value;
        // Another call's answer took its place meanwhile: ask for the text.
        return send(name, payload, raw).then((u) => unwrap(u, name));
      });
    } catch (e) {
      return Promise.reject(String(e));
    }
  }
  const channels = new Map();
  const listeners = new Map();
  let nextChannel = 1;
  let pumping = false;
  const deliver = (item) => {
    try {
      if ('c' in item) {
        const cb = channels.get(item.c);
        if (cb) cb(item.m);
      } else {
        const hs = listeners.get(item.e);
        if (hs) for (const h of Array.from(hs.values())) h(item.p);
      }
    } catch (e) {
      console.error('[veskos] handler failed', e);
    }
  };
  function pump() {
    if (pumping) return;
    pumping = true;
    const loop = () => send(FETCH, {}, false).then((t) => {
      for (const item of unwrap(t, FETCH)) deliver(item);
      loop();
    }, (e) => { pumping = false; console.error('[veskos] fetch failed', e); });
    loop();
  }
  function channel(onMessage) {
    const id = nextChannel++;
    channels.set(id, onMessage);
    pump();
    return '__VESKOS_CHANNEL__:' + id;
  }
  async function listen(event, handler) {
    const id = await invoke('plugin:event|listen', { event });
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    pump();
    return () => {
      const hs = listeners.get(event);
      if (hs) hs.delete(id);
      return invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => {});
    };
  }
  const version = () => invoke('plugin:app|version');
  const endpoints = Object.freeze(__ENDPOINTS__);
  Object.defineProperty(window, '__VESKOS__', {
    value: Object.freeze({ invoke, channel, listen, version, endpoints }),
    writable: false, configurable: false,
  });

  // Window dragging: pressing an element marked data-vesk-drag-region moves
  // the window, a double click toggles maximise; controls inside a region
  // keep their own clicks.
  const INTERACTIVE = 'button,a,input,select,textarea,label,[contenteditable],[role="button"],[data-vesk-no-drag]';
  const dragTarget = (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return null;
    const region = e.target.closest('[data-vesk-drag-region]');
    if (!region) return null;
    const ctl = e.target.closest(INTERACTIVE);
    if (ctl && region.contains(ctl) && ctl !== region) return null;
    return region;
  };
  document.addEventListener('mousedown', (e) => {
    if (!dragTarget(e)) return;
    if (e.detail === 2) {
      e.preventDefault();
      invoke('plugin:window|internal_toggle_maximize').catch(() => {});
    } else if (e.detail === 1) {
      invoke('plugin:window|start_dragging').catch(() => {});
    }
  }, true);
})();
)JS";

std::string shim_script(const json& endpoints) {
  std::string s = kShim;
  const std::string token = "__ENDPOINTS__";
  s.replace(s.find(token), token.size(), jsonx::compact(endpoints));
  return s;
}

std::string world_script(const std::string& run_key, const std::string& handler_name) {
  std::string s = kRelay;
  auto put = [&](const std::string& token, const std::string& value) {
    size_t at = s.find(token);
    if (at != std::string::npos) s.replace(at, token.size(), value);
  };
  put("__KEY__", jsonx::compact(json(run_key)));
  put("__HANDLER__", jsonx::compact(json(handler_name)));
  put("__CARRIER__", jsonx::compact(json(std::string(kCarrier))));
  return s;
}

}  // namespace bridge
