// The page bridge of the presentation windows. The native side wraps this function expression as
// "(" + script + ")(" + config + ")" and runs it at the start of every main-frame document, before
// the page's own scripts. `config` is {origin, path, session} of the page this window was built for.
// No semicolon may follow the expression.
(function (config) {
  "use strict";

  // Taken now, before any page script runs, so a page cannot swap the channel to the native side.
  const invoke = window.__VORLA_INVOKE__;
  const parse = JSON.parse;
  const detailOf = Object.getOwnPropertyDescriptor(CustomEvent.prototype, "detail").get;

  // Only the presentation's own page, with its session, gets the object: not a login page, a
  // redirect elsewhere or a page of another origin that ends up in this window.
  if (location.origin !== config.origin || location.pathname !== config.path ||
      new URLSearchParams(location.search).get("session") !== config.session) {
    return;
  }

  // In creation order (a Set keeps insertion order).
  const channels = new Set();

  // Always a promise, even if the invoke function throws at once.
  const request = async (value) => invoke("presenter_request", { request: value });

  const channel = () => {
    const created = {
      onmessage: null,
      postMessage(value) {
        // A relay that the native side refuses is of no interest to the sender.
        request({ action: "message", payload: value }).catch(() => {});
      },
      close() {
        return channels.delete(created);
      },
    };
    channels.add(created);
    return created;
  };

  const receive = (payload) => {
    // Channels opened by a handler wait for the next payload; channels closed by one get nothing
    // more. A handler that throws ends this delivery, and its error reaches the page's console.
    for (const open of Array.from(channels)) {
      if (!channels.has(open)) continue;
      const handler = open.onmessage;
      if (handler !== null && handler !== undefined) handler.call(open, { data: payload });
    }
  };

  window.__VORLA_PRESENTER__ = Object.freeze({ request, channel, receive });

  // Messages relayed from the other window, as JSON text, from the program's own script world,
  // which sends them only while this document is the presentation's page. They go to whatever
  // object the page holds at the time, as a relay has always done.
  document.addEventListener("vorla-relay", (event) => {
    const text = detailOf.call(event);
    if (typeof text !== "string") return;
    window.__VORLA_PRESENTER__?.receive(parse(text));
  });
})
