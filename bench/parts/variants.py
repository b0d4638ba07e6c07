"""6. What the program's given behaviours cost: the relay and a backlog on variant builds of the
program (bench/variants/*.patch, see bench_variants.py) that drop one of them, beside the program and
the floor."""

import statistics

import bench_variants
from figures import fmt, ratio, where_mark
from parts.backlog import CPU_FIGURES, CPU_SENTENCE, backlog, cpu_line, cpu_per_message
from parts.backlog import GOALS as BACKLOG_GOALS
from parts.relay import GOALS as RELAY_GOALS, pool_relay, relay, relay_figures

# The variant build that drops both behaviours is held against the relay's and the backlog's goals.
GOALS = dict(RELAY_GOALS, **BACKLOG_GOALS)
# The backlog that the variant builds drain, beside the program and the floor.
VARIANT_BACKLOG = 20000


def measure(bench, args, report, wanted):
    """The variant builds (`bench.variants`, made before the desktop started) beside the program and
    the floor, all taking turns."""
    if not wanted:
        return
    variant_programs = bench.variants
    relay_order = ["program"] + list(variant_programs) + ["floor"]
    raw = {s: [] for s in relay_order}
    for round_no in range(args.rounds):
        for s in relay_order:
            print("variants: relay, %s, round %d" % (s, round_no + 1), flush=True)
            raw[s].append(relay(bench, s))
    backlog_order = ["program"] + list(variant_programs) + ["floor-reply"]
    drained = {s: [] for s in backlog_order}
    for round_no in range(args.rounds):
        for s in backlog_order:
            print("variants: backlog of %d, %s, round %d" % (VARIANT_BACKLOG, s, round_no + 1), flush=True)
            drained[s].append(backlog(bench, s, VARIANT_BACKLOG, timeout=120, memory=False))
    report["variants"] = {"relay": {s: pool_relay(raw[s]) for s in relay_order}, "backlog": drained,
                          "subjects": list(variant_programs)}


def variant_cpu(report):
    """Per subject of the variants part's backlog (program, each variant, floor-reply): each CPU
    figure's median over the rounds; None when the part did not run."""
    v = report.get("variants")
    if not v:
        return None
    rows = {}
    for subject, runs in v["backlog"].items():
        figures = [cpu_per_message(r) for r in runs if r.get("seconds") and not r.get("error")]
        rows[subject] = {}
        for role, which, _ in CPU_FIGURES:
            values = [f[(role, which)] for f in figures if f[(role, which)] is not None]
            rows[subject][(role, which)] = statistics.median(values) if values else None
        rows[subject]["notes"] = [r["cpu"]["note"] for r in runs if r.get("cpu") and r["cpu"]["note"]]
    return rows


def variant_figures(report):
    """Per subject of the variants part (program, each variant, floor): the relay figures and the
    backlog's median time; None when the part did not run."""
    v = report.get("variants")
    if not v:
        return None
    f = relay_figures({"relay": v["relay"]})
    rows = {}
    for subject in ["program"] + v["subjects"] + ["floor"]:
        ping, big, burst = f.get((subject, "ping-100")), f.get((subject, "ping-16k")), f.get((subject, "burst"))
        runs = v["backlog"].get("floor-reply" if subject == "floor" else subject, [])
        done = [r for r in runs if r.get("seconds") and not r.get("error")]
        seconds = statistics.median(r["seconds"] for r in done) if done else None
        spread = (min(r["seconds"] for r in done), max(r["seconds"] for r in done)) if len(done) > 1 else None
        rows[subject] = {
            "p50": ping["p50"] if ping else None, "p99": ping["p99"] if ping else None,
            "p50_16k": big["p50"] if big else None, "p99_16k": big["p99"] if big else None,
            "burst": burst["rate"] if burst else None,
            "burst_in_order": bool(burst) and burst["disorder"] == 0 and burst["received"] == burst["count"],
            "backlog": seconds, "backlog_rate": VARIANT_BACKLOG / seconds if seconds else None,
            "backlog_spread": spread,
            "backlog_in_order": all(r["received"] == r["count"] and r["disorder"] == 0 for r in done),
            "backlog_errors": [r["error"] for r in runs if r.get("error")],
            "errors": v["relay"][subject]["errors"],
        }
    return rows


# The measures of the variants part: key, heading, whether more is better.
VARIANT_MEASURES = [("p50", "100 B p50", False), ("p99", "100 B p99", False), ("p50_16k", "16 KiB p50", False),
                    ("burst", "burst rate", True), ("backlog", "backlog {:,} time".format(VARIANT_BACKLOG), False)]


def gap_closed(program, variant, floor, more_is_better):
    """The share of the program's distance to the floor that the variant takes away, as a cell."""
    if None in (program, variant, floor):
        return "n/a"
    if (program >= floor) if more_is_better else (program <= floor):
        return "no gap"
    return "%.0f %%" % (100 * (program - variant) / (program - floor))


def variant_goal_line(rows):
    """How far each goal is reachable without the given behaviours (the variant dropping both)."""
    if not rows or "both" not in rows:
        return None
    real, both, floor = rows["program"], rows["both"], rows["floor"]

    def goal(name, key, limit, more_is_better=False):
        r, p = ratio(both[key], floor[key]), ratio(real[key], floor[key])
        if r is None:
            return "%s n/a" % name
        ok = r >= limit if more_is_better else r <= limit
        return "%s %s x floor (program %s; goal %s %.1f: %s)" % (name, fmt(r, 2), fmt(p, 2),
                                                                 ">=" if more_is_better else "<=", limit,
                                                                 "reachable" if ok else "NOT reached")
    parts = [goal("relay ping-100 p50", "p50", GOALS["p50_vs_floor"]),
             goal("p99", "p99", GOALS["p99_vs_floor"]),
             goal("ping-16k p50", "p50_16k", GOALS["p50_16k_vs_floor"]),
             goal("p99", "p99_16k", GOALS["p99_16k_vs_floor"]),
             goal("burst", "burst", GOALS["burst_vs_floor"], True)]
    r, p = ratio(both["backlog_rate"], both["burst"]), ratio(real["backlog_rate"], real["burst"])
    if r is not None:
        parts.append("backlog of {:,} {} x its burst rate (program {}; goal >= {:.1f}: {})".format(
            VARIANT_BACKLOG, fmt(r, 2), fmt(p, 2), GOALS["backlog_rate_vs_burst"],
            "reachable" if r >= GOALS["backlog_rate_vs_burst"] else "NOT reached"))
    return ("without the given behaviours (the variant build `both`, taking turns with the program and the floor): " +
            ", ".join(parts))


def goal_lines(report):
    line = variant_goal_line(variant_figures(report))
    return [line] if line else []


def section(report, info):
    """The report's section, as lines (none without figures)."""
    rows = variant_figures(report)
    if not rows:
        return []
    what = {name: text for name, _, text in bench_variants.VARIANTS}
    what["program"] = "the program as it is"
    what["floor"] = "bench_floor (the backlog: `--reply`, answering every message)"
    md = ["", "## 6. What the given behaviours cost", "",
          "Variant builds of the program, each made from the committed tree with small patches of "
          "`bench/variants/` applied and built into `build-bench-variant-NAME` (the program's own code keeps "
          "the given behaviours): `plain-relay-call` has the page bridge's relay listener call "
          "`window.__VORLA_PRESENTER__.receive` plainly instead of optionally; "
          "`main-thread-request` handles a relayed `presenter_request` inline on the main thread that "
          "received it instead of as a task on the sender's lane of the worker runtime; `both` does both. "
          "The relay (as in section 1: 1,000 pings of 100 B and 100 of 16 KiB, a burst of 1,000) in {0} "
          "rounds and a backlog of {1:,} (as in section 5, time only, the median of {0} rounds), the program, "
          "each variant and the floor taking turns.".format(info["rounds"], VARIANT_BACKLOG), "",
          "| subject | what differs | 100 B p50 | 100 B p99 | 16 KiB p50 | burst (msg/s) | backlog {:,} (s; rounds' range) |".format(
              VARIANT_BACKLOG), "|---|---|---|---|---|---|---|"]
    for subject, x in rows.items():
        notes = x["errors"] + x["backlog_errors"]
        if not (x["burst_in_order"] and x["backlog_in_order"]):
            notes.append("NOT all arrived in order")
        spread = " (%.2f to %.2f)" % x["backlog_spread"] if x["backlog_spread"] else ""
        md.append("| %s | %s%s | %s | %s | %s | %s | %s%s |" % (
            subject, what.get(subject, ""), ("; " + "; ".join(notes)) if notes else "", fmt(x["p50"]), fmt(x["p99"]),
            fmt(x["p50_16k"]), fmt(x["burst"], 0), fmt(x["backlog"], 2), spread))
    floor = rows["floor"]
    md += ["", "| ratio to the floor | 100 B p50 | 100 B p99 | 16 KiB p50 | burst rate | backlog time | backlog rate / "
           "own burst rate |", "|---|---|---|---|---|---|---|"]
    for subject, x in rows.items():
        if subject == "floor":
            continue
        cells = [fmt(ratio(x[key], floor[key]), 2) for key, _, _ in VARIANT_MEASURES]
        cells.append(fmt(ratio(x["backlog_rate"], x["burst"]), 2))
        md.append("| %s | %s |" % (subject, " | ".join(cells)))
    program = rows["program"]
    md += ["", "| share of the program's gap to the floor taken away | " +
           " | ".join(heading for _, heading, _ in VARIANT_MEASURES) + " |",
           "|---" * (len(VARIANT_MEASURES) + 1) + "|"]
    for subject, x in rows.items():
        if subject in ("program", "floor"):
            continue
        cells = []
        for key, _, more_is_better in VARIANT_MEASURES:
            cells.append(gap_closed(program[key], x[key], floor[key], more_is_better))
        md.append("| %s | %s |" % (subject, " | ".join(cells)))
    md += ["", "A share of 100 % means the variant is as fast as the floor in that measure, above 100 % faster, "
           "below 0 slower than the program (for the burst rate, the share of the missing rate made up); \"no "
           "gap\": the program was not behind the floor in that run. What `both` takes away is what the given "
           "behaviours cost; what it leaves between itself and the floor is what the program's own code still "
           "costs. The subjects took turns, so a busy moment of the machine hits all alike, but on a shared "
           "machine the differences between them are only as sure as its load allows."]
    cpu = variant_cpu(report)
    floor = cpu.get("floor-reply", {})
    md += ["", CPU_SENTENCE + " The backlog of {:,}, the median of the rounds; in brackets the ratio to "
           "floor-reply.".format(VARIANT_BACKLOG), "",
           "| subject | " + " | ".join(heading for _, _, heading in CPU_FIGURES) + " |",
           "|---|" + "---|" * len(CPU_FIGURES)]
    for subject, x in cpu.items():
        cells = []
        for role, which, _ in CPU_FIGURES:
            r = ratio(x[(role, which)], floor.get((role, which)))
            cells.append(fmt(x[(role, which)], 0) + ("" if r is None or subject == "floor-reply" else
                                                    " (%.2f)" % r))
        md.append("| %s%s | %s |" % (subject, " (%s)" % "; ".join(x["notes"]) if x["notes"] else "",
                                     " | ".join(cells)))
    if cpu:
        md += ["", where_mark("cpu")]
    return md


def headline(report):
    return []


def summary(report):
    out = []
    rows = variant_figures(report)
    if rows:
        out.append("What the given behaviours cost (ms; msg/s; s for the backlog of {:,}):".format(VARIANT_BACKLOG))
        for subject, x in rows.items():
            out.append("  %-20s p50 %s  p99 %s  16 KiB p50 %s  burst %s  backlog %s%s" % (
                subject, fmt(x["p50"]), fmt(x["p99"]), fmt(x["p50_16k"]), fmt(x["burst"], 0), fmt(x["backlog"], 2),
                "" if x["burst_in_order"] and x["backlog_in_order"] else "  (NOT all in order)"))
            for error in x["errors"] + x["backlog_errors"]:
                out.append("  %-20s %s" % ("", error))
        out.append("CPU per message of the backlog of {:,} (us, median of rounds; main thread / all threads):".format(
            VARIANT_BACKLOG))
        for subject, x in variant_cpu(report).items():
            out.append("  %-20s %s" % (subject, cpu_line(x, "; ".join(x["notes"]) or None)))
    return out


# Found by hand beside the bench (the backlog of 20,000 with this accounting, builds that differ in one
# thing, the subjects taking turns); the figures are CPU time per message of the main thread.
WHERE_CPU = (
    "What the per-process figures show: each process on the path costs more per message than the floor's, "
    "each for a reason of its own. The receiving page cost about 3x the floor's main thread while the "
    "program ran the given relay script in the page, compiled for every message; its relay in its own "
    "script world, read on the JSON fast path and checking its document's address only when that has "
    "changed, costs about what the floor's does (54 against 51 us per message; section 1's account). The "
    "sending page (about 1.7x, 1.4x since the invoke world reads each call's address from its document "
    "rather than from the page's Location) runs the bridge's `request` and `.catch`, the invoke "
    "function, the hand-over to the script world that alone holds the message handler (a DOM event each "
    "way) and the way of every answer back to the page's promise, which the floor's page never reads. "
    "Those scripts alone (a build whose invoke world answers relayed messages itself instead of posting "
    "them) cost 9 to 11 us per call with one event reused each way, one promise per call and the relay's "
    "null answer recognised without parsing, against 12.5 to 17 us before (medians of five interleaved "
    "runs of 3 x 10,000 calls each); in the backlog the sending page's main thread went from 65 to 58 us "
    "per message (medians of 12 interleaved rounds each; floor-reply 34). A build running the same "
    "scripts in the page's own world, which is not safe (every frame of the page, of any origin, could "
    "then post as the top document), spent no less (67 against 64 us, 7 rounds each): keeping the "
    "handler in a world of its own costs next to nothing, and what is left of the gap is the bridge's "
    "given code, the call's text and promise, the two events and the answer's way back, with what they "
    "allocate (0.8 to 0.9 page faults per message against the floor's 0.5). The UI process (1.1 to 1.4x) "
    "reads each call's JSON text (with nlohmann's reader this was its largest step of its own under perf, "
    "about 8 us of its main thread per message; the program's own reader has taken its place), checks the "
    "permission and hands the call to the sender's lane; answering the page's promise and queuing the "
    "evaluation cost it what they cost floor-reply; work queued on the main loop behind other work no "
    "longer wakes it again (one write to its wake-up file per relayed message while messages stream, "
    "instead of two). Reading the call's arguments "
    "on the worker instead would need the sender's lane chosen without them, which keeps relays in order "
    "today. Sending each call to the native side as one string (the document's address, a NUL, the call's "
    "text) instead of an object of two members took 10 to 25 % off the CPU per message of the UI's and the "
    "sending page's main threads (UI 79 to 85 against 98 to 107 us, sender 73 to 88 against 93 to 120, "
    "three runs each under load) and about 10 % off the backlog's time. Sending the calls of one task "
    "together would spread the per-message cost of WebKit's script messages, but it holds every call after "
    "the first until the page's script returns, so a page that sends and then works on would see its "
    "messages late; it is not done. A burst of 1,000 lasts 60 to 140 ms, and its rate moves with the "
    "start of the pipeline and with the machine more than these costs do.")

WHERE = {"cpu": WHERE_CPU}
