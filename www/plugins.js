// Reaches a native plug-in by its JavaScript name. Outside the app (a plain browser)
// there is no bridge: every call then rejects with a clear message instead of hanging,
// and listeners are accepted but never called.
export function plugin(name) {
  const bridge = globalThis.MoxBridge;
  const found = bridge && bridge.plugins && bridge.plugins[name];
  if (found) return found;
  return new Proxy({}, {
    get: (_, method) => method === 'addListener'
      ? () => ({remove() {}})
      : () => Promise.reject(new Error(`${name}.${String(method)} is not available outside the Mox app.`)),
  });
}
