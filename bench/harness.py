"""What every part of the bench stands on: the private two-display test desktop, the process groups
it starts and the process trees it measures, the local service (bench_service.py) and the subjects
started on it (the program and its variant builds, the bare WebKitGTK relay bench_floor, Chromium).
"""

import glob
import json
import os
import platform
import shutil
import signal
import subprocess
import sys
import time
import urllib.request
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
DESKTOP = os.path.join(SOURCE, "tools", "test-desktop.sh")
CHROMIUM = shutil.which("chromium")
CHROMIUM_FLAGS = ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                  "--disable-component-update", "--disable-sync",
                  # The presenter page opens the slides page itself, without a click.
                  "--disable-popup-blocking"]
SCREEN = "1920x1080"
# bench_floor's subjects: its flags for each.
FLOOR_FLAGS = {"floor": [], "floor-related": ["--related"], "floor-reply": ["--reply"]}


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
    """Starts the subjects on the desktop, each run with folders (and a home) of its own; what each
    part measures of them is in its module under parts/."""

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


# --- the machine ---------------------------------------------------------------------------------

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
