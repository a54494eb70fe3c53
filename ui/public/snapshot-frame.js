// The frame of the research board snapshot. The host serves this page
// sandboxed (an opaque origin: no way into the app's pages, storage or
// bridge); it takes the snapshot's HTML from the page that embeds it, once,
// and becomes that document, its own scripts included.
(() => {
  const take = (e) => {
    if (e.source !== window.parent || typeof e.data !== "string") return;
    window.removeEventListener("message", take);
    document.open();
    document.write(e.data);
    document.close();
  };
  window.addEventListener("message", take);
  window.parent.postMessage("snapshot-frame-ready", "*");
})();
