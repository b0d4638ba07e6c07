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
  const NULL_ANSWER = '{"ok":null}';

  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const PromiseType = Promise;
  const reject = Promise.reject.bind(Promise);
  const hasOwn = Object.prototype.hasOwnProperty;
  const isView = ArrayBuffer.isView;
  const arrayFrom = Array.from;
  const ArrayBufferType = ArrayBuffer;
  const Bytes = Uint8Array;
  const toText = String;
  const createEvent = Document.prototype.createEvent;
  const initCustomEvent = CustomEvent.prototype.initCustomEvent;
  const NOT_DISPATCHED = Event.NONE;
  const phaseOf = Object.getOwnPropertyDescriptor(Event.prototype, 'eventPhase').get;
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

  // One event carries every call, set up anew each time: a fresh event per call, with a wrapper
  // for it in each world, cost a page that streams messages more than the rest of the hand-over.
  // Set up by its init method and not by the constructor, whose options object would be read
  // through Object.prototype, where page scripts can watch. A call made while the event is still
  // on its way (from a page's listener of it) gets an event of its own. Once delivered, the event
  // lets go of the text, which may be large, rather than hold it until the next call.
  const callEvent = createEvent.call(doc, 'CustomEvent');
  function handOver(text) {
    let event = callEvent;
    if (phaseOf.call(event) !== NOT_DISPATCHED) event = createEvent.call(doc, 'CustomEvent');
    initCustomEvent.call(event, CALL, false, false, text);
    dispatch.call(doc, event);
    initCustomEvent.call(event, CALL, false, false, null);
  }

  // The native side answers the JSON text of {ok: value} or {err: text} (text keeps the order of
  // object members); a failure reaches the page as the plain text, not wrapped in an Error.
  // The answer is read where it arrives and settles the call's one promise: a second promise
  // chained on it only to read the answer cost a page that streams messages a job per call.
  function settle(resolve, fail, answer) {
    // Every relayed message is answered so: no parse needed.
    if (answer === NULL_ANSWER) {
      resolve(null);
      return;
    }
    let envelope;
    try {
      envelope = parse(answer);
    } catch (error) {
      fail(error);
      return;
    }
    if (envelope !== null && typeof envelope === 'object') {
      if (hasOwn.call(envelope, 'err')) {
        fail(envelope.err);
        return;
      }
      if (hasOwn.call(envelope, 'ok')) {
        resolve(envelope.ok);
        return;
      }
    }
    resolve(envelope);
  }

  // "id:answer", from this document's invoke world.
  listen.call(doc, ANSWER, (event) => {
    const detail = detailOf.call(event);
    if (typeof detail !== 'string') return;
    const colon = indexOf.call(detail, ':');
    const id = slice.call(detail, 0, colon);
    const call = mapGet.call(pending, id);
    if (!call) return;
    mapDelete.call(pending, id);
    settle(call.resolve, call.fail, slice.call(detail, colon + 1));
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
    // A literal's members are its own: no setter on Object.prototype sees the settling functions.
    const answer = new PromiseType((resolve, fail) => { mapSet.call(pending, id, { resolve, fail }); });
    handOver(id + ':' + message);
    return answer;
  }

  Object.defineProperty(window, '__VORLA_INVOKE__', {
    value: invoke,
    writable: false,
    enumerable: false,
    configurable: false,
  });
})
