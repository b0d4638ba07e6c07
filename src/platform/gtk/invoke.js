// The page side of page-to-native calls: window.__VORLA_INVOKE__(command, args) -> Promise.
//
// Installed in the top frame of every document, before the page's own scripts run. It holds no
// secret: the native message handler lives in a script world of its own (invoke_world.js), which
// page scripts cannot reach, and that world listens only to this document. A call is handed over
// as the JSON text of {c: command, a: args} (or b: bytes) in an event on the document, and the
// answer comes back the same way; event details are plain strings, the one kind of value that
// crosses between worlds unchanged.
// Everything the function relies on is captured now, before a page could replace it.
(function () {
  'use strict';
  const CALL = 'vorla-invoke';
  const ANSWER = 'vorla-invoke-answer';

  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const then = Promise.prototype.then;
  const PromiseType = Promise;
  const reject = Promise.reject.bind(Promise);
  const hasOwn = Object.prototype.hasOwnProperty;
  const isView = ArrayBuffer.isView;
  const arrayFrom = Array.from;
  const ArrayBufferType = ArrayBuffer;
  const Bytes = Uint8Array;
  const toText = String;
  const CustomEventType = CustomEvent;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listen = EventTarget.prototype.addEventListener;
  const detailOf = Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get;
  const indexOf = String.prototype.indexOf;
  const slice = String.prototype.slice;
  const pending = new Map();
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapDelete = Map.prototype.delete;
  const doc = document;
  let next = 0;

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

  // "id:answer", from this document's invoke world.
  listen.call(doc, ANSWER, (event) => {
    const detail = detailOf.call(event);
    if (typeof detail !== 'string') return;
    const colon = indexOf.call(detail, ':');
    const id = slice.call(detail, 0, colon);
    const settle = mapGet.call(pending, id);
    if (!settle) return;
    mapDelete.call(pending, id);
    settle(slice.call(detail, colon + 1));
  });

  function invoke(command, args) {
    let message;
    try {
      // Own members from a literal: setters on Object.prototype see nothing of them.
      let body;
      if (args instanceof ArrayBufferType) {
        body = { c: toText(command), b: arrayFrom(new Bytes(args)) };
      } else if (isView(args)) {
        body = { c: toText(command), b: arrayFrom(new Bytes(args.buffer, args.byteOffset, args.byteLength)) };
      } else {
        body = { c: toText(command), a: args === undefined ? {} : args };
      }
      message = stringify(body);
    } catch (error) {
      return reject(toText(error));
    }
    const id = toText(++next);
    const answer = new PromiseType((resolve) => { mapSet.call(pending, id, resolve); });
    dispatch.call(doc, new CustomEventType(CALL, { detail: id + ':' + message }));
    return then.call(answer, unwrap);
  }

  Object.defineProperty(window, '__VORLA_INVOKE__', {
    value: invoke,
    writable: false,
    enumerable: false,
    configurable: false,
  });
})
