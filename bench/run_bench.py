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
written into the README as well. The account of where the time and memory go (WHERE below) is
filled in when the report is written, so `--render` rewrites the report without measuring.

    python3 run_bench.py --build BUILD_DIR [--out FILE] [--rounds N] [--launches N] [--quick]
                         [--only relay,launch,memory,link,backlog,variants] [--backlog 2000,4000,8000,20000]
                         [--jobs N]
    python3 run_bench.py --render [--out FILE]
"""

import argparse
import datetime
import glob
import json
import math
import os
import platform
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request
import uuid

import bench_variants

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
DESKTOP = os.path.join(SOURCE, "tools", "test-desktop.sh")
CHROMIUM = shutil.which("chromium")
CHROMIUM_FLAGS = ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                  "--disable-component-update", "--disable-sync",
                  # The presenter page opens the slides page itself, without a click.
                  "--disable-popup-blocking"]
SCREEN = "1920x1080"

GOALS = {
    "p50_vs_floor": 1.5,
    "p99_vs_floor": 2.0,
    "p50_16k_vs_floor": 1.3,
    "burst_vs_floor": 0.8,
    "launch_vs_chromium": 1.4,
    "pss_vs_floor": 1.1,
    "backlog_rate_vs_burst": 0.8,
    "backlog_memory_mib": 20,
}
BACKLOG_COUNTS = [2000, 4000, 8000, 20000]
BACKLOG_SUBJECTS = ["program", "floor-reply"]
# bench_floor's subjects: its flags for each.
FLOOR_FLAGS = {"floor": [], "floor-related": ["--related"], "floor-reply": ["--reply"]}
# After the pages have made and dropped their garbage, before the process tree is measured again:
# the allocators hand freed memory back to the system only after a while.
BACKLOG_SETTLE_S = 10.0
# The backlog that the variant builds drain, beside the program and the floor.
VARIANT_BACKLOG = 20000
PARTS = ["relay", "launch", "memory", "link", "backlog", "variants"]
RESULTS = os.path.join(HERE, "results")
README = os.path.join(SOURCE, "README.md")
# The README's copy of the headline table sits between these two lines.
HEADLINE_BEGIN = "<!-- headline: written by bench/run_bench.py -->"
HEADLINE_END = "<!-- end of headline -->"


# --- processes -----------------------------------------------------------------------------------

class Desktop:
    """A private test desktop; commands started here run in its environment."""

    def __init__(self, state):
        self.state = state
        self.env = dict(os.environ)
        self.env["VP_DESKTOP_DIR"] = state

    def start(self):
        subprocess.run(["sh", DESKTOP, "start"], env=self.env, check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(self.state, "env"), encoding="utf-8") as f:
            for line in f:
                key, _, value = line.strip().partition("=")
                if key:
                    self.env[key] = value

    def stop(self):
        subprocess.run(["sh", DESKTOP, "stop"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)


def start_group(argv, env, log):
    """Starts a command in a process group of its own (ended with end_group)."""
    return subprocess.Popen(argv, env=env, stdout=log, stderr=log, stdin=subprocess.DEVNULL,
                            start_new_session=True)


def end_group(pgid):
    """Ends the process group that this script started, waiting a little before insisting."""
    for sig, wait in ((signal.SIGTERM, 3.0), (signal.SIGKILL, 2.0)):
        try:
            os.killpg(pgid, sig)
        except ProcessLookupError:
            return
        deadline = time.monotonic() + wait
        while time.monotonic() < deadline:
            if not group_alive(pgid):
                return
            time.sleep(0.05)


def group_alive(pgid):
    """Whether a thread of the group still runs. A process's first thread turns zombie before the
    others have left, and its files (the X connection among them) close only with the last one."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry, encoding="utf-8") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[2]) != pgid:
                continue
            for task in os.listdir("/proc/%s/task" % entry):
                with open("/proc/%s/task/%s/stat" % (entry, task), encoding="utf-8") as f:
                    if f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X"):
                        return True
        except (OSError, IndexError, ValueError):
            continue
    return False


def reap(popen):
    try:
        popen.wait(timeout=5)
    except subprocess.TimeoutExpired:
        pass


def process_tree(root, also_matching=None):
    """The pids of `root` and its descendants (and of processes whose command line holds
    `also_matching`, for helpers that leave the tree)."""
    pids, todo = [], [root]
    while todo:
        pid = todo.pop()
        if pid in pids:
            continue
        pids.append(pid)
        for task in glob.glob("/proc/%d/task/*/children" % pid):
            try:
                with open(task, encoding="utf-8") as f:
                    todo.extend(int(x) for x in f.read().split())
            except OSError:
                pass
    if also_matching:
        for entry in os.listdir("/proc"):
            if entry.isdigit() and int(entry) not in pids:
                try:
                    with open("/proc/%s/cmdline" % entry, "rb") as f:
                        if also_matching.encode() in f.read():
                            pids.append(int(entry))
                except OSError:
                    pass
    return pids


def memory_of(pids):
    """Sum of Rss and Pss (kB, from smaps_rollup) and the per-process figures."""
    total = {"rss": 0, "pss": 0, "uss": 0}
    each = []
    for pid in pids:
        values = {}
        try:
            with open("/proc/%d/smaps_rollup" % pid, encoding="utf-8") as f:
                for line in f:
                    parts = line.split()
                    if len(parts) >= 2 and parts[0].endswith(":"):
                        values[parts[0][:-1]] = int(parts[1])
            with open("/proc/%d/comm" % pid, encoding="utf-8") as f:
                name = f.read().strip()
        except OSError:
            continue
        if "Rss" not in values:
            continue
        private = values.get("Private_Clean", 0) + values.get("Private_Dirty", 0)
        total["rss"] += values["Rss"]
        total["pss"] += values["Pss"]
        total["uss"] += private
        each.append({"pid": pid, "name": name, "rss": values["Rss"], "pss": values["Pss"], "uss": private})
    return total, each


def cpu_snapshot(pids):
    """Per process: its name, when it started (clock ticks after boot) and, per thread, the name and
    the time on CPU so far (ns), from the kernel's per-thread accounting (/proc/PID/task/TID/schedstat)."""
    snapshot = {}
    for pid in pids:
        try:
            with open("/proc/%d/comm" % pid, encoding="utf-8") as f:
                name = f.read().strip()
            with open("/proc/%d/stat" % pid, encoding="utf-8") as f:
                # The 22nd field; the name in parentheses may hold spaces.
                start = int(f.read().rsplit(")", 1)[1].split()[19])
            tids = os.listdir("/proc/%d/task" % pid)
        except (OSError, IndexError, ValueError):
            continue
        threads = {}
        for tid in tids:
            try:
                with open("/proc/%d/task/%s/schedstat" % (pid, tid), encoding="utf-8") as f:
                    ns = int(f.read().split()[0])
                with open("/proc/%d/task/%s/comm" % (pid, tid), encoding="utf-8") as f:
                    threads[int(tid)] = (f.read().strip(), ns)
            except (OSError, IndexError, ValueError):
                continue
        snapshot[pid] = {"name": name, "start": start, "threads": threads}
    return snapshot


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


# --- the service ---------------------------------------------------------------------------------

class Service:
    def __init__(self, work):
        self.log = open(os.path.join(work, "service.log"), "w", encoding="utf-8")
        self.process = subprocess.Popen([sys.executable, os.path.join(HERE, "bench_service.py"), "--port", "0"],
                                        stdout=subprocess.PIPE, stderr=self.log, text=True)
        self.port = int(self.process.stdout.readline())
        self.base = "http://127.0.0.1:%d" % self.port

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=10) as response:
            return json.loads(response.read() or b"null")

    def link(self, project, query=None):
        body = {"project": project}
        if query:
            body["query"] = query
        return self.call("POST", "/api/test/ticket", body)["link"]

    def page(self, project, view, extra=""):
        return "%s/projects/%s/present?session=%s&format=svg&view=%s%s" % (self.base, project, uuid.uuid4(), view,
                                                                           extra)

    def stop(self):
        self.process.terminate()
        reap(self.process)
        self.log.close()


# --- subjects ------------------------------------------------------------------------------------

class Bench:
    def __init__(self, args, work, desktop, service):
        self.args = args
        self.work = work
        self.desktop = desktop
        self.service = service
        self.program = os.path.join(args.build, "vorla-presenter")
        self.floor = os.path.join(args.build, "bench", "bench_floor")
        self.xwatch = os.path.join(args.build, "bench", "bench_xwatch")
        self.variants = {}  # variant name -> its build of the program
        self.runs = 0

    def fresh_dir(self, kind):
        self.runs += 1
        path = os.path.join(self.work, "%s-%d" % (kind, self.runs))
        os.makedirs(path)
        return path

    def fresh_home(self, argv):
        """argv run with an empty home of its own. Every WebKitGTK subject starts from the same empty
        caches: the bare relay with the machine's home would find its WebKit caches and Mesa's
        shader cache filled by earlier runs, and skip work (and memory) that the program pays."""
        home = self.fresh_dir("home")
        return ["env", "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config", "XDG_DATA_HOME=" + home + "/data",
                "XDG_CACHE_HOME=" + home + "/cache"] + argv

    def is_program(self, kind):
        """Whether `kind` is the program or one of its variant builds."""
        return kind == "program" or kind in self.variants

    def program_argv(self, link, kind="program"):
        """The program (or the variant build `kind`) started on `link` with a fresh home."""
        return self.fresh_home([self.variants.get(kind, self.program), link])

    def chromium_argv(self, first_page):
        profile = self.fresh_dir("chromium")
        return [CHROMIUM] + CHROMIUM_FLAGS + ["--user-data-dir=" + profile, "--window-position=0,0",
                                              "--window-size=1920,1080", "--app=" + first_page], profile

    def subject(self, name, isolated=True):
        """argv, the two window titles, whether they end full screen, and a marker of stray helpers."""
        extra = "" if isolated else "&isolate=0"
        project = "bench" if name.startswith("relay-") else "demo"
        kind = name.split("-", 1)[1] if name.startswith("relay-") else name
        if kind == "program-plain":
            kind, isolated = "program", False
        if self.is_program(kind):
            query = None if isolated else "session=%s&format=svg&isolate=0" % uuid.uuid4()
            return (self.program_argv(self.service.link(project, query), kind), ["Vorla Presenter", "Vorla Slides"],
                    True, None)
        if kind in FLOOR_FLAGS:
            argv = self.fresh_home([self.floor] + FLOOR_FLAGS[kind])
            session = "&session=%s" % uuid.uuid4()
            base = "%s/projects/%s/present?format=svg%s%s" % (self.service.base, project, session, extra)
            return argv + [base + "&view=presenter", base + "&view=slides"], ["Floor Presenter", "Floor Slides"], \
                True, None
        if kind == "chromium":
            argv, profile = self.chromium_argv(self.service.page(project, "presenter", extra + "&open=1"))
            titles = ["Relay presenter", "Relay slides"] if project == "bench" else ["Presenter · demo",
                                                                                    "Slides · demo"]
            return argv, titles, False, profile
        raise ValueError(name)

    def watched(self, argv, titles, fullscreen, timeout=30):
        """Starts argv under bench_xwatch: (milliseconds until the windows were up, pgid)."""
        log = os.path.join(self.work, "watched-%d.log" % self.runs)
        watch = [self.xwatch, "--timeout", str(timeout), "--log", log]
        if fullscreen:
            watch += ["--size", SCREEN]
        for title in titles:
            watch += ["--title", title]
        try:
            result = subprocess.run(watch + ["--"] + argv, env=self.desktop.env, capture_output=True, text=True,
                                    timeout=timeout + 10)
        except subprocess.TimeoutExpired:
            return None, None
        fields = dict(part.split("=", 1) for part in result.stdout.split() if "=" in part and part[0] != "[")
        pgid = int(fields["pid"]) if "pid" in fields else None
        if result.returncode != 0 or "ms" not in fields:
            return None, pgid
        return float(fields["ms"]), pgid

    # 1. relay
    def relay(self, kind):
        self.service.call("POST", "/api/bench/reset")
        argv, _, _, _ = self.subject("relay-" + kind)
        log = open(os.path.join(self.work, "relay-%s-%d.log" % (kind, self.runs)), "w")
        process = start_group(argv, self.desktop.env, log)
        result = None
        deadline = time.monotonic() + 120
        try:
            while time.monotonic() < deadline and process.poll() is None:
                results = self.service.call("GET", "/api/bench/results")
                if results:
                    result = results[0]
                    break
                time.sleep(0.25)
        finally:
            end_group(process.pid)
            reap(process)
            log.close()
        return result or {"transport": kind, "error": "no result (the subject did not run the relay page)"}

    # 5. backlog
    def backlog(self, kind, count, idle=3.0, timeout=None, every=500, settle=BACKLOG_SETTLE_S, memory=True):
        """A page posting `count` messages as fast as it can: how long until the last arrived (in
        order, none lost) and the process tree's PSS before, and after the pages' garbage was
        collected (unless `memory` is false: then only the time)."""
        timeout = timeout or max(60.0, count / 50.0)
        self.service.call("POST", "/api/bench/reset")
        extra = "&backlog=%d&yield=%d" % (count, every)
        if self.is_program(kind):
            query = "session=%s&format=svg%s" % (uuid.uuid4(), extra)
            argv = self.program_argv(self.service.link("bench", query), kind)
        elif kind in FLOOR_FLAGS:
            base = "%s/projects/bench/present?format=svg&session=%s%s" % (self.service.base, uuid.uuid4(), extra)
            argv = self.fresh_home([self.floor] + FLOOR_FLAGS[kind] + [base + "&view=presenter", base + "&view=slides"])
        else:
            raise ValueError(kind)
        log = open(os.path.join(self.work, "backlog-%s-%d.log" % (kind, count)), "w")
        process = start_group(argv, self.desktop.env, log)
        result = {"kind": kind, "count": count}

        def reports(phase):
            return [r for r in self.service.call("GET", "/api/bench/backlog") if r.get("phase") == phase]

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
            self.service.call("POST", "/api/bench/command", {"command": "go"})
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
            self.service.call("POST", "/api/bench/command", {"command": "collect"})
            if len(wait_for_all(lambda: reports("collected"), 2, 60)) < 2:
                result["error"] = "the pages did not finish collecting"
            time.sleep(settle)
            result["pss_after"], result["each_after"] = memory_of(process_tree(process.pid))
            return result
        finally:
            end_group(process.pid)
            reap(process)
            log.close()

    # 2. launch
    def launch(self, kind):
        argv, titles, fullscreen, _ = self.subject(kind)
        ms, pgid = self.watched(argv, titles, fullscreen)
        if pgid:
            end_group(pgid)
        return ms

    # 3. memory
    def memory(self, kind, isolated=True, idle=4.0):
        argv, titles, fullscreen, marker = self.subject(kind, isolated)
        ms, pgid = self.watched(argv, titles, fullscreen)
        try:
            if ms is None:
                return None
            time.sleep(idle)
            total, each = memory_of(process_tree(pgid, marker))
            return {"rss": total["rss"], "pss": total["pss"], "uss": total["uss"], "processes": each}
        finally:
            if pgid:
                end_group(pgid)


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


# --- where the time and memory go ------------------------------------------------------------------
# Found with instrumented builds (not part of the program): timestamps in the UI process at each
# step of a page call (the script message's arrival on the main thread, the worker's start, the
# evaluation queued, the evaluation run, the answer sent) and at every poll() of the main loop,
# written out at exit and laid beside the pages' own send and arrival times; perf on the process
# tree; variant builds. Taken on this machine while it was shared (load average 8 to 12), so the
# absolute figures are high; what each experiment showed is what counts.

WHERE_RELAY = (
    "Where the relay's time goes. The tail: timestamps along the path showed that every ping of the slowest "
    "one in a hundred arrived while the main loop was held in one long stretch of work; under load half of "
    "the time in such stretches (2.1 of 3.9 s of stretches over 5 ms) was the window re-map guard, which "
    "asks the X server for each shown window's map state every 250 ms for five seconds after every show "
    "and focus, a round trip of up to 470 ms when the server was busy, during the first seconds of every "
    "presentation. The guard now asks without waiting: the question goes out at one check and its answer "
    "is read at the next. Those round trips had also been the only thing that held painting back: with no "
    "compositing window manager nothing paces GTK's frames to the X server, and without the round trips a "
    "busy server fell seconds behind the painting requests until GDK's own sync in its paint cycle waited "
    "for all of it (stretches of 2 to 4.5 s, stacks sampled in them show that sync; the relayed pings lost "
    "in an earlier try, which read the map state from map and unmap notices, came from there). So each "
    "window now stops painting while the server lags more than 30 ms behind its requests (a cheap "
    "question after each frame, read without waiting) and goes on once the server has caught up. Against "
    "the round trips, 15 interleaved rounds each on a quiet shared machine (load under 1.5): 100 B p99 "
    "5.0 against 7.9 ms, 16 KiB p99 39 against 286 ms, the slowest ping 286 against 808 ms, none over "
    "500 ms against 31, burst 8,850 against 8,070 msg/s; under load 10 to 15 (15 rounds each, a limit of "
    "100 ms then) no ping lost and none over 500 ms against 35, p99 34.7 against 27.0 ms (30 ms paced "
    "closer: p99 8.3 against 10.7 ms with 100 ms, 8 rounds each). The other long "
    "stretches are GTK "
    "painting the web views' frames in software (pixman is about a third of the main thread's samples "
    "under perf during the pings), which the floor pays alike. "
    "The median, per 100-byte message in the UI process: the main thread reads the call (text, JSON, "
    "permission check, hand-over to the sender's lane) in 54 us; the worker starts 45 us later (a thread "
    "wake-up); it takes 26 us (state copy, address check, the payload written again); the main loop wakes "
    "for the evaluation after 29 us; the evaluation call itself takes 47 us, as in the floor. For 16 KiB: "
    "300 us reading, 140 us on the worker, 550 us for the evaluation call. Reading the call's JSON and "
    "writing the message into its script went through nlohmann's reader and writer, which look at each "
    "character of a string on its own: the program's own event reader (it accepts exactly the texts "
    "nlohmann accepts and reports the same values, checked against it case by case, on generated texts and "
    "under the fuzzer) and writer copy the plain runs of a string at once. For a call of 16 KiB, reading "
    "took 6 to 14 us instead of 140 to 180 and writing 10 to 13 us instead of 45 to 53 (the two steps "
    "alone, 2,000 calls each); the variant build `both` of section 6 went from 1.42 to 1.13 x the floor in "
    "the 16 KiB median with it. The two thread hops (about "
    "75 us) come with the rule that `presenter_request` runs as a task on the worker runtime (these "
    "per-step figures were taken before the page-call gate of the boundary work came in). Against the "
    "floor that answers every message (`floor-reply`, as every page call of the program gets its answer), "
    "answering costs the floor little (in the run that first measured it: 100 B p50 0.32 against 0.36 ms, "
    "16 KiB p50 1.46 against 1.40 ms, burst 16,600 against 18,600 msg/s), so the answer that every page "
    "call needs is not what holds the program back. A relayed message reaches the receiving page through "
    "the program's own script world there: the native side runs `__VORLA_RELAY__([origin, path, session, "
    "message])` in it, a plain call with one JSON argument, which JavaScriptCore reads with its JSON fast "
    "path, with the message in it as the JSON value it is; that world checks that its document is still the "
    "presentation's page, when the script runs, writes the value as JSON text and hands it on in a "
    "`vorla-relay` event, which the page bridge parses and gives to `window.__VORLA_PRESENTER__?.receive`. "
    "The message used to travel as a string of its JSON text, which escapes every quote and backslash again "
    "(a message of 16,384 bytes made a script of up to 32 KiB); as a value the script is never longer than "
    "its template and the message. Read as script, a key `__proto__` would set its object's prototype, so "
    "the program writes such keys as a lone surrogate, which no message can hold, and the world names them "
    "back. The world hands the page text rather than the value because WebKit's copy of an object across "
    "worlds costs three to four times the page's own parse (in a page, per message: 100 B 4 against 1 us, a "
    "speaker view's state of 2 KiB 46 against 10 us, 16 KiB of 200 small objects 645 to 725 against 205 "
    "us). Where the receiving page's time went, measured beside the program in a bare WebKitGTK program "
    "relaying 3,000 messages of 100 B into a page with the program's two scripts (the main thread's CPU "
    "per message, the middle three of five runs, three rounds taking turns, load 10 to 17): a plain call in "
    "the page's own world, as the floor makes it, 14 to 22 us; the program's relay 47 to 64 us, the same "
    "whether the message came as text or as a value; of that, the check read the page's Location three "
    "times and parsed its query each time, some 20 us, most likely because from the program's world the "
    "Location object is made anew for most relays (read in a loop it costs under 2 us). The world now reads its "
    "document's own address and takes it apart only when it has changed (27 to 40 us with it), and the "
    "call half reads the address of each call the same way (one Location read cost 15 to 20 us more than "
    "the document's address in two rounds of three, 2 us in the third). With both, in the backlog of 20,000 "
    "(medians of four "
    "rounds taking turns, load 14 to 19): the receiving page's main thread 54 us per message against 86 "
    "before and 51 for floor-reply, the sending page's 56 against 72 and 40, the UI's 95 against 99 and 83; "
    "the backlog drained in 2.4 to 2.7 s (one round 4.1) against 2.8 to 3.7 (floor-reply 1.9 to 3.8). The "
    "relay in the same run: 100 B p50 0.52 against 0.62 ms (floor 0.32), 16 KiB p50 1.22 against 1.38 ms "
    "(floor 0.82). What is left between the program and the floor on that machine is mostly the two thread "
    "hops, whose wake-ups grow with the load: the rule that `presenter_request` runs as a task on the "
    "worker runtime, and that windows are touched on the main thread only. In the UI's main thread the "
    "program's own code was 7.5 % of the samples under perf during the pings (the rest WebKit, GLib, "
    "JavaScriptCore's C API and the kernel's wake-ups and sockets). Of what the UI's main thread spends "
    "beyond floor-reply, reading the call is the most: its message's length is asked of JavaScriptCore "
    "with a function call, and that function was looked up on the context's global object for every "
    "message, 9 to 10 us of the 12 (3.3 to 3.6 us once kept; the UTF-8 copy of a 200-byte message 1.4 to "
    "1.9 us; a loop of 100,000 calls in one context). Kept, the UI's main thread spent 82 us per message "
    "in the backlog against 88 (floor-reply 72; three rounds taking turns, load 12 to 17); the rest is "
    "the envelope, the permission check, which parses the address, and the hand-over to the sender's "
    "lane. The optional call of the page bridge's listener is imposed; section 6 measures a variant "
    "build `plain-relay-call` without it, and the thread hops on one that relays on the main thread. Each "
    "sender's relays run in order on a lane of their own, so none arrives out of order.")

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


# --- figures -------------------------------------------------------------------------------------

def percentile(values, q):
    """Nearest-rank percentile."""
    ordered = sorted(values)
    if not ordered:
        return None
    rank = max(1, int(-(-q * len(ordered) // 100)))
    return ordered[min(rank, len(ordered)) - 1]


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


def fmt(value, digits=3):
    if value is None:
        return "n/a"
    return ("%%.%df" % digits) % value


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


def verdict(ok):
    return "met" if ok else "MISSED"


# --- the run -------------------------------------------------------------------------------------

def machine():
    cpu = "unknown"
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass

    def version(argv):
        try:
            return subprocess.run(argv, capture_output=True, text=True, timeout=20).stdout.strip()
        except (OSError, subprocess.TimeoutExpired):
            return "n/a"

    return {
        "cpu": cpu,
        "cores": os.cpu_count(),
        "kernel": platform.release(),
        "webkitgtk": version(["pkg-config", "--modversion", "webkit2gtk-4.1"]),
        "chromium": version([CHROMIUM, "--version"]) if CHROMIUM else "not installed",
        "node": version(["node", "--version"]),
        "commit": version(["git", "-C", SOURCE, "rev-parse", "--short", "HEAD"]),
        "dirty": bool(version(["git", "-C", SOURCE, "status", "--porcelain", "--untracked-files=no"])),
    }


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
    counts = [int(n) for n in args.backlog.split(",")] if args.backlog else (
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
    # floor-reply: the floor answering every message, as every page call of the program is answered.
    subjects = ["program", "floor", "floor-reply"] + (["chromium"] if CHROMIUM else [])
    report = {"relay": {}, "launch": {}, "memory": {}, "link": None, "backlog": [], "variants": None}
    try:
        # 1. Relay, the subjects taking turns so that a busy moment of the machine hits all alike.
        raw = {s: [] for s in subjects}
        for round_no in range(args.rounds if "relay" in parts else 0):
            for s in subjects:
                print("relay: %s, round %d" % (s, round_no + 1), flush=True)
                raw[s].append(bench.relay(s))
        report["relay"] = {s: pool_relay(raw[s]) for s in subjects}

        # 2. Launch time, taking turns as well.
        launch_subjects = ["program"] + (["chromium"] if CHROMIUM else []) + ["program-plain"]
        times = {s: [] for s in launch_subjects}
        for n in range(args.launches if "launch" in parts else 0):
            for s in launch_subjects:
                print("launch: %s, run %d" % (s, n + 1), flush=True)
                times[s].append(bench.launch(s))
        report["launch"] = times

        # 3. Memory with both windows idle; plain pages (without cross-origin isolation) show what
        # sharing one web process does, since WebKit gives isolated pages a process each.
        cases = [("program", True), ("floor", True)] + ([("chromium", True)] if CHROMIUM else []) + [
            ("program", False), ("floor", False), ("floor-related", False)]
        samples = {}
        for round_no in range(0 if "memory" not in parts else 1 if args.quick else 3):
            for kind, isolated in cases:
                key = kind + ("" if isolated else " (plain pages)")
                print("memory: %s, run %d" % (key, round_no + 1), flush=True)
                sample = bench.memory(kind, isolated)
                samples.setdefault(key, [])
                if sample:
                    samples[key].append(sample)
        for key, runs in samples.items():
            # The run of median PSS: PSS shares a library's pages among every process of the
            # machine that maps it, so it moves with what else runs.
            runs.sort(key=lambda m: m["pss"])
            report["memory"][key] = dict(runs[len(runs) // 2], runs=len(runs)) if runs else None

        # 4. Link validation.
        if "link" in parts:
            print("link validation", flush=True)
            report["link"] = link_throughput(args.build, args.quick)

        # 5. The backlog, smallest first, the subjects taking turns.
        for count in counts if "backlog" in parts else []:
            for s in BACKLOG_SUBJECTS:
                print("backlog: %s, %d messages" % (s, count), flush=True)
                report["backlog"].append(bench.backlog(s, count))

        # 6. The variant builds beside the program and the floor, all taking turns.
        if "variants" in parts:
            relay_order = ["program"] + list(variant_programs) + ["floor"]
            raw = {s: [] for s in relay_order}
            for round_no in range(args.rounds):
                for s in relay_order:
                    print("variants: relay, %s, round %d" % (s, round_no + 1), flush=True)
                    raw[s].append(bench.relay(s))
            backlog_order = ["program"] + list(variant_programs) + ["floor-reply"]
            drained = {s: [] for s in backlog_order}
            for round_no in range(args.rounds):
                for s in backlog_order:
                    print("variants: backlog of %d, %s, round %d" % (VARIANT_BACKLOG, s, round_no + 1), flush=True)
                    drained[s].append(bench.backlog(s, VARIANT_BACKLOG, timeout=120, memory=False))
            report["variants"] = {"relay": {s: pool_relay(raw[s]) for s in relay_order}, "backlog": drained,
                                  "subjects": list(variant_programs)}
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


# --- output --------------------------------------------------------------------------------------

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


def launch_figures(report):
    out = {}
    for subject, times in report["launch"].items():
        ok = [t for t in times if t is not None]
        out[subject] = {"median": statistics.median(ok) / 1000 if ok else None, "failed": len(times) - len(ok),
                        "runs": len(times), "min": min(ok) / 1000 if ok else None,
                        "max": max(ok) / 1000 if ok else None}
    return out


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


# Where the time and memory go, per section: what experiments beside the runs showed. Written here
# once; the report fills them in when it is written.
WHERE = {"relay": WHERE_RELAY, "launch": WHERE_LAUNCH, "memory": WHERE_MEMORY, "backlog": WHERE_BACKLOG,
         "cpu": WHERE_CPU}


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


def backlog_goal_lines(report):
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
            "p50_16k": big["p50"] if big else None, "burst": burst["rate"] if burst else None,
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
             goal("burst", "burst", GOALS["burst_vs_floor"], True)]
    r, p = ratio(both["backlog_rate"], both["burst"]), ratio(real["backlog_rate"], real["burst"])
    if r is not None:
        parts.append("backlog of {:,} {} x its burst rate (program {}; goal >= {:.1f}: {})".format(
            VARIANT_BACKLOG, fmt(r, 2), fmt(p, 2), GOALS["backlog_rate_vs_burst"],
            "reachable" if r >= GOALS["backlog_rate_vs_burst"] else "NOT reached"))
    return ("without the given behaviours (the variant build `both`, taking turns with the program and the floor): " +
            ", ".join(parts))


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
    """(part, line) for every goal the report holds figures for."""
    f = relay_figures(report)
    lines = []
    goals = {"ping-100": (GOALS["p50_vs_floor"], GOALS["p99_vs_floor"]),
             "ping-16k": (GOALS["p50_16k_vs_floor"], None)}
    for name, (g50, g99) in goals.items():
        real, floor = f.get(("program", name)), f.get(("floor", name))
        if real and floor:
            r50, r99 = ratio(real["p50"], floor["p50"]), ratio(real["p99"], floor["p99"])
            line = "relay %s: p50 %s x floor (goal <= %.1f: %s)" % (
                name, fmt(r50, 2), g50, verdict(r50 is not None and r50 <= g50))
            if g99:
                line += ", p99 %s x floor (goal <= %.1f: %s)" % (fmt(r99, 2), g99,
                                                                  verdict(r99 is not None and r99 <= g99))
            else:
                line += ", p99 %s x floor" % fmt(r99, 2)
            lines.append(("relay", line))
    real, floor = f.get(("program", "burst")), f.get(("floor", "burst"))
    if real and floor and real["rate"] and floor["rate"]:
        r = ratio(real["rate"], floor["rate"])
        lines.append(("relay", "burst: %s x floor (goal >= %.1f: %s), %s" % (
            fmt(r, 2), GOALS["burst_vs_floor"], verdict(r >= GOALS["burst_vs_floor"]),
            "in order" if real["disorder"] == 0 and real["received"] == real["count"] else "NOT all in order")))
    line = answered_floor_line(f)
    if line:
        lines.append(("relay", line))
    launch = launch_figures(report)
    if launch.get("program", {}).get("runs"):
        real = launch["program"]["median"]
        ref = launch.get("chromium", {}).get("median")
        r = ratio(real, ref)
        lines.append(("launch", "launch: median %s s, %s x Chromium (goal <= %.1f: %s)" % (
            fmt(real, 2), fmt(r, 2), GOALS["launch_vs_chromium"],
            verdict(r is not None and r <= GOALS["launch_vs_chromium"]))))
    mem = report["memory"]
    real, floor = mem.get("program"), mem.get("floor")
    if real and floor:
        r = ratio(real["pss"], floor["pss"])
        lines.append(("memory", "memory: PSS %s x floor (goal <= %.1f: %s)" % (fmt(r, 2), GOALS["pss_vs_floor"],
                                                                   verdict(r <= GOALS["pss_vs_floor"]))))
    lines += [("backlog", line) for line in backlog_goal_lines(report)]
    line = variant_goal_line(variant_figures(report))
    return lines + ([("variants", line)] if line else [])


def summary(report, info):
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
    out.append("Launch time to both windows placed (s, median):")
    for subject, x in launch_figures(report).items():
        out.append("  %-9s %s (min %s, max %s, %d runs, %d failed)" % (subject, fmt(x["median"], 3), fmt(x["min"], 3),
                                                                    fmt(x["max"], 3), x["runs"], x["failed"]))
    out.append("Memory with two windows idle (MiB):")
    for key, m in report["memory"].items():
        if m:
            out.append("  %-28s RSS %6.1f  PSS %6.1f  USS %6.1f  (%d processes)" % (
                key, m["rss"] / 1024, m["pss"] / 1024, m["uss"] / 1024, len(m["processes"])))
        else:
            out.append("  %-28s failed" % key)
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
    link = report["link"]
    if link:
        out.append("Link validation: %s links/s; Node URL %s/s (x%s), Node URL as validation parses %s/s (x%s)" % (
            fmt(link["ours"], 0), fmt(link["node_url"], 0), fmt(ratio(link["ours"], link["node_url"]), 2),
            fmt(link["node_validation"], 0), fmt(ratio(link["ours"], link["node_validation"]), 2)))
    out.append("Goals:")
    out += ["  " + line for _, line in goal_lines(report)]
    out.append("Run time %.0f s; load average %s before, %s after." % (
        info["seconds"], "/".join("%.1f" % x for x in info["load_before"]),
        "/".join("%.1f" % x for x in info["load_after"])))
    return "\n".join(out)


def cpu_line(figures, note):
    """A run's CPU figures on one line of the summary."""
    line = "CPU us/msg (main/all): UI %s/%s, sender %s/%s, receiver %s/%s, rest %s" % tuple(
        fmt(figures[(role, which)], 0) for role, which, _ in CPU_FIGURES)
    return line + (" (%s)" % note if note else "")


def variant_section(report, info):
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


def report_sections(report, info):
    """The report's section of each part the run has figures for, as lines; the account of where the
    time goes stands in as a placeholder (where_mark), filled in when the report is written."""
    f = relay_figures(report)
    sections = {}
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
        sections["relay"] = md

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
        sections["launch"] = md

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
        sections["memory"] = md + ["", where_mark("memory")]

    link = report["link"]
    if link:
        sections["link"] = ["", "## 4. Link validation throughput", "",
               "`bench_link` (BM_ValidateMix, median of 3 repetitions) next to Node's built-in `URL` on the "
               "same %d links (`bench/url_node.js`)." % link["links"], "",
               "| what | links/s | ours / it |", "|---|---|---|",
               "| our validation (bench_link) | %s | |" % fmt(link["ours"], 0),
               "| Node: `new URL(link)` | %s | %s |" % (fmt(link["node_url"], 0),
                                                       fmt(ratio(link["ours"], link["node_url"]), 2)),
               "| Node: `new URL` of the link and of its `url` parameter, as validation parses | %s | %s |" % (
                   fmt(link["node_validation"], 0), fmt(ratio(link["ours"], link["node_validation"]), 2))]
    rows = backlog_rows(report)
    if rows:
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
        sections["backlog"] = md + ["", where_mark("backlog")]
    variants = variant_section(report, info)
    if variants:
        sections["variants"] = variants
    return sections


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


def sig(value, digits=3):
    """A headline figure: three significant digits, thousands separated ("0.62", "31.0", "9,610")."""
    if value is None:
        return "n/a"
    text = "%.*g" % (digits, value)
    number = float(text)
    if abs(number) >= 10 ** (digits - 1):
        return "{:,.0f}".format(number)
    decimals = max(0, digits - 1 - int(math.floor(math.log10(abs(number))))) if number else 0
    return "%.*f" % (decimals, number)


def headline_rows(report, part):
    """The part's rows of the headline table: measure, program, bare WebKitGTK relay, Chromium."""
    if part == "relay":
        f = relay_figures(report)
        rows = []
        for name, label in (("ping-100", "relay 100 B, p50 / p99 (ms)"), ("ping-16k", "relay 16 KiB, p50 / p99 (ms)")):
            cells = [sig(f[(s, name)]["p50"]) + " / " + sig(f[(s, name)]["p99"]) if (s, name) in f else ""
                     for s in ("program", "floor", "chromium")]
            rows.append([label] + cells)
        rows.append(["burst (messages/s, in order)"] + [
            sig(f[(s, "burst")]["rate"]) if (s, "burst") in f else "" for s in ("program", "floor", "chromium")])
        return rows
    if part == "launch":
        lf = launch_figures(report)
        if not lf.get("program", {}).get("runs"):
            return []
        return [["launch to both windows placed, median of %d (s)" % lf["program"]["runs"],
                 sig(lf["program"]["median"]), "", sig(lf.get("chromium", {}).get("median")) if "chromium" in lf else ""]]
    if part == "memory":
        mem = report["memory"]
        return [["memory, PSS of the process tree (MiB)"] + [
            sig(mem[s]["pss"] / 1024) if mem.get(s) else "" for s in ("program", "floor", "chromium")]]
    if part == "backlog":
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
    if part == "link" and report["link"]:
        link = report["link"]
        return [["link validation (links/s)", sig(link["ours"]), "", "Node `new URL`: " + sig(link["node_url"])]]
    return []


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
                         "headline": headline_rows(report, part)}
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


def where_mark(name):
    return "@where:%s@" % name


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


if __name__ == "__main__":
    main()
