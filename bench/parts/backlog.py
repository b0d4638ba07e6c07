"""5. A backlog: the presenter page posts N messages of 220 bytes as fast as it can (yielding to its
event loop every 500), the slides page counts them; the time until the last arrived and the process
tree's memory before and after, and the CPU time per message of the UI process and of each page's
web process during the drain, against the bare relay that answers every message. The variants part
drains the same backlog on the variant builds."""

import os
import time
import uuid

from figures import fmt, sig, verdict, where_mark
from harness import FLOOR_FLAGS, cpu_snapshot, end_group, memory_of, process_tree, reap, start_group
from parts.relay import relay_figures

GOALS = {
    "backlog_rate_vs_burst": 0.8,
    "backlog_memory_mib": 20,
}
BACKLOG_COUNTS = [2000, 4000, 8000, 20000]
BACKLOG_SUBJECTS = ["program", "floor-reply"]
# After the pages have made and dropped their garbage, before the process tree is measured again:
# the allocators hand freed memory back to the system only after a while.
BACKLOG_SETTLE_S = 10.0


def backlog(bench, kind, count, idle=3.0, timeout=None, every=500, settle=BACKLOG_SETTLE_S, memory=True):
    """A page posting `count` messages as fast as it can: how long until the last arrived (in
    order, none lost) and the process tree's PSS before, and after the pages' garbage was
    collected (unless `memory` is false: then only the time)."""
    timeout = timeout or max(60.0, count / 50.0)
    bench.service.call("POST", "/api/bench/reset")
    extra = "&backlog=%d&yield=%d" % (count, every)
    if bench.is_program(kind):
        query = "session=%s&format=svg%s" % (uuid.uuid4(), extra)
        argv = bench.program_argv(bench.service.link("bench", query), kind)
    elif kind in FLOOR_FLAGS:
        base = "%s/projects/bench/present?format=svg&session=%s%s" % (bench.service.base, uuid.uuid4(), extra)
        argv = bench.fresh_home([bench.floor] + FLOOR_FLAGS[kind] + [base + "&view=presenter", base + "&view=slides"])
    else:
        raise ValueError(kind)
    log = open(os.path.join(bench.work, "backlog-%s-%d.log" % (kind, count)), "w")
    process = start_group(argv, bench.desktop.env, log)
    result = {"kind": kind, "count": count}

    def reports(phase):
        return [r for r in bench.service.call("GET", "/api/bench/backlog") if r.get("phase") == phase]

    def wait_for(phase, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and process.poll() is None:
            found = reports(phase)
            if found:
                return found
            time.sleep(0.1)
        return []

    try:
        ready = wait_for("ready", 60)
        if not ready:
            result["error"] = "the pages never got ready"
            return result
        result["isolated"] = ready[0].get("isolated")
        time.sleep(idle)
        tree = process_tree(process.pid)
        result["pss_before"], result["each_before"] = memory_of(tree)
        cpu_before = cpu_snapshot(tree)
        bench.service.call("POST", "/api/bench/command", {"command": "go"})
        arrived = wait_for("arrived", timeout)
        # At once: the pages' garbage making on "collect" must stay out of the drain's account.
        cpu_after = cpu_snapshot(process_tree(process.pid))
        sent = reports("sent")
        if not arrived:
            progress = reports("progress")
            result["error"] = "not all arrived within %.0f s (%s)" % (
                timeout, "%d of %d" % (progress[-1]["n"], count) if progress else "none arrived")
            return result
        result["seconds"] = (arrived[0]["last"] - sent[0]["start"]) / 1e6
        result["send_seconds"] = (sent[0]["sent"] - sent[0]["start"]) / 1e6
        result["received"] = arrived[0]["n"]
        result["disorder"] = arrived[0]["disorder"]
        result["cpu"] = cpu_roles(cpu_before, cpu_after, process.pid)
        if not memory:
            return result
        result["pss_drained"], result["each_drained"] = memory_of(process_tree(process.pid))
        bench.service.call("POST", "/api/bench/command", {"command": "collect"})
        if len(wait_for_all(lambda: reports("collected"), 2, 60)) < 2:
            result["error"] = "the pages did not finish collecting"
        time.sleep(settle)
        result["pss_after"], result["each_after"] = memory_of(process_tree(process.pid))
        return result
    finally:
        end_group(process.pid)
        reap(process)
        log.close()


def wait_for_all(fetch, count, seconds):
    """Polls `fetch` until it returns at least `count` items or the time is up."""
    deadline = time.monotonic() + seconds
    found = []
    while time.monotonic() < deadline:
        found = fetch()
        if len(found) >= count:
            break
        time.sleep(0.1)
    return found


def measure(bench, args, report, wanted):
    """Smallest first (`args.counts`), the subjects taking turns."""
    for count in args.counts if wanted else []:
        for s in BACKLOG_SUBJECTS:
            print("backlog: %s, %d messages" % (s, count), flush=True)
            report["backlog"].append(backlog(bench, s, count))


# Process and thread names as the kernel keeps them (cut at 15 characters).
WEB_PROCESS = "WebKitWebProces"
NETWORK_PROCESS = "WebKitNetworkPr"
# The sending page of a backlog starts an idle worker (bench_service.py); WebKit gives the worker's
# thread this name. Nothing else tells the two web processes apart: the order they start in follows
# the program's order of building the windows, but the floor's two pages race for theirs.
SENDER_MARK = "WebCore: Worker"
CPU_ROLES = ["ui", "sender", "receiver", "network", "other"]


def cpu_roles(before, after, root):
    """Where the CPU time between two snapshots (cpu_snapshot) of a backlog's process tree went: per
    role (the UI process at the root, the sending page's web process, the receiving page's, the
    network process, the rest) the main thread's and all threads' ns. A process or thread that
    started in between counts from zero; one that ended in between is lost. Also a note when the
    roles could not be told apart as they should (None when they were)."""
    spent = {role: {"main": 0, "all": 0, "pids": []} for role in CPU_ROLES}
    webs = []
    for pid, now in after.items():
        then = before.get(pid, {"threads": {}})["threads"]
        ran = {tid: ns - then.get(tid, ("", 0))[1] for tid, (_, ns) in now["threads"].items()}
        process = {"pid": pid, "main": ran.get(pid, 0), "all": sum(ran.values())}
        if pid == root:
            role = "ui"
        elif now["name"].startswith(WEB_PROCESS):
            names = {name for name, _ in now["threads"].values()} | {name for name, _ in then.values()}
            webs.append((SENDER_MARK in names, process))
            continue
        elif now["name"].startswith(NETWORK_PROCESS):
            role = "network"
        else:
            role = "other"
        add_cpu(spent[role], process)
    note = None
    senders = [p for marked, p in webs if marked]
    # A spare web process that WebKit keeps at hand does next to nothing: the receiver is the
    # busiest of the unmarked ones.
    others = sorted((p for marked, p in webs if not marked), key=lambda p: -p["all"])
    if len(senders) != 1:
        note = "%d web processes marked as the sender's, of %d" % (len(senders), len(webs))
        for p in senders + others:
            add_cpu(spent["other"], p)
    else:
        add_cpu(spent["sender"], senders[0])
        if others:
            add_cpu(spent["receiver"], others[0])
        if len(others) != 1:
            note = "%d web processes beside the sender's" % len(others)
        for p in others[1:]:
            add_cpu(spent["other"], p)
    spent["note"] = note
    return spent


def add_cpu(into, process):
    into["main"] += process["main"]
    into["all"] += process["all"]
    into["pids"].append(process["pid"])


def backlog_rows(report):
    """One row per backlog run: rate, order, memory in MiB and the growth of each process."""
    rows = []
    for r in report.get("backlog", []):
        row = {"kind": r["kind"], "count": r["count"], "error": r.get("error"), "seconds": r.get("seconds"),
               "received": r.get("received"), "disorder": r.get("disorder")}
        row["rate"] = r["count"] / r["seconds"] if r.get("seconds") else None
        for key in ("pss_before", "pss_drained", "pss_after"):
            row[key] = r[key]["pss"] / 1024 if key in r else None
        row["growth"] = None if row["pss_after"] is None or row["pss_before"] is None else (
            row["pss_after"] - row["pss_before"])
        # Private memory does not move with what other processes of the machine map.
        row["uss_growth"] = (r["pss_after"]["uss"] - r["pss_before"]["uss"]) / 1024 if (
            "pss_after" in r and "pss_before" in r) else None
        if "each_before" in r and "each_after" in r:
            before = {p["pid"]: p for p in r["each_before"]}
            grew = []
            for p in r["each_after"]:
                if p["pid"] in before:
                    grew.append((p["name"], (p["pss"] - before[p["pid"]]["pss"]) / 1024))
            row["each"] = ", ".join("%s %+.0f" % g for g in sorted(grew, key=lambda g: -abs(g[1])))
        else:
            row["each"] = ""
        rows.append(row)
    return rows


# The CPU figures of a backlog run: role, main thread or all threads, heading.
CPU_FIGURES = [("ui", "main", "UI main"), ("ui", "all", "UI all"), ("sender", "main", "sender main"),
               ("sender", "all", "sender all"), ("receiver", "main", "receiver main"),
               ("receiver", "all", "receiver all"), ("rest", "all", "network and rest, all")]
CPU_SENTENCE = (
    "Where each message's CPU time goes: the CPU time per relayed message during the drain (from the "
    "harness's \"go\" until the last message arrived, before the pages collect their garbage), in us, from "
    "the kernel's per-thread accounting (`/proc/PID/task/TID/schedstat`): the main thread of the UI process "
    "(the program, or bench_floor), of the sending page's web process and of the receiving page's, and all "
    "threads of each (WebKit's IPC, painting and JIT threads among them); the rest is the network process and "
    "any other process of the tree.")


def cpu_per_message(run):
    """A backlog run's CPU figures in us per relayed message, None where not measured."""
    cpu = run.get("cpu")
    if not cpu:
        return {(role, which): None for role, which, _ in CPU_FIGURES}
    out = {}
    for role, which, _ in CPU_FIGURES:
        if role == "rest":
            ns = cpu["network"]["all"] + cpu["other"]["all"]
        else:
            ns = cpu[role][which] if cpu[role]["pids"] else None
        out[(role, which)] = None if ns is None else ns / 1e3 / run["count"]
    return out


def goal_lines(report):
    rows = [r for r in backlog_rows(report) if r["kind"] == "program"]
    if not rows:
        return []
    lines = []
    largest = max(rows, key=lambda r: r["count"])
    burst = relay_figures(report).get(("program", "burst"), {}).get("rate") or report.get("stored_burst")
    complete = largest["received"] == largest["count"] and largest["disorder"] == 0 and not largest["error"]
    if largest["rate"] and burst:
        r = largest["rate"] / burst
        lines.append("backlog of %d: %s msg/s, %s x the burst rate (goal >= %.1f: %s), %s" % (
            largest["count"], fmt(largest["rate"], 0), fmt(r, 2), GOALS["backlog_rate_vs_burst"],
            verdict(r >= GOALS["backlog_rate_vs_burst"]), "all arrived in order" if complete else "NOT all in order"))
    elif largest["rate"]:
        lines.append("backlog of %d: %s msg/s, %s" % (largest["count"], fmt(largest["rate"], 0),
                                                     "all arrived in order" if complete else "NOT all in order"))
    else:
        lines.append("backlog of %d: %s" % (largest["count"], largest["error"] or "failed"))
    grown = [r["growth"] for r in rows if r["growth"] is not None]
    private = [r["uss_growth"] for r in rows if r["uss_growth"] is not None]
    if grown:
        worst = max(grown)
        lines.append("backlog memory: PSS at most %+.0f MiB after collection (goal <= %d: %s); private memory "
                     "(USS) at most %+.0f MiB" % (worst, GOALS["backlog_memory_mib"],
                                                   verdict(worst <= GOALS["backlog_memory_mib"]), max(private)))
    return lines


def section(report, info):
    """The report's section, as lines (none without figures)."""
    rows = backlog_rows(report)
    if not rows:
        return []
    md = ["", "## 5. Backlog", "",
           "The presenter page posts N messages of 220 bytes (JSON text) on its channel as fast as it can, "
           "yielding to its event loop every 500, and the slides page counts them: the time from the first "
           "send until the last arrived, whether every message arrived in order, and the PSS of the process "
           "tree before the first send, once the last arrived (\"drained\"), and after both pages made "
           "and dropped some garbage of their own, so that their collectors ran, and %.0f s of quiet "
           "(\"after\"). `floor-reply` is the bare relay (bench_floor --reply) answering every script "
           "message, as a page call that awaits its answer needs: WebKit's own cost of the replies." %
           BACKLOG_SETTLE_S, "",
           "| subject | N | time (s) | msg/s | received | out of order | PSS before | drained | after "
           "| after - before (MiB) | USS after - before | per process, PSS (MiB) |",
           "|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for r in rows:
        if r["seconds"] is None:
            md.append("| %s | %d | failed: %s | | | | | | | | | |" % (r["kind"], r["count"], r["error"]))
            continue
        md.append("| %s | %d | %.2f | %s | %d | %d | %s | %s | %s | %s | %s | %s |" % (
            r["kind"], r["count"], r["seconds"], fmt(r["rate"], 0), r["received"], r["disorder"],
            fmt(r["pss_before"], 0), fmt(r["pss_drained"], 0), fmt(r["pss_after"], 0),
            "n/a" if r["growth"] is None else "%+.0f" % r["growth"],
            "n/a" if r["uss_growth"] is None else "%+.0f" % r["uss_growth"], r["each"]))
    md += ["", CPU_SENTENCE, "",
           "| subject | N | " + " | ".join(heading for _, _, heading in CPU_FIGURES) + " |",
           "|---|---|" + "---|" * len(CPU_FIGURES)]
    for r in report["backlog"]:
        if "cpu" not in r:
            continue
        figures = cpu_per_message(r)
        md.append("| %s%s | %d | %s |" % (r["kind"], " (%s)" % r["cpu"]["note"] if r["cpu"]["note"] else "",
                                         r["count"], " | ".join(fmt(figures[(role, which)], 0)
                                                                for role, which, _ in CPU_FIGURES)))
    return md + ["", where_mark("backlog")]


def headline(report):
    largest = {}
    for r in backlog_rows(report):
        if r["seconds"] is not None and r["count"] >= largest.get(r["kind"], {}).get("count", 0):
            largest[r["kind"]] = r
    if "program" not in largest:
        return []
    r = largest["program"]
    floor = largest.get("floor-reply")
    complete = r["received"] == r["count"] and r["disorder"] == 0
    return [["backlog of {:,} messages of 220 bytes (s; {})".format(
                r["count"], "all in order" if complete else "NOT all in order"),
             sig(r["seconds"]), sig(floor["seconds"]) + " (answering every message)" if floor else "", ""]]


def summary(report):
    out = []
    rows = backlog_rows(report)
    if rows:
        out.append("Backlog (220-byte messages posted at once, yielding every 500):")
    for r in rows:
        if r["seconds"] is None:
            out.append("  %-11s %6d  %s" % (r["kind"], r["count"], r["error"]))
            continue
        out.append("  %-11s %6d  %7.2f s  %6s msg/s  %d received, %d out of order  PSS %s -> %s -> %s MiB" % (
            r["kind"], r["count"], r["seconds"], fmt(r["rate"], 0), r["received"], r["disorder"],
            fmt(r["pss_before"], 0), fmt(r["pss_drained"], 0), fmt(r["pss_after"], 0)))
    for r in report.get("backlog", []):
        if "cpu" in r:
            out.append("  %-11s %6d  %s" % (r["kind"], r["count"], cpu_line(cpu_per_message(r), r["cpu"]["note"])))
    return out


def cpu_line(figures, note):
    """A run's CPU figures on one line of the summary."""
    line = "CPU us/msg (main/all): UI %s/%s, sender %s/%s, receiver %s/%s, rest %s" % tuple(
        fmt(figures[(role, which)], 0) for role, which, _ in CPU_FIGURES)
    return line + (" (%s)" % note if note else "")


# Where the time goes, found beside the bench (see parts/__init__.py).
WHERE_BACKLOG = (
    "Where the backlog's time goes: the cost per message does not grow with the backlog (no quadratic "
    "step in this build: the time grows in proportion to N). Timestamps in the UI process during a backlog "
    "of 20,000 showed it keeping pace with the sender: the last evaluation was queued 10 to 25 ms after "
    "the last message arrived. Before the program ran its relays in its own script world, it ran the "
    "given relay script `window.__VORLA_PRESENTER__?.receive(<JSON>)` in the page: the receiving page was "
    "then the slow end, finishing 0.6 to 0.9 s after the last evaluation was handed to it, against 5 ms with "
    "a plain call, and what stayed in its web process after the collectors had run (+18 to +48 MiB of USS "
    "in the receiving one in two runs of 20,000, against -8 to +8 with a plain call, as the floor's +3 to "
    "+6) followed that script's text: a script of the form `a.b(<JSON>)` is read on JavaScriptCore's JSON "
    "fast path and builds no code, while with the optional call every message was compiled as a script of "
    "its own, and what that leaves (most likely JavaScriptCore's cache of compiled scripts by source text) "
    "outlives the collector. The program's relay script, `__VORLA_RELAY__([...])`, is such a plain call. "
    "Nothing of the program holds memory: its UI process ended at -23 to +4 MiB of USS against where it "
    "started.")

WHERE = {"backlog": WHERE_BACKLOG}
