// The native half of page-to-native calls, run in a script world of its own in the top frame of
// every document, before the page's own scripts. Only this world sees the message handler, so no
// page script, and no script of any sub-frame, can post to it. It carries the calls that the top
// document's invoke function (invoke.js) hands over in "vorla-invoke" events, adds the address of
// the document it belongs to, and hands each answer back as a "vorla-invoke-answer" event.
// A call travels as one string, the address, a NUL, then the call's text: an address never holds a
// NUL (its serializer escapes control characters), and a string crosses to the native side for
// much less than an object of two members, which matters for pages that stream messages.
// Page scripts share the document but none of this world's objects, so nothing here can be
// replaced by them.
(function () {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.vorla;
  if (!handler) return;
  const doc = document;

  const invalidAnswer = JSON.stringify({ err: 'invalid invoke answer' });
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

  doc.addEventListener('vorla-invoke', (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    const colon = detail.indexOf(':');
    if (colon < 0) return;
    const id = detail.slice(0, colon);
    handler.postMessage(location.href + '\u0000' + detail.slice(colon + 1)).then(
      (text) => answer(id, typeof text === 'string' ? text : invalidAnswer),
      (error) => answer(id, JSON.stringify({ err: String(error && error.message !== undefined ? error.message : error) })));
  });
})
