// The native half of page-to-native calls, run in a script world of its own in the top frame of
// every document, before the page's own scripts. Only this world sees the message handler, so no
// page script, and no script of any sub-frame, can post to it. It carries the calls that the top
// document's invoke function (invoke.js) hands over in "vorla-invoke" events, adds the address of
// the document it belongs to, and hands each answer back as a "vorla-invoke-answer" event.
// A call travels as one string, the address, a NUL, then the call's text (or a NUL and the
// beginning of a call too long to send whole): an address never holds a NUL (its serializer
// escapes control characters), and a string crosses to the native side for much less than an
// object of two members, which matters for pages that stream messages.
// Page scripts share the document but none of this world's objects, so nothing here can be
// replaced by them.
(function () {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.vorla;
  if (!handler) return;
  const doc = document;

  const invalidAnswer = JSON.stringify({ err: 'invalid invoke answer' });
  // A call answered null (every relayed message is) gets a JavaScript null from the native side,
  // which costs less to carry than its envelope's text. WebKit's own answer to a call the program
  // never answered is undefined, which stays invalid.
  const nullAnswer = JSON.stringify({ ok: null });
  // One event carries every answer, set up anew each time and emptied once delivered, as the
  // invoke function does with its calls; one of its own for an answer while the page still holds
  // that event on its way.
  const answerEvent = doc.createEvent('CustomEvent');
  const answer = (id, text) => {
    const event = answerEvent.eventPhase === Event.NONE ? answerEvent : doc.createEvent('CustomEvent');
    event.initCustomEvent('vorla-invoke-answer', false, false, id + ':' + text);
    doc.dispatchEvent(event);
    event.initCustomEvent('vorla-invoke-answer', false, false, null);
  };

  // A call's text longer than the largest call the native side reads (kMaxCallBytes in call_check.hpp;
  // a UTF-16 unit is at least a byte there) goes only as its beginning, after a NUL that says so:
  // enough to name the command, so that the command can answer it, while the rest of it costs
  // the program nothing. An address longer than any the program serves is not posted at all.
  const MAX_CALL = 65536;
  const CALL_HEAD = 1024;
  const MAX_ADDRESS = 65536;
  const MAX_ID = 24;
  const tooLong = JSON.stringify({ err: 'invalid invoke message' });

  // At most MAX_IN_FLIGHT calls of this document, and at most MAX_IN_FLIGHT_UNITS of their text
  // (in UTF-16 units, the address included), are with the program at any time; the others wait
  // here, in the order they were made, in the page's own process. So what a document's calls hold
  // in the program, and how much of its main thread's work they can put ahead of anything else,
  // stays bounded however fast a page calls, and every call is still answered, in turn. The bounds
  // leave a page that streams messages as many in flight as it needs to lose no speed; a call of
  // the largest size the program reads always fits.
  const MAX_IN_FLIGHT = 1024;
  const MAX_IN_FLIGHT_UNITS = 1024 * 1024;
  let inFlight = 0;
  let inFlightUnits = 0;
  // Calls waiting, as [id, message] pairs from `first` on; the list is cut down as it empties.
  let waiting = [];
  let first = 0;
  const fits = (message) => inFlight < MAX_IN_FLIGHT && inFlightUnits + message.length <= MAX_IN_FLIGHT_UNITS;
  const post = (id, message) => {
    const units = message.length;
    inFlight++;
    inFlightUnits += units;
    const done = (text) => {
      inFlight--;
      inFlightUnits -= units;
      // The calls that now fit go out before the answer is handed to the page, whose listeners
      // may take their time (or call again, behind those already waiting).
      while (first < waiting.length && fits(waiting[first][1])) {
        const [nextId, next] = waiting[first];
        waiting[first++] = undefined;
        post(nextId, next);
      }
      if (first === waiting.length) {
        waiting = [];
        first = 0;
      } else if (first >= 1024 && first * 2 >= waiting.length) {
        waiting = waiting.slice(first);
        first = 0;
      }
      answer(id, text);
    };
    handler.postMessage(message).then(
      (reply) => done(reply === null ? nullAnswer : typeof reply === 'string' ? reply : invalidAnswer),
      (error) => done(JSON.stringify({ err: String(error && error.message !== undefined ? error.message : error) })));
  };

  doc.addEventListener('vorla-invoke', (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    // The id is a short number: only the detail's beginning is searched for its end.
    const colon = detail.slice(0, MAX_ID).indexOf(':');
    if (colon < 0) return;
    const id = detail.slice(0, colon);
    const address = doc.URL;
    if (address.length > MAX_ADDRESS) {
      answer(id, tooLong);
      return;
    }
    const length = detail.length - colon - 1;
    const text = length > MAX_CALL ? '\u0000' + detail.slice(colon + 1, colon + 1 + CALL_HEAD) : detail.slice(colon + 1);
    // The address is the one at the time of the call, also for a call that waits.
    const message = address + '\u0000' + text;
    if (first === waiting.length && fits(message)) {
      post(id, message);
    } else {
      waiting.push([id, message]);
    }
  });

  // Relayed messages from the other presentation window: the program names the presentation's
  // page, with the origin, path and session its requests are checked against, and the message
  // goes on to the page only if this document is that page now, when the relay runs, whatever
  // the address the program last knew. Called as the program writes it,
  // __VORLA_RELAY__([origin, path, session, message]): one JSON argument, which JavaScriptCore
  // reads on its fast path for such scripts, with the message in it as the JSON value it is.
  // It crosses to the page's own world as JSON text in a "vorla-relay" event, which the page
  // bridge reads: the page's own reader makes the value anew there, a few times faster than
  // WebKit's copy of an object handed across worlds.
  //
  // Read as script, a member named __proto__ would have set its object's prototype: the program
  // writes such keys as a lone surrogate, which no message can hold, and says so with a fifth
  // element, 1. They are named back here, each in its place among its object's members.
  const PROTO_MARK = '\udfff';
  const defineMember = (object, key, value) =>
    Object.defineProperty(object, key, { value, writable: true, enumerable: true, configurable: true });
  const withProtoMembers = (message) => {
    const holder = [message];
    const pending = [[holder, '0']];
    while (pending.length > 0) {
      const [parent, key] = pending.pop();
      let value = parent[key];
      if (value === null || typeof value !== 'object') continue;
      if (!Array.isArray(value) && Object.hasOwn(value, PROTO_MARK)) {
        const renamed = {};
        for (const name of Object.keys(value)) defineMember(renamed, name === PROTO_MARK ? '__proto__' : name, value[name]);
        value = renamed;
        defineMember(parent, key, value);
      }
      for (const name of Object.keys(value)) pending.push([value, name]);
    }
    return holder[0];
  };

  // Whether this document is the presentation's page now. Its address is read from the document
  // itself and taken apart again only when it has changed (history.pushState, a fragment): read
  // from the page's Location three times, with its query parsed anew, it cost each relay some
  // 20 us of the receiving page's main thread, about as much as the rest of the relay there.
  let knownAddress = null;
  let knownOrigin = '';
  let knownPath = '';
  let knownSessions = [];
  const isPresentationPage = (origin, path, session) => {
    const address = doc.URL;
    if (address !== knownAddress) {
      const url = new URL(address);
      knownOrigin = url.origin;
      knownPath = url.pathname;
      knownSessions = url.searchParams.getAll('session');
      knownAddress = address;
    }
    return knownOrigin === origin && knownPath === path && knownSessions.includes(session);
  };

  const relayEvent = doc.createEvent('CustomEvent');
  const relay = (target) => {
    if (!Array.isArray(target) || target.length < 4 || target.length > 5) return;
    const [origin, path, session, message, marked] = target;
    if (!isPresentationPage(origin, path, session)) return;
    const text = JSON.stringify(marked === 1 ? withProtoMembers(message) : message);
    const event = relayEvent.eventPhase === Event.NONE ? relayEvent : doc.createEvent('CustomEvent');
    event.initCustomEvent('vorla-relay', false, false, text);
    doc.dispatchEvent(event);
    event.initCustomEvent('vorla-relay', false, false, null);
  };
  Object.defineProperty(window, '__VORLA_RELAY__', { value: relay, writable: false, enumerable: false,
                                                     configurable: false });
})
