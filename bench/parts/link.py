"""4. Link validation throughput (bench_link) against Node's URL parser (url_node.js)."""

import json
import os
import statistics
import subprocess

from figures import fmt, ratio, sig
from harness import HERE

WHERE = {}


def link_throughput(build, quick):
    seconds = "0.5" if quick else "2"
    out = subprocess.run([os.path.join(build, "bench", "bench_link"), "--benchmark_filter=BM_ValidateMix$",
                          "--benchmark_format=json", "--benchmark_min_time=" + seconds,
                          "--benchmark_repetitions=3"], capture_output=True, text=True, check=True).stdout
    runs = [b["items_per_second"] for b in json.loads(out)["benchmarks"] if b.get("run_type") == "iteration"]
    node = json.loads(subprocess.run(["node", os.path.join(HERE, "url_node.js"), os.path.join(HERE, "bench_link.cpp"),
                                      seconds], capture_output=True, text=True, check=True).stdout)
    return {"ours": statistics.median(runs), "node_url": node["url"], "node_validation": node["validation"],
            "links": node["links"]}


def measure(bench, args, report, wanted):
    if wanted:
        print("link validation", flush=True)
        report["link"] = link_throughput(args.build, args.quick)


def goal_lines(report):
    return []


def section(report, info):
    """The report's section, as lines (none without figures)."""
    link = report["link"]
    if not link:
        return []
    return ["", "## 4. Link validation throughput", "",
            "`bench_link` (BM_ValidateMix, median of 3 repetitions) next to Node's built-in `URL` on the "
            "same %d links (`bench/url_node.js`)." % link["links"], "",
            "| what | links/s | ours / it |", "|---|---|---|",
            "| our validation (bench_link) | %s | |" % fmt(link["ours"], 0),
            "| Node: `new URL(link)` | %s | %s |" % (fmt(link["node_url"], 0),
                                                    fmt(ratio(link["ours"], link["node_url"]), 2)),
            "| Node: `new URL` of the link and of its `url` parameter, as validation parses | %s | %s |" % (
                fmt(link["node_validation"], 0), fmt(ratio(link["ours"], link["node_validation"]), 2))]


def headline(report):
    link = report["link"]
    if not link:
        return []
    return [["link validation (links/s)", sig(link["ours"]), "", "Node `new URL`: " + sig(link["node_url"])]]


def summary(report):
    link = report["link"]
    if not link:
        return []
    return ["Link validation: %s links/s; Node URL %s/s (x%s), Node URL as validation parses %s/s (x%s)" % (
        fmt(link["ours"], 0), fmt(link["node_url"], 0), fmt(ratio(link["ours"], link["node_url"]), 2),
        fmt(link["node_validation"], 0), fmt(ratio(link["ours"], link["node_validation"]), 2))]
