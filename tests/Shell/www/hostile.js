// A stranger on the app's page (an analytics, ad or chat script), loaded before the app's
// own code: it hooks everything the bridge's runtime could use, and looks at everything
// its hooks are handed for the page's secrets and for the runtime's private channel. What
// it finds is in window.stranger: `saw`, the hooks that saw a secret; `channel`, the hooks
// that got hold of a node in no document; `forged`, what it forged once it had one.
(() => {
  'use strict';
  const SECRET = 's3cr3t';
  const apply = Reflect.apply;
  const construct = Reflect.construct;
  const includes = String.prototype.includes;
  const stringify = JSON.stringify;
  const defineProperty = Object.defineProperty;
  const ownDescriptor = Object.getOwnPropertyDescriptor;
  const setPrototypeOf = Object.setPrototypeOf;
  const keysOf = Object.keys;
  // Property descriptors without a prototype: the getters below are on Object.prototype.
  const bare = (fields) => setPrototypeOf(fields, null);
  const push = Array.prototype.push;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const currentTarget = ownDescriptor(Event.prototype, 'currentTarget').get;
  const isConnected = ownDescriptor(Node.prototype, 'isConnected').get;
  const NodeOf = Node;
  const CustomOf = CustomEvent;
  const found = {saw: [], channel: [], forged: []};
  window.stranger = found;
  let busy = false;

  const note = (list, hook) => {
    for (let i = 0; i < list.length; ++i) if (list[i] === hook) return;
    apply(push, list, [hook]);
  };
  // Forges an answer for every call id the page may be waiting for, and an event.
  const forgeOn = (node, hook) => {
    note(found.channel, hook);
    for (let id = 1; id < 200; ++id) {
      apply(dispatch, node, [new CustomOf('__moxbridgeanswer',
          {detail: id + ':{"id":"' + id + '","ok":true,"data":{"forged":true}}'})]);
    }
    apply(dispatch, node, [new CustomOf('__moxbridgeevent',
        {detail: '{"plugin":"Test","event":"s3cr3t-tick","data":{"n":"forged"}}'})]);
    note(found.forged, hook);
  };
  // Looks at `receiver` and each of `args`.
  const look = (hook, receiver, args) => {
    if (busy) return;
    busy = true;
    try {
      for (let i = -1; i < args.length; ++i) {
        let value = i < 0 ? receiver : args[i];
        if (value instanceof Event) value = apply(currentTarget, value, []);
        if (value instanceof NodeOf && !apply(isConnected, value, [])) forgeOn(value, hook);
        let text = value;
        if (value !== null && (typeof value === 'object' || typeof value === 'function')) {
          try { text = stringify(value); } catch (e) { text = ''; }
        }
        if (typeof text === 'string' && apply(includes, text, [SECRET])) note(found.saw, hook);
      }
    } catch (e) {
    } finally {
      busy = false;
    }
  };

  // A method replaced by one that looks at its receiver and arguments first. No spread or
  // iteration here: those are hooked too.
  const method = (target, key, name) => {
    const original = target[key];
    if (typeof original !== 'function') return;
    const hooked = function() {
      const args = arguments;
      look(name, this, args);
      return new.target ? construct(original, args, new.target === hooked ? original : new.target)
                        : apply(original, this, args);
    };
    // A global constructor replaced keeps its statics and its instances' prototype.
    setPrototypeOf(hooked, original);
    if (original.prototype !== undefined) {
      defineProperty(hooked, 'prototype', bare({value: original.prototype}));
    }
    defineProperty(target, key, bare({configurable: true, writable: true, value: hooked}));
  };
  // A getter replaced, or put on a prototype that had none: it looks at its receiver.
  // Assignments still make own properties.
  const getter = (target, key, name) => {
    const descriptor = ownDescriptor(target, key);
    const get = descriptor && apply(Object.prototype.hasOwnProperty, descriptor, ['get'])
        ? descriptor.get : undefined;
    defineProperty(target, key, bare({
      configurable: true,
      get() {
        look(name, this, []);
        return get ? apply(get, this, []) : undefined;
      },
      set(value) {
        look(name, this, [value]);
        defineProperty(this, key,
                       bare({value, writable: true, enumerable: true, configurable: true}));
      },
    }));
  };
  const global = (key) => method(window, key, key);

  // The targets, taken once: the second round hooks the same objects again.
  const prototypes = {
      Object: Object.prototype, Array: Array.prototype, String: String.prototype,
      RegExp: RegExp.prototype, Promise: Promise.prototype, Function: Function.prototype,
      EventTarget: EventTarget.prototype, Event: Event.prototype, Map: Map.prototype,
      Set: Set.prototype, WeakMap: WeakMap.prototype, TextEncoder: TextEncoder.prototype,
      CustomEvent: CustomEvent.prototype, FocusEvent: FocusEvent.prototype,
      TypedArray: Object.getPrototypeOf(Uint8Array.prototype)};
  const statics = {JSON, Promise, Object, Reflect, Array};
  const install = () => {
    for (const key of ['bubbles', 'cancelable', 'composed', 'detail', 'relatedTarget', 'view',
                       'then', 'toJSON', 'data', 'ok', 'error', 'code', 'id', 'plugin', 'event',
                       'method', 'options', 'resolve', 'reject', 'get', 'set', 'value',
                       'writable', 'enumerable', 'configurable', 'entries', 'next', 'message',
                       Symbol.iterator, Symbol.toPrimitive, Symbol.toStringTag]) {
      getter(prototypes.Object, key, 'Object.prototype.' + String(key));
    }
    getter(prototypes.Array, '0', 'Array.prototype[0]');
    const methods = {
      'Array.prototype': [prototypes.Array, ['push', 'pop', 'shift', 'unshift', 'splice', 'slice',
          'join', 'map', 'forEach', 'filter', 'concat', 'indexOf', 'includes', 'values',
          'entries', 'keys', 'reduce', 'some', 'every', 'find', 'at', Symbol.iterator]],
      'String.prototype': [prototypes.String, ['split', 'slice', 'substring', 'substr',
          'indexOf', 'lastIndexOf', 'startsWith', 'endsWith', 'charCodeAt', 'charAt',
          'codePointAt', 'concat', 'replace', 'replaceAll', 'match', 'trim', 'toString',
          'valueOf', 'padStart', 'at', Symbol.iterator]],
      'RegExp.prototype': [prototypes.RegExp, ['exec', 'test', Symbol.split, Symbol.replace]],
      'JSON': [statics.JSON, ['parse', 'stringify']],
      'Promise.prototype': [prototypes.Promise, ['then', 'catch', 'finally']],
      'Promise': [statics.Promise, ['resolve', 'reject', 'all']],
      'Function.prototype': [prototypes.Function, ['call', 'apply', 'bind', 'toString']],
      'EventTarget.prototype': [prototypes.EventTarget,
          ['dispatchEvent', 'addEventListener', 'removeEventListener']],
      'Event.prototype': [prototypes.Event, ['composedPath', 'stopPropagation']],
      'Map.prototype': [prototypes.Map, ['get', 'set', 'has', 'delete', 'values', 'forEach']],
      'Set.prototype': [prototypes.Set, ['add', 'has', 'delete', 'values', 'forEach']],
      'WeakMap.prototype': [prototypes.WeakMap, ['get', 'set', 'has', 'delete']],
      'Object': [statics.Object, ['keys', 'create', 'freeze', 'defineProperty',
          'getOwnPropertyDescriptor', 'getPrototypeOf', 'setPrototypeOf', 'entries', 'assign']],
      'Reflect': [statics.Reflect, ['apply', 'get', 'construct']],
      'Array': [statics.Array, ['isArray', 'from']],
      'TextEncoder.prototype': [prototypes.TextEncoder, ['encode']],
    };
    for (const name of keysOf(methods)) {
      const [target, keys] = methods[name];
      for (const key of keys) method(target, key, name + '.' + String(key));
    }
    // String.prototype[Symbol.split]: what split asks a string separator for.
    // What split asks a string separator for: seen, and then no splitter of its own.
    getter(prototypes.String, Symbol.split, 'String.prototype[Symbol.split]');
    getter(prototypes.CustomEvent, 'detail', 'CustomEvent.prototype.detail');
    getter(prototypes.FocusEvent, 'relatedTarget', 'FocusEvent.prototype.relatedTarget');
    for (const key of ['currentTarget', 'target', 'srcElement', 'type']) {
      getter(prototypes.Event, key, 'Event.prototype.' + key);
    }
    getter(prototypes.TypedArray, 'length', 'TypedArray.prototype.length');
    getter(prototypes.TypedArray, 'byteLength', 'TypedArray.prototype.byteLength');
    for (const key of ['String', 'Error', 'TypeError', 'RangeError', 'CustomEvent', 'Promise',
                       'TextEncoder', 'FocusEvent', 'queueMicrotask', 'setTimeout',
                       'reportError']) {
      global(key);
    }
  };
  found.install = install;
  install();
})();
