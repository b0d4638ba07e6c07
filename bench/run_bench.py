#!/usr/bin/env python3
"""The measurements behind bench/run-bench.sh, in one run on this machine:

  1. relay latency between the two presentation windows: the program, a bare WebKitGTK relay (the
     floor, bench_floor) and Chromium's BroadcastChannel, on the relay page of bench_service.py;
  2. launch time: from starting the program with a launch link until both windows are placed full
     screen (watched on the X server by bench_xwatch), against Chromium opening the same two pages;
  3. memory (RSS and PSS) of each process tree with two presentation windows idle;
  4. link validation throughput (bench_link) against Node's URL parser (url_node.js);
  5. a backlog: the presenter page posts N messages of 220 bytes as fast as it can (yielding to its
     event loop every 500), the slides page counts them; the time until the last arrived and the
     process tree's memory before and after, and the CPU time per message of the UI process and of
     each page's web process during the drain, against the bare relay that answers every message;
  6. what the program's given behaviours cost: the relay and a backlog on variant builds of the
     program (bench/variants/*.patch, see bench_variants.py) that drop one of them, beside the
     program and the floor.

Everything runs on a private two-display test desktop (tools/test-desktop.sh) and a local service.
Prints a summary, stores each part's results in bench/results/PART.json (a part left out of the run
keeps its last results) and writes the Markdown report from all stored parts; the headline table is
written into the README as well. The account of where the time and memory go (each part's WHERE) is
filled in when the report is written, so `--render` rewrites the report without measuring.

Each part is a module of parts/ (its measurement, goals, report section, headline rows and account);
harness.py starts the desktop, the service and the subjects; report.py stores the results and writes
the report; figures.py formats the figures alike for all.

    python3 run_bench.py --build BUILD_DIR [--out FILE] [--rounds N] [--launches N] [--quick]
                         [--only relay,launch,memory,link,backlog,variants] [--backlog 2000,4000,8000,20000]
                         [--jobs N]
    python3 run_bench.py --render [--out FILE]
"""

import argparse
import os
import shutil
import sys
import tempfile
import time

import bench_variants
from harness import HERE, Bench, Desktop, Service, machine
from parts import PARTS
from parts.backlog import BACKLOG_COUNTS
from report import load_results, part_results, save_result, summary, write_outputs


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build")
    parser.add_argument("--render", action="store_true",
                        help="write the report from the stored results only, measuring nothing")
    parser.add_argument("--out", default=os.path.join(HERE, "results", "latest.md"))
    parser.add_argument("--rounds", type=int, default=2, help="relay runs per subject, interleaved")
    parser.add_argument("--launches", type=int, default=10)
    parser.add_argument("--quick", action="store_true", help="one relay round, three launches, two backlogs")
    parser.add_argument("--only", help="comma-separated parts to run (%s)" % ", ".join(PARTS))
    parser.add_argument("--jobs", type=int, default=int(os.environ.get("VP_BENCH_JOBS", "3")),
                        help="build jobs for the variant builds (default $VP_BENCH_JOBS or 3)")
    parser.add_argument("--backlog", help="comma-separated backlog sizes (default %s)" %
                        ",".join(str(n) for n in BACKLOG_COUNTS))
    args = parser.parse_args()
    if args.render:
        write_outputs(load_results(), args.out)
        return
    if not args.build:
        parser.error("--build is required unless --render")
    if args.quick:
        args.rounds, args.launches = 1, 3
    parts = set(args.only.split(",")) if args.only else set(PARTS)
    unknown = parts - set(PARTS)
    if unknown:
        parser.error("unknown part(s): %s (parts: %s)" % (", ".join(sorted(unknown)), ", ".join(PARTS)))
    # The backlog part's sizes, smallest first.
    args.counts = [int(n) for n in args.backlog.split(",")] if args.backlog else (
        [BACKLOG_COUNTS[0], BACKLOG_COUNTS[-1]] if args.quick else BACKLOG_COUNTS)

    started = time.monotonic()
    variant_programs = {}
    if "variants" in parts:
        # Before the desktop starts: a patch that no longer applies ends the run at once.
        try:
            variant_programs = bench_variants.prepare(args.jobs, log=lambda line: print(line, flush=True))
        except bench_variants.VariantError as error:
            print("run_bench: %s" % error, file=sys.stderr)
            sys.exit(2)
    info = machine()
    load_before = os.getloadavg()
    work = tempfile.mkdtemp(prefix="vorla-bench-")
    desktop = Desktop(os.path.join(work, "desktop"))
    desktop.start()
    service = Service(work)
    bench = Bench(args, work, desktop, service)
    bench.variants = variant_programs
    report = {"relay": {}, "launch": {}, "memory": {}, "link": None, "backlog": [], "variants": None}
    try:
        for name, part in PARTS.items():
            part.measure(bench, args, report, name in parts)
    finally:
        service.stop()
        desktop.stop()
        shutil.rmtree(work, ignore_errors=True)

    info["load_before"] = load_before
    info["load_after"] = os.getloadavg()
    info["seconds"] = time.monotonic() - started
    info["rounds"] = args.rounds
    stored = load_results()
    if "backlog" in parts and "relay" not in parts:
        # The backlog is held against the relay's burst rate: that of the stored relay run.
        report["stored_burst"] = stored.get("relay", {}).get("burst_rate")
    for part, result in part_results(report, info, parts).items():
        save_result(part, result)
        stored[part] = result
    print()
    print(summary(report, info))
    write_outputs(stored, args.out)


if __name__ == "__main__":
    main()
