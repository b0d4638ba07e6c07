"""1. Relay latency between the two presentation windows: the program, the bare WebKitGTK relay (the
floor, bench_floor; `floor-reply` answering every message) and Chromium's BroadcastChannel, on the
relay page of bench_service.py. The variants part runs the same relay on the variant builds."""

import os
import statistics
import time

from figures import fmt, percentile, ratio, sig, verdict, where_mark
from harness import CHROMIUM, end_group, reap, start_group

GOALS = {
    "p50_vs_floor": 1.4,
    "p99_vs_floor": 2.0,
    "p50_16k_vs_floor": 1.3,
    "p99_16k_vs_floor": 2.0,
    "burst_vs_floor": 0.9,
}


def relay(bench, kind):
    """One run of the relay page on the subject `kind`: the page's results, or what went wrong."""
    bench.service.call("POST", "/api/bench/reset")
    argv, _, _, _ = bench.subject("relay-" + kind)
    log = open(os.path.join(bench.work, "relay-%s-%d.log" % (kind, bench.runs)), "w")
    process = start_group(argv, bench.desktop.env, log)
    result = None
    deadline = time.monotonic() + 120
    try:
        while time.monotonic() < deadline and process.poll() is None:
            results = bench.service.call("GET", "/api/bench/results")
            if results:
                result = results[0]
                break
            time.sleep(0.25)
    finally:
        end_group(process.pid)
        reap(process)
        log.close()
    return result or {"transport": kind, "error": "no result (the subject did not run the relay page)"}


def measure(bench, args, report, wanted):
    """The subjects taking turns so that a busy moment of the machine hits all alike. Left out of the
    run (`wanted` false), each subject still gets its empty figures."""
    # floor-reply: the floor answering every message, as every page call of the program is answered.
    subjects = ["program", "floor", "floor-reply"] + (["chromium"] if CHROMIUM else [])
    raw = {s: [] for s in subjects}
    for round_no in range(args.rounds if wanted else 0):
        for s in subjects:
            print("relay: %s, round %d" % (s, round_no + 1), flush=True)
            raw[s].append(relay(bench, s))
    report["relay"] = {s: pool_relay(raw[s]) for s in subjects}


def pool_relay(results):
    """Per series: one-way latencies (both directions) in ms, round trips, the burst."""
    pooled = {"isolated": True, "errors": [], "lost": 0, "series": {}, "bursts": [], "agent": None}
    for result in results:
        if result.get("error"):
            pooled["errors"].append(result["error"])
            continue
        pooled["isolated"] = pooled["isolated"] and all(result.get("isolated", [False]))
        pooled["lost"] += result.get("lost", 0)
        pooled["agent"] = result.get("agent")
        for name, series in result.get("series", {}).items():
            into = pooled["series"].setdefault(name, {"oneway": [], "round": [], "size": series["size"]})
            into["oneway"] += [v / 1000 for v in series["forward"] + series["back"]]
            into["round"] += [v / 1000 for v in series["round"]]
        burst = result.get("burst")
        if burst and burst.get("received"):
            span = (burst["last"] - burst["start"]) / 1e6
            pooled["bursts"].append({"rate": burst["received"] / span if span > 0 else None,
                                     "received": burst["received"], "count": burst["count"],
                                     "disorder": burst.get("disorder", 0),
                                     "p50": percentile(burst["latencies"], 50) / 1000,
                                     "p99": percentile(burst["latencies"], 99) / 1000})
    return pooled


def relay_figures(report):
    figures = {}
    for subject, pooled in report["relay"].items():
        for name, series in pooled["series"].items():
            figures[(subject, name)] = {"p50": percentile(series["oneway"], 50),
                                        "p99": percentile(series["oneway"], 99),
                                        "rt50": percentile(series["round"], 50), "n": len(series["oneway"])}
        rates = [b["rate"] for b in pooled["bursts"] if b["rate"]]
        figures[(subject, "burst")] = {"rate": statistics.median(rates) if rates else None,
                                       "disorder": sum(b["disorder"] for b in pooled["bursts"]),
                                       "received": sum(b["received"] for b in pooled["bursts"]),
                                       "count": sum(b["count"] for b in pooled["bursts"])}
    return figures


def answered_floor_line(f):
    """The program against the floor that answers every message: what is left once the answer that
    every page call gets is paid on both sides."""
    cells = []
    for name, label in (("ping-100", "100 B p50"), ("ping-16k", "16 KiB p50")):
        real, other = f.get(("program", name)), f.get(("floor-reply", name))
        if real and other:
            cells.append("%s %s x" % (label, fmt(ratio(real["p50"], other["p50"]), 2)))
    real, other = f.get(("program", "burst")), f.get(("floor-reply", "burst"))
    if real and other and real["rate"] and other["rate"]:
        cells.append("burst %s x" % fmt(ratio(real["rate"], other["rate"]), 2))
    if not cells:
        return None
    return ("against the floor that answers every message (`floor-reply`; every page call of the program gets "
            "an answer): " + ", ".join(cells))


def goal_lines(report):
    f = relay_figures(report)
    lines = []
    goals = {"ping-100": (GOALS["p50_vs_floor"], GOALS["p99_vs_floor"]),
             "ping-16k": (GOALS["p50_16k_vs_floor"], GOALS["p99_16k_vs_floor"])}
    for name, (g50, g99) in goals.items():
        real, floor = f.get(("program", name)), f.get(("floor", name))
        if real and floor:
            r50, r99 = ratio(real["p50"], floor["p50"]), ratio(real["p99"], floor["p99"])
            lines.append("relay %s: p50 %s x floor (goal <= %.1f: %s), p99 %s x floor (goal <= %.1f: %s)" % (
                name, fmt(r50, 2), g50, verdict(r50 is not None and r50 <= g50),
                fmt(r99, 2), g99, verdict(r99 is not None and r99 <= g99)))
    real, floor = f.get(("program", "burst")), f.get(("floor", "burst"))
    if real and floor and real["rate"] and floor["rate"]:
        r = ratio(real["rate"], floor["rate"])
        lines.append("burst: %s x floor (goal >= %.1f: %s), %s" % (
            fmt(r, 2), GOALS["burst_vs_floor"], verdict(r >= GOALS["burst_vs_floor"]),
            "in order" if real["disorder"] == 0 and real["received"] == real["count"] else "NOT all in order"))
    line = answered_floor_line(f)
    if line:
        lines.append(line)
    return lines


def section(report, info):
    """The report's section, as lines (none without figures); the account of where the time goes
    stands in as its mark."""
    f = relay_figures(report)
    md = ["", "## 1. Relay latency", "",
           "One way, in ms: `performance.timeOrigin + performance.now()` in the receiving page minus the same "
           "in the sending page just before sending. Ping mode: the next ping leaves only after the "
           "acknowledgement (a message of the same size, timed the same way) came back; both directions are "
           "pooled. %d interleaved rounds per subject of 1,000 pings of 100 bytes and 100 of 16 KiB (bytes of "
           "the message's JSON text), after 50 warm-up pings. Burst: 1,000 messages of 100 bytes sent at once; "
           "rate = messages received / (last arrival - first send)." % info["rounds"], "",
           "| subject | path | size | p50 | p99 | round trip p50 | samples |", "|---|---|---|---|---|---|---|"]
    paths = {"program": "bridge channel -> `presenter_request` message -> other window",
             "floor": "bench_floor: script message handler -> evaluate_javascript in the other view",
             "floor-reply": "the same, answering every message with null (`--reply`), as each page call is answered",
             "chromium": "BroadcastChannel between two windows"}
    for subject in report["relay"]:
        for name in ("ping-100", "ping-16k"):
            if (subject, name) in f:
                x = f[(subject, name)]
                md.append("| %s | %s | %s | %s | %s | %s | %d |" % (subject, paths[subject],
                                                                    "100 B" if name == "ping-100" else "16 KiB",
                                                                    fmt(x["p50"]), fmt(x["p99"]), fmt(x["rt50"]), x["n"]))
    md += ["", "| subject | burst rate (msg/s, median of rounds) | received | out of order |", "|---|---|---|---|"]
    for subject in report["relay"]:
        b = f[(subject, "burst")]
        md.append("| %s | %s | %d of %d | %d |" % (subject, fmt(b["rate"], 0), b["received"], b["count"],
                                                  b["disorder"]))
    md += ["", "| ratio | 100 B p50 | 100 B p99 | 16 KiB p50 | 16 KiB p99 | burst rate |", "|---|---|---|---|---|---|"]
    for ref in ("floor", "floor-reply", "chromium"):
        if (ref, "ping-100") not in f or ("program", "ping-100") not in f:
            continue
        cells = []
        for name in ("ping-100", "ping-16k"):
            for q in ("p50", "p99"):
                cells.append(fmt(ratio(f[("program", name)][q], f.get((ref, name), {}).get(q)), 2))
        cells.append(fmt(ratio(f[("program", "burst")]["rate"], f[(ref, "burst")]["rate"]), 2))
        md.append("| program / %s | %s |" % (ref, " | ".join(cells)))
    checks = []
    for subject, pooled in report["relay"].items():
        checks.append("%s: crossOriginIsolated %s in both pages%s%s" % (
            subject, "true" if pooled["isolated"] else "NOT true (timer rounded: figures not valid)",
            ", %d pings lost" % pooled["lost"] if pooled["lost"] else "",
            ", errors: " + "; ".join(pooled["errors"]) if pooled["errors"] else ""))
    md += ["", "Checks: " + "; ".join(checks) + ". WebKit's isolated clock ticks in 20 us steps, Chromium's in "
           "5 us steps.",
           "",
           where_mark("relay")]
    if any(pooled["series"] or pooled["errors"] for pooled in report["relay"].values()):
        return md
    return []


def headline(report):
    f = relay_figures(report)
    rows = []
    for name, label in (("ping-100", "relay 100 B, p50 / p99 (ms)"), ("ping-16k", "relay 16 KiB, p50 / p99 (ms)")):
        cells = [sig(f[(s, name)]["p50"]) + " / " + sig(f[(s, name)]["p99"]) if (s, name) in f else ""
                 for s in ("program", "floor", "chromium")]
        rows.append([label] + cells)
    rows.append(["burst (messages/s, in order)"] + [
        sig(f[(s, "burst")]["rate"]) if (s, "burst") in f else "" for s in ("program", "floor", "chromium")])
    return rows


def summary(report):
    f = relay_figures(report)
    out = ["Relay latency, one way (ms; both directions pooled):"]
    for subject in report["relay"]:
        for name in ("ping-100", "ping-16k"):
            if (subject, name) in f:
                x = f[(subject, name)]
                out.append("  %-9s %-8s p50 %s  p99 %s  (round trip p50 %s, n=%d)" % (
                    subject, name, fmt(x["p50"]), fmt(x["p99"]), fmt(x["rt50"]), x["n"]))
        b = f[(subject, "burst")]
        out.append("  %-9s burst    %s msg/s (%d of %d received, %d out of order)" % (
            subject, fmt(b["rate"], 0), b["received"], b["count"], b["disorder"]))
    for name in ("ping-100", "ping-16k"):
        real = f.get(("program", name))
        for ref in ("floor", "floor-reply", "chromium"):
            other = f.get((ref, name))
            if real and other:
                out.append("  ratio program/%s %s: p50 %s, p99 %s" % (ref, name, fmt(ratio(real["p50"], other["p50"]), 2),
                                                                    fmt(ratio(real["p99"], other["p99"]), 2)))
    for ref in ("floor", "floor-reply", "chromium"):
        real, other = f.get(("program", "burst")), f.get((ref, "burst"))
        if real and other:
            out.append("  ratio program/%s burst rate: %s" % (ref, fmt(ratio(real["rate"], other["rate"]), 2)))
    return out


# Where the time goes, found beside the bench (see parts/__init__.py); the report fills it in at the
# section's mark.
WHERE_RELAY = (
    "Where the relay's time goes. The tail: timestamps along the path showed that every ping of the slowest "
    "one in a hundred arrived while the main loop was held in one long stretch of work; under load half of "
    "the time in such stretches (2.1 of 3.9 s of stretches over 5 ms) was the window re-map guard, which asks "
    "the X server for each shown window's map state every 250 ms for five seconds after every show and focus, "
    "a round trip of up to 470 ms when the server was busy, during the first seconds of every presentation. "
    "The guard now asks without waiting: the question goes out at one check and its answer is read at the "
    "next. Those round trips had also been the only thing that held painting back: with no compositing window "
    "manager nothing paces GTK's frames to the X server, and without the round trips a busy server fell "
    "seconds behind the painting requests until GDK's own sync in its paint cycle waited for all of it "
    "(stretches of 2 to 4.5 s, stacks sampled in them show that sync; the relayed pings lost in an earlier "
    "try, which read the map state from map and unmap notices, came from there). So each window now stops "
    "painting while the server lags more than 30 ms behind its requests (a cheap question after each frame, "
    "read without waiting) and goes on once the server has caught up. Against the round trips, 15 interleaved "
    "rounds each on a quiet shared machine (load under 1.5): 100 B p99 5.0 against 7.9 ms, 16 KiB p99 39 "
    "against 286 ms, the slowest ping 286 against 808 ms, none over 500 ms against 31, burst 8,850 against "
    "8,070 msg/s; under load 10 to 15 (15 rounds each, a limit of 100 ms then) no ping lost and none over 500 "
    "ms against 35, p99 34.7 against 27.0 ms (30 ms paced closer: p99 8.3 against 10.7 ms with 100 ms, 8 "
    "rounds each). The other long stretches are GTK painting the web views' frames in software (pixman is "
    "about a third of the main thread's samples under perf during the pings), which the floor pays alike. Per "
    "step, with timestamp probes in the UI process and in the pages' scripts, the program beside the floor "
    "that answers every message (one run, load 3 to 5, medians, with the page-call gate and the checked relay "
    "in): 100 B: page to the native call 20 to 40 us (the floor 0), `postMessage` 80 (60), web process to the "
    "GTK thread's handler 246 (166), reading the call and its check 50, hand-over to the sender's lane 20, "
    "the worker's wake-up 31 and its work 29, the main loop's wake-up 32, the evaluation call 32 (18), "
    "evaluation to the invoke world's relay 242 (121), the world's text, event and the page's parse 60; 980 "
    "us in all against 380. 16 KiB: 1,980 against 1,000, of which the long call's two-step conversion 190 "
    "(its beginning before the check, the whole after it), the envelope 39, the worker 82 (writing the "
    "payload 56), and the two legs between processes 411 and 466 (327 and 330). Running the relay in the "
    "page's own world instead left the delivery leg unchanged, so the program's script world is not its cost. "
    "The two thread hops cost 65 to 90 us at the median but stall for milliseconds under load; they come with "
    "the rule that `presenter_request` runs as a task on the worker runtime and that windows are touched on "
    "the main thread only. Burst is bound by the GTK thread's time per message (about 145 us against 45). In "
    "two of three probed runs both full-screen windows were painted in full about 45 times a second through "
    "the pings (pixman 14.5 % of the GTK thread's samples against 3.2 % in the floor), and those runs had the "
    "slow 16 KiB median (3.1 to 3.6 ms against 1.5); what invalidates them was not found. A relayed message's "
    "null answer now goes back as a JavaScript null rather than as the text of its envelope, which cut the "
    "answer's cost on the GTK thread from 41 to 60 us to 29 (the floor 19 to 23). Reading the call's JSON and "
    "writing the message into its script went through nlohmann's reader and writer, which look at each "
    "character of a string on its own: the program's own event reader (it accepts exactly the texts nlohmann "
    "accepts and reports the same values, checked against it case by case, on generated texts and under the "
    "fuzzer) and writer copy the plain runs of a string at once. For a call of 16 KiB, reading took 6 to 14 "
    "us instead of 140 to 180 and writing 10 to 13 us instead of 45 to 53 (the two steps alone, 2,000 calls "
    "each); the variant build `both` of section 6 went from 1.42 to 1.13 x the floor in the 16 KiB median "
    "with it. Against the floor that answers every message (`floor-reply`, as every page call of the program "
    "gets its answer), answering costs the floor little (in the run that first measured it: 100 B p50 0.32 "
    "against 0.36 ms, 16 KiB p50 1.46 against 1.40 ms, burst 16,600 against 18,600 msg/s), so the answer that "
    "every page call needs is not what holds the program back. A relayed message reaches the receiving page "
    "through the program's own script world there: the native side runs `__VORLA_RELAY__([origin, path, "
    "session, message])` in it, a plain call with one JSON argument, which JavaScriptCore reads with its JSON "
    "fast path, with the message in it as the JSON value it is; that world checks that its document is still "
    "the presentation's page, when the script runs, writes the value as JSON text and hands it on in a "
    "`vorla-relay` event, which the page bridge parses and gives to `window.__VORLA_PRESENTER__?.receive`. "
    "The message used to travel as a string of its JSON text, which escapes every quote and backslash again "
    "(a message of 16,384 bytes made a script of up to 32 KiB); as a value the script is never longer than "
    "its template and the message. Read as script, a key `__proto__` would set its object's prototype, so the "
    "program writes such keys as a lone surrogate, which no message can hold, and the world names them back. "
    "The world hands the page text rather than the value because WebKit's copy of an object across worlds "
    "costs three to four times the page's own parse (in a page, per message: 100 B 4 against 1 us, a speaker "
    "view's state of 2 KiB 46 against 10 us, 16 KiB of 200 small objects 645 to 725 against 205 us). Where "
    "the receiving page's time went, measured beside the program in a bare WebKitGTK program relaying 3,000 "
    "messages of 100 B into a page with the program's two scripts (the main thread's CPU per message, the "
    "middle three of five runs, three rounds taking turns, load 10 to 17): a plain call in the page's own "
    "world, as the floor makes it, 14 to 22 us; the program's relay 47 to 64 us, the same whether the message "
    "came as text or as a value; of that, the check read the page's Location three times and parsed its query "
    "each time, some 20 us, most likely because from the program's world the Location object is made anew for "
    "most relays (read in a loop it costs under 2 us). The world now reads its document's own address and "
    "takes it apart only when it has changed (27 to 40 us with it), and the call half reads the address of "
    "each call the same way (one Location read cost 15 to 20 us more than the document's address in two "
    "rounds of three, 2 us in the third). With both, in the backlog of 20,000 (medians of four rounds taking "
    "turns, load 14 to 19): the receiving page's main thread 54 us per message against 86 before and 51 for "
    "floor-reply, the sending page's 56 against 72 and 40, the UI's 95 against 99 and 83; the backlog drained "
    "in 2.4 to 2.7 s (one round 4.1) against 2.8 to 3.7 (floor-reply 1.9 to 3.8). The relay in the same run: "
    "100 B p50 0.52 against 0.62 ms (floor 0.32), 16 KiB p50 1.22 against 1.38 ms (floor 0.82). What is left "
    "between the program and the floor on that machine is mostly the two thread hops, whose wake-ups grow "
    "with the load: the rule that `presenter_request` runs as a task on the worker runtime, and that windows "
    "are touched on the main thread only. In the UI's main thread the program's own code was 7.5 % of the "
    "samples under perf during the pings (the rest WebKit, GLib, JavaScriptCore's C API and the kernel's "
    "wake-ups and sockets). Of what the UI's main thread spends beyond floor-reply, reading the call is the "
    "most: its message's length is asked of JavaScriptCore with a function call, and that function was looked "
    "up on the context's global object for every message, 9 to 10 us of the 12 (3.3 to 3.6 us once kept; the "
    "UTF-8 copy of a 200-byte message 1.4 to 1.9 us; a loop of 100,000 calls in one context). Kept, the UI's "
    "main thread spent 82 us per message in the backlog against 88 (floor-reply 72; three rounds taking "
    "turns, load 12 to 17); the rest is the envelope, the permission check, which parses the address, and the "
    "hand-over to the sender's lane. The optional call of the page bridge's listener is imposed; section 6 "
    "measures a variant build `plain-relay-call` without it, and the thread hops on one that relays on the "
    "main thread. Each sender's relays run in order on a lane of their own, so none arrives out of order.")

WHERE = {"relay": WHERE_RELAY}
