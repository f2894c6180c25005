#pragma once
// The page side of the framework, injected before the page's own scripts:
// `lumaspire.invoke(command, args)` posts the call to the host and resolves
// with the parsed JSON answer or rejects with the host's failure text;
// `lumaspire.listen(event, handler)` hands each event's payload to handler.
// The host delivers events by calling __lumaspire_event with the event's name
// and its payload as a string argument, which is parsed here, never run.
namespace platform::webview::gtk {

inline constexpr const char* kBridgeScript = R"JS((() => {
  const port = window.webkit.messageHandlers.lumaspire;
  const listeners = new Map();
  const invoke = (command, args) =>
    port.postMessage({ cmd: String(command), args: JSON.stringify(args === undefined ? {} : args) }).then(
      (text) => JSON.parse(text),
      (error) => {
        throw error && typeof error.message === "string" ? error.message : String(error);
      });
  const listen = (event, handler) => {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, []);
    listeners.get(name).push(handler);
    return Promise.resolve(() => {
      const list = listeners.get(name) || [];
      const at = list.indexOf(handler);
      if (at >= 0) list.splice(at, 1);
    });
  };
  Object.defineProperty(window, "__lumaspire_event", {
    value: (event, payload) => {
      const value = JSON.parse(payload);
      for (const handler of (listeners.get(event) || []).slice()) {
        try { handler(value); } catch (e) { console.error(e); }
      }
    },
  });
  if (%EXPOSE%) {
    Object.defineProperty(window, "lumaspire", { value: Object.freeze({ invoke, listen }) });
  }
})();)JS";

}  // namespace platform::webview::gtk
