/*
 * Builds the two JavaScript programs of the bridge as text, by filling the @NAME@ tokens of two
 * constant templates with values known only at run time. A call goes from a MoxBridge function
 * through the runtime's pending table and the channel node to the relay, which posts it to the
 * shell; the answer comes back the same way and settles the promise kept under the call's id.
 * Plug-in events enter through the relay's __moxDeliver and end in the runtime's listener table.
 * The templates depend on each other: the __moxbridge event names and the "<call id>:<JSON>" line
 * form must change in both at once.
 */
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
// The page's other scripts are strangers (analytics, ads, chat), and they run in this same
// world after the runtime. So everything the runtime uses after document start was taken
// before any of them ran, and is called in a form that no later change to a global or a
// prototype reaches: its own references called through Reflect.apply, dictionaries without
// a prototype, event inits without a prototype, property reads of parsed answers through
// hasOwnProperty, no iterator protocol (for...of, spread, destructuring), no string or
// array method looked up at call time, no `then` looked up on an answer or a `toJSON` on
// the call's options beyond their own classes'. No event of the channel ever reaches a
// function of the page, so no `currentTarget` leads to it.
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
  const apply = Reflect.apply;
  const hasOwn = Object.prototype.hasOwnProperty;
  if (apply(hasOwn, window, ['MoxBridge'])) return;
  const LIMIT = @LIMIT@;
  const CONSOLE_LIMIT = @CONSOLE_LIMIT@;
  const MAX_DEPTH = 256;
  const create = Object.create;
  const freeze = Object.freeze;
  const defineProperty = Object.defineProperty;
  const ownDescriptor = Object.getOwnPropertyDescriptor;
  const prototypeOf = Object.getPrototypeOf;
  const setPrototypeOf = Object.setPrototypeOf;
  const ownKeys = Object.keys;
  const isArray = Array.isArray;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const indexOf = String.prototype.indexOf;
  const slice = String.prototype.slice;
  const StringOf = String;
  const PromiseOf = Promise;
  const ErrorOf = Error;
  const TypeErrorOf = TypeError;
  const RangeErrorOf = RangeError;
  const Custom = CustomEvent;
  const detailOf = ownDescriptor(Custom.prototype, 'detail').get;
  const encoder = new TextEncoder();
  const encode = TextEncoder.prototype.encode;
  const byteLength = ownDescriptor(prototypeOf(Uint8Array.prototype), 'byteLength').get;
  const ObjectPrototype = Object.prototype;
  const ArrayPrototype = Array.prototype;
  const boxes = [String.prototype, Number.prototype, Boolean.prototype];
  const later = queueMicrotask.bind(window);
  const timeout = setTimeout.bind(window);
  const reportError =
      typeof window.reportError === 'function' ? window.reportError.bind(window) : null;
  const channel = document.createElement('span');
  const dispatch = EventTarget.prototype.dispatchEvent.bind(channel);
  const listen = EventTarget.prototype.addEventListener.bind(channel);
  const onWindow = EventTarget.prototype.addEventListener.bind(window);
  const offWindow = EventTarget.prototype.removeEventListener.bind(window);
  const toWindow = EventTarget.prototype.dispatchEvent.bind(window);
  const Focus = FocusEvent;

  const dictionary = () => create(null);
  // A property of the object's own, never one a script put on a prototype.
  const own = (object, key) => (apply(hasOwn, object, [key]) ? object[key] : undefined);
  const defineOwn = (object, key, value) => {
    const descriptor = dictionary();
    descriptor.value = value;
    descriptor.writable = true;
    descriptor.enumerable = true;
    descriptor.configurable = true;
    defineProperty(object, key, descriptor);
  };
  const send = (type, detail) => {
    const init = dictionary();
    init.detail = detail;
    dispatch(new Custom(type, init));
  };
  const pending = dictionary();
  let underWay = 0;
  let lastId = 0;
  let linked = false;

  // Linking with the relay: both scripts run at document start, before any page script,
  // in an order WebKit does not promise. Whichever comes second completes the link; the
  // window listeners are gone before the page's first script runs.
  const hello = () => {
    const init = dictionary();
    init.relatedTarget = channel;
    toWindow(new Focus('__moxbridgehello', init));
  };
  const onRelay = () => {
    offWindow('__moxbridgerelay', onRelay, true);
    if (!linked) hello();
  };
  onWindow('__moxbridgerelay', onRelay, true);
  listen('__moxbridgelinked', () => {
    linked = true;
    offWindow('__moxbridgerelay', onRelay, true);
  });

  // An Error with the shell's sentence and, beside it, its stable code.
  const failure = (message, code) => {
    const error = new ErrorOf(message);
    defineOwn(error, 'code', typeof code === 'string' ? code : 'error');
    return error;
  };
  // The promise asks an object it is resolved with for `then`: an own property answers
  // first, so that no getter a script put on Object.prototype ever sees the answer.
  const noThen = dictionary();
  noThen.value = undefined;
  noThen.configurable = true;
  const resolveWith = (resolve, data) => {
    if (data === null || typeof data !== 'object' || apply(hasOwn, data, ['then'])) {
      resolve(data);
      return;
    }
    defineProperty(data, 'then', noThen);
    resolve(data);
    delete data.then;
  };

  // An answer is "<call id>:<answer JSON>", so that even a refusal that could not read the
  // call settles its promise.
  const settleOne = (text) => {
    const colon = apply(indexOf, text, [':']);
    const id = apply(slice, text, [0, colon]);
    const settle = pending[id];
    if (settle === undefined) return;
    delete pending[id];
    --underWay;
    let answer;
    try {
      answer = parse(apply(slice, text, [colon + 1]));
    } catch (error) {
      settle.reject(failure('The shell sent an unreadable answer.', 'shell-error'));
      return;
    }
    if (answer === null || typeof answer !== 'object') {
      settle.reject(failure('The shell sent an unreadable answer.', 'shell-error'));
    } else if (own(answer, 'ok') === true) {
      resolveWith(settle.resolve, own(answer, 'data'));
    } else {
      settle.reject(failure(StringOf(own(answer, 'error')), own(answer, 'code')));
    }
  };
  listen('__moxbridgeanswer', (event) => {
    const text = apply(detailOf, event, []);
    if (typeof text !== 'string') return;
    for (let start = 0; start <= text.length;) {
      let end = apply(indexOf, text, ['\n', start]);
      if (end < 0) end = text.length;
      settleOne(apply(slice, text, [start, end]));
      start = end + 1;
    }
  });

  // Plug-in name -> event name -> {entries: id -> callback, next}. Ids grow, and a
  // dictionary lists integer keys in ascending order: listeners run in the order added.
  const listeners = dictionary();
  const reportLater = (error) => {
    if (reportError !== null) reportError(error);
    else timeout(() => { throw error; });
  };
  listen('__moxbridgeevent', (event) => {
    const text = apply(detailOf, event, []);
    if (typeof text !== 'string') return;
    let parsed;
    try {
      parsed = parse(text);
    } catch (error) {
      return;
    }
    if (parsed === null || typeof parsed !== 'object') return;
    const plugin = own(parsed, 'plugin');
    const name = own(parsed, 'event');
    if (typeof plugin !== 'string' || typeof name !== 'string') return;
    const byEvent = listeners[plugin];
    const list = byEvent === undefined ? undefined : byEvent[name];
    if (list === undefined) return;
    const ids = ownKeys(list.entries);
    for (let i = 0; i < ids.length; ++i) {
      const callback = list.entries[ids[i]];
      if (callback === undefined) continue;  // removed by an earlier listener of this event
      try {
        // Each listener gets its own copy: one cannot change what the next one sees.
        apply(callback, undefined, [own(parse(text), 'data')]);
      } catch (error) {
        reportLater(error);
      }
    }
  });
  function addListener(plugin, eventName, callback) {
    if (typeof callback !== 'function') {
      throw new TypeErrorOf('MoxBridge.addListener needs a function to call.');
    }
    plugin = StringOf(plugin);
    eventName = StringOf(eventName);
    let byEvent = listeners[plugin];
    if (byEvent === undefined) listeners[plugin] = byEvent = dictionary();
    let list = byEvent[eventName];
    if (list === undefined) {
      list = dictionary();
      list.entries = dictionary();
      list.next = 0;
      byEvent[eventName] = list;
    }
    const id = ++list.next;
    list.entries[id] = callback;
    return freeze({remove() { delete list.entries[id]; }});
  }
  function removeAllListeners(plugin) {
    plugin = StringOf(plugin);
    const byEvent = listeners[plugin];
    if (byEvent === undefined) return;
    const names = ownKeys(byEvent);
    for (let i = 0; i < names.length; ++i) byEvent[names[i]].entries = dictionary();
    delete listeners[plugin];
  }

  // The call's options as JSON.stringify would write them, copied into dictionaries and
  // arrays without a prototype first, so that stringify finds no toJSON a script put on
  // Object.prototype or Array.prototype. A toJSON of the value's own, or of its class (a
  // Date), still applies.
  const toJSONOf = (value) => {
    for (let at = value; at !== null && at !== ObjectPrototype && at !== ArrayPrototype;
         at = prototypeOf(at)) {
      const descriptor = ownDescriptor(at, 'toJSON');
      if (descriptor === undefined) continue;
      const getter = own(descriptor, 'get');
      return typeof getter === 'function' ? apply(getter, value, []) : own(descriptor, 'value');
    }
    return undefined;
  };
  const copy = (value, key, depth) => {
    if (value === null || typeof value !== 'object') {
      if (typeof value === 'bigint') throw new TypeErrorOf('a BigInt has no JSON form');
      return value;
    }
    if (depth > MAX_DEPTH) {
      throw new TypeErrorOf('they nest deeper than ' + MAX_DEPTH + ' levels, or refer to themselves');
    }
    const toJSON = toJSONOf(value);
    if (typeof toJSON === 'function') return copy(apply(toJSON, value, [key]), key, depth + 1);
    const prototype = prototypeOf(value);
    for (let i = 0; i < boxes.length; ++i) {
      if (prototype === boxes[i]) return value;  // stringify reads a boxed primitive's value
    }
    if (isArray(value)) {
      const out = [];
      setPrototypeOf(out, null);
      const length = value.length;
      for (let i = 0; i < length; ++i) out[i] = copy(own(value, i), StringOf(i), depth + 1);
      return out;
    }
    const out = dictionary();
    const keys = ownKeys(value);
    for (let i = 0; i < keys.length; ++i) out[keys[i]] = copy(value[keys[i]], keys[i], depth + 1);
    return out;
  };
  const utf8Length = (text) => apply(byteLength, apply(encode, encoder, [text]), []);

  // Calls made while others are under way, sent when the turn ends, or at once when the
  // batch would outgrow a call's own limit, so that a burst of large calls is never copied
  // into one huge text.
  let outbox = '';
  const flushCalls = () => {
    if (outbox === '') return;
    const batch = outbox;
    outbox = '';
    send('__moxbridgecall', batch);
  };
  function call(plugin, method, options) {
    return new PromiseOf((resolve, reject) => {
      const id = StringOf(++lastId);
      const message = dictionary();
      message.id = id;
      message.plugin = StringOf(plugin);
      message.method = StringOf(method);
      let text;
      try {
        message.options = options === undefined ? dictionary() : copy(options, 'options', 0);
        text = stringify(message);
      } catch (error) {
        const refusal = new TypeErrorOf('The options cannot be sent: ' +
            StringOf(error !== null && typeof error === 'object' ? own(error, 'message') : error));
        defineOwn(refusal, 'code', 'invalid-options');
        reject(refusal);
        return;
      }
      // UTF-16 units: at least one byte each, at most three.
      if (text.length > LIMIT || (text.length * 3 > LIMIT && utf8Length(text) > LIMIT)) {
        const refusal = new RangeErrorOf('The call is too large: a call carries at most ' +
                                         LIMIT + ' bytes of JSON.');
        defineOwn(refusal, 'code', 'call-too-large');
        reject(refusal);
        return;
      }
      if (!linked) {
        reject(failure("Plug-ins answer only pages of the app's own origin.", 'foreign-origin'));
        return;
      }
      const line = id + ':' + text;
      const settle = dictionary();
      settle.resolve = resolve;
      settle.reject = reject;
      pending[id] = settle;
      if (underWay++ === 0) {
        send('__moxbridgecall', line);
        return;
      }
      if (outbox.length + line.length > LIMIT) flushCalls();
      if (outbox === '') {
        later(flushCalls);
        outbox = line;
      } else {
        outbox += '\n' + line;
      }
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
    const show = (value) => {
      if (typeof value === 'string') return value;
      try { return StringOf(stringify(value)); } catch (e) { return StringOf(value); }
    };
    const levels = ['log', 'info', 'warn', 'error', 'debug'];
    for (let i = 0; i < levels.length; ++i) {
      const level = levels[i];
      const original = console[level];
      console[level] = function(...args) {
        try {
          if (linked) {
            let line = level + ': ';
            for (let j = 0; j < args.length && line.length <= CONSOLE_LIMIT; ++j) {
              line += (j > 0 ? ' ' : '') + show(args[j]);
            }
            send('__moxbridgeconsole', apply(slice, line, [0, CONSOLE_LIMIT]));
          }
        } catch (e) {}
        return apply(original, this, args);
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
  const loadedHandler = handlers && handlers[@LOADED_HANDLER@];
  if (!bridge || !loadedHandler || location.protocol + '//' + location.host !== @ORIGIN@) return;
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
  // channel. The engine may report a load finished before the document has run its
  // deferred scripts, where the page adds its listeners; so the shell hands events only to
  // the document that said, under its own name, that it has loaded, and each delivery says
  // whether it was dispatched. One that reaches another document (the one addressed went
  // away before it arrived) is not. A global of this world, which page script can neither
  // see nor replace.
  const nameBytes = new Uint8Array(16);
  crypto.getRandomValues(nameBytes);
  const documentName = Array.from(nameBytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
  let loaded = false;
  const sayLoaded = () => {
    loaded = true;
    loadedHandler.postMessage(documentName);
  };
  // After the page's own load listeners, so that a listener one of them adds gets events.
  window.addEventListener('load', () => setTimeout(sayLoaded, 0), {once: true});
  window.addEventListener('pagehide', () => { loaded = false; });
  window.addEventListener('pageshow', (event) => { if (event.persisted) sayLoaded(); });
  globalThis.__moxDeliver = (kind, name, json, page) => {
    if (!loaded || page !== documentName || channel === null) return 'missed';
    if (kind === 'plugin') {
      // An event never overtakes an answer that came before it.
      flushAnswers();
      channel.dispatchEvent(new CustomEvent('__moxbridgeevent', {detail: json}));
    } else {
      window.dispatchEvent(new CustomEvent(name, {detail: JSON.parse(json)}));
    }
    return 'seen';
  };
})();
)JS";

// Fills one token of a template, wherever it occurs. The token must not be empty: an empty one is
// found at every position, so the loop would not end for a value with any text in it. The value
// must not point into `text`, which is rewritten while the value is still being read. A token that
// does not occur is no error: the text comes back as it was, so a name that differs from the
// template's leaves its @NAME@ in the script, where it is not valid JavaScript.
std::string replaceAll(std::string text, std::string_view token, std::string_view value) {
  // The search goes on behind the inserted value, not at its start. With a token found at 10 and a
  // value of 20 characters, the next search begins at 30. So a value that itself contains the
  // token is never expanded again, and the loop ends whatever the value holds.
  for (size_t at = text.find(token); at != std::string::npos;
       at = text.find(token, at + value.size())) {
    // The replacement may move the string's buffer and changes its length. `at` is an index and
    // not an iterator, so it still marks the start of the inserted value when the loop steps on.
    text.replace(at, token.size(), value);
  }
  // A parameter returned by name is moved out, so the builders below can hand one script from step
  // to step without copying it each time.
  return text;
}

// Gives text as a quoted JSON string, which can stand in a script wherever an expression can. The
// quotes are part of the result, so the templates put none around the tokens filled this way:
// quotes there would end the literal early.
std::string jsonText(std::string_view text) {
  // Quotes, backslashes and control characters are escaped by the serializer. moxBridge becomes
  // "moxBridge", and a"b becomes "a\"b", so no character of the text can close the literal and go
  // on as code.
  return boost::json::serialize(boost::json::value(boost::json::string(text)));
}

}  // namespace

// The script holds the plug-ins as they are at this moment. A plug-in registered later has no
// entry under MoxBridge.plugins until a script built anew runs in a new document: the runtime
// returns at once where window already has a MoxBridge, so running a newer script in the same page
// changes nothing. MoxBridge.call is not bound to the table, since it sends whatever names it is
// given and leaves the check to the shell. Without a relay the object still exists, but it rejects
// each call with the code foreign-origin.
std::string bridgePageRuntimeScript(const std::vector<Bridge::PluginDescription>& plugins,
                                    bool forwardConsole) {
  // Names go in as JSON data, never as source text.
  boost::json::array table;
  // Each plug-in becomes a pair in an array, not a key of an object. The order given by the caller
  // is kept, and a name such as __proto__, which has a special meaning as a key in an object
  // literal, stays plain data. With no plug-ins the table is [], and MoxBridge.plugins is an empty
  // frozen object.
  for (const auto& plugin : plugins) {
    // Made anew for each plug-in, because the array is moved into the table at the end of the
    // turn.
    boost::json::array methods;
    for (const auto& method : plugin.methods) {
      // The runtime makes one function for each name, and that function passes its single argument
      // on as the call's options. A method named addListener is hidden by the runtime's own
      // function of that name, which is set after the table's methods, and can then be reached
      // through MoxBridge.call only.
      methods.emplace_back(method);
    }
    // The inner array must have just these two elements in this order, since the runtime takes it
    // apart as [name, methods]. A plug-in A with the methods x and y gives ["A",["x","y"]], and
    // one without methods gives ["A",[]], which still gets its addListener.
    table.emplace_back(boost::json::array{boost::json::value(plugin.jsName), std::move(methods)});
  }
  // The flag goes in as a bare word, so the template reads `if (true)` or `if (false)`. When it is
  // false the page's console functions are not wrapped at all. When it is true each wrapper sends
  // its line only once the relay has linked, and calls the original function in either case.
  std::string script =
      replaceAll(std::string(kRuntime), "@CONSOLE@", forwardConsole ? "true" : "false");
  // The runtime measures the JSON alone, without the "<call id>:" before it, which the relay cuts
  // off before posting; so page and shell count the same bytes. The limit is 1048576. A text of up
  // to 349525 UTF-16 units passes without being encoded, as three bytes for each unit make at most
  // 1048575. A longer one is encoded to count its bytes, and one of more than 1048576 units is
  // refused without encoding. The same number caps the batch of waiting calls: a line that would
  // take it past the limit first sends what is there.
  script = replaceAll(std::move(script), "@LIMIT@", std::to_string(kMaxBridgeMessageBytes));
  // The constant counts bytes, but the runtime applies it to UTF-16 units, so a line of 4096 units
  // can still be longer than 4096 bytes when it reaches the shell. Here it keeps huge console
  // arguments from crossing in full; it does not replace the byte limit of escapeConsoleText. The
  // level counts too: after "log: " there are 4091 units left. The "@CONSOLE@" step above cannot
  // touch this token, because a token matches only with both its @ signs.
  script = replaceAll(std::move(script), "@CONSOLE_LIMIT@", std::to_string(kMaxConsoleLineBytes));
  // The table goes in last because it is the only value here that holds names from outside this
  // code. Put in earlier, a plug-in called @LIMIT@ would have its name turned into 1048576 by the
  // later step. Serialized JSON is also a valid JavaScript array literal, so the runtime loops
  // over it directly and needs no parse.
  return replaceAll(std::move(script), "@TABLE@", boost::json::serialize(table));
}

// The relay keeps its own count of calls under way, and that count decides how answers travel. If
// a page makes three calls in one turn, the first crosses alone as "1:{...}" and the other two
// follow as one text of two lines; the relay splits it and posts three messages. The first answer
// to arrive finds two calls still open, so it is queued for a microtask. The last one goes
// directly only if nothing is queued; otherwise it joins the batch, so it cannot overtake earlier
// answers.
std::string bridgeRelayScript(std::string_view appOrigin, bool forwardConsole) {
  std::string script = std::string(kRelay);
  // Each handler name becomes a quoted key, as in handlers["moxConsole"], and must be the name
  // under which the web view registers that handler. If the console handler is missing, the relay
  // just adds no console listener, and calls work as before.
  script = replaceAll(std::move(script), "@CONSOLE_HANDLER@", jsonText(kConsoleMessageHandler));
  // Console lines reach the shell only when both scripts were built with the flag on. With the
  // runtime's alone, lines are sent on the channel and nobody listens; with the relay's alone,
  // none are sent.
  script = replaceAll(std::move(script), "@CONSOLE@", forwardConsole ? "true" : "false");
  // This handler has to be one that replies: the relay calls then() on what postMessage returns
  // and takes the result as the encoded answer. A rejected promise becomes an answer with ok false
  // under the same id, so the page's promise is settled in that case too. Without this handler the
  // relay stops before it links.
  script = replaceAll(std::move(script), "@HANDLER@", jsonText(kBridgeMessageHandler));
  // The relay needs this handler as much as the one for calls and does nothing without it. Through
  // it the shell learns the document's name, 32 hexadecimal digits made from 16 random bytes, and
  // has to give that name back as `page` with each delivery. Until the name has been posted, and
  // again after pagehide, __moxDeliver answers missed and dispatches nothing.
  script = replaceAll(std::move(script), "@LOADED_HANDLER@", jsonText(kPageLoadedHandler));
  // Compared as exact text with the location's protocol, "//" and host. The origin must therefore
  // be written as the browser writes it: no slash at the end, a lower-case host, and no port where
  // it is the scheme's default, such as 443 for https. On any difference the relay returns before
  // it links or defines __moxDeliver, so calls are rejected and deliveries count as missed. It is
  // filled in last, so that no later step looks for tokens in the caller's text.
  return replaceAll(std::move(script), "@ORIGIN@", jsonText(appOrigin));
}

}  // namespace mox
