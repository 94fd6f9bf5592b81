#include "Platform/Shell/BridgeScripts.h"

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

namespace mox {

namespace {

// Tags the window messages of the bridge so that the relay and the runtime recognise
// theirs among the page's own.
constexpr std::string_view kRuntime = R"JS((() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, 'MoxBridge')) return;
  const KEY = '__moxBridge';
  const ANSWER_EVENT = '__moxbridgeanswer';
  const post = window.postMessage.bind(window);
  const pending = new Map();
  let lastId = 0;
  // Plug-in name -> event name -> set of {callback}.
  const listeners = new Map();
  const reportError = (error) => {
    if (typeof window.reportError === 'function') window.reportError(error);
    else setTimeout(() => { throw error; });
  };
  function deliverEvent(text) {
    let event;
    try {
      event = JSON.parse(text);
    } catch (error) {
      return;
    }
    if (event === null || typeof event !== 'object') return;
    const byEvent = listeners.get(event.plugin);
    const set = byEvent && byEvent.get(event.event);
    if (!set) return;
    for (const entry of Array.from(set)) {
      if (!set.has(entry)) continue;  // removed by an earlier listener of this event
      try {
        // Each listener gets its own copy: one cannot change what the next one sees.
        entry.callback.call(undefined, JSON.parse(text).data);
      } catch (error) {
        reportError(error);
      }
    }
  }
  function addListener(plugin, eventName, callback) {
    if (typeof callback !== 'function') {
      throw new TypeError('MoxBridge.addListener needs a function to call.');
    }
    plugin = String(plugin);
    eventName = String(eventName);
    let byEvent = listeners.get(plugin);
    if (byEvent === undefined) listeners.set(plugin, byEvent = new Map());
    let set = byEvent.get(eventName);
    if (set === undefined) byEvent.set(eventName, set = new Set());
    const entry = {callback};
    set.add(entry);
    return Object.freeze({remove() { set.delete(entry); }});
  }
  function removeAllListeners(plugin) {
    const byEvent = listeners.get(String(plugin));
    if (byEvent === undefined) return;
    for (const set of byEvent.values()) set.clear();
    listeners.delete(String(plugin));
  }
  // Answers and events come from the relay as a synchronous event on the window (no task
  // hop); this listener is the page world's first, and no later one sees them.
  window.addEventListener(ANSWER_EVENT, (event) => {
    const data = event.detail;
    if (data === null || typeof data !== 'object') return;
    event.stopImmediatePropagation();
    if (typeof data.event === 'string') {
      deliverEvent(data.event);
      return;
    }
    const settle = pending.get(data.id);
    if (settle === undefined) return;
    pending.delete(data.id);
    let answer;
    try {
      answer = JSON.parse(data.answer);
    } catch (error) {
      settle.reject(new Error('The shell sent an unreadable answer.'));
      return;
    }
    if (answer !== null && answer.ok === true) settle.resolve(answer.data);
    else settle.reject(new Error(String(answer && answer.error)));
  }, true);
  function call(plugin, method, options) {
    return new Promise((resolve, reject) => {
      const id = String(++lastId);
      let text;
      try {
        text = JSON.stringify({id, plugin: String(plugin), method: String(method),
                               options: options === undefined ? {} : options});
      } catch (error) {
        reject(new TypeError('The options cannot be sent: ' + error.message));
        return;
      }
      pending.set(id, {resolve, reject});
      post({[KEY]: 'call', id, text}, '*');
    });
  }
  const plugins = Object.create(null);
  for (const [name, methods] of @TABLE@) {
    const plugin = Object.create(null);
    for (const method of methods) plugin[method] = (options) => call(name, method, options);
    // The runtime's own, whatever the method table holds.
    plugin.addListener = (eventName, callback) => addListener(name, eventName, callback);
    plugins[name] = Object.freeze(plugin);
  }
  Object.defineProperty(window, 'MoxBridge', {
    value: Object.freeze({call, addListener, removeAllListeners,
                          plugins: Object.freeze(plugins)}),
  });
  if (@CONSOLE@) {
    for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
      const original = console[level];
      console[level] = function(...args) {
        try {
          const text = args.map((a) => typeof a === 'string' ? a : (() => {
            try { return JSON.stringify(a); } catch (e) { return String(a); } })()).join(' ');
          post({[KEY]: 'console', level, text}, '*');
        } catch (e) {}
        return original.apply(this, args);
      };
    }
  }
})();
)JS";

constexpr std::string_view kRelay = R"JS((() => {
  'use strict';
  const KEY = '__moxBridge';
  const ANSWER_EVENT = '__moxbridgeanswer';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const bridge = handlers && handlers[@HANDLER@];
  const consoleHandler = @CONSOLE@ ? handlers && handlers[@CONSOLE_HANDLER@] : undefined;
  if (!bridge || location.protocol + '//' + location.host !== @ORIGIN@) return;
  const post = window.postMessage.bind(window);
  const answer = (id, text) =>
      window.dispatchEvent(new CustomEvent(ANSWER_EVENT, {detail: {id, answer: text}}));
  // What the shell delivers, in order: window events of the shell and plug-in events.
  // This world's global, which page script cannot see or replace.
  globalThis.__moxDeliver = (kind, name, json) => {
    if (kind === 'plugin') {
      window.dispatchEvent(new CustomEvent(ANSWER_EVENT, {detail: {event: json}}));
    } else {
      window.dispatchEvent(new CustomEvent(name, {detail: JSON.parse(json)}));
    }
  };
  window.addEventListener('message', (event) => {
    const data = event.data;
    // Only the top window itself: a frame's message has that frame as its source.
    if (event.source !== window || data === null || typeof data !== 'object') return;
    if (data[KEY] === 'call' && typeof data.text === 'string') {
      const id = data.id;
      bridge.postMessage(data.text).then(
          (text) => answer(id, String(text)),
          (error) => answer(id, JSON.stringify({id, ok: false,
              error: 'The shell did not answer: ' + String(error && error.message || error)})));
    } else if (data[KEY] === 'console' && consoleHandler) {
      consoleHandler.postMessage(String(data.level) + ': ' + String(data.text));
    }
  }, true);
})();
)JS";

std::string replaceAll(std::string text, std::string_view token, std::string_view value) {
  for (size_t at = text.find(token); at != std::string::npos;
       at = text.find(token, at + value.size())) {
    text.replace(at, token.size(), value);
  }
  return text;
}

std::string jsonText(std::string_view text) {
  return boost::json::serialize(boost::json::value(boost::json::string(text)));
}

}  // namespace

std::string bridgePageRuntimeScript(const std::vector<Bridge::PluginDescription>& plugins,
                                    bool forwardConsole) {
  // Names go in as JSON data, never as source text.
  boost::json::array table;
  for (const auto& plugin : plugins) {
    boost::json::array methods;
    for (const auto& method : plugin.methods) {
      methods.emplace_back(method);
    }
    table.emplace_back(boost::json::array{boost::json::value(plugin.jsName), std::move(methods)});
  }
  std::string script =
      replaceAll(std::string(kRuntime), "@CONSOLE@", forwardConsole ? "true" : "false");
  return replaceAll(std::move(script), "@TABLE@", boost::json::serialize(table));
}

std::string bridgeRelayScript(std::string_view appOrigin, bool forwardConsole) {
  std::string script = std::string(kRelay);
  script = replaceAll(std::move(script), "@CONSOLE_HANDLER@", jsonText(kConsoleMessageHandler));
  script = replaceAll(std::move(script), "@CONSOLE@", forwardConsole ? "true" : "false");
  script = replaceAll(std::move(script), "@HANDLER@", jsonText(kBridgeMessageHandler));
  return replaceAll(std::move(script), "@ORIGIN@", jsonText(appOrigin));
}

}  // namespace mox
