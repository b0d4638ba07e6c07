"""2. Launch time: from starting the program with a launch link until both windows are placed full
screen (watched on the X server by bench_xwatch), against Chromium opening the same two pages."""

import statistics

from figures import fmt, ratio, sig, verdict, where_mark
from harness import CHROMIUM, end_group

GOALS = {"launch_vs_chromium": 1.4}


def launch(bench, kind):
    """Milliseconds until the subject's windows were up, None if they never were."""
    argv, titles, fullscreen, _ = bench.subject(kind)
    ms, pgid = bench.watched(argv, titles, fullscreen)
    if pgid:
        end_group(pgid)
    return ms


def measure(bench, args, report, wanted):
    """The subjects taking turns; left out of the run, each still gets its empty list of times."""
    launch_subjects = ["program"] + (["chromium"] if CHROMIUM else []) + ["program-plain"]
    times = {s: [] for s in launch_subjects}
    for n in range(args.launches if wanted else 0):
        for s in launch_subjects:
            print("launch: %s, run %d" % (s, n + 1), flush=True)
            times[s].append(launch(bench, s))
    report["launch"] = times


def launch_figures(report):
    out = {}
    for subject, times in report["launch"].items():
        ok = [t for t in times if t is not None]
        out[subject] = {"median": statistics.median(ok) / 1000 if ok else None, "failed": len(times) - len(ok),
                        "runs": len(times), "min": min(ok) / 1000 if ok else None,
                        "max": max(ok) / 1000 if ok else None}
    return out


def goal_lines(report):
    launch = launch_figures(report)
    if not launch.get("program", {}).get("runs"):
        return []
    real = launch["program"]["median"]
    ref = launch.get("chromium", {}).get("median")
    r = ratio(real, ref)
    return ["launch: median %s s, %s x Chromium (goal <= %.1f: %s)" % (
        fmt(real, 2), fmt(r, 2), GOALS["launch_vs_chromium"],
        verdict(r is not None and r <= GOALS["launch_vs_chromium"]))]


def section(report, info):
    """The report's section, as lines (none without figures)."""
    lf = launch_figures(report)
    md = ["", "## 2. Launch time", "",
           "From starting the process until both windows are mapped (watched on the X server, polled every "
           "millisecond by `bench_xwatch`): for the program, until \"Vorla Presenter\" and \"Vorla Slides\" are "
           "placed full screen (1920x1080) on their displays, starting from a launch link with a fresh ticket "
           "(ticket exchange, cookie, both pages loaded and ready); for Chromium, until its two windows show the "
           "same two pages (the presenter page opens the slides page with `window.open`). Fresh HOME (empty "
           "cookie store and WebKit caches) and a fresh Chromium profile for every run; the subjects take turns. "
           "`program-plain`: the program on the same pages without the cross-origin isolation headers, where "
           "its two windows share one web process.",
           "", "| subject | median (s) | min | max | runs | failed |", "|---|---|---|---|---|---|"]
    for subject, x in lf.items():
        md.append("| %s | %s | %s | %s | %d | %d |" % (subject, fmt(x["median"]), fmt(x["min"]), fmt(x["max"]),
                                                       x["runs"], x["failed"]))
    md += ["", "All runs (ms): " + "; ".join("%s: %s" % (s, ", ".join(fmt(t, 0) for t in times))
                                             for s, times in report["launch"].items()), "", where_mark("launch")]
    if any(report["launch"].values()):
        return md
    return []


def headline(report):
    lf = launch_figures(report)
    if not lf.get("program", {}).get("runs"):
        return []
    return [["launch to both windows placed, median of %d (s)" % lf["program"]["runs"],
             sig(lf["program"]["median"]), "", sig(lf.get("chromium", {}).get("median")) if "chromium" in lf else ""]]


def summary(report):
    out = ["Launch time to both windows placed (s, median):"]
    for subject, x in launch_figures(report).items():
        out.append("  %-9s %s (min %s, max %s, %d runs, %d failed)" % (subject, fmt(x["median"], 3), fmt(x["min"], 3),
                                                                    fmt(x["max"], 3), x["runs"], x["failed"]))
    return out


# Where the time goes, found beside the bench (see parts/__init__.py).
WHERE_LAUNCH = (
    "Where the launch time goes (timestamps in the UI process, three launches under load, where everything "
    "took about five times as long as on an idle machine): before the exchange request, GTK and the "
    "single-instance registration on the session bus (5 to 30 % of it), the web context (the largest "
    "step: 160 ms to 1 s under load, most of it inside `webkit_web_context_new_with_website_data_manager`), "
    "the hidden home window with its page (50 to 100 ms) and the setup hook (URL scheme, under 15 ms). "
    "After the exchange the login cookie is stored before the presenter window is built, so that its page "
    "loads with it: 8 to 25 ms (once 430 ms: the cookie store writes to disk). Then the presenter page "
    "needs a web process of its own (cross-origin isolation makes WebKit swap processes for it), and the "
    "slides window, built only when the presenter page reports "
    "ready, needs a second one; each takes most of the launch (`program-plain`, where both windows share "
    "one process, is about as fast as Chromium). The order of building the windows is given; WebKitGTK "
    "offers no way to start a web process ahead of a page.")

WHERE = {"launch": WHERE_LAUNCH}
