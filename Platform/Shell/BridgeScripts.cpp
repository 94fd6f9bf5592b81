#include "Platform/Shell/BridgeScripts.h"

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "Platform/Shell/BridgeMessage.h"

namespace mox {

namespace {

// The page runtime. Everything it shares with the relay travels as synchronous events on
// `channel`, a node in no document that only this closure and the relay hold: no listener
// of the page can see a call, an answer, an event or a console line, and no frame can
// forge one.
//
// An event between the two worlds costs about as much as a call's whole message to the
// shell, so a burst pays for it once: a call made while no other is under way crosses to
// the relay at once (it never waits for the page's script to finish), and calls made
// while others are under way cross together at the end of the page's turn (a microtask).
// Answers come back the same way. A lone call never pays for the microtask. A batch is
// "<call id>:<JSON>" lines; neither JSON.stringify nor the shell ever writes a raw line
// break, and only these two scripts write to the channel.
constexpr std::string_view kRuntime = R"JS((() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, 'MoxBridge')) return;
  const LIMIT = @LIMIT@;
  const CONSOLE_LIMIT = @CONSOLE_LIMIT@;
  // Taken before any page script runs, so that later changes to them by the page do not
  // reach the channel.
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const later = queueMicrotask.bind(window);
  const Custom = CustomEvent;
  const channel = document.createElement('span');
  const dispatch = EventTarget.prototype.dispatchEvent.bind(channel);
  const listen = EventTarget.prototype.addEventListener.bind(channel);
  const send = (type, detail) => dispatch(new Custom(type, {detail}));
  const pending = new Map();
  let lastId = 0;
  let linked = false;

  // Linking with the relay: both scripts run at document start, before any page script,
  // in an order WebKit does not promise. Whichever comes second completes the link; the
  // window listeners are gone before the page's first script runs.
  const hello = () =>
      window.dispatchEvent(new FocusEvent('__moxbridgehello', {relatedTarget: channel}));
  const onRelay = () => {
    window.removeEventListener('__moxbridgerelay', onRelay, true);
    hello();
  };
  window.addEventListener('__moxbridgerelay', onRelay, true);
  listen('__moxbridgelinked', () => {
    linked = true;
    window.removeEventListener('__moxbridgerelay', onRelay, true);
  });

  // An answer is "<call id>:<answer JSON>", so that even a refusal that could not read the
  // call settles its promise.
  const settleOne = (text) => {
    const colon = text.indexOf(':');
    const id = text.slice(0, colon);
    const settle = pending.get(id);
    if (settle === undefined) return;
    pending.delete(id);
    let answer;
    try {
      answer = parse(text.slice(colon + 1));
    } catch (error) {
      settle.reject(new Error('The shell sent an unreadable answer.'));
      return;
    }
    if (answer !== null && answer.ok === true) settle.resolve(answer.data);
    else settle.reject(new Error(String(answer && answer.error)));
  };
  listen('__moxbridgeanswer', (event) => {
    for (const text of String(event.detail).split('\n')) settleOne(text);
  });

  // Plug-in name -> event name -> set of {callback}.
  const listeners = new Map();
  const reportError = (error) => {
    if (typeof window.reportError === 'function') window.reportError(error);
    else setTimeout(() => { throw error; });
  };
  listen('__moxbridgeevent', (event) => {
    const text = String(event.detail);
    let parsed;
    try {
      parsed = parse(text);
    } catch (error) {
      return;
    }
    if (parsed === null || typeof parsed !== 'object') return;
    const byEvent = listeners.get(parsed.plugin);
    const set = byEvent && byEvent.get(parsed.event);
    if (!set) return;
    for (const entry of Array.from(set)) {
      if (!set.has(entry)) continue;  // removed by an earlier listener of this event
      try {
        // Each listener gets its own copy: one cannot change what the next one sees.
        entry.callback.call(undefined, parse(text).data);
      } catch (error) {
        reportError(error);
      }
    }
  });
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

  const utf8Length = (text) => new TextEncoder().encode(text).length;
  // Calls made while others are under way, sent when the turn ends, or at once when the
  // batch would outgrow a call's own limit, so that a burst of large calls is never copied
  // into one huge text.
  let outbox = [];
  let outboxLength = 0;
  const flushCalls = () => {
    if (outbox.length === 0) return;
    const batch = outbox.join('\n');
    outbox = [];
    outboxLength = 0;
    send('__moxbridgecall', batch);
  };
  function call(plugin, method, options) {
    return new Promise((resolve, reject) => {
      const id = String(++lastId);
      let text;
      try {
        text = stringify({id, plugin: String(plugin), method: String(method),
                          options: options === undefined ? {} : options});
      } catch (error) {
        reject(new TypeError('The options cannot be sent: ' + error.message));
        return;
      }
      // UTF-16 units: at least one byte each, at most three.
      if (text.length > LIMIT || (text.length * 3 > LIMIT && utf8Length(text) > LIMIT)) {
        reject(new RangeError('The call is too large: a call carries at most ' + LIMIT +
                              ' bytes of JSON.'));
        return;
      }
      if (!linked) {
        reject(new Error("Plug-ins answer only pages of the app's own origin."));
        return;
      }
      const line = id + ':' + text;
      if (pending.size === 0) {
        pending.set(id, {resolve, reject});
        send('__moxbridgecall', line);
        return;
      }
      pending.set(id, {resolve, reject});
      if (outboxLength + line.length > LIMIT) flushCalls();
      if (outbox.length === 0) later(flushCalls);
      outbox.push(line);
      outboxLength += line.length + 1;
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
    const show = (a) => {
      if (typeof a === 'string') return a;
      try { return String(stringify(a)); } catch (e) { return String(a); }
    };
    for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
      const original = console[level];
      console[level] = function(...args) {
        try {
          if (linked) send('__moxbridgeconsole', level + ': ' + args.map(show).join(' ').slice(0, CONSOLE_LIMIT));
        } catch (e) {}
        return original.apply(this, args);
      };
    }
  }
  hello();
})();
)JS";

// The relay, in the shell's script world of the top frame, on pages of the app's origin
// only: the one holder of the message handlers.
constexpr std::string_view kRelay = R"JS((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const bridge = handlers && handlers[@HANDLER@];
  const consoleHandler = @CONSOLE@ ? handlers && handlers[@CONSOLE_HANDLER@] : undefined;
  if (!bridge || location.protocol + '//' + location.host !== @ORIGIN@) return;
  let channel = null;
  // The answer of the one call under way goes back at once; answers while others are
  // under way go back together at the end of the turn they arrive in.
  let answers = [];
  let underWay = 0;
  const toPage = (text) =>
      channel.dispatchEvent(new CustomEvent('__moxbridgeanswer', {detail: text}));
  const flushAnswers = () => {
    if (answers.length === 0) return;
    const batch = answers.join('\n');
    answers = [];
    toPage(batch);
  };
  const answer = (id, text) => {
    --underWay;
    if (underWay === 0 && answers.length === 0) {
      toPage(id + ':' + text);
      return;
    }
    if (answers.length === 0) queueMicrotask(flushAnswers);
    answers.push(id + ':' + text);
  };
  const link = (event) => {
    const node = event.relatedTarget;
    if (channel !== null || !(node instanceof Node) || node.isConnected) return;
    window.removeEventListener('__moxbridgehello', link, true);
    channel = node;
    channel.addEventListener('__moxbridgecall', (calls) => {
      for (const detail of String(calls.detail).split('\n')) {
        const colon = detail.indexOf(':');
        const id = detail.slice(0, colon);
        ++underWay;
        bridge.postMessage(detail.slice(colon + 1)).then(
            (text) => answer(id, String(text)),
            (error) => answer(id, JSON.stringify({id, ok: false,
                error: 'The shell did not answer: ' + String(error && error.message || error)})));
      }
    });
    if (consoleHandler) {
      channel.addEventListener('__moxbridgeconsole',
                               (line) => consoleHandler.postMessage(String(line.detail)));
    }
    channel.dispatchEvent(new CustomEvent('__moxbridgelinked'));
  };
  window.addEventListener('__moxbridgehello', link, true);
  window.dispatchEvent(new CustomEvent('__moxbridgerelay'));
  // What the shell delivers, in order: its window events, and plug-in events on the
  // channel. A global of this world, which page script can neither see nor replace.
  globalThis.__moxDeliver = (kind, name, json) => {
    if (kind === 'plugin') {
      // An event never overtakes an answer that came before it.
      if (channel !== null) flushAnswers();
      if (channel !== null) channel.dispatchEvent(new CustomEvent('__moxbridgeevent', {detail: json}));
    } else {
      window.dispatchEvent(new CustomEvent(name, {detail: JSON.parse(json)}));
    }
  };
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
  script = replaceAll(std::move(script), "@LIMIT@", std::to_string(kMaxBridgeMessageBytes));
  script = replaceAll(std::move(script), "@CONSOLE_LIMIT@", std::to_string(kMaxConsoleLineBytes));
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
