// The fallback page: shows who the system belongs to, read through the bridge.
const bridge = window.__VESKOS__;
const $ = (id) => document.getElementById(id);

async function show() {
  if (!bridge) {
    $('error').hidden = false;
    $('error').textContent = '没有连接到桌面程序';
    return;
  }
  try {
    const cfg = await bridge.invoke('get_app_config');
    const name = (cfg.user_name || '').trim() || 'Vesk';
    $('user-name').textContent = cfg.user_name;
    $('system-name').textContent = name + 'OS';
    document.title = name + 'OS';
    $('version').textContent = await bridge.version();
  } catch (e) {
    $('error').hidden = false;
    $('error').textContent = String(e);
  }
}

show();
