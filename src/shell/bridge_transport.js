/*
 * The bridge script's transport in the application window: the `post` that bridge.js is called
 * with there. The shell installs both into the page before any of the page's own scripts run,
 * as  <bridge.js>(<this file>(window.webkit.messageHandlers.solvane, token)).
 *
 * A request goes to the native side as one message of WebKit's script message handler
 * "solvane", the text  token + key + ":" + id + ":" + requestText. `token` proves that the message
 * comes from here; `key` is drawn anew at every load of the page and `id` numbers the requests of
 * that load. Nothing comes back through WebKit's messages: the native side answers, at once or
 * minutes later, by running
 *
 *     window.__SOLVANE_ANSWER__(key, id, replyText)
 *
 * in the page, and that settles the request's promise. The answer is taken once, only with the
 * key of this load and only for a request still waiting, so the page's own scripts (which never
 * see the key) cannot answer any request, and the answers to an earlier load of the page, which
 * had another key, are dropped.
 */
(function bridgeTransport(handler, token) {
  'use strict';
  // Taken now: the page's scripts may replace what the global names refer to later.
  const send = handler.postMessage;
  const apply = Reflect.apply;
  const PagePromise = Promise;

  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  let key = '';
  for (const byte of bytes) key += (byte + 256).toString(16).slice(1);

  // Request id → the function that settles its promise. No prototype: a lookup runs nothing of
  // the page's.
  const waiting = Object.create(null);
  let lastId = 0;

  function answer(from, id, reply) {
    if (from !== key || typeof id !== 'number' || typeof reply !== 'string') return;
    const settle = waiting[id];
    if (settle === undefined) return;
    delete waiting[id];
    settle(reply);
  }

  Object.defineProperty(window, '__SOLVANE_ANSWER__', {
    value: Object.freeze(answer),
    writable: false,
    configurable: false,
    enumerable: false,
  });

  return (request) =>
    new PagePromise((resolve, reject) => {
      const id = ++lastId;
      waiting[id] = resolve;
      try {
        apply(send, handler, [token + key + ':' + id + ':' + request]);
      } catch (error) {
        delete waiting[id];
        reject(error);
      }
    });
})
