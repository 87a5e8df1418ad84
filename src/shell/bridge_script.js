// The page-side bridge, installed in the top frame before any page script.
(function () {
  if (window.top !== window || window.__KIV_SHELL__) return;
  const handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.kiv;
  if (!handler) return;
  const post = (message) => handler.postMessage(JSON.stringify(message)).then((text) => {
    const answer = JSON.parse(text);
    if (answer.ok) return answer.value;
    throw answer.error;
  });
  const listeners = new Map();
  const isBytes = (v) => v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  const shell = {
    invoke(cmd, args) {
      if (isBytes(args)) return post({kind: "invoke", cmd: String(cmd), raw: true});
      return post({kind: "invoke", cmd: String(cmd), args: args === undefined ? {} : args});
    },
    listen(event, callback) {
      const name = String(event);
      return post({kind: "facility", op: "event.listen", event: name}).then((id) => {
        listeners.set(id, {name, callback});
        return () => {
          listeners.delete(id);
          return post({kind: "facility", op: "event.unlisten", event: name, id}).then(() => {});
        };
      });
    },
    call(op, args) {
      return post(Object.assign({}, args, {kind: "facility", op: String(op)}));
    },
    __dispatch(name, payload) {
      for (const entry of Array.from(listeners.values())) {
        if (entry.name !== name) continue;
        try { entry.callback(payload); } catch (e) { console.error(e); }
      }
    },
  };
  Object.defineProperty(window, "__KIV_SHELL__", {value: Object.freeze(shell)});
})();
