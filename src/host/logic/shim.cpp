// The page side of the bridge, injected at document start into the top frame
// of the app's own pages only, in two parts. The relay runs in the bridge's
// own script world: it alone holds the run key and sees the message handler.
// The page script (the page's world) offers window.__VESKOS__ and reaches the
// relay through two document events whose details are JSON texts. Answers
// come back as text: "o" + JSON for a value, "e" + JSON for an error, so a
// rejected call carries the error text itself, and "b" + Base64 for a
// raw-bytes answer, handed over as an ArrayBuffer.
#include <string>

#include "host/logic/bridge.hpp"
#include "lib/json.hpp"

namespace bridge {

static const char* kRelay = R"JS((() => {
  const KEY = __KEY__;
  const handler = window.webkit.messageHandlers[__HANDLER__];
  const answer = (id, ok, text) =>
    document.dispatchEvent(new CustomEvent('veskos-bridge-answer', { detail: JSON.stringify({ id, ok, text }) }));
  document.addEventListener('veskos-bridge-call', (e) => {
    let c;
    try { c = JSON.parse(e.detail); } catch { return; }
    if (!c || typeof c.id !== 'number' || typeof c.cmd !== 'string') return;
    let sent;
    try {
      sent = handler.postMessage(JSON.stringify({ key: KEY, cmd: c.cmd, args: c.args, raw: c.raw }));
    } catch (err) {
      answer(c.id, false, String(err));
      return;
    }
    sent.then((t) => answer(c.id, true, t), (err) => answer(c.id, false, String(err)));
  });
})();
)JS";

static const char* kShim = R"JS((() => {
  if (window.__VESKOS__) return;
  const FETCH = 'plugin:bridge|fetch';
  const waiting = new Map();
  let nextCall = 1;
  document.addEventListener('veskos-bridge-answer', (e) => {
    let a;
    try { a = JSON.parse(e.detail); } catch { return; }
    const w = a && waiting.get(a.id);
    if (!w) return;
    waiting.delete(a.id);
    if (a.ok) w.resolve(a.text); else w.reject(a.text);
  });
  const send = (cmd, args, raw) => new Promise((resolve, reject) => {
    const id = nextCall++;
    const detail = JSON.stringify({ id, cmd, args, raw });
    waiting.set(id, { resolve, reject });
    document.dispatchEvent(new CustomEvent('veskos-bridge-call', { detail }));
  });
  const unwrap = (t) => {
    if (typeof t !== 'string' || t.length === 0) throw 'bridge: empty answer';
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
    try {
      return send(String(cmd), payload, raw).then(unwrap);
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
      for (const item of unwrap(t)) deliver(item);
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
  return s;
}

}  // namespace bridge
