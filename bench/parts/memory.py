"""3. Memory (RSS, PSS and USS) of each process tree with two presentation windows idle."""

import time

from figures import fmt, ratio, sig, verdict, where_mark
from harness import CHROMIUM, end_group, memory_of, process_tree

GOALS = {"pss_vs_floor": 1.1}


def memory(bench, kind, isolated=True, idle=4.0):
    """The subject's process tree `idle` seconds after its windows were up, None if they never were."""
    argv, titles, fullscreen, marker = bench.subject(kind, isolated)
    ms, pgid = bench.watched(argv, titles, fullscreen)
    try:
        if ms is None:
            return None
        time.sleep(idle)
        total, each = memory_of(process_tree(pgid, marker))
        return {"rss": total["rss"], "pss": total["pss"], "uss": total["uss"], "processes": each}
    finally:
        if pgid:
            end_group(pgid)


def measure(bench, args, report, wanted):
    """Plain pages (without cross-origin isolation) show what sharing one web process does, since
    WebKit gives isolated pages a process each."""
    cases = [("program", True), ("floor", True)] + ([("chromium", True)] if CHROMIUM else []) + [
        ("program", False), ("floor", False), ("floor-related", False)]
    samples = {}
    for round_no in range(0 if not wanted else 1 if args.quick else 3):
        for kind, isolated in cases:
            key = kind + ("" if isolated else " (plain pages)")
            print("memory: %s, run %d" % (key, round_no + 1), flush=True)
            sample = memory(bench, kind, isolated)
            samples.setdefault(key, [])
            if sample:
                samples[key].append(sample)
    for key, runs in samples.items():
        # The run of median PSS: PSS shares a library's pages among every process of the
        # machine that maps it, so it moves with what else runs.
        runs.sort(key=lambda m: m["pss"])
        report["memory"][key] = dict(runs[len(runs) // 2], runs=len(runs)) if runs else None


def goal_lines(report):
    mem = report["memory"]
    real, floor = mem.get("program"), mem.get("floor")
    if not (real and floor):
        return []
    r = ratio(real["pss"], floor["pss"])
    return ["memory: PSS %s x floor (goal <= %.1f: %s)" % (fmt(r, 2), GOALS["pss_vs_floor"],
                                                          verdict(r <= GOALS["pss_vs_floor"]))]


def section(report, info):
    """The report's section, as lines (none without figures)."""
    md = ["", "## 3. Memory", "",
           "Sum over the whole process tree of `Rss`, `Pss` and private memory (`Private_Clean` + "
           "`Private_Dirty`, USS) from `/proc/<pid>/smaps_rollup`, %.0f s after both windows were placed, showing "
           "the sample service's presentation pages; of three runs (the subjects taking turns) the one with the "
           "median PSS. PSS divides a library's pages among every process of the machine that maps them, so it "
           "moves a little with whatever else runs; USS does not. \"Plain pages\" are the same pages without "
           "the cross-origin isolation headers: WebKit gives every isolated (COOP) page a web process of its "
           "own, so only plain pages can share one (`floor-related`: the bare relay's two views built with "
           "`related-view`; the program relates windows of one origin itself)." % 4.0, "",
           "| subject | RSS (MiB) | PSS (MiB) | USS (MiB) | processes (PSS MiB) |", "|---|---|---|---|---|"]
    for key, m in report["memory"].items():
        if not m:
            md.append("| %s | failed | | | |" % key)
            continue
        parts = ", ".join("%s %.0f" % (p["name"], p["pss"] / 1024) for p in sorted(m["processes"],
                                                                                  key=lambda p: -p["pss"]))
        md.append("| %s | %.1f | %.1f | %.1f | %s |" % (key, m["rss"] / 1024, m["pss"] / 1024, m["uss"] / 1024,
                                                         parts))
    mem = report["memory"]
    for ref in ("floor", "chromium"):
        if mem.get("program") and mem.get(ref):
            md.append("")
            md.append("PSS program / %s: %s; RSS: %s." % (ref, fmt(ratio(mem["program"]["pss"], mem[ref]["pss"]), 2),
                                                          fmt(ratio(mem["program"]["rss"], mem[ref]["rss"]), 2)))
    if mem:
        return md + ["", where_mark("memory")]
    return []


def headline(report):
    mem = report["memory"]
    return [["memory, PSS of the process tree (MiB)"] + [
        sig(mem[s]["pss"] / 1024) if mem.get(s) else "" for s in ("program", "floor", "chromium")]]


def summary(report):
    out = ["Memory with two windows idle (MiB):"]
    for key, m in report["memory"].items():
        if m:
            out.append("  %-28s RSS %6.1f  PSS %6.1f  USS %6.1f  (%d processes)" % (
                key, m["rss"] / 1024, m["pss"] / 1024, m["uss"] / 1024, len(m["processes"])))
        else:
            out.append("  %-28s failed" % key)
    return out


# Where the memory goes, found beside the bench (see parts/__init__.py).
WHERE_MEMORY = (
    "Where the memory goes: the process tree holds what the floor's does (a web process for each of the two "
    "cross-origin isolated pages, the network process, the UI process). The hidden home window loads its "
    "page, and with it a web process of its own (50 to 60 MiB PSS), only when it is first shown: with the "
    "same pages that took one web process and 40 to 45 MiB of PSS off the tree (three runs each, taking turns"
    " with the floor). The floor starts from an empty home, as the program does: with the machine's home it "
    "found WebKit's caches and Mesa's shader cache filled by earlier runs, which kept 5 to 15 MiB of PSS off "
    "its tree (program / floor 1.12 with it, 1.07 to 1.11 without; six runs each, taking turns). Compared "
    "mapping by mapping (/proc/PID/smaps), what the program's web processes hold beyond the floor's is "
    "anonymous memory: the heaps that glibc gives WebKit's threads (painting, compositing, the JIT) and the "
    "views' tiles, not libraries. In private memory (USS, which does not move with what else runs on the "
    "machine), the two web processes together: program 207 to 217 MiB (17 runs), floor 177 to 187 (8 runs; a "
    "ninth, with two spare web processes, left out). The floor's demo page finds no page object and stops; "
    "given the program's three page scripts (the invoke world with a message handler that answers every call,"
    " the invoke function, the page bridge), the page does there what it does in the program (the ready "
    "request, then the sample page polling the test service every 150 ms, which brings in JavaScriptCore's "
    "JIT): 179 to 210, median 186, so the scripts and the page's work with them cost about 5 MiB for both. "
    "Building the windows hidden and placing them full screen about a second later, near when the program "
    "places its windows (once the pages are ready), brought that floor to 184 to 216, median 195 (6 runs); "
    "the order of building and placing the windows is given. The rest of the gap follows the windows' first "
    "size: a variant build that gives the presentation windows the monitor's size (1920x1080) from the start "
    "instead of 1100x760 held 181 to 188 MiB, the floor's figure, and one that keeps each web view out of its"
    " window for 0.5 s after the window is first shown held 189 to 192 (three runs each, taking turns with "
    "the program); keeping the view out only until the window manager's full-screen size has arrived (a few "
    "ms) saved nothing (206 to 215), nor did the page's keyboard focus. So the cost comes from the page's "
    "time at the first size before it is shown full screen, not from a paint on screen at that size; which "
    "part of WebKit keeps it was not found in time. Both variants change what a user sees (a window that "
    "leaves full screen comes back at another size; a black window for half a second), so the program keeps "
    "the given size and order. None of the program's other choices mattered, each tried alone in a variant "
    "build (three runs each, taking turns): the views' black background, the app-page scheme, relating the "
    "two windows' views, the program's own website data manager instead of the default one, the document-"
    "viewer cache model (-3 MiB, within the noise); nor the page's polling (a page without it kept the same) "
    "or JavaScriptCore's JIT (turned off: the same). Letting glibc keep one heap for all threads "
    "(MALLOC_ARENA_MAX=1) took 8 MiB off the program and 14 off the floor. The UI process holds 2 to 3 MiB "
    "more than the floor's: the program's own code (1.1 MiB) and the HTTPS client's libraries (libcurl, "
    "OpenSSL, GnuTLS, p11-kit: 1.5 MiB), which the ticket exchange needs.")

WHERE = {"memory": WHERE_MEMORY}
