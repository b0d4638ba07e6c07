// The page bridge's own logic, run in a bare script context with a stand-in window, location and
// invoke function. The script is wrapped exactly as the native side wraps it.
// Run: node tests/presentation/bridge_test.js [path/to/presenter_bridge.js]
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const scriptPath = process.argv[2] || path.join(__dirname, "..", "..", "src", "presentation", "presenter_bridge.js");
const bridge = fs.readFileSync(scriptPath, "utf8");
// The addresses the program's own check and the invoke world's relay check are tested against too.
const membership = JSON.parse(fs.readFileSync(process.argv[3] || path.join(__dirname, "membership_cases.json"), "utf8"));

const CONFIG = { origin: "https://vorla.example", path: "/projects/p1/present", session: "S 1" };
const PAGE = "https://vorla.example/projects/p1/present?session=S+1&view=slides";

// The document's events, as far as the bridge uses them (a listener's error reaches the caller).
const DOM = String.raw`
  class CustomEvent {
    #type; #detail;
    constructor(type, options) { this.#type = type; this.#detail = options ? options.detail : null; }
    get type() { return this.#type; }
    get detail() { return this.#detail; }
  }
  const listeners = [];
  globalThis.CustomEvent = CustomEvent;
  globalThis.document = {
    addEventListener(type, listener) { listeners.push([type, listener]); },
    dispatchEvent(event) {
      for (const [type, listener] of listeners.slice()) if (type === event.type) listener.call(this, event);
      return true;
    },
  };
`;

// A fresh document: runs the bridge as the web view would and hands back its global object.
function load({ href = PAGE, config = CONFIG, invoke } = {}) {
  const calls = [];
  const context = vm.createContext({});
  vm.runInContext(DOM, context);
  const global = vm.runInContext("globalThis", context);
  global.window = global;
  global.location = new URL(href);
  global.URLSearchParams = URLSearchParams;
  global.__VORLA_INVOKE__ = invoke || ((command, args) => {
    calls.push([command, args]);
    return Promise.resolve(null);
  });
  // The native side writes the configuration as compact JSON in the order origin, path, session.
  const text = JSON.stringify({ origin: config.origin, path: config.path, session: config.session });
  vm.runInContext("(" + bridge + ")(" + text + ")", context);
  return { global, calls };
}

// Objects made inside the document come from another realm; compare their JSON form.
const plain = (value) => JSON.parse(JSON.stringify(value));

const settle = () => new Promise((resolve) => setImmediate(resolve));

test("only the presentation page with its session gets the object", () => {
  // The first session pair decides here; the program and the invoke world accept any pair.
  for (const { page, first_session: defined } of membership.cases) {
    const { global } = load({ href: page, config: membership.talk });
    assert.equal(global.__VORLA_PRESENTER__ !== undefined, defined, page);
  }
  // An empty session in the configuration still needs the pair itself.
  const empty = { ...CONFIG, session: "" };
  assert.equal(load({ href: "https://vorla.example/projects/p1/present", config: empty }).global.__VORLA_PRESENTER__,
               undefined);
  assert.notEqual(load({ href: "https://vorla.example/projects/p1/present?session=", config: empty })
                    .global.__VORLA_PRESENTER__, undefined);
});

test("the page object is frozen", () => {
  const { global } = load();
  const presenter = global.__VORLA_PRESENTER__;
  assert.ok(Object.isFrozen(presenter));
  assert.deepEqual(Object.keys(presenter).sort(), ["channel", "receive", "request"]);
  const request = presenter.request;
  assert.throws(() => { "use strict"; presenter.request = () => 1; }, TypeError);
  assert.throws(() => { "use strict"; presenter.extra = 1; }, TypeError);
  assert.throws(() => { "use strict"; delete presenter.receive; }, TypeError);
  assert.equal(presenter.request, request);
});

test("request sends presenter_request with the value under `request`", async () => {
  const replies = { displays: { screens: [] } };
  const calls = [];
  const { global } = load({
    invoke: (command, args) => {
      calls.push([command, args]);
      return replies[args.request.action] !== undefined
        ? Promise.resolve(replies[args.request.action])
        : Promise.reject("No presentation is open");
    },
  });
  const presenter = global.__VORLA_PRESENTER__;
  assert.deepEqual(plain(await presenter.request({ action: "displays" })), { screens: [] });
  await assert.rejects(presenter.request({ action: "end" }), (error) => error === "No presentation is open");
  assert.deepEqual(plain(calls), [["presenter_request", { request: { action: "displays" } }],
                           ["presenter_request", { request: { action: "end" } }]]);
});

test("the invoke function is the one present when the bridge ran", async () => {
  const { global, calls } = load();
  global.__VORLA_INVOKE__ = () => { throw new Error("swapped"); };
  await global.__VORLA_PRESENTER__.request({ action: "ready" });
  assert.deepEqual(plain(calls), [["presenter_request", { request: { action: "ready" } }]]);
});

test("a failing invoke rejects instead of throwing", async () => {
  const { global } = load({ invoke: () => { throw new Error("no bridge"); } });
  await assert.rejects(global.__VORLA_PRESENTER__.request({ action: "ready" }), /no bridge/);
});

test("channels post messages and swallow every refusal", async () => {
  let unhandled = 0;
  const count = () => { unhandled += 1; };
  process.on("unhandledRejection", count);
  try {
    const calls = [];
    const { global } = load({
      invoke: (command, args) => {
        calls.push([command, args]);
        if (args.request.payload === "sync") throw new Error("sync");
        return Promise.reject("Presentation message is too large");
      },
    });
    const channel = global.__VORLA_PRESENTER__.channel();
    assert.equal(channel.onmessage, null);
    assert.ok(!Object.isFrozen(channel));
    assert.equal(channel.postMessage({ slide: 3 }), undefined);
    assert.equal(channel.postMessage("sync"), undefined);
    await settle();
    await settle();
    assert.deepEqual(plain(calls), [
      ["presenter_request", { request: { action: "message", payload: { slide: 3 } } }],
      ["presenter_request", { request: { action: "message", payload: "sync" } }],
    ]);
    assert.equal(unhandled, 0);
  } finally {
    process.off("unhandledRejection", count);
  }
});

test("receive delivers in creation order to channels with a handler", () => {
  const { global } = load();
  const presenter = global.__VORLA_PRESENTER__;
  presenter.receive("nobody listens");  // no channels: nothing happens

  const seen = [];
  const a = presenter.channel();
  const unset = presenter.channel();
  const b = presenter.channel();
  const undef = presenter.channel();
  const closed = presenter.channel();
  a.onmessage = (event) => seen.push(["a", event]);
  b.onmessage = function (event) { seen.push(["b", event.data, this === b]); };
  undef.onmessage = undefined;
  closed.onmessage = () => seen.push(["closed"]);
  assert.equal(closed.close(), true);
  assert.equal(closed.close(), false);
  assert.equal(unset.onmessage, null);

  presenter.receive({ n: 1 });
  assert.deepEqual(plain(seen), [["a", { data: { n: 1 } }], ["b", { n: 1 }, true]]);
});

test("a throwing handler ends that delivery and the error surfaces", () => {
  const { global } = load();
  const presenter = global.__VORLA_PRESENTER__;
  const seen = [];
  presenter.channel().onmessage = (event) => seen.push(["first", event.data]);
  presenter.channel().onmessage = () => { throw new Error("handler broke"); };
  presenter.channel().onmessage = (event) => seen.push(["after", event.data]);
  assert.throws(() => presenter.receive(1), /handler broke/);
  assert.deepEqual(seen, [["first", 1]]);
});

test("handlers that open or close channels affect the next payload only", () => {
  const { global } = load();
  const presenter = global.__VORLA_PRESENTER__;
  const seen = [];
  let late = null;
  const first = presenter.channel();
  const second = presenter.channel();
  first.onmessage = (event) => {
    seen.push(["first", event.data]);
    if (!late) {
      late = presenter.channel();
      late.onmessage = (e) => seen.push(["late", e.data]);
      second.close();
    }
  };
  second.onmessage = (event) => seen.push(["second", event.data]);
  presenter.receive(1);
  presenter.receive(2);
  assert.deepEqual(seen, [["first", 1], ["first", 2], ["late", 2]]);
});

test("each document gets its own set of channels", () => {
  const one = load().global.__VORLA_PRESENTER__;
  const two = load().global.__VORLA_PRESENTER__;
  const seen = [];
  one.channel().onmessage = () => seen.push("one");
  two.receive("x");
  assert.deepEqual(seen, []);
});

// A relayed message as the program's script world hands it to the page: JSON text in an event.
function relay(global, text) {
  global.document.dispatchEvent(new global.CustomEvent("vorla-relay", { detail: text }));
}

test("relayed messages reach the page's receive, in order, with the values that were sent", () => {
  const { global } = load();
  const seen = [];
  global.__VORLA_PRESENTER__.channel().onmessage = (event) => seen.push(event.data);
  const values = [1, "two", null, [1.5, { z: "</script>\u2028", a: [true] }], JSON.parse('{"__proto__":1,"b":0}'), 1e-7];
  for (const value of values) relay(global, JSON.stringify(value));
  relay(global, 5);  // not a relay's text: nothing
  assert.deepEqual(plain(seen), plain(values));
  // A member named __proto__ arrives as the sender's own member, as the sender's page had it.
  assert.equal(Object.hasOwn(seen[4], "__proto__"), true);

  // Whatever object the page holds then gets them, as the page's own relay call always did.
  const replaced = [];
  global.__VORLA_PRESENTER__ = { receive: (value) => replaced.push(value) };
  relay(global, "[3]");
  global.__VORLA_PRESENTER__ = undefined;
  relay(global, "4");
  assert.deepEqual(plain(replaced), [[3]]);
  assert.deepEqual(plain(seen), plain(values));
});

test("a page that is not the presentation's listens to no relay", () => {
  const { global } = load({ href: "https://vorla.example/login?next=x" });
  const seen = [];
  global.__VORLA_PRESENTER__ = { receive: (value) => seen.push(value) };
  relay(global, "1");
  assert.deepEqual(seen, []);
});
