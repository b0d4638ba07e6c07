// The page side of page-to-native calls: window.__VORLA_INVOKE__(command, args) -> Promise.
//
// Installed in the top frame of every document, before the page's own scripts run, and called
// at once with this window's token. The token stays inside this closure: sub-frames can reach
// the message handler as well, but without the token the native side refuses their calls.
// Everything the function relies on is captured now, before a page could replace it.
(function (token) {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.vorla;
  if (!handler) return;

  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const then = Promise.prototype.then;
  const reject = Promise.reject.bind(Promise);
  const hasOwn = Object.prototype.hasOwnProperty;
  const isView = ArrayBuffer.isView;
  const arrayFrom = Array.from;
  const ArrayBufferType = ArrayBuffer;
  const Bytes = Uint8Array;
  const toText = String;
  const parse = JSON.parse;

  // The native side answers the JSON text of {ok: value} or {err: text} (text keeps the order of
  // object members); a failure reaches the page as the plain text, not wrapped in an Error.
  function unwrap(answer) {
    const envelope = typeof answer === 'string' ? parse(answer) : answer;
    if (envelope !== null && typeof envelope === 'object') {
      if (hasOwn.call(envelope, 'err')) throw envelope.err;
      if (hasOwn.call(envelope, 'ok')) return envelope.ok;
    }
    return envelope;
  }

  function invoke(command, args) {
    let message;
    try {
      const call = { t: token, c: toText(command) };
      if (args instanceof ArrayBufferType) {
        call.b = arrayFrom(new Bytes(args));
      } else if (isView(args)) {
        call.b = arrayFrom(new Bytes(args.buffer, args.byteOffset, args.byteLength));
      } else {
        call.a = args === undefined ? {} : args;
      }
      message = stringify(call);
    } catch (error) {
      return reject(toText(error));
    }
    return then.call(post(message), unwrap);
  }

  Object.defineProperty(window, '__VORLA_INVOKE__', {
    value: invoke,
    writable: false,
    enumerable: false,
    configurable: false,
  });
})
