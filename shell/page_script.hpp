// The page-side interface put into our page before its own scripts run: invoke(cmd, args)
// returning a promise, listen(event, callback) returning an unlisten function, and the batch
// entry the shell calls with events. A close request nobody listens to destroys the window.
#pragma once

#include <string_view>

namespace shell {

inline constexpr std::string_view kMessageHandlerName = "velkora";
inline constexpr std::string_view kCloseRequestedEvent = "window-close-requested";

inline constexpr std::string_view kPageScript = R"JS((() => {
  if (window.__VELKORA__) return;
  const handler = window.webkit.messageHandlers.velkora;
  const listeners = new Map();
  async function invoke(cmd, args) {
    const text = await handler.postMessage(JSON.stringify({ cmd, args: args ?? {} }));
    const reply = JSON.parse(text);
    if (reply.ok) return reply.value;
    throw reply.error;
  }
  function listen(event, callback) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    const entry = (e) => callback(e);
    listeners.get(event).add(entry);
    return () => { const set = listeners.get(event); if (set) set.delete(entry); };
  }
  function deliver(batch) {
    for (const [event, payload] of batch) {
      const set = listeners.get(event);
      if (event === 'window-close-requested' && (!set || set.size === 0)) {
        invoke('plugin:window|destroy', {}).catch(() => {});
        continue;
      }
      if (!set) continue;
      for (const callback of [...set]) {
        try { callback({ event, payload }); } catch (err) { console.error(err); }
      }
    }
  }
  Object.defineProperty(window, '__VELKORA__', {
    value: Object.freeze({ invoke, listen, deliver }),
    writable: false, configurable: false,
  });
})();)JS";

}  // namespace shell
