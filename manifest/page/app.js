// Placeholder page: proves the bridge (a command, the "log" and "menu" events) until the real
// page replaces it.
const bridge = window.__VELKORA__;
const $ = (id) => document.getElementById(id);

function show(message, isError) {
  $('status').textContent = message;
  $('status').className = isError ? 'error' : '';
}

function appendLog(line) {
  const log = $('log');
  log.textContent += line + '\n';
  const lines = log.textContent.split('\n');
  if (lines.length > 500) log.textContent = lines.slice(-500).join('\n');
  log.scrollTop = log.scrollHeight;
}

async function main() {
  if (!bridge) { show('no bridge to the program', true); return; }
  bridge.listen('log', (e) => appendLog(String(e.payload)));
  bridge.invoke('get_log_history').then((lines) => {
    $('log').textContent = '';
    for (const line of lines) appendLog(line);
  }).catch((err) => appendLog('get_log_history failed: ' + err));
  bridge.listen('menu', (e) => {
    const item = document.createElement('li');
    item.textContent = String(e.payload);
    $('menu-events').appendChild(item);
    document.title = 'Velkora-Player menu ' + e.payload;
    if (e.payload === 'app-exit') bridge.invoke('force_exit').catch(() => {});
  });
  try {
    const info = await bridge.invoke('get_app_info');
    const list = $('app-info');
    for (const [key, value] of Object.entries(info)) {
      const dt = document.createElement('dt');
      dt.textContent = key;
      const dd = document.createElement('dd');
      dd.textContent = value === '' ? '—' : value;
      list.append(dt, dd);
    }
    show('connected');
  } catch (err) {
    show('get_app_info failed: ' + err, true);
  }
}

main();
