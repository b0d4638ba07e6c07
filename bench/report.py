"""The report: each part's results as stored (bench/results/PART.json: the run that measured it, its goal
lines, its report section and its headline rows), the Markdown report written from all stored parts
(bench/results/latest.md), the README's copy of the headline table, and the summary a run prints."""

import datetime
import json
import os

from figures import where_mark
from harness import HERE, SOURCE
from parts import PARTS
from parts.relay import relay_figures

RESULTS = os.path.join(HERE, "results")
README = os.path.join(SOURCE, "README.md")
# The README's copy of the headline table sits between these two lines.
HEADLINE_BEGIN = "<!-- headline: written by bench/run_bench.py -->"
HEADLINE_END = "<!-- end of headline -->"
# Where the time and memory go, per section: what experiments beside the runs showed. Written in
# each part once; the report fills them in when it is written.
WHERE = {name: text for part in PARTS.values() for name, text in part.WHERE.items()}


def goal_lines(report):
    """(part, line) for every goal the report holds figures for."""
    return [(name, line) for name, part in PARTS.items() for line in part.goal_lines(report)]


def report_sections(report, info):
    """The report's section of each part the run has figures for, as lines; the account of where the
    time goes stands in as a placeholder (where_mark), filled in when the report is written."""
    sections = {}
    for name, part in PARTS.items():
        md = part.section(report, info)
        if md:
            sections[name] = md
    return sections


def summary(report, info):
    out = []
    # The link's one line after the variants'.
    for name in ("relay", "launch", "memory", "backlog", "variants", "link"):
        out += PARTS[name].summary(report)
    out.append("Goals:")
    out += ["  " + line for _, line in goal_lines(report)]
    out.append("Run time %.0f s; load average %s before, %s after." % (
        info["seconds"], "/".join("%.1f" % x for x in info["load_before"]),
        "/".join("%.1f" % x for x in info["load_after"])))
    return "\n".join(out)


def run_stamp(info):
    """What the report says of the run that measured a part."""
    return {
        "written": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
        "commit": info["commit"], "dirty": info["dirty"], "seconds": round(info["seconds"]),
        "machine": "%s, %d logical cores, Linux %s; load average %s before the run, %s after" % (
            info["cpu"], info["cores"], info["kernel"], "/".join("%.1f" % x for x in info["load_before"]),
            "/".join("%.1f" % x for x in info["load_after"])),
        "software": "WebKitGTK %s; %s; Node %s" % (info["webkitgtk"], info["chromium"], info["node"]),
    }


def part_results(report, info, parts):
    """What is stored of each part the run measured: the run, its goal lines, its report section and
    its headline rows."""
    stamp = run_stamp(info)
    stamp["rounds"] = info["rounds"]
    sections = report_sections(report, info)
    goals = {}
    for part, line in goal_lines(report):
        goals.setdefault(part, []).append(line)
    out = {}
    for part in PARTS:
        if part in parts:
            out[part] = {"run": stamp, "goals": goals.get(part, []), "section": sections.get(part, []),
                         "headline": PARTS[part].headline(report)}
    if "relay" in out:
        out["relay"]["burst_rate"] = relay_figures(report).get(("program", "burst"), {}).get("rate")
    return out


def save_result(part, result):
    os.makedirs(RESULTS, exist_ok=True)
    with open(os.path.join(RESULTS, part + ".json"), "w", encoding="utf-8") as f:
        json.dump(result, f, indent=1, ensure_ascii=False)
        f.write("\n")


def load_results(folder=RESULTS):
    out = {}
    for part in PARTS:
        path = os.path.join(folder, part + ".json")
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                out[part] = json.load(f)
    return out


def fill_where(line):
    for name, text in WHERE.items():
        line = line.replace(where_mark(name), text)
    return line


def headline_table(stored):
    md = ["| measure | program | bare WebKitGTK relay | Chromium |", "|---|---|---|---|"]
    for part in PARTS:
        for row in stored.get(part, {}).get("headline", []):
            md.append("| " + " | ".join(row) + " |")
    return md


def render(stored):
    """The report from the stored results of each part, in the order of PARTS."""
    runs = []
    for part in PARTS:
        if part in stored:
            run = stored[part]["run"]
            for seen in runs:
                if seen[0] == run:
                    seen[1].append(part)
                    break
            else:
                runs.append((run, [part]))
    md = ["# Measured speed", ""]

    def stamp(run):
        return "on %s (commit %s%s). Run time %.0f s." % (
            run["written"], run["commit"], ", with local changes" if run["dirty"] else "", run["seconds"])

    if len(runs) == 1:
        run = runs[0][0]
        md += ["Written by `bench/run-bench.sh` " + stamp(run), "",
               "Machine: %s (the machine is shared, so the tails move with its load). %s." % (
                   run["machine"], run["software"]), ""]
    elif runs:
        md += ["Written by `bench/run-bench.sh` from the stored results of %d runs (`bench/results/PART.json`; "
               "the machine is shared, so the tails move with its load):" % len(runs), ""]
        md += ["- %s: measured %s Machine: %s. %s." % (", ".join(parts), stamp(run), run["machine"], run["software"])
               for run, parts in runs]
        md.append("")
    md += ["## Headline", ""] + headline_table(stored) + ["", "## Goals", ""]
    for part in PARTS:
        md += ["- " + line for line in stored.get(part, {}).get("goals", [])]
    for part in PARTS:
        md += [fill_where(line) for line in stored.get(part, {}).get("section", [])]
    md.append("")
    return "\n".join(md)


def refresh_readme(stored, path=README):
    """Rewrites the README's copy of the headline table, if it has the marks for it."""
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError:
        return False
    begin, end = text.find(HEADLINE_BEGIN), text.find(HEADLINE_END)
    if begin < 0 or end < begin:
        return False
    table = "\n".join(headline_table(stored))
    text = text[:begin + len(HEADLINE_BEGIN)] + "\n" + table + "\n" + text[end:]
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return True


def write_outputs(stored, out):
    text = render(stored)
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    with open(out, "w", encoding="utf-8") as f:
        f.write(text)
    print("\n".join(headline_table(stored)))
    print("Report: %s" % out)
    if refresh_readme(stored):
        print("README: headline table refreshed")
