// The two halves of page-to-native calls (the page's invoke function and the script of the invoke
// world), run in node on a small stand-in of the DOM events they use, wrapped as the native side
// wraps them. Both halves share one document, as the page and the invoke world do.
// Run: node tests/platform/invoke_scripts_test.js [invoke.js] [invoke_world.js]
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const gtk = path.join(__dirname, "..", "..", "src", "platform", "gtk");
const invokeScript = fs.readFileSync(process.argv[2] || path.join(gtk, "invoke.js"), "utf8");
const worldScript = fs.readFileSync(process.argv[3] || path.join(gtk, "invoke_world.js"), "utf8");
// The addresses the program's own check and the page bridge are tested against too.
const membership = JSON.parse(fs.readFileSync(
  process.argv[4] || path.join(__dirname, "..", "presentation", "membership_cases.json"), "utf8"));

const PAGE = "https://vorla.example/projects/p1/present?session=S&view=presenter";

// Events as the DOM has them, as far as the scripts use them: the constructor reads its options
// object member by member (so through Object.prototype), an event cannot be dispatched while it is
// on its way, and init does nothing then.
const DOM = String.raw`
  const toText = String;
  class Event {
    #type; #phase = 0;
    constructor(type, options) {
      this.#type = toText(type);
      if (options !== undefined) {
        for (const member of ["bubbles", "cancelable", "composed"]) void options[member];
      }
    }
    get type() { return this.#type; }
    get eventPhase() { return this.#phase; }
    initEvent(type) { if (this.#phase === 0) this.#type = toText(type); }
    static setPhase(event, phase) { event.#phase = phase; }
  }
  Event.NONE = 0;
  class CustomEvent extends Event {
    #detail = null;
    constructor(type, options) {
      super(type, options);
      if (options !== undefined) this.#detail = options.detail === undefined ? null : options.detail;
    }
    get detail() { return this.#detail; }
    initCustomEvent(type, bubbles, cancelable, detail) {
      if (this.eventPhase !== 0) return;
      this.initEvent(type);
      this.#detail = detail;
    }
  }
  class EventTarget {
    #listeners = [];
    addEventListener(type, listener) { this.#listeners.push([type, listener]); }
    dispatchEvent(event) {
      if (event.eventPhase !== 0) throw new Error("InvalidStateError: the event is already being dispatched");
      Event.setPhase(event, 2);
      try {
        for (const [type, listener] of this.#listeners.slice()) {
          if (type !== event.type) continue;
          try { listener.call(this, event); } catch (error) { reported.push(error); }
        }
      } finally {
        Event.setPhase(event, 0);
      }
      return true;
    }
  }
  class Document extends EventTarget {
    get URL() { return globalThis.location.href; }
    createEvent(kind) {
      if (kind !== "CustomEvent") throw new Error("NotSupportedError");
      return new CustomEvent("");
    }
  }
  const reported = [];
  globalThis.Event = Event;
  globalThis.CustomEvent = CustomEvent;
  globalThis.EventTarget = EventTarget;
  globalThis.Document = Document;
  globalThis.document = new Document();
  globalThis.window = globalThis;
  globalThis.reported = reported;
`;

// A fresh document with both halves installed. `handler` stands in for the native message handler
// (postMessage -> promise); without one, the document stands alone and the test plays the
// invoke world by hand (`calls` are the texts it was handed, `answer` gives one back). The test's
// own helpers use the document's functions as they were before any page script ran.
function load({ handler, href = PAGE } = {}) {
  const context = vm.createContext({});
  vm.runInContext(DOM, context);
  const global = vm.runInContext("globalThis", context);
  global.location = new URL(href);
  global.URLSearchParams = URLSearchParams;
  global.URL = URL;
  const calls = [];
  if (handler) {
    global.webkit = { messageHandlers: { vorla: handler } };
    vm.runInContext("(" + worldScript + ")();", context);
  } else {
    global.document.addEventListener("vorla-invoke", (event) => calls.push(event.detail));
  }
  vm.runInContext("(" + invokeScript + ")();", context);
  const make = global.Document.prototype.createEvent;
  const init = global.CustomEvent.prototype.initCustomEvent;
  const dispatch = global.EventTarget.prototype.dispatchEvent;
  const then = global.Promise.prototype.then;
  const answer = (id, text) => {
    const event = make.call(global.document, "CustomEvent");
    init.call(event, "vorla-invoke-answer", false, false, id + ":" + text);
    dispatch.call(global.document, event);
  };
  // What a promise comes to: `watch` follows it from now on ("pending" until it settles),
  // `outcome` gives what it came to once the queued jobs have run.
  const watch = (promise) => {
    const state = { result: "pending" };
    then.call(promise, (value) => { state.result = { ok: plain(value === undefined ? null : value) }; },
              (error) => { state.result = { err: typeof error === "string" ? error : "object " + error.name }; });
    return state;
  };
  const outcome = async (promise) => {
    const state = watch(promise);
    await drain();
    return state.result;
  };
  const inRealm = (code) => vm.runInContext(code, context);
  return { global, calls, answer, watch, outcome, inRealm, invoke: global.__VORLA_INVOKE__ };
}

const drain = async () => {
  for (let i = 0; i < 10; i++) await new Promise(setImmediate);
};

// Objects made inside the document come from another realm; compare their JSON form.
const plain = (value) => JSON.parse(JSON.stringify(value));
const idOf = (detail) => detail.slice(0, detail.indexOf(":"));
const textOf = (detail) => detail.slice(detail.indexOf(":") + 1);

test("each answer settles the call it belongs to, in whatever order answers come", async () => {
  const { invoke, calls, answer, watch } = load();
  const [first, second, third] = [1, 2, 3].map((n) => watch(invoke("echo", { n })));
  assert.deepEqual(calls.map(textOf), ['{"c":"echo","a":{"n":1}}', '{"c":"echo","a":{"n":2}}',
                                       '{"c":"echo","a":{"n":3}}']);
  const ids = calls.map(idOf);
  assert.equal(new Set(ids).size, 3);
  answer(ids[2], '{"ok":3}');
  answer("999", '{"ok":"for nobody"}');
  answer(ids[0], '{"err":"one failed"}');
  await drain();
  assert.deepEqual(second.result, "pending");
  answer(ids[1], '{"ok":null}');
  // A second answer to a settled call changes nothing.
  answer(ids[2], '{"ok":"again"}');
  await drain();
  assert.deepEqual([first.result, second.result, third.result], [{ err: "one failed" }, { ok: null }, { ok: 3 }]);
});

test("answers reach the page as the native side means them", async () => {
  const cases = [
    ['{"ok":null}', { ok: null }],
    ['{"ok":{"b":1,"a":[2]}}', { ok: { b: 1, a: [2] } }],
    ['{"ok":"{\\"ok\\":null}"}', { ok: '{"ok":null}' }],
    ['{"err":"Command nothing not found"}', { err: "Command nothing not found" }],
    ['{"err":""}', { err: "" }],
    ['{"ok":1,"err":"refused"}', { err: "refused" }],
    ['{"ok" : null}', { ok: null }],
    ['{"ok":null} ', { ok: null }],
    ['{"other":1}', { ok: { other: 1 } }],
    ["7", { ok: 7 }],
    ["null", { ok: null }],
    ["not json", { err: "object SyntaxError" }],
    ['{"ok":null', { err: "object SyntaxError" }],
    ["", { err: "object SyntaxError" }],
  ];
  for (const [text, expected] of cases) {
    const { invoke, calls, answer, outcome } = load();
    const call = invoke("echo", {});
    answer(idOf(calls[0]), text);
    assert.deepEqual(await outcome(call), expected, text);
  }
  // Member order survives: replies promise it.
  const { invoke, calls, answer } = load();
  const call = invoke("echo", {});
  answer(idOf(calls[0]), '{"ok":{"z":1,"a":2,"m":3}}');
  assert.deepEqual(Object.keys(await call), ["z", "a", "m"]);
});

test("calls are handed over as the JSON text of the command and its arguments", async () => {
  // The call as the page's own code writes it: its arguments are made in the page.
  const cases = [
    ['["echo", { text: "h\\u00e9llo", list: [1, null] }]', '{"c":"echo","a":{"text":"h\u00e9llo","list":[1,null]}}'],
    ['["input", undefined]', '{"c":"input","a":{}}'],
    ['["input", null]', '{"c":"input","a":null}'],
    ['[7, "text"]', '{"c":"7","a":"text"}'],
    ['["bytes", new Uint8Array([1, 2]).buffer]', '{"c":"bytes","b":[1,2]}'],
    ['["bytes", new Uint8Array([9, 1, 2, 3, 9]).subarray(1, 4)]', '{"c":"bytes","b":[1,2,3]}'],
    ['["bytes", new DataView(new Uint8Array([9, 1, 2, 3, 9]).buffer, 3, 2)]', '{"c":"bytes","b":[3,9]}'],
  ];
  for (const [call, text] of cases) {
    const { invoke, calls, inRealm } = load();
    void invoke(...inRealm(call));
    assert.deepEqual(calls.map(textOf), [text], call);
  }
  // Arguments that have no JSON text are refused as text, and nothing is handed over.
  for (const args of ["(() => { const o = {}; o.self = o; return o; })()", "({ n: 1n })"]) {
    const { invoke, calls, outcome, inRealm } = load();
    const result = await outcome(invoke("echo", inRealm(args)));
    assert.match(result.err, /^TypeError/);
    assert.deepEqual(calls, []);
  }
});

test("a call made while the call before it is still being handed over reaches the native side", async () => {
  const { global, invoke, calls, answer, watch } = load();
  // A page script listening to the document, as any may, calls again from its listener.
  let nested = null;
  let once = true;
  global.document.addEventListener("vorla-invoke", () => {
    if (!once) return;
    once = false;
    nested = watch(invoke("echo", { nested: true }));
  });
  const outer = watch(invoke("echo", { nested: false }));
  const after = watch(invoke("echo", { after: true }));
  assert.deepEqual(calls.map(textOf).sort(), ['{"c":"echo","a":{"after":true}}', '{"c":"echo","a":{"nested":false}}',
                                              '{"c":"echo","a":{"nested":true}}']);
  assert.equal(global.reported.length, 0);
  for (const detail of calls) answer(idOf(detail), JSON.stringify({ ok: JSON.parse(textOf(detail)).a }));
  await drain();
  assert.deepEqual([outer.result, nested.result, after.result],
                   [{ ok: { nested: false } }, { ok: { nested: true } }, { ok: { after: true } }]);
});

test("page scripts that replace globals or watch Object.prototype neither see nor change a call", async () => {
  const { invoke, calls, answer, watch, inRealm } = load();
  const seen = [];
  inRealm(String.raw`
    (function (seen) {
      for (const name of ["c", "a", "b", "detail", "bubbles", "cancelable", "composed", "resolve", "fail",
                          "reject", "then"]) {
        Object.defineProperty(Object.prototype, name, { configurable: true,
          get() { seen.push("get " + name); return undefined; },
          set(value) { seen.push("set " + name); } });
      }
      Object.prototype.toJSON = function () { seen.push("toJSON"); return this; };
      const swap = (owner, name) => {
        owner[name] = function () { seen.push("called " + name); throw new Error(name); };
      };
      swap(JSON, "parse");
      swap(JSON, "stringify");
      swap(Map.prototype, "get");
      swap(Map.prototype, "set");
      swap(Map.prototype, "delete");
      swap(String.prototype, "slice");
      swap(String.prototype, "indexOf");
      swap(Promise.prototype, "then");
      swap(EventTarget.prototype, "dispatchEvent");
      swap(EventTarget.prototype, "addEventListener");
      swap(CustomEvent.prototype, "initCustomEvent");
      swap(Document.prototype, "createEvent");
      window.CustomEvent = function () { seen.push("called CustomEvent"); };
      window.Promise = function () { seen.push("called Promise"); };
      window.String = function () { seen.push("called String"); };
    })
  `)(seen);
  const call = watch(invoke(...inRealm('["echo", { x: 1 }]')));
  const refused = watch(invoke(...inRealm('["echo", { x: 2 }]')));
  const texts = calls.map(textOf);
  answer(idOf(calls[0]), '{"ok":{"y":2}}');
  answer(idOf(calls[1]), '{"err":"no"}');
  await drain();
  const settled = [call.result, refused.result];
  // The traps are gone before anything is compared.
  inRealm(`for (const name of ["c", "a", "b", "detail", "bubbles", "cancelable", "composed", "resolve", "fail",
                               "reject", "then", "toJSON"]) delete Object.prototype[name];`);
  // The page's own toJSON runs on its own arguments, as JSON.stringify asks it to, and a promise
  // settled with an object asks that object for `then`, as every promise does: both only show the
  // page what it handed over or is about to get.
  assert.deepEqual(seen.filter((entry) => entry !== "toJSON" && entry !== "get then"), []);
  assert.deepEqual(texts, ['{"c":"echo","a":{"x":1}}', '{"c":"echo","a":{"x":2}}']);
  assert.deepEqual(settled, [{ ok: { y: 2 } }, { err: "no" }]);
});

// The invoke world, with a stand-in message handler whose answers the test gives.
function withHandler(href) {
  const posted = [];
  const handler = {
    postMessage(text) {
      return new Promise((resolve, reject) => posted.push({ text, resolve, reject }));
    },
  };
  return { posted, ...load({ handler, href }) };
}

test("the invoke world posts each call with the address of the document at the time of the call", async () => {
  const { global, invoke, posted, outcome } = withHandler(PAGE);
  const first = invoke("echo", { n: 1 });
  // history.pushState changes the address without a new document.
  global.location.href = PAGE + "#slide-2";
  const second = invoke("echo", { n: 2 });
  assert.deepEqual(posted.map((p) => p.text), [PAGE + '\u0000{"c":"echo","a":{"n":1}}',
                                               PAGE + '#slide-2\u0000{"c":"echo","a":{"n":2}}']);
  posted[1].resolve('{"ok":"second"}');
  posted[0].resolve('{"ok":null}');
  assert.deepEqual(await outcome(first), { ok: null });
  assert.deepEqual(await outcome(second), { ok: "second" });
});

test("the invoke world turns what the handler gives back into answers", async () => {
  const cases = [
    [(p) => p.resolve('{"err":"Command x not allowed by ACL"}'), { err: "Command x not allowed by ACL" }],
    [(p) => p.resolve({ ok: 1 }), { err: "invalid invoke answer" }],
    [(p) => p.resolve(undefined), { err: "invalid invoke answer" }],
    // The native side answers a call whose value is null with a bare null.
    [(p) => p.resolve(null), { ok: null }],
    [(p) => p.resolve(0), { err: "invalid invoke answer" }],
    [(p) => p.reject(new Error("the page is gone")), { err: "the page is gone" }],
    [(p) => p.reject("plain"), { err: "plain" }],
    [(p) => p.reject(null), { err: "null" }],
  ];
  for (const [give, expected] of cases) {
    const { invoke, posted, outcome } = withHandler(PAGE);
    const call = invoke("echo", {});
    give(posted[0]);
    assert.deepEqual(await outcome(call), expected, String(give));
  }
});

test("many calls in flight through both halves each get their own answer", async () => {
  const { invoke, posted, watch } = withHandler(PAGE);
  const count = 200;
  const promises = [];
  for (let i = 0; i < count; i++) promises.push(watch(invoke("echo", { i })));
  // Whatever is with the handler is answered from the last to the first, every third one refused,
  // until every call has been posted and answered.
  let answered = 0;
  while (answered < posted.length) {
    const batch = posted.slice(answered).reverse();
    answered = posted.length;
    for (const p of batch) {
      const { i: n } = JSON.parse(p.text.split("\u0000")[1]).a;
      p.resolve(n % 3 === 0 ? JSON.stringify({ err: "refused " + n }) : JSON.stringify({ ok: n }));
    }
    await drain();
  }
  assert.equal(posted.length, count);
  for (let i = 0; i < count; i++) {
    assert.deepEqual(promises[i].result, i % 3 === 0 ? { err: "refused " + i } : { ok: i });
  }
});

test("a document has at most 1024 calls, and 1 MiB of them, with the native side; the others wait in order", async () => {
  const LATER = PAGE + "#later";
  // Calls whose messages (address, NUL, call text) have these lengths; the address changes half
  // way, while calls wait: each goes with the address of its own time.
  const cases = [
    { name: "small calls", sizes: Array(1100).fill(200), first: 1024 },
    { name: "calls of 64 KiB, then a small one", sizes: [...Array(20).fill(65536), 200], first: 16 },
  ];
  for (const { name, sizes, first } of cases) {
    const { global, invoke, posted, watch } = withHandler(PAGE);
    const count = sizes.length;
    const promises = [];
    for (let i = 0; i < count; i++) {
      if (i === count >> 1) global.location.href = LATER;
      const address = String(global.location.href);
      const base = JSON.stringify({ c: "echo", a: { i, pad: "" } }).length + address.length + 1;
      promises.push(watch(invoke("echo", { i, pad: "x".repeat(sizes[i] - base) })));
    }
    assert.equal(posted[0].text.length, sizes[0], name);
    const numberOf = (p) => JSON.parse(p.text.split("\u0000")[1]).a.i;
    assert.deepEqual(posted.map(numberOf), [...Array(first).keys()], name);

    // Each answer, or failure, of the handler lets the next waiting call go, whichever call it
    // answers, and a call made while others wait goes behind them, also from a listener of an
    // answer.
    posted[5].resolve('{"ok":5}');
    await drain();
    assert.equal(posted.length, first + 1, name);
    posted[0].reject(new Error("gone"));
    posted[first].resolve(JSON.stringify({ ok: first }));
    await drain();
    assert.deepEqual(posted.slice(first).map(numberOf), [first, first + 1, first + 2], name);
    assert.deepEqual([promises[0].result, promises[5].result, promises[first].result, promises[first + 2].result],
                     [{ err: "gone" }, { ok: 5 }, { ok: first }, "pending"], name);
    let fromListener = null;
    global.document.addEventListener("vorla-invoke-answer", () => {
      if (fromListener === null) fromListener = watch(invoke("echo", { i: count, pad: "" }));
    });
    const answered = new Set([posted[0], posted[5], posted[first]]);
    while (answered.size < posted.length) {
      for (const p of posted) {
        if (answered.has(p)) continue;
        answered.add(p);
        p.resolve(JSON.stringify({ ok: numberOf(p) }));
      }
      await drain();
    }
    assert.deepEqual(posted.map(numberOf), [...Array(count + 1).keys()], name);
    assert.deepEqual(posted.map((p) => p.text.split("\u0000")[0]),
                     [...Array(count + 1).keys()].map((i) => (i < count >> 1 ? PAGE : LATER)), name);
    for (let i = 0; i < count; i++) assert.deepEqual(promises[i].result, i === 0 ? { err: "gone" } : { ok: i }, name);
    assert.deepEqual(fromListener.result, { ok: count }, name);
  }
});

test("the events that carried a call and its answer let go of their texts once delivered", async () => {
  const { global, invoke, posted, outcome } = withHandler(PAGE);
  const held = {};
  for (const type of ["vorla-invoke", "vorla-invoke-answer"]) {
    global.document.addEventListener(type, (event) => { held[type] = { event, detail: event.detail }; });
  }
  const big = "x".repeat(100000);
  const call = invoke("echo", { big });
  posted[0].resolve(JSON.stringify({ ok: big }));
  assert.deepEqual(await outcome(call), { ok: big });
  assert.equal(held["vorla-invoke"].detail.length > big.length, true);
  assert.equal(held["vorla-invoke-answer"].detail.length > big.length, true);
  assert.equal(held["vorla-invoke"].event.detail, null);
  assert.equal(held["vorla-invoke-answer"].event.detail, null);
});

test("the invoke world sends a call too long to read only as its beginning, and no call of a too long address", async () => {
  const { invoke, posted, outcome } = withHandler(PAGE);
  const fits = "x".repeat(65536 - '{"c":"echo","a":""}'.length);
  const calls = [invoke("echo", fits), invoke("echo", fits + "x"), invoke("x".repeat(100000), {})];
  assert.equal(posted[0].text, PAGE + '\u0000{"c":"echo","a":"' + fits + '"}');
  const head = (text) => PAGE + "\u0000\u0000" + text.slice(0, 1024);
  assert.equal(posted[1].text, head('{"c":"echo","a":"' + fits + 'x"}'));
  assert.equal(posted[2].text, head('{"c":"' + "x".repeat(100000) + '","a":{}}'));
  for (const p of posted) p.resolve('{"ok":null}');
  for (const call of calls) assert.deepEqual(await outcome(call), { ok: null });

  // An address of more than 64 KiB (a data: address, say) sends nothing.
  const long = withHandler("data:text/html," + "x".repeat(65536));
  assert.deepEqual(await long.outcome(long.invoke("echo", {})), { err: "invalid invoke message" });
  assert.equal(long.posted.length, 0);
});

test("an event of the page that is no call, or has no short id, is not posted", () => {
  const { global, posted, inRealm } = withHandler(PAGE);
  inRealm(`for (const detail of [1, "no colon", "x".repeat(30) + ":{}"]) {
             const event = document.createEvent("CustomEvent");
             event.initCustomEvent("vorla-invoke", false, false, detail);
             document.dispatchEvent(event);
           }`);
  assert.equal(posted.length, 0);
  void global;
});

test("a relay reaches the page only while the document is the presentation's own page", () => {
  // Any session pair with the talk's value counts here, as in the program's own check.
  const talk = JSON.stringify([membership.talk.origin, membership.talk.path, membership.talk.session]).slice(1, -1);
  for (const { page, any_session: delivered } of membership.cases) {
    const { global, inRealm } = withHandler(page);
    const heard = [];
    global.document.addEventListener("vorla-relay", (event) => heard.push(event.detail));
    inRealm(`__VORLA_RELAY__([${talk}, [1,{"a":2}]]);
             __VORLA_RELAY__([${talk}, "two"]);`);
    assert.deepEqual(heard, delivered ? ['[1,{"a":2}]', '"two"'] : [], page);
  }
  const ORIGIN = "https://vorla.example";
  const PATH = "/projects/p1/present";
  // The address at the time of each relay counts, within one document too (history.pushState):
  // away from the page it hears nothing, back on it it hears again.
  const { global, inRealm } = withHandler(PAGE);
  const heard = [];
  global.document.addEventListener("vorla-relay", (event) => heard.push(event.detail));
  const steps = [
    [PAGE, true],
    ["https://vorla.example/projects/p1/present/other?session=S", false],
    [PAGE + "&session=T#b", true],
    ["https://vorla.example/projects/p1/present?session=T", false],
    [PAGE + "#a", true],
  ];
  steps.forEach(([href], n) => {
    global.location = new URL(href);
    inRealm(`__VORLA_RELAY__(["${ORIGIN}", "${PATH}", "S", ${n}]);`);
  });
  assert.deepEqual(heard, steps.flatMap(([, delivered], n) => (delivered ? [String(n)] : [])));
  // Page scripts cannot replace the relay function of the world.
  assert.throws(() => inRealm(`"use strict"; __VORLA_RELAY__ = () => {};`), (error) => error.name === "TypeError");
});

test("a relayed message reaches the page as the JSON text of the value the program wrote", () => {
  const ORIGIN = "https://vorla.example";
  const PATH = "/projects/p1/present";
  const { global, inRealm } = withHandler(PAGE);
  const heard = [];
  global.document.addEventListener("vorla-relay", (event) => heard.push(event.detail));
  const relay = (message, marked) => inRealm(`__VORLA_RELAY__(["${ORIGIN}", "${PATH}", "S", ${message}${marked ? ", 1" : ""}]);`);
  const cases = [
    // [the message as the program writes it into the script, marked, the text the page gets]
    ['{"1":2,"a":[1,[2,[3,[]]]],"z":"é 😀 \u2028","n":null}', false, '{"1":2,"a":[1,[2,[3,[]]]],"z":"é 😀 \u2028","n":null}'],
    ['"a \\"quoted\\" text"', false, '"a \\"quoted\\" text"'],
    ["null", false, "null"],
    // Keys __proto__ come marked, at any depth; each is named back in its place among its
    // object's members, whatever its value.
    ['{"a":1,"\\udfff":{"\\udfff":[{"\\udfff":5}]},"b":[{"\\udfff":null,"c":"\\udfff"}]}', true,
     '{"a":1,"__proto__":{"__proto__":[{"__proto__":5}]},"b":[{"__proto__":null,"c":"\\udfff"}]}'],
    ['[{"\\udfff":"x"},{"\\udfff":true}]', true, '[{"__proto__":"x"},{"__proto__":true}]'],
  ];
  for (const [message, marked, text] of cases) relay(message, marked);
  assert.deepEqual(heard, cases.map(([, , text]) => text));
  // Unmarked, such a key would have set the prototype of its object, and been lost.
  heard.length = 0;
  relay('{"__proto__":{"x":1},"a":1}', false);
  assert.deepEqual(heard, ['{"a":1}']);
  // Neither shorter nor longer than the program writes it.
  relay('1, 1, 1', false);
  relay('', false);
  assert.deepEqual(heard, ['{"a":1}']);
});
