// The page side of the bridge, injected by the host at document start into
// the app's top frame. It defines window.Travine:
//   Travine.Plugins.<Name>.<method>(options) -> Promise of the answer
//   Travine.Plugins.<Name>.addListener(eventName, fn) -> Promise of { listenerId, remove() }
//   Travine.Plugins.Filesystem.readFileInChunks(options, callback) -> Promise of the call id
//   Travine.Host.exit(code), Travine.Host.ready(), Travine.Host.safeArea
// It also sends the page's console, uncaught errors, unhandled rejections and
// failed resource loads to the host, which prints them on the terminal, and
// keeps the CSS properties --travine-safe-area-inset-{top,right,bottom,left}
// on the root element equal to the web view's safe-area insets.
// Rejections are Error objects with `code` and `data` when the native side
// gave them. Messages carry the page's token, which only this script knows,
// so frames without the bridge cannot speak for the page.
(function () {
  'use strict';
  if (window.top !== window || window.Travine) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.travine;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var token = '@TRAVINE_TOKEN@';
  var stringify = JSON.stringify;
  var parse = JSON.parse;

  var nextId = 1;
  var pending = new Map();    // call id -> { resolve, reject, callback, plugin, listen }
  var listeners = new Map();  // listener id -> { plugin, fn }
  var hostReplies = new Map(); // host request id -> { resolve, reject }

  // Every rejection has both: `code` (undefined when the plugin gave a
  // message alone) and `data` (an empty object when it gave none).
  function makeError(reject) {
    var error = new Error(reject && typeof reject.message === 'string' ? reject.message : 'Unknown error');
    error.code = reject && typeof reject.code === 'string' ? reject.code : undefined;
    error.data = reject && reject.data !== null && typeof reject.data === 'object' ? reject.data : {};
    return error;
  }

  function send(message) {
    message.token = token;
    post(stringify(message));
  }

  // Text options at least this long travel beside the message, unescaped:
  // the host fills them in without parsing them.
  var LARGE_TEXT = 65536;
  var MAX_PARTS = 16;
  function largeTextKeys(options) {
    if (options === null || typeof options !== 'object' || Object.getPrototypeOf(options) !== Object.prototype ||
        typeof options.toJSON === 'function') return null;
    var keys = null;
    Object.keys(options).forEach(function (key) {
      if (typeof options[key] === 'string' && options[key].length >= LARGE_TEXT && (!keys || keys.length < MAX_PARTS))
        (keys || (keys = [])).push(key);
    });
    return keys;
  }

  // A call's promise notes how it is used, so an unattended run can tell a
  // rejection that an `await` took and nothing handled (as at the top level
  // of a module, where the engine reports nothing) from one the page caught
  // with .catch() or a second then() argument. Its then() makes plain promises.
  var nativeCode = /\{\s*\[native code\]\s*\}\s*$/;
  var toSource = Function.prototype.toString;
  function isNative(fn) {
    try { return nativeCode.test(toSource.call(fn)); } catch (e) { return false; }
  }
  var uses = new WeakMap();  // call promise -> { awaited, handled, site }
  class CallPromise extends Promise {
    static get [Symbol.species]() { return Promise; }
    then(onFulfilled, onRejected) {
      var use = uses.get(this);
      if (use) {
        if (typeof onRejected === 'function' && !isNative(onRejected)) use.handled = true;
        else use.awaited = true;
      }
      return super.then(onFulfilled, onRejected);
    }
  }

  function call(plugin, method, options, callback, listen) {
    var site = new Error();
    var promise;
    var rejectCall = function (reject, error) {
      var use = uses.get(promise);
      // Told after the rejection has run its course in the page.
      if (use && use.awaited && !use.handled) {
        setTimeout(function () {
          if (!use.handled) toConsole('awaited', describe(error), sourceOf(site.stack));
        }, 0);
      }
      reject(error);
    };
    promise = new CallPromise(function (resolve, settle) {
      var reject = function (error) { rejectCall(settle, error); };
      var id = nextId++;
      var message = { id: id, plugin: plugin, method: method, options: options === undefined ? {} : options };
      var payload;
      try {
        message.token = token;
        var large = largeTextKeys(options);
        if (large) {
          var rest = {};
          Object.keys(options).forEach(function (key) { if (large.indexOf(key) < 0) rest[key] = options[key]; });
          message.options = rest;
          message.parts = large;
          payload = [stringify(message)].concat(large.map(function (key) { return options[key]; }));
        } else {
          payload = stringify(message);
        }
      } catch (e) {
        reject(makeError({ message: 'Options cannot be sent: ' + e.message }));
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject, callback: callback, plugin: plugin, listen: listen });
      if (callback) resolve(String(id));
      post(payload);
    });
    uses.set(promise, { awaited: false, handled: false });
    return promise;
  }

  // A callback call ends with a rejection or with its end marker: an answer
  // without data, or with an empty "data" text.
  function isEndOfStream(data) {
    return data === null || data === undefined || (typeof data === 'object' && data.data === '');
  }

  function removeListener(plugin, listenerId) {
    listeners.delete(listenerId);
    return call(plugin, 'removeListener', { listenerId: listenerId }).then(function () {});
  }

  function receive(message) {
    if (message === null || typeof message !== 'object') return;
    if ('hostReply' in message) {
      var waiter = hostReplies.get(message.hostReply);
      if (!waiter) return;
      hostReplies.delete(message.hostReply);
      if (message.error !== undefined) waiter.reject(makeError({ message: String(message.error) }));
      else waiter.resolve(message.result);
      return;
    }
    if ('event' in message) {
      var listener = listeners.get(message.listenerId);
      if (listener) {
        try { listener.fn(message.data === undefined ? {} : message.data); } catch (e) { setTimeout(function () { throw e; }); }
      }
      return;
    }
    var entry = pending.get(message.id);
    if (!entry) return;
    if ('reject' in message) {
      pending.delete(message.id);
      var error = makeError(message.reject);
      if (entry.callback) entry.callback(undefined, error);
      else entry.reject(error);
      return;
    }
    var data = message.resolve === null ? undefined : message.resolve;
    if (entry.callback) {
      if (isEndOfStream(data)) pending.delete(message.id);
      entry.callback(data, undefined);
      return;
    }
    pending.delete(message.id);
    if (entry.listen) {
      // Registered before anything else runs, so events sent right after
      // this answer (retained ones) find their listener.
      var listenerId = data && data.listenerId;
      listeners.set(listenerId, { plugin: entry.plugin, fn: entry.listen });
      entry.resolve({
        listenerId: listenerId,
        remove: function () { return removeListener(entry.plugin, listenerId); }
      });
      return;
    }
    entry.resolve(data);
  }

  function fireEvent(name, target, data) {
    var node = target === 'window' ? window : target === 'document' ? document : document.querySelector(target);
    if (!node) return;
    var event = new CustomEvent(name, { detail: data });
    if (data && typeof data === 'object') {
      Object.keys(data).forEach(function (key) {
        if (!(key in event)) event[key] = data[key];
      });
    }
    node.dispatchEvent(event);
  }

  // File watches of this document: they end when the page goes away.
  var watches = new Set();
  window.addEventListener('pagehide', function () {
    watches.forEach(function (id) { call('Filesystem', 'stopWatch', { id: id }).catch(function () {}); });
    watches.clear();
  });

  var pluginCache = new Map();
  function pluginProxy(name) {
    if (pluginCache.has(name)) return pluginCache.get(name);
    var methods = new Map();
    var proxy = new Proxy({}, {
      get: function (_, method) {
        // Not a thenable, and nothing behind symbols.
        if (typeof method !== 'string' || method === 'then') return undefined;
        if (methods.has(method)) return methods.get(method);
        var fn;
        if (method === 'addListener') {
          fn = function (eventName, listener) {
            if (typeof listener !== 'function') return Promise.reject(makeError({ message: 'addListener needs a function' }));
            return call(name, 'addListener', { eventName: eventName }, undefined, listener);
          };
        } else if (name === 'Filesystem' && method === 'pageUrl') {
          // A file URL of the container as a URL of the app's own origin.
          fn = function (uri) {
            return call(name, 'getPageUrl', { path: String(uri) }).then(function (answer) { return answer.url; });
          };
        } else if (name === 'Filesystem' && method === 'watch') {
          fn = function (options, callback) {
            var started = call(name, 'watch', options, typeof callback === 'function' ? callback : function () {});
            started.then(function (id) { watches.add(id); });
            return started;
          };
        } else if (name === 'Filesystem' && method === 'stopWatch') {
          fn = function (options) {
            if (options && options.id !== undefined) watches.delete(String(options.id));
            return call(name, 'stopWatch', options);
          };
        } else if (method === 'removeAllListeners') {
          fn = function () {
            listeners.forEach(function (l, id) { if (l.plugin === name) listeners.delete(id); });
            return call(name, 'removeAllListeners', {}).then(function () {});
          };
        } else {
          fn = function (options, callback) {
            return call(name, method, options, typeof callback === 'function' ? callback : undefined);
          };
        }
        methods.set(method, fn);
        return fn;
      }
    });
    pluginCache.set(name, proxy);
    return proxy;
  }

  var nextHostId = 1;
  // Requests to the host itself (log lines, the tour's end; test controls
  // when the host runs the end-to-end tests).
  function host(kind, payload) {
    return new Promise(function (resolve, reject) {
      var id = nextHostId++;
      hostReplies.set(id, { resolve: resolve, reject: reject });
      send({ host: kind, hostId: id, payload: payload === undefined ? null : payload });
    });
  }

  // The host brings its keyboard up while an editable element has focus.
  var nonText = { button: 1, checkbox: 1, color: 1, file: 1, hidden: 1, image: 1, radio: 1, range: 1, reset: 1, submit: 1 };
  function isEditable(el) {
    if (!el || el.nodeType !== 1 || el.disabled || el.readOnly) return false;
    if (el.isContentEditable || el.tagName === 'TEXTAREA') return true;
    return el.tagName === 'INPUT' && !nonText[String(el.type || 'text').toLowerCase()];
  }
  // Each editable element that takes focus is reported (the keyboard
  // brings it into view), and the moment focus leaves editing.
  var focusEditable = false, focusElement = null;
  function reportFocus() {
    var active = document.activeElement;
    var editable = isEditable(active);
    if (editable === focusEditable && (!editable || active === focusElement)) return;
    focusEditable = editable;
    focusElement = editable ? active : null;
    host('focus', { editable: editable }).catch(function () {});
  }
  document.addEventListener('focusin', reportFocus, true);
  document.addEventListener('focusout', function () { setTimeout(reportFocus, 0); }, true);

  // The page's console and errors, one entry each, with where they came
  // from: the first stack frame outside this script.
  function sourceOf(stack) {
    var lines = String(stack || '').split('\n');
    for (var i = 0; i < lines.length; i++) {
      var at = lines[i].lastIndexOf('@');
      var where = at >= 0 ? lines[i].slice(at + 1) : lines[i];
      if (/^[a-z][a-z0-9+.-]*:\/\//i.test(where) && /:\d+:\d+$/.test(where)) return where;
    }
    return '';
  }
  function describe(value) {
    if (typeof value === 'string') return value;
    if (value instanceof Error) return (value.name || 'Error') + ': ' + value.message;
    try { var text = stringify(value); if (text !== undefined) return text; } catch (e) {}
    return String(value);
  }
  function toConsole(level, message, source) {
    try {
      send({ host: 'console', hostId: nextHostId++, payload: { level: level, message: String(message), source: source || '' } });
    } catch (e) {}
  }
  ['log', 'info', 'warn', 'error', 'debug'].forEach(function (level) {
    var original = console[level];
    console[level] = function () {
      var parts = [];
      for (var i = 0; i < arguments.length; i++) parts.push(describe(arguments[i]));
      toConsole(level, parts.join(' '), sourceOf(new Error().stack));
      if (original) return original.apply(console, arguments);
    };
  });
  window.addEventListener('error', function (event) {
    var target = event.target;
    if (target && target !== window && target.nodeType === 1) {
      // A resource, or a script whose imports did not load: a script is an
      // error of the page (the host names the import that was missing).
      var what = target.src || target.href || ('an inline <' + target.tagName.toLowerCase() + '> or one of its imports');
      var script = target.tagName === 'SCRIPT';
      toConsole(script ? 'module' : 'resource', 'failed to load ' + what + (script && target.src ? ' or one of its imports' : ''),
        target.src || target.href ? (script ? target.src : '') : location.href);
      return;
    }
    var where = event.filename ? event.filename + ':' + event.lineno + ':' + event.colno
      : sourceOf(event.error && event.error.stack);
    toConsole('exception', event.error ? describe(event.error) : event.message, where);
  }, true);
  window.addEventListener('unhandledrejection', function (event) {
    var reason = event.reason;
    toConsole('rejection', 'unhandled rejection: ' + describe(reason), sourceOf(reason && reason.stack));
  });

  // Safe-area insets of the web view, in CSS pixels, set by the host.
  // The insets when this document started, filled in by the host.
  var safeArea = { top: 0, right: 0, bottom: 0, left: 0 };
  try {
    var initial = parse('@TRAVINE_SAFE_AREA@');
    if (initial && typeof initial === 'object') safeArea = initial;
  } catch (e) {}
  function applySafeArea() {
    var root = document.documentElement;
    if (!root) return;
    ['top', 'right', 'bottom', 'left'].forEach(function (edge) {
      root.style.setProperty('--travine-safe-area-inset-' + edge, safeArea[edge] + 'px');
    });
  }
  if (document.documentElement) applySafeArea();
  else document.addEventListener('readystatechange', applySafeArea, { once: true });
  function setSafeArea(insets) {
    if (!insets || typeof insets !== 'object') return;
    var next = {};
    ['top', 'right', 'bottom', 'left'].forEach(function (edge) {
      next[edge] = typeof insets[edge] === 'number' && isFinite(insets[edge]) ? insets[edge] : 0;
    });
    safeArea = Object.freeze(next);
    applySafeArea();
    window.dispatchEvent(new CustomEvent('travinesafeareachange', { detail: safeArea }));
  }

  // The simulated device's screen in points and how it is turned (0 or 90
  // degrees), set by the host: what `screen` and `window.orientation` say,
  // rather than the desktop monitor's size.
  var device = null;
  try {
    var start = parse('@TRAVINE_SCREEN@');
    if (start && typeof start.width === 'number') device = start;
  } catch (e) {}
  function screenValue(name, own) {
    return function () { return device ? device[name] : own.get.call(this); };
  }
  try {
    ['width', 'height', 'availWidth', 'availHeight'].forEach(function (name) {
      var own = Object.getOwnPropertyDescriptor(Screen.prototype, name);
      if (!own || !own.get) return;
      var key = name === 'availWidth' ? 'width' : name === 'availHeight' ? 'height' : name;
      Object.defineProperty(Screen.prototype, name, { get: screenValue(key, own), configurable: true, enumerable: true });
    });
    Object.defineProperty(window, 'orientation', {
      get: function () { return device ? device.orientation : 0; }, configurable: true, enumerable: true
    });
  } catch (e) {}
  function setScreen(next) {
    if (!next || typeof next !== 'object' || typeof next.width !== 'number') return;
    var turned = !device || device.orientation !== next.orientation;
    device = { width: next.width, height: next.height, orientation: next.orientation === 90 ? 90 : 0 };
    if (turned) window.dispatchEvent(new Event('orientationchange'));
  }

  var api = {};
  Object.defineProperties(api, {
    Plugins: { value: new Proxy({}, {
      get: function (_, name) {
        if (typeof name !== 'string' || name === 'then') return undefined;
        return pluginProxy(name);
      }
    }), enumerable: true },
    Host: { value: Object.freeze(Object.defineProperties({
      log: function (text) { return host('log', String(text)); },
      // Ends the run with this status (0 to 255). A refused code is also a
      // page error on the terminal, whether or not the page handles it.
      exit: function (code) {
        var where = sourceOf(new Error().stack);
        var asked = host('exit', code === undefined ? 0 : code);
        asked.catch(function (e) { toConsole('exception', e.message, where); });
        return asked;
      },
      // The page is ready: --screenshot takes its picture now.
      ready: function () { return host('ready', null); },
      // The page will call ready() itself: a --screenshot run does not take
      // its picture merely because the page went quiet.
      delayReady: function () { return host('delayReady', null); },
      request: host
    }, { safeArea: { get: function () { return safeArea; }, enumerable: true } })), enumerable: true },
    __receive: { value: function (text) { receive(typeof text === 'string' ? parse(text) : text); } },
    __setSafeArea: { value: setSafeArea },
    __setScreen: { value: setScreen },
    __fireEvent: { value: fireEvent }
  });
  Object.freeze(api);
  Object.defineProperty(window, 'Travine', { value: api, enumerable: true });
})();
