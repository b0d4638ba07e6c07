#!/usr/bin/env python3
"""The presentation service of the benchmarks: the sample service (tests/service/sample_service.py)
with the sign-in waived, so that Chromium and the bare WebKitGTK relay, which never trade a ticket
for a login cookie, load the very pages the program loads, plus a relay page of its own.

    python3 bench_service.py [--port 0] [--plan JSON]

The first line on stdout is the port. Besides the sample service's routes:

  GET  /projects/bench/present?view=presenter|slides   the relay page (cross-origin isolated)
  GET  /projects/<p>/present?...&open=1                the page, which also opens the "slides" page
                                                       as a second window (Chromium's two windows)
  GET  /projects/<p>/present?...&isolate=0             the page without the isolation headers
  POST /api/bench/result   what a relay page reports (the pages call it)
  GET  /api/bench/results  every report, in order
  POST /api/bench/backlog  what a backlog page reports (ready, sent, arrived, progress, collected)
  GET  /api/bench/backlog  those reports, in order
  POST /api/bench/command  {"command": "go" | "collect"}: the harness's word to the backlog pages
  GET  /api/bench/command  the last word (the pages poll it)
  POST /api/bench/reset    forgets them all

The relay page finds its way to the other window by itself: the program's page object
(window.__VORLA_PRESENTER__), the bare relay's message handler (window.webkit.messageHandlers
.benchRelay, answered by window.__BENCH_RECEIVE__) or a BroadcastChannel. The "presenter" page
drives: it greets the "slides" page until it answers, runs the plan and posts the figures.
"""

import argparse
import json
import os
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "service"))
import sample_service as sample  # noqa: E402 - found through the path above

BENCH_PROJECT = "bench"
ISOLATION_HEADERS = [("Cross-Origin-Opener-Policy", "same-origin"),
                     ("Cross-Origin-Embedder-Policy", "require-corp")]

# Warm-up pings are not counted. Sizes are bytes of the message's JSON text.
DEFAULT_PLAN = {
    "warmup": 50,
    "series": [{"name": "ping-100", "count": 1000, "size": 100},
               {"name": "ping-16k", "count": 100, "size": 16384}],
    "burst": {"count": 1000, "size": 100},
}

RESULTS = []
BACKLOG = []  # what the pages report of a backlog run, in order
COMMANDS = {}  # view -> the harness's last word to the pages of a backlog run ("go", "collect")
RESULTS_LOCK = threading.Lock()

# Opens the same page once more, as the "slides" window, beside this one on the second display.
OPENER_SCRIPT = r"""<script>
(() => {
  const params = new URLSearchParams(location.search);
  if (params.get("open") !== "1") return;
  params.delete("open");
  params.set("view", "slides");
  window.open(location.pathname + "?" + params.toString(), "slides",
              "popup,left=1920,top=0,width=1920,height=1080");
})();
</script>
"""

RELAY_PAGE = r"""<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Relay __VIEW_TITLE__</title>
<style>html, body { margin: 0; height: 100%; background: #000; color: #fff; font: 28px "DejaVu Sans", sans-serif; }
#status { margin: 40px; white-space: pre-wrap; }</style>
</head>
<body><div id="status">Relay page</div>
<script>
"use strict";
(() => {
  const params = new URLSearchParams(location.search);
  const VIEW = params.get("view") || "presenter";
  const PLAN = __PLAN__;
  const status = (text) => { document.getElementById("status").textContent = text; };
  // Microseconds on the clock that every page of this machine shares.
  const nowUs = () => Math.round((performance.timeOrigin + performance.now()) * 1000);

  // --- the way to the other window ---
  let send, transport;
  const bridge = window.__VORLA_PRESENTER__;
  const bare = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.benchRelay;
  window.__BENCH_RECEIVE__ = (message) => receive(message);
  if (bridge) {
    transport = "program";
    const channel = bridge.channel();
    channel.onmessage = (event) => receive(event.data);
    send = (message) => channel.postMessage(message);
    bridge.request({ action: "ready" }).catch(() => {});
  } else if (bare) {
    transport = "bare-webkitgtk";
    send = (message) => bare.postMessage(JSON.stringify(message));
  } else {
    transport = "broadcast-channel";
    const channel = new BroadcastChannel("vorla-bench");
    channel.onmessage = (event) => receive(event.data);
    send = (message) => channel.postMessage(message);
  }

  const post = (path, value) => fetch(path, { method: "POST", headers: { "Content-Type": "application/json" },
                                               body: JSON.stringify(value), keepalive: true }).catch(() => {});

  // A message of exactly `size` bytes of JSON text: the time field always has 16 digits, so the
  // padding is measured with a stand-in and the real time is put in just before sending.
  const STAND_IN = 1000000000000000;
  const padded = (fields, size) => {
    const message = Object.assign({}, fields, { t: STAND_IN, x: "" });
    const length = JSON.stringify(message).length;
    message.x = "x".repeat(Math.max(0, size - length));
    return message;
  };
  const stamp = (message) => { message.t = nowUs(); send(message); };

  // --- the answering side ("slides") ---
  const burst = { n: 0, expected: 0, first: 0, last: 0, disorder: 0, next: 0, latencies: [] };
  const burstSummary = () => ({ k: "B", n: burst.n, first: burst.first, last: burst.last,
                                disorder: burst.disorder, latencies: burst.latencies });

  // --- the driving side ("presenter") ---
  let waiting = null;  // resolves with [message, receive time] for the awaited kind
  const awaitKind = (kind, id, ms) => new Promise((resolve) => {
    const timer = setTimeout(() => { waiting = null; resolve(null); }, ms);
    waiting = { kind, id, resolve: (value) => { clearTimeout(timer); waiting = null; resolve(value); } };
  });

  function receive(message) {
    const at = nowUs();
    if (!message || typeof message !== "object") return;
    switch (message.k) {
      case "h":  // greeting: answer with what this page is
        send({ k: "H", isolated: self.crossOriginIsolated === true, agent: navigator.userAgent });
        return;
      case "p": {  // ping: the forward time travels back in the acknowledgement of the same size
        const ack = padded({ k: "a", i: message.i, f: at - message.t }, message.size);
        stamp(ack);
        return;
      }
      case "b":
        if (burst.n === 0) { burst.first = at; burst.expected = message.of; burst.next = 0; }
        if (message.i !== burst.next) burst.disorder++;
        burst.next = message.i + 1;
        burst.n++;
        burst.last = at;
        burst.latencies.push(at - message.t);
        if (burst.n === burst.expected) send(burstSummary());
        return;
      case "g":
        receiveBacklog(message, at);
        return;
      case "q":  // the driver gave up waiting for the burst: say how far it got
        send(burstSummary());
        return;
      default:
        if (waiting && waiting.kind === message.k && (waiting.id === undefined || waiting.id === message.i)) {
          waiting.resolve([message, at]);
        }
    }
  }

  const greet = async () => {
    for (let attempt = 0; attempt < 600; attempt++) {
      const answer = awaitKind("H", undefined, 100);
      send({ k: "h" });
      const got = await answer;
      if (got) return got[0];
    }
    return null;
  };

  const series = async (count, size, lost) => {
    const forward = [], back = [], round = [], sent = [];
    for (let i = 0; i < count; i++) {
      const message = padded({ k: "p", i, size }, size);
      const answer = awaitKind("a", i, 3000);
      const start = nowUs();
      stamp(message);
      const got = await answer;
      if (!got) { lost.count++; continue; }
      sent.push(message.t);
      const [ack, at] = got;
      forward.push(ack.f);
      back.push(at - ack.t);
      round.push(at - start);
    }
    return { forward, back, round, sent };
  };

  const runBurst = async (count, size) => {
    const messages = [];
    for (let i = 0; i < count; i++) messages.push(padded({ k: "b", i, of: count }, size));
    const summary = awaitKind("B", undefined, 20000);
    const start = nowUs();
    for (const message of messages) stamp(message);
    const sent = nowUs();
    let got = await summary;
    if (!got) {
      const late = awaitKind("B", undefined, 2000);
      send({ k: "q" });
      got = await late;
    }
    const result = { count, size, start, sent };
    if (got) Object.assign(result, { received: got[0].n, first: got[0].first, last: got[0].last,
                                     disorder: got[0].disorder, latencies: got[0].latencies });
    return result;
  };

  const drive = async () => {
    status("Waiting for the slides page");
    const peer = await greet();
    if (!peer) { post("/api/bench/result", { transport, error: "the slides page never answered" }); return; }
    const lost = { count: 0 };
    status("Warming up");
    await series(PLAN.warmup, 100, { count: 0 });
    const result = { transport, isolated: [self.crossOriginIsolated === true, peer.isolated],
                     agent: navigator.userAgent, series: {}, lost: 0 };
    for (const step of PLAN.series) {
      status("Pings: " + step.name);
      result.series[step.name] = Object.assign({ count: step.count, size: step.size },
                                               await series(step.count, step.size, lost));
    }
    status("Burst");
    result.burst = await runBurst(PLAN.burst.count, PLAN.burst.size);
    result.lost = lost.count;
    status("Done");
    post("/api/bench/result", result);
  };

  // --- the backlog (?backlog=N): the presenter page posts N messages as fast as it can,
  // yielding to its event loop every BACKLOG_YIELD, and the slides page counts them ---
  const BACKLOG = Number(params.get("backlog") || 0);
  const BACKLOG_SIZE = 220, BACKLOG_YIELD = Number(params.get("yield") || 500);
  const backlog = { n: 0, next: 0, disorder: 0, first: 0, last: 0, reported: false };
  const backlogReport = (final) => post("/api/bench/backlog", {
    phase: final ? "arrived" : "progress", view: VIEW, n: backlog.n, of: BACKLOG, disorder: backlog.disorder,
    first: backlog.first, last: backlog.last });
  const receiveBacklog = (message, at) => {
    if (backlog.n === 0) backlog.first = at;
    if (message.i !== backlog.next) backlog.disorder++;
    backlog.next = message.i + 1;
    backlog.n++;
    backlog.last = at;
    if (backlog.n === BACKLOG && !backlog.reported) { backlog.reported = true; backlogReport(true); }
  };
  // Garbage the way a page makes it, so that the collector runs as it would in a long talk.
  const churn = async () => {
    for (let round = 0; round < 40; round++) {
      let keep = [];
      for (let i = 0; i < 20000; i++) keep.push({ i, s: "x".repeat(64) });
      keep = null;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  };
  const pollCommand = async (name) => {
    for (;;) {
      try {
        const answer = await (await fetch("/api/bench/command?view=" + VIEW)).json();
        if (answer === name) return;
      } catch (error) { /* the service is busy: ask again */ }
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
  };
  const driveBacklog = async () => {
    status("Backlog: waiting for the slides page");
    const peer = await greet();
    if (!peer) { post("/api/bench/backlog", { phase: "error", error: "the slides page never answered" }); return; }
    post("/api/bench/backlog", { phase: "ready", view: VIEW, isolated: [self.crossOriginIsolated === true,
                                                                          peer.isolated] });
    await pollCommand("go");
    status("Backlog: sending " + BACKLOG);
    const messages = [];
    for (let i = 0; i < BACKLOG; i++) messages.push(padded({ k: "g", i }, BACKLOG_SIZE));
    const start = nowUs();
    for (let i = 0; i < BACKLOG; i++) {
      stamp(messages[i]);
      messages[i] = null;
      if ((i + 1) % BACKLOG_YIELD === 0) await new Promise((resolve) => setTimeout(resolve, 0));
    }
    post("/api/bench/backlog", { phase: "sent", view: VIEW, start, sent: nowUs() });
    status("Backlog: sent");
  };
  const collectOnCommand = async () => {
    await pollCommand("collect");
    await churn();
    post("/api/bench/backlog", { phase: "collected", view: VIEW });
  };

  status(VIEW + " (" + transport + ")");
  if (BACKLOG > 0) {
    if (VIEW === "presenter") {
      // An idle worker: its thread, named by WebKit, marks the sending page's web process in the
      // kernel's account, where the bench reads each process's CPU time (a page cannot learn its
      // pid). Held for the page's life: once collected, the worker's thread would end.
      self.backlogMarker = new Worker(URL.createObjectURL(new Blob([""], { type: "text/javascript" })));
      driveBacklog();
    } else {
      setInterval(() => { if (!backlog.reported && backlog.n > 0) backlogReport(false); }, 1000);
    }
    collectOnCommand();
  } else if (VIEW === "presenter") {
    drive();
  }
})();
</script>
</body>
</html>
"""


class BenchHandler(sample.Handler):
    plan = DEFAULT_PLAN

    def signed_in(self):
        # Chromium and the bare relay have no login cookie; the program still trades its ticket.
        return True

    def do_GET(self):  # noqa: N802 - the base class's name
        parsed = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(parsed.query, keep_blank_values=True)
        if parsed.path == "/api/bench/results":
            with RESULTS_LOCK:
                return self.send_json(list(RESULTS))
        if parsed.path == "/api/bench/backlog":
            with RESULTS_LOCK:
                return self.send_json(list(BACKLOG))
        if parsed.path == "/api/bench/command":
            view = query.get("view", [""])[0]
            with RESULTS_LOCK:
                return self.send_json(COMMANDS.get(view))
        if parsed.path.startswith(sample.PROJECT_PREFIX) and parsed.path.endswith(sample.PROJECT_SUFFIX):
            project = parsed.path[len(sample.PROJECT_PREFIX):-len(sample.PROJECT_SUFFIX)]
            view = query.get("view", ["presenter"])[0]
            if project == BENCH_PROJECT:
                page = RELAY_PAGE.replace("__PLAN__", json.dumps(self.plan)).replace("__VIEW_TITLE__", view)
            else:
                page = sample.page_html(view, project)
            if query.get("open") == ["1"]:
                page = page.replace("</body>", OPENER_SCRIPT + "</body>", 1)
            with sample.STATE.lock:
                sample.STATE.pages.append({"path": parsed.path, "query": parsed.query, "view": view,
                                           "signedIn": True, "received": time.time()})
            headers = [] if query.get("isolate") == ["0"] else ISOLATION_HEADERS
            return self.send(200, page, "text/html; charset=utf-8", headers)
        return super().do_GET()

    def do_POST(self):  # noqa: N802 - the base class's name
        path = urllib.parse.urlsplit(self.path).path
        if path == "/api/bench/result":
            body = self.read_json()
            with RESULTS_LOCK:
                RESULTS.append(body)
            return self.send_json(None)
        if path == "/api/bench/backlog":
            body = self.read_json()
            with RESULTS_LOCK:
                BACKLOG.append(body)
            return self.send_json(None)
        if path == "/api/bench/command":
            body = self.read_json()
            with RESULTS_LOCK:
                for view in ("presenter", "slides"):
                    COMMANDS[view] = body.get("command")
            return self.send_json(None)
        if path == "/api/bench/reset":
            self.read_body()
            with RESULTS_LOCK:
                RESULTS.clear()
                BACKLOG.clear()
                COMMANDS.clear()
            with sample.STATE.lock:
                sample.STATE.reset()
            return self.send_json(None)
        return super().do_POST()


def main():
    parser = argparse.ArgumentParser(description="Presentation service of the Vorla Presenter benchmarks.")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--plan", help="relay plan as JSON (default: %s)" % json.dumps(DEFAULT_PLAN))
    args = parser.parse_args()
    if args.plan:
        BenchHandler.plan = json.loads(args.plan)
    server = sample.ThreadingHTTPServer(("127.0.0.1", args.port), BenchHandler)
    server.daemon_threads = True
    server.project = "demo"
    server.verbose = False
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
