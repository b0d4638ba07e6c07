#!/usr/bin/env python3
"""A small presentation service for tests and demos, standing in for the Vorla web service.

It serves a presentation's "presenter" and "slides" pages (chosen by the `view` query value) that
talk to the native side through window.__VORLA_PRESENTER__ the way a real service's pages do, issues
one-time launch tickets, answers the ticket exchange with an address and a login cookie, asks for
that cookie on the presentation pages, records what the pages report, and misbehaves on demand.

    python3 sample_service.py [--port 0] [--link] [--project demo] [--fault NAME] [--query Q]
                              [--tls-cert PEM --tls-key PEM]

The first line on stdout is the port (0 picks a free one). With --link the second line is a launch
link holding a fresh ticket. Python 3 standard library only.

Test endpoints (JSON in, JSON out):
  POST /api/test/ticket    {"project"?, "fault"?, "query"?} -> {"ticket", "url", "link"}
  POST /api/test/fault     {"fault": NAME or null}  fault for tickets that have none of their own
  POST /api/test/command   {"view", "request"? | "post"? | "pings"? | "navigate"? | "invoke"? | "script"?}
                           queued for that page to run ("invoke" {"command", "args"}: stray pages only)
  POST /api/test/report    what a page reports (the pages call it)
  GET  /api/test/reports   every report, in order
  GET  /api/test/exchanges every exchange request seen (method, path, headers, body, answer)
  GET  /api/test/pages     every presentation page request (view, signed in or not)
  POST /api/test/page-faults {"view", "faults": [NAME, ...]}  the next requests of that view's
                           presentation page get these answers, one each, in order (see below)
  POST /api/test/reset     forgets records, tickets, sessions, page faults and the default fault

Pages besides the presentation:
  GET  /stray?view=NAME    a page that needs no sign-in, at another path (and, reached through
                           another host name, another origin): it reports whether it got the page
                           object and the invoke function, and calls the invoke function directly
                           for "invoke" commands queued under its view; where it has no page
                           object it defines a receiver that reports what it is sent
  GET  /frame?view=NAME    a page to put in a frame (from another host name: another origin)

Commands "script" (the text of a function body) run a test's own script in the page under that
view: presentation pages pass it report, request and channel; stray pages report and invoke;
frames report.

Faults of a presentation page:
  500                    a server error page, which asks for the page again after a second
  close                  closes the connection without an answer, for every request from then on
  slow:s                 answers as usual after s seconds
  login-down             (a page that asks for sign-in) sends the user to /login on a loopback
                         port where nothing listens

Faults of the exchange ("name" or "name:seconds"); a ticket with a fault is not used up by it:
  302, 401, 500          that status (302 with a Location header)
  empty                  200 with an empty body
  malformed              200 with an HTML page
  duplicate              200 whose object holds "url" twice
  array                  200 in the array form (valid)
  extra                  200 with unknown extra keys at both levels (valid)
  slow[:s]               waits s seconds (default 25) before answering
  slow-body[:s]          sends the status, then drips the body one byte a second for s seconds
  endless                200 with a body that never ends (bounded to 64 MiB / 60 s)
  close                  closes the connection without an answer
  other-origin           returns an address on another port
  other-path             returns an address of another project
  pdf                    returns the address with format=pdf and another session (valid)
  bad-format             returns the address with format=gif
  past-expiry            cookie expiresAt 0 (valid)
  far-expiry             cookie expiresAt 253402300800 (out of the calendar's range)
"""

import argparse
import html
import json
import secrets
import ssl
import sys
import threading
import time
import urllib.parse
import uuid
from http import cookies
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

COOKIE_NAME = "vorla_session"
EXCHANGE_PATH = "/api/presenter/exchange"
PROJECT_PREFIX = "/projects/"
PROJECT_SUFFIX = "/present"

SLIDES = [
    ("Welcome", "#1f6feb", "A sample deck served by the test service.", "Greet the audience. Say who you are."),
    ("Two screens", "#2da44e", "Slides here. Notes on the other display.", "Point at the notes window."),
    ("Relay", "#bf3989", "The presenter drives; the slides follow.", "Click Next and watch the slides."),
    ("Displays", "#d4a72c", "Move either window to another display.", "Use the display buttons."),
    ("The end", "#cf222e", "Thank you.", "Press End to close the presentation."),
]


class State:
    """Everything the service remembers, behind one lock (handlers run on many threads)."""

    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        self.tickets = {}  # ticket -> {"project", "fault", "query", "used"}
        self.sessions = set()  # valid cookie values
        self.default_fault = None
        self.reports = []
        self.exchanges = []
        self.pages = []
        self.commands = {}  # view -> [command, ...]
        self.page_faults = {}  # view -> [fault, ...], the next first


STATE = State()


def new_ticket(project, fault=None, query=None):
    ticket = secrets.token_urlsafe(24)
    with STATE.lock:
        STATE.tickets[ticket] = {"project": project, "fault": fault, "query": query, "used": False}
    return ticket


def presentation_address(host, project, query=None):
    address = "http://%s%s%s%s" % (host, PROJECT_PREFIX, project, PROJECT_SUFFIX)
    return address + ("?" + query if query else "")


def launch_link(address, ticket):
    return "vorla-present://open?" + urllib.parse.urlencode({"url": address, "ticket": ticket})


def fault_parts(fault):
    if not fault:
        return None, None
    name, _, arg = fault.partition(":")
    return name, (float(arg) if arg else None)


def page_html(view, project):
    """The presenter or slides page. Its script is the part a real service would ship."""
    is_presenter = view == "presenter"
    title = "Presenter" if is_presenter else "Slides"
    deck = json.dumps([{"title": t, "colour": c, "text": x, "notes": n} for t, c, x, n in SLIDES])
    return PAGE_TEMPLATE.replace("__TITLE__", html.escape(title)).replace("__VIEW__", json.dumps(view)).replace(
        "__PROJECT__", html.escape(project)).replace("__DECK__", deck)


PAGE_TEMPLATE = r"""<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>__TITLE__ · __PROJECT__</title>
<style>
  html, body { margin: 0; height: 100%; background: #000; color: #fff; font-family: "DejaVu Sans", sans-serif; }
  #badge { position: fixed; z-index: 1; top: 12px; right: 16px; font-size: 28px; font-weight: bold;
           padding: 4px 14px; border: 3px solid #fff; border-radius: 8px; letter-spacing: 2px; }
  #slide { position: absolute; inset: 0; display: flex; flex-direction: column; align-items: center;
           justify-content: center; text-align: center; }
  #slide h1 { font-size: 120px; margin: 0; }
  #slide p { font-size: 44px; margin: 24px 40px; }
  #number { font-size: 64px; opacity: 0.85; }
  body.presenter #slide { position: static; height: 46vh; border-bottom: 2px solid #444; }
  body.presenter #slide h1 { font-size: 64px; }
  body.presenter #slide p { font-size: 26px; }
  body.presenter #number { font-size: 36px; }
  #panel { display: none; padding: 12px 20px; font-size: 22px; }
  body.presenter #panel { display: block; }
  #notes { font-size: 30px; margin: 8px 0 14px; }
  button { font-size: 20px; margin: 4px 6px 4px 0; padding: 6px 14px; }
  #status { color: #9be9a8; margin-top: 8px; white-space: pre-wrap; font-size: 18px; }
  #displays button.selected { outline: 4px solid #2da44e; }
</style>
</head>
<body>
<div id="badge">__TITLE__</div>
<div id="slide"><div id="number"></div><h1 id="heading"></h1><p id="text"></p></div>
<div id="panel">
  <div id="notes"></div>
  <div>
    <button id="prev">Previous</button><button id="next">Next</button>
    <button id="list">Displays</button><button id="fullscreen">Full screen</button>
    <button id="show-presenter">Presenter</button><button id="end">End</button>
  </div>
  <div id="displays"></div>
  <div id="status"></div>
</div>
<script>
"use strict";
(() => {
  const VIEW = __VIEW__;
  const DECK = __DECK__;
  const bridge = window.__VORLA_PRESENTER__;
  let current = 0;
  document.body.className = VIEW;

  const report = (event, detail) => {
    const body = JSON.stringify({ view: VIEW, event, detail: detail === undefined ? null : detail,
                                  at: performance.timeOrigin + performance.now(), href: location.href });
    return fetch("/api/test/report", { method: "POST", headers: { "Content-Type": "application/json" },
                                       body, keepalive: true }).catch(() => {});
  };
  const status = (text) => { document.getElementById("status").textContent = text; };

  const render = () => {
    const slide = DECK[current];
    document.body.style.background = VIEW === "presenter" ? "#000" : slide.colour;
    document.getElementById("slide").style.background = slide.colour;
    document.getElementById("number").textContent = "Slide " + (current + 1) + " / " + DECK.length;
    document.getElementById("heading").textContent = slide.title;
    document.getElementById("text").textContent = slide.text;
    document.getElementById("notes").textContent = "Notes: " + slide.notes;
  };
  const go = (index, from) => {
    current = Math.max(0, Math.min(DECK.length - 1, index));
    render();
    report("slide", { slide: current, from });
  };
  render();

  if (!bridge) {
    status("This page runs without Vorla Presenter.");
    report("no-bridge");
    return;
  }

  const request = (value) => bridge.request(value).then(
    (reply) => { report("reply", { request: value, reply: reply === undefined ? null : reply }); return reply; },
    (error) => { const text = String(error && error.message !== undefined ? error.message : error);
                 report("error", { request: value, error: text }); status(text); throw error; });

  const channel = bridge.channel();
  const pending = new Map();
  channel.onmessage = (event) => {
    const data = event.data;
    if (data && data.type === "slide") { go(data.slide, "relay"); return; }
    if (data && data.type === "ping") { channel.postMessage({ type: "pong", id: data.id }); return; }
    if (data && data.type === "pong" && pending.has(data.id)) { pending.get(data.id)(); pending.delete(data.id); return; }
    report("message", data);
  };
  const move = (delta) => { go(current + delta, "local"); channel.postMessage({ type: "slide", slide: current }); };

  // Round trips through the other window, timed with the page's precise clock.
  const pings = async (count) => {
    const times = [];
    for (let i = 0; i < count; i++) {
      const id = VIEW + "-" + i + "-" + Math.random();
      const start = performance.now();
      await new Promise((resolve, reject) => {
        pending.set(id, resolve);
        channel.postMessage({ type: "ping", id });
        setTimeout(() => { if (pending.delete(id)) reject(new Error("no pong")); }, 5000);
      }).catch(() => {});
      times.push(performance.now() - start);
    }
    report("pings", { times });
  };

  const showDisplays = (reply) => {
    const box = document.getElementById("displays");
    box.textContent = "";
    for (const screen of reply.screens) {
      for (const [action, what, key] of [["display", "Slides", "selected"], ["notesDisplay", "Notes", "presenterSelected"]]) {
        const b = document.createElement("button");
        b.textContent = what + " → " + screen.label + " (" + screen.width + "×" + screen.height + ")";
        if (reply[key] === screen.id) b.className = "selected";
        b.onclick = () => request({ action, id: screen.id }).then(() => request({ action: "displays" })).then(showDisplays, () => {});
        box.appendChild(b);
      }
    }
  };

  document.getElementById("prev").onclick = () => move(-1);
  document.getElementById("next").onclick = () => move(1);
  document.getElementById("list").onclick = () => request({ action: "displays" }).then(showDisplays, () => {});
  document.getElementById("fullscreen").onclick = () => request({ action: "fullscreen" }).catch(() => {});
  document.getElementById("show-presenter").onclick = () => request({ action: "presenter" }).catch(() => {});
  document.getElementById("end").onclick = () => request({ action: "end" }).catch(() => {});
  document.addEventListener("keydown", (e) => {
    if (e.key === "ArrowRight" || e.key === " " || e.key === "PageDown") move(1);
    if (e.key === "ArrowLeft" || e.key === "PageUp") move(-1);
  });

  // Commands queued by a test: bridge requests, relayed messages and ping series.
  const poll = async () => {
    try {
      const response = await fetch("/api/test/commands?view=" + encodeURIComponent(VIEW), { cache: "no-store" });
      const commands = await response.json();
      for (const command of commands) {
        if ("request" in command) await request(command.request).catch(() => {});
        if ("post" in command) channel.postMessage(command.post);
        if ("pings" in command) await pings(command.pings);
        if ("script" in command) await run(command.script);
        if ("navigate" in command) { location.href = command.navigate; return; }
      }
    } catch (e) { /* the service went away; keep trying */ }
    setTimeout(poll, 150);
  };
  // A test's own script, run with the page's helpers (for what no ordinary page would do).
  const run = async (script) => {
    try { await new (async () => {}).constructor("report", "request", "channel", script)(report, request, channel); }
    catch (e) { report("script-error", String(e)); }
  };

  report("loaded", { bridge: true });
  request({ action: "ready" }).then(() => { status("Ready."); poll(); }, () => poll());
})();
</script>
</body>
</html>
"""

LOGIN_PAGE = """<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Sign in</title>
<style>body { font-family: "DejaVu Sans", sans-serif; background: #f6f8fa; margin: 60px; font-size: 22px; }
button { font-size: 22px; padding: 8px 20px; }</style></head>
<body><h1>Sign in to the sample service</h1>
<form method="post" action="/login"><input type="hidden" name="next" value="%s">
<button type="submit">Sign in</button></form></body></html>
"""


STRAY_PAGE = r"""<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Stray page</title>
<style>body { font-family: "DejaVu Sans", sans-serif; background: #444; color: #fff; margin: 60px; font-size: 28px; }</style>
</head><body><h1>Not the presentation</h1><p id="status"></p>
<script>
"use strict";
(() => {
  const VIEW = new URLSearchParams(location.search).get("view") || "stray";
  const invoke = window.__VORLA_INVOKE__;
  const report = (event, detail) => fetch("/api/test/report", { method: "POST",
    headers: { "Content-Type": "application/json" }, keepalive: true,
    body: JSON.stringify({ view: VIEW, event, detail, at: performance.timeOrigin + performance.now(),
                           href: location.href }) }).catch(() => {});
  const bridge = "__VORLA_PRESENTER__" in window;
  document.getElementById("status").textContent = bridge ? "The page object is here." : "No page object.";
  report("stray", { bridge, invoke: typeof invoke === "function" });
  // A page that wants the speaker's messages: it defines the receiver the native side calls.
  if (!bridge) window.__VORLA_PRESENTER__ = { receive: (payload) => report("received", payload) };
  const poll = async () => {
    try {
      const response = await fetch("/api/test/commands?view=" + encodeURIComponent(VIEW), { cache: "no-store" });
      for (const command of await response.json()) {
        if ("invoke" in command) {
          const call = command.invoke;
          try {
            const reply = await invoke(call.command, call.args);
            report("invoke-reply", { call, reply: reply === undefined ? null : reply });
          } catch (error) {
            report("invoke-error", { call, error: String(error && error.message !== undefined ? error.message : error) });
          }
        }
        if ("script" in command) {
          try { await new (async () => {}).constructor("report", "invoke", command.script)(report, invoke); }
          catch (e) { report("script-error", String(e)); }
        }
        if ("navigate" in command) { location.href = command.navigate; return; }
      }
    } catch (e) { /* the service went away; keep trying */ }
    setTimeout(poll, 150);
  };
  poll();
})();
</script></body></html>
"""


FRAME_PAGE = r"""<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Frame</title></head><body>frame
<script>
"use strict";
(() => {
  const VIEW = new URLSearchParams(location.search).get("view") || "frame";
  const report = (event, detail) => fetch("/api/test/report", { method: "POST",
    headers: { "Content-Type": "application/json" }, keepalive: true,
    body: JSON.stringify({ view: VIEW, event, detail, at: performance.timeOrigin + performance.now(),
                           href: location.href }) }).catch(() => {});
  const poll = async () => {
    try {
      const response = await fetch("/api/test/commands?view=" + encodeURIComponent(VIEW), { cache: "no-store" });
      for (const command of await response.json()) {
        if ("script" in command) {
          try { await new (async () => {}).constructor("report", command.script)(report); }
          catch (e) { report("script-error", String(e)); }
        }
      }
    } catch (e) { /* the service went away; keep trying */ }
    setTimeout(poll, 150);
  };
  report("frame", { handler: typeof (window.webkit && window.webkit.messageHandlers &&
                                     window.webkit.messageHandlers.vorla) });
  poll();
})();
</script></body></html>
"""


SERVER_ERROR_PAGE = """<!doctype html><html><head><title>Server error</title></head>
<body style="margin:0;background:#ffffff;color:#000000;font:48px sans-serif">
<p style="padding:40px">Server error 500</p>
<script>setTimeout(() => location.reload(), 1000);</script></body></html>
"""


def closed_port():
    """A loopback port where nothing listens (just released by the system)."""
    import socket
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Handler(BaseHTTPRequestHandler):
    server_version = "SampleService/1"
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        if self.server.verbose:
            sys.stderr.write("sample service: " + (format % args) + "\n")

    # ---- helpers ----
    def send(self, status, body=b"", content_type="application/json", headers=()):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def send_json(self, value, status=200):
        self.send(status, json.dumps(value))

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def read_json(self):
        raw = self.read_body()
        try:
            return json.loads(raw.decode("utf-8")) if raw else {}
        except ValueError:
            return None

    def session_cookie(self):
        jar = cookies.SimpleCookie()
        try:
            jar.load(self.headers.get("Cookie") or "")
        except cookies.CookieError:
            return None
        morsel = jar.get(COOKIE_NAME)
        return morsel.value if morsel else None

    def signed_in(self):
        value = self.session_cookie()
        with STATE.lock:
            return value is not None and value in STATE.sessions

    def host(self):
        return self.headers.get("Host") or "127.0.0.1:%d" % self.server.server_address[1]

    # ---- routes ----
    def do_GET(self):  # noqa: N802 - the base class's name
        parsed = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(parsed.query, keep_blank_values=True)
        path = parsed.path
        if path.startswith(PROJECT_PREFIX) and path.endswith(PROJECT_SUFFIX):
            return self.presentation_page(path, query, parsed.query)
        if path == "/login":
            target = query.get("next", ["/"])[0]
            return self.send(200, LOGIN_PAGE % html.escape(target, quote=True), "text/html; charset=utf-8")
        if path == "/stray":
            return self.send(200, STRAY_PAGE, "text/html; charset=utf-8")
        if path == "/frame":
            # Embeddable in the presentation pages, which require it of every frame.
            return self.send(200, FRAME_PAGE, "text/html; charset=utf-8",
                             [("Cross-Origin-Embedder-Policy", "require-corp"),
                              ("Cross-Origin-Resource-Policy", "cross-origin")])
        if path == "/api/test/reports":
            with STATE.lock:
                return self.send_json(list(STATE.reports))
        if path == "/api/test/exchanges":
            with STATE.lock:
                return self.send_json(list(STATE.exchanges))
        if path == "/api/test/pages":
            with STATE.lock:
                return self.send_json(list(STATE.pages))
        if path == "/api/test/commands":
            view = query.get("view", [""])[0]
            with STATE.lock:
                queued = STATE.commands.pop(view, [])
            return self.send_json(queued)
        if path == "/favicon.ico":
            return self.send(204, content_type=None)
        return self.send(404, "not found", "text/plain")

    def do_POST(self):  # noqa: N802 - the base class's name
        path = urllib.parse.urlsplit(self.path).path
        if path == EXCHANGE_PATH:
            return self.exchange()
        if path == "/login":
            return self.login()
        if path == "/api/test/ticket":
            return self.issue_ticket()
        if path == "/api/test/fault":
            body = self.read_json() or {}
            with STATE.lock:
                STATE.default_fault = body.get("fault")
            return self.send_json(None)
        if path == "/api/test/command":
            body = self.read_json() or {}
            with STATE.lock:
                STATE.commands.setdefault(body.get("view", ""), []).append(body)
            return self.send_json(None)
        if path == "/api/test/report":
            body = self.read_json()
            with STATE.lock:
                STATE.reports.append({"report": body, "signedIn": self.session_cookie() in STATE.sessions,
                                      "received": time.time()})
            return self.send_json(None)
        if path == "/api/test/page-faults":
            body = self.read_json() or {}
            with STATE.lock:
                STATE.page_faults[body.get("view", "")] = list(body.get("faults") or [])
            return self.send_json(None)
        if path == "/api/test/reset":
            self.read_body()
            with STATE.lock:
                STATE.reset()
            return self.send_json(None)
        return self.send(404, "not found", "text/plain")

    def presentation_page(self, path, query, raw_query):
        project = path[len(PROJECT_PREFIX):-len(PROJECT_SUFFIX)]
        view = query.get("view", ["presenter"])[0]
        signed_in = self.signed_in()
        with STATE.lock:
            STATE.pages.append({"path": path, "query": raw_query, "view": view, "signedIn": signed_in,
                                "received": time.time()})
            faults = STATE.page_faults.get(view) or [None]
            # A dropped connection stays dropped: the HTTP client sends a request again when a
            # connection it reused closes, and that retry must not get the page.
            name, seconds = fault_parts(faults[0] if faults[0] == "close" else faults.pop(0))
        if name == "500":
            return self.send(500, SERVER_ERROR_PAGE, "text/html; charset=utf-8")
        if name == "close":
            self.close_connection = True
            return None
        if name == "slow":
            time.sleep(seconds or 0)
        if not signed_in:
            target = path + ("?" + raw_query if raw_query else "")
            login = "/login?" + urllib.parse.urlencode({"next": target})
            if name == "login-down":
                login = "http://127.0.0.1:%d%s" % (closed_port(), login)
            return self.send(302, "", "text/plain", [("Location", login)])
        # Isolated pages get the precise clock that the relay measurements rely on.
        return self.send(200, page_html(view, project), "text/html; charset=utf-8",
                         [("Cross-Origin-Opener-Policy", "same-origin"),
                          ("Cross-Origin-Embedder-Policy", "require-corp")])

    def login(self):
        form = urllib.parse.parse_qs(self.read_body().decode("utf-8", "replace"))
        target = form.get("next", ["/"])[0]
        if not target.startswith("/") or target.startswith("//"):
            target = "/"
        value = secrets.token_urlsafe(24)
        with STATE.lock:
            STATE.sessions.add(value)
        self.send(303, "", "text/plain", [("Location", target),
                                          ("Set-Cookie", "%s=%s; Path=/; HttpOnly" % (COOKIE_NAME, value))])

    def issue_ticket(self):
        body = self.read_json() or {}
        project = body.get("project") or self.server.project
        ticket = new_ticket(project, body.get("fault"), body.get("query"))
        address = presentation_address(self.host(), project, body.get("linkQuery"))
        self.send_json({"ticket": ticket, "url": address, "link": launch_link(address, ticket)})

    def exchange(self):
        raw = self.read_body()
        record = {"method": self.command, "path": self.path, "contentType": self.headers.get("Content-Type"),
                  "accept": self.headers.get("Accept"), "headers": dict(self.headers.items()),
                  "body": raw.decode("utf-8", "replace"), "received": time.time()}
        try:
            request = json.loads(raw.decode("utf-8"))
            ticket = request["ticket"] if isinstance(request, dict) else None
        except (ValueError, KeyError):
            ticket = None
        with STATE.lock:
            entry = STATE.tickets.get(ticket) if isinstance(ticket, str) else None
            fault = (entry or {}).get("fault") or STATE.default_fault
            valid = entry is not None and not entry["used"]
            # A ticket that misbehaves does so every time it is used.
            if valid and not fault:
                entry["used"] = True
            record["fault"] = fault
            record["valid"] = valid
            STATE.exchanges.append(record)
        name, seconds = fault_parts(fault)

        # Faults that do not depend on the ticket come first, so any ticket shows them.
        if name in ("302", "401", "500"):
            headers = [("Location", "/login")] if name == "302" else []
            return self.send(int(name), "{}", headers=headers)
        if name == "close":
            self.close_connection = True
            return None
        if name == "slow":
            time.sleep(25 if seconds is None else seconds)
        if not valid:
            return self.send_json({"error": "unknown or used ticket"}, 401)

        project = entry["project"]
        session = str(uuid.uuid4())
        value = secrets.token_urlsafe(32)
        with STATE.lock:
            STATE.sessions.add(value)
        query = "session=%s&format=svg" % session
        if entry.get("query"):
            query = entry["query"]
        host = self.host()
        if name == "other-origin":
            hostname, _, port = host.rpartition(":")
            host = "%s:%d" % (hostname, int(port) + 1)
        if name == "other-path":
            project = project + "-other"
        if name == "pdf":
            query = "session=%s&format=pdf" % uuid.uuid4()
        if name == "bad-format":
            query = "session=%s&format=gif" % session
        expires = int(time.time()) + 3600
        if name == "past-expiry":
            expires = 0
        if name == "far-expiry":
            expires = 253402300800
        address = presentation_address(host, project, query)
        cookie = {"name": COOKIE_NAME, "value": value, "expiresAt": expires}
        with STATE.lock:
            record["url"] = address
            record["cookieValue"] = value  # so tests can check that no output of the program shows it

        if name == "empty":
            return self.send(200, b"")
        if name == "malformed":
            return self.send(200, "<html><body>Sign in</body></html>", "text/html")
        if name == "duplicate":
            return self.send(200, '{"url":%s,"url":%s,"cookie":%s}' % (
                json.dumps(address), json.dumps(address), json.dumps(cookie)))
        if name == "array":
            return self.send_json([address, [cookie["name"], cookie["value"], cookie["expiresAt"]]])
        if name == "extra":
            return self.send_json({"note": [1, {"x": None}], "url": address, "cookie": dict(cookie, domain="x")})
        if name == "slow-body":
            return self.drip(json.dumps({"url": address, "cookie": cookie}).encode(), 30 if seconds is None else seconds)
        if name == "endless":
            return self.endless()
        return self.send_json({"url": address, "cookie": cookie})

    def drip(self, body, seconds):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.flush()
        deadline = time.monotonic() + seconds
        try:
            for byte in body:
                if time.monotonic() > deadline:
                    break
                self.wfile.write(bytes([byte]))
                self.wfile.flush()
                time.sleep(1)
        except OSError:
            pass
        self.close_connection = True

    def endless(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Connection", "close")
        self.end_headers()
        chunk = b" " * 65536
        deadline = time.monotonic() + 60
        sent = 0
        try:
            self.wfile.write(b"[")
            while sent < 64 << 20 and time.monotonic() < deadline:
                self.wfile.write(chunk)
                sent += len(chunk)
        except OSError:
            pass
        self.close_connection = True


def main():
    parser = argparse.ArgumentParser(description="Sample presentation service for Vorla Presenter tests and demos.")
    parser.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (0: a free one)")
    parser.add_argument("--host", default="127.0.0.1", help="address to listen on (loopback only)")
    parser.add_argument("--project", default="demo", help="project id of the launch link")
    parser.add_argument("--link", action="store_true", help="print a launch link with a fresh ticket")
    parser.add_argument("--fault", help="fault of the exchange for tickets without their own")
    parser.add_argument("--query", help="query of the address the exchange returns (default session+format)")
    parser.add_argument("--verbose", action="store_true", help="log requests on stderr")
    parser.add_argument("--tls-cert", help="serve HTTPS with this PEM certificate chain")
    parser.add_argument("--tls-key", help="the private key of --tls-cert")
    args = parser.parse_args()
    if args.host not in ("127.0.0.1", "localhost", "::1"):
        parser.error("the sample service listens on loopback only")

    server = ThreadingHTTPServer((args.host, args.port), Handler)
    server.daemon_threads = True
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    server.project = args.project
    server.verbose = args.verbose
    STATE.default_fault = args.fault
    port = server.server_address[1]
    print(port, flush=True)
    if args.link:
        address = presentation_address("127.0.0.1:%d" % port, args.project)
        print(launch_link(address, new_ticket(args.project, None, args.query)), flush=True)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
