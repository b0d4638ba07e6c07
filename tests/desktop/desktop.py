"""Shared helpers for the desktop tests: programs on the test desktop, local web servers, window
geometry, screenshots and monitor changes.

Every wait here has a time limit, and every process started here is killed when a test ends, so
a broken program fails its test instead of hanging the run.

The environment comes from CTest (tests/desktop/CMakeLists.txt):
  VP_DESKTOP_DIR  state folder of tools/test-desktop.sh (DISPLAY etc. are read from it when unset)
  VP_SOURCE_DIR, VP_BUILD_DIR
  VP_PROBE        the platform probe (tests/desktop/platform_probe.cpp)
  VP_PROGRAM      the program itself, when it is built
"""
import contextlib
import ctypes
import ctypes.util
import http.server
import json
import os
import queue
import re
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

SOURCE_DIR = os.environ.get("VP_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
DESKTOP_SCRIPT = os.path.join(SOURCE_DIR, "tools", "test-desktop.sh")
DEFAULT_TIMEOUT = 20.0


# --- environment -------------------------------------------------------------------------------

def load_desktop_env():
    """Puts the desktop's DISPLAY and session bus into os.environ (when CTest did not already)."""
    state = os.environ.get("VP_DESKTOP_DIR")
    if not state:
        return
    env_file = os.path.join(state, "env")
    if not os.path.exists(env_file):
        return
    with open(env_file, encoding="utf-8") as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            if key and key not in os.environ:
                os.environ[key] = value


load_desktop_env()


def require_display(test):
    if not os.environ.get("DISPLAY"):
        test.skipTest("no test desktop (DISPLAY is not set)")


class IsolatedHome:
    """Temporary XDG folders, so a test never touches the real user's configuration or data."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="vp-home-")
        self.config = os.path.join(self.root, "config")
        self.data = os.path.join(self.root, "data")
        self.cache = os.path.join(self.root, "cache")
        for d in (self.config, self.data, self.cache):
            os.makedirs(d)

    def env(self):
        return {"HOME": self.root, "XDG_CONFIG_HOME": self.config, "XDG_DATA_HOME": self.data,
                "XDG_CACHE_HOME": self.cache}

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


# --- waiting -----------------------------------------------------------------------------------

def wait_for(condition, timeout=DEFAULT_TIMEOUT, interval=0.05, message="condition"):
    """Polls `condition` until it returns a true value, which is returned. Raises on time-out."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise TimeoutError(f"timed out after {timeout:.1f} s waiting for {message}")
        time.sleep(interval)


def run(cmd, timeout=DEFAULT_TIMEOUT, env=None, check=True):
    """Runs a command to its end (killed at `timeout`); returns the CompletedProcess."""
    full_env = dict(os.environ)
    if env:
        full_env.update(env)
    result = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, env=full_env)
    if check and result.returncode != 0:
        raise AssertionError(f"{cmd!r} failed ({result.returncode}): {result.stderr.strip()}")
    return result


# --- programs ----------------------------------------------------------------------------------

class Program:
    """A program started on the test desktop. Standard output and error are collected by threads
    (so the program never blocks on a full pipe); lines can be awaited with a time limit."""

    def __init__(self, argv, env=None, cwd=None, stdin=True):
        """A value of None in `env` removes that variable."""
        full_env = dict(os.environ)
        full_env.update(env or {})
        full_env = {key: value for key, value in full_env.items() if value is not None}
        self.argv = argv
        self.process = subprocess.Popen(
            argv, env=full_env, cwd=cwd, text=True, bufsize=1,
            stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.stdout_lines = []
        self.stderr_lines = []
        self._lock = threading.Lock()
        self._changed = threading.Condition(self._lock)
        self._readers = [
            threading.Thread(target=self._read, args=(self.process.stdout, self.stdout_lines), daemon=True),
            threading.Thread(target=self._read, args=(self.process.stderr, self.stderr_lines), daemon=True),
        ]
        for t in self._readers:
            t.start()

    def _read(self, stream, lines):
        for line in stream:
            with self._changed:
                lines.append(line.rstrip("\n"))
                self._changed.notify_all()
        with self._changed:
            self._changed.notify_all()

    def wait_line(self, predicate, stream="stdout", timeout=DEFAULT_TIMEOUT, start=0):
        """The first line (from index `start`) for which `predicate` holds."""
        lines = self.stdout_lines if stream == "stdout" else self.stderr_lines
        deadline = time.monotonic() + timeout
        with self._changed:
            index = start
            while True:
                while index < len(lines):
                    if predicate(lines[index]):
                        return lines[index]
                    index += 1
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise TimeoutError(f"no matching {stream} line within {timeout:.1f} s; "
                                       f"stdout={self.stdout_lines[-20:]!r} stderr={self.stderr_lines[-20:]!r}")
                self._changed.wait(min(remaining, 0.2))

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        """The exit status; kills the program and raises when it does not end in time."""
        try:
            status = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise TimeoutError(f"{self.argv[0]} did not exit within {timeout:.1f} s")
        for t in self._readers:
            t.join(timeout=5)
        return status

    def kill(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=3)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=5)
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            try:
                if stream:
                    stream.close()
            except OSError:
                pass

    def stderr_text(self):
        with self._lock:
            return "\n".join(self.stderr_lines)


class Probe(Program):
    """The platform probe: a request/answer protocol over JSON lines (see platform_probe.cpp)."""

    def __init__(self, config, args=(), env=None, cwd=None):
        probe = os.environ.get("VP_PROBE")
        if not probe:
            raise unittest.SkipTest("VP_PROBE is not set")
        env = dict(env or {})
        env["VP_PROBE_CONFIG"] = json.dumps(config)
        super().__init__([probe, *args], env=env, cwd=cwd)
        self._next_id = 0
        self._seen = 0  # events before this index were already consumed by wait_event

    def events(self):
        with self._lock:
            lines = list(self.stdout_lines)
        out = []
        for line in lines:
            try:
                item = json.loads(line)
            except ValueError:
                continue
            if isinstance(item, dict) and "event" in item:
                out.append(item)
        return out

    def wait_event(self, predicate=lambda e: True, timeout=DEFAULT_TIMEOUT):
        def match(line):
            try:
                item = json.loads(line)
            except ValueError:
                return False
            return isinstance(item, dict) and "event" in item and predicate(item)
        return json.loads(self.wait_line(match, timeout=timeout))

    def wait_setup(self, timeout=DEFAULT_TIMEOUT):
        return self.wait_event(lambda e: e["event"] == "setup", timeout=timeout)

    def call(self, op, timeout=DEFAULT_TIMEOUT, **fields):
        """Sends one request and returns its answer: {"ok": ...} or {"err": ...}."""
        self._next_id += 1
        request_id = self._next_id
        self.process.stdin.write(json.dumps({"id": request_id, "op": op, **fields}) + "\n")
        self.process.stdin.flush()

        def match(line):
            try:
                item = json.loads(line)
            except ValueError:
                return False
            return isinstance(item, dict) and item.get("id") == request_id and "event" not in item
        return json.loads(self.wait_line(match, timeout=timeout))

    def ok(self, op, **fields):
        """Like call(), but the answer must be a success; returns its value."""
        answer = self.call(op, **fields)
        if "err" in answer:
            raise AssertionError(f"{op} failed: {answer['err']}")
        return answer["ok"]


def probe_config(identifier=None, **fields):
    """A probe configuration with a unique single-instance identifier (tests may run side by side)."""
    suffix = "".join(chr(ord("a") + b % 26) for b in os.urandom(10))
    config = {"identifier": identifier or f"dev.vorla.Probe.t{suffix}"}
    config.update(fields)
    return config


# --- local web server --------------------------------------------------------------------------

class WebServer:
    """A local HTTP server on 127.0.0.1 with fixed pages (text/html unless given as
    (content type, body)), optionally answered after a delay. Every request is recorded (path,
    headers, body); POSTs to /report are kept as parsed JSON for wait_report()."""

    def __init__(self, pages=None, host="127.0.0.1", delays=None, redirects=None):
        self.pages = dict(pages or {})
        self.delays = dict(delays or {})  # path -> seconds to wait before answering
        self.redirects = dict(redirects or {})  # path -> address answered with 302
        self.requests = []
        self.reports = []
        self._cond = threading.Condition()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def _record(self, body):
                with server._cond:
                    server.requests.append({"method": self.command, "path": self.path,
                                            "headers": dict(self.headers), "body": body})
                    server._cond.notify_all()

            def do_GET(self):
                self._record(b"")
                path = self.path.split("?", 1)[0]
                if path in server.delays:
                    time.sleep(server.delays[path])
                if path in server.redirects:
                    self.send_response(302)
                    self.send_header("Location", server.redirects[path])
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                page = server.pages.get(path)
                if page is None:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                content_type, body = page if isinstance(page, tuple) else ("text/html; charset=utf-8", page)
                data = body.encode("utf-8") if isinstance(body, str) else body
                self.send_response(200)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(data)

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                self._record(body)
                if self.path.split("?", 1)[0] == "/report":
                    try:
                        value = json.loads(body.decode("utf-8"))
                    except ValueError:
                        value = body.decode("utf-8", "replace")
                    with server._cond:
                        server.reports.append(value)
                        server._cond.notify_all()
                self.send_response(204)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True

            def handle_error(self, request, client_address):
                # A page that navigates away mid-answer closes its connection; that is no failure.
                pass

        self.httpd = Server((host, 0), Handler)
        self.port = self.httpd.server_address[1]
        self.host = host
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path="/"):
        return f"http://{self.host}:{self.port}{path}"

    @property
    def origin(self):
        return f"http://{self.host}:{self.port}"

    def wait_report(self, predicate=lambda r: True, timeout=DEFAULT_TIMEOUT):
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for report in self.reports:
                    if predicate(report):
                        return report
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise TimeoutError(f"no matching report within {timeout:.1f} s; got {self.reports!r}")
                self._cond.wait(min(remaining, 0.2))

    def wait_request(self, predicate, timeout=DEFAULT_TIMEOUT):
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for request in self.requests:
                    if predicate(request):
                        return request
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise TimeoutError(f"no matching request within {timeout:.1f} s")
                self._cond.wait(min(remaining, 0.2))

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


# A page script that posts a JSON value to /report of the page's own server.
REPORT_JS = ("function report(value) { return fetch('/report', {method: 'POST', "
             "body: JSON.stringify(value)}); }")


# --- windows on the X server ----------------------------------------------------------------------

_TREE_LINE = re.compile(r'^\s*(0x[0-9a-f]+) "(.*)": \(.*\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)')


def windows_named(title):
    """X windows whose name is `title`: a list of dicts with id, width, height, x, y (absolute)."""
    # The tree can change while xwininfo walks it (a window goes away): then it fails; ask again.
    for attempt in range(10):
        result = run(["xwininfo", "-root", "-tree"], timeout=10, check=False)
        if result.returncode == 0:
            break
        time.sleep(0.05)
    else:
        raise AssertionError(f"xwininfo -root -tree keeps failing: {result.stderr.strip()}")
    out = result.stdout
    found = []
    for line in out.splitlines():
        m = _TREE_LINE.match(line)
        if m and m.group(2) == title:
            found.append({"id": m.group(1), "width": int(m.group(3)), "height": int(m.group(4)),
                          "x": int(m.group(7)), "y": int(m.group(8))})
    return found


def window_geometry(title):
    """The geometry of the viewable window named `title` ({id, x, y, width, height}) or None."""
    for w in windows_named(title):
        info = run(["xwininfo", "-id", w["id"]], timeout=10, check=False).stdout  # may be gone by now
        if "Map State: IsViewable" in info:
            return w
    return None


def wait_geometry(title, expected, timeout=DEFAULT_TIMEOUT):
    """Waits until the window named `title` is viewable with geometry `expected`
    ((width, height, x, y), None for parts that do not matter); returns the geometry."""
    def matches():
        g = window_geometry(title)
        if not g:
            return None
        actual = (g["width"], g["height"], g["x"], g["y"])
        return g if all(e is None or e == a for e, a in zip(expected, actual)) else None
    try:
        return wait_for(matches, timeout=timeout, interval=0.1, message=f"window {title!r} at {expected}")
    except TimeoutError:
        raise AssertionError(f"window {title!r} is {window_geometry(title)}, wanted {expected}")


def is_viewable(title):
    return window_geometry(title) is not None


def active_window_name():
    result = run(["xdotool", "getactivewindow", "getwindowname"], timeout=10, check=False)
    return result.stdout.strip() if result.returncode == 0 else None


def close_window(title):
    """Asks the window manager to close the window named `title`, as its close button would
    (_NET_CLOSE_WINDOW; the manager then sends WM_DELETE_WINDOW to the program)."""
    g = window_geometry(title)
    if not g:
        raise AssertionError(f"no viewable window {title!r}")
    _send_root_message(int(g["id"], 16), "_NET_CLOSE_WINDOW", [0, 2, 0, 0, 0])


@contextlib.contextmanager
def server_grabbed():
    """Holds the X server for another client while the block runs: the program's requests wait
    unanswered, as on a server busy with other work, only for certain."""
    xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    for name in ("XGrabServer", "XUngrabServer", "XCloseDisplay"):
        getattr(xlib, name).argtypes = [ctypes.c_void_p]
    xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    display = xlib.XOpenDisplay(None)
    if not display:
        raise AssertionError("cannot open the X display")
    try:
        xlib.XGrabServer(display)
        xlib.XSync(display, 0)
        yield
    finally:
        xlib.XUngrabServer(display)
        xlib.XSync(display, 0)
        xlib.XCloseDisplay(display)


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def _send_root_message(window, message, data):
    xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                ctypes.POINTER(_XEvent)]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = xlib.XOpenDisplay(None)
    if not display:
        raise AssertionError("cannot open the X display")
    try:
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.send_event = 1
        event.xclient.display = display
        event.xclient.window = window
        event.xclient.message_type = xlib.XInternAtom(display, message.encode(), 0)
        event.xclient.format = 32
        for i, value in enumerate(data):
            event.xclient.data[i] = value
        mask = (1 << 19) | (1 << 20)  # SubstructureNotify | SubstructureRedirect
        xlib.XSendEvent(display, xlib.XDefaultRootWindow(display), 0, mask, ctypes.byref(event))
        xlib.XFlush(display)
    finally:
        xlib.XCloseDisplay(display)


def screenshot(path):
    """A picture of the whole desktop (both monitors) as PNG."""
    run(["import", "-window", "root", path], timeout=30)
    return path


def pixel(path, x, y):
    """The (r, g, b) colour of one pixel of a picture."""
    out = run(["convert", path, "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"], timeout=30).stdout
    m = re.search(r"\((\d+),(\d+),(\d+)", out.splitlines()[-1])
    return tuple(int(v) for v in m.groups())


# --- monitors ----------------------------------------------------------------------------------

def _desktop(*args):
    return run([DESKTOP_SCRIPT, *args], timeout=20)


def unplug(output="DUMMY1"):
    """Switches a monitor off (as if its cable were pulled)."""
    _desktop("unplug", output)


def plug(output="DUMMY1", x=1920, y=0, mode=None):
    """Switches a monitor on at physical (x, y), in `mode` ("1280x720", ...; 1920x1080 unless given)."""
    _desktop("plug", output, str(x), str(y), *([mode] if mode else []))


def reset_monitors():
    """Back to two monitors: DUMMY0 primary at 0,0 and DUMMY1 at 1920,0."""
    _desktop("reset")


def monitors():
    """The monitors as xrandr lists them: [(name, width, height, x, y, primary)]."""
    out = run(["xrandr", "--listmonitors"], timeout=10).stdout
    found = []
    for line in out.splitlines()[1:]:
        m = re.match(r"\s*\d+: \+(\*?)(\S+) (\d+)/\d+x(\d+)/\d+\+(\d+)\+(\d+)", line)
        if m:
            found.append((m.group(2), int(m.group(3)), int(m.group(4)), int(m.group(5)), int(m.group(6)),
                          m.group(1) == "*"))
    return found
