"""Helpers for the desktop tests of open presentations: the sample presentation service with its
page calls and reports, the program's windows on the two test monitors, and screenshots.

Every wait has a time limit (desktop.DEFAULT_TIMEOUT unless given)."""
import importlib.util
import json
import os
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

import desktop

PROGRAM = os.environ.get("VP_PROGRAM")
SERVICE_SCRIPT = os.path.join(desktop.SOURCE_DIR, "tests", "service", "sample_service.py")

PRESENTER_TITLE = "Vorla Presenter"  # also the home window's title
SLIDES_TITLE = "Vorla Slides"
HOME_SIZE = (560, 380)

# The test desktop's monitors (tools/test-desktop.sh): id, physical left and top.
MONITOR_SIZE = (1920, 1080)
PRIMARY = ("0:0:DUMMY0", 0, 0)
SECOND = ("1920:0:DUMMY1", 1920, 0)


def _load_service_module():
    found = importlib.util.spec_from_file_location("sample_service", SERVICE_SCRIPT)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


# The deck the pages show: the colour of each slide, as (r, g, b).
SLIDE_COLOURS = [tuple(int(colour[i:i + 2], 16) for i in (1, 3, 5)) for _, colour, _, _ in
                 _load_service_module().SLIDES]


class Service:
    """The sample presentation service on a free loopback port."""

    def __init__(self):
        self.process = subprocess.Popen([sys.executable, SERVICE_SCRIPT, "--port", "0"], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, text=True)
        try:
            line = _readline_within(self.process.stdout, 20)
            self.port = int(line)
        except Exception:
            self.close()
            raise
        self.origin = f"http://127.0.0.1:{self.port}"
        self._opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

    def call(self, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.origin + path, data=data, method="GET" if data is None else "POST",
                                         headers={"Content-Type": "application/json"})
        with self._opener.open(request, timeout=10) as response:
            return json.loads(response.read().decode() or "null")

    def reset(self):
        self.call("/api/test/reset", {})

    def ticket(self, project="demo"):
        return self.call("/api/test/ticket", {"project": project})

    def pages(self):
        return self.call("/api/test/pages")

    def reports(self):
        """Every report of the pages, in order of arrival, each with the service's "received" time."""
        return [dict(r["report"], received=r["received"]) for r in self.call("/api/test/reports")]

    def command(self, view, **fields):
        """Queues a command for the page that polls under `view` (its `view` query value)."""
        self.call("/api/test/command", dict(fields, view=view))

    def wait_report(self, predicate, message, start=0, timeout=desktop.DEFAULT_TIMEOUT):
        """The first report (from index `start`) for which `predicate` holds."""
        return desktop.wait_for(lambda: next((r for r in self.reports()[start:] if predicate(r)), None),
                                timeout=timeout, interval=0.1, message=message)

    def request(self, view, request, timeout=desktop.DEFAULT_TIMEOUT):
        """Has the page under `view` send `request` through window.__VORLA_PRESENTER__; returns
        ("reply", value) or ("error", text)."""
        start = len(self.reports())
        self.command(view, request=request)
        report = self.wait_report(
            lambda r: r["view"] == view and r["event"] in ("reply", "error") and r["detail"]["request"] == request,
            f"the answer to {json.dumps(request)[:80]} in the {view} page", start, timeout)
        detail = report["detail"]
        return (report["event"], detail["reply"] if report["event"] == "reply" else detail["error"])

    def invoke(self, view, command, args):
        """Has a stray page call the platform's invoke function itself; returns ("reply", value) or
        ("error", text)."""
        start = len(self.reports())
        call = {"command": command, "args": args}
        self.command(view, invoke=call)
        report = self.wait_report(lambda r: r["view"] == view and r["event"] in ("invoke-reply", "invoke-error")
                                  and r["detail"]["call"] == call, f"the answer to {command} in {view}", start)
        detail = report["detail"]
        return ("reply", detail["reply"]) if report["event"] == "invoke-reply" else ("error", detail["error"])

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)
        self.process.stdout.close()


def _readline_within(stream, seconds):
    """One line of a child's output, or an error after `seconds`."""
    import selectors
    with selectors.DefaultSelector() as selector:
        selector.register(stream, selectors.EVENT_READ)
        if not selector.select(timeout=seconds):
            raise TimeoutError(f"no line within {seconds} s")
    return stream.readline()


def launch_link(address, ticket):
    return "vorla-present://open?" + urllib.parse.urlencode({"url": address, "ticket": ticket})


# --- windows -----------------------------------------------------------------------------------

def viewable(title):
    """Every viewable window named `title`, as desktop.windows_named describes them."""
    found = []
    for w in desktop.windows_named(title):
        info = desktop.run(["xwininfo", "-id", w["id"]], timeout=10, check=False).stdout
        if "Map State: IsViewable" in info:
            found.append(w)
    return found


def wait_full_screen(title, monitor, timeout=desktop.DEFAULT_TIMEOUT):
    """Waits until the one viewable window named `title` covers `monitor` exactly."""
    _, left, top = monitor
    want = {"width": MONITOR_SIZE[0], "height": MONITOR_SIZE[1], "x": left, "y": top}

    def placed():
        shown = viewable(title)
        return shown[0] if len(shown) == 1 and all(shown[0][k] == v for k, v in want.items()) else None
    try:
        return desktop.wait_for(placed, timeout=timeout, interval=0.1, message=f"{title!r} full screen on {monitor[0]}")
    except TimeoutError:
        raise AssertionError(f"{title!r} is not full screen on {monitor[0]}: viewable {viewable(title)}")


def wait_hidden(title, timeout=desktop.DEFAULT_TIMEOUT):
    try:
        desktop.wait_for(lambda: not viewable(title), timeout=timeout, interval=0.1, message=f"{title!r} hidden")
    except TimeoutError:
        raise AssertionError(f"{title!r} is still shown: {viewable(title)}")


def wait_active(title, timeout=desktop.DEFAULT_TIMEOUT):
    try:
        desktop.wait_for(lambda: desktop.active_window_name() == title, timeout=timeout, interval=0.1,
                         message=f"{title!r} focused")
    except TimeoutError:
        raise AssertionError(f"the focus is on {desktop.active_window_name()!r}, not {title!r}")


# --- pictures ----------------------------------------------------------------------------------

SHOT_DIR = os.path.join(os.environ.get("VP_BUILD_DIR") or tempfile.gettempdir(), "desktop-shots", "presentation")


def shoot(name):
    """A screenshot of both monitors, kept under SHOT_DIR for a person to look at."""
    os.makedirs(SHOT_DIR, exist_ok=True)
    return desktop.screenshot(os.path.join(SHOT_DIR, name + ".png"))


def near(colour, wanted, tolerance=12):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, wanted))


def wait_colour(x, y, wanted, message, timeout=10.0):
    """Waits until the screen shows `wanted` at (x, y); returns the last screenshot's path."""
    path = os.path.join(tempfile.gettempdir(), f"vp-colour-{os.getpid()}.png")
    try:
        desktop.wait_for(lambda: near(desktop.pixel(desktop.screenshot(path), x, y), wanted), timeout=timeout,
                         interval=0.2, message=message)
    except TimeoutError:
        raise AssertionError(f"{message}: the screen shows {desktop.pixel(path, x, y)} at {x},{y}, not {wanted}")
    finally:
        if os.path.exists(path):
            os.unlink(path)


def displays_json(home):
    path = os.path.join(home.config, "app.vorla.presenter", "displays.json")
    with open(path, encoding="utf-8") as f:
        return f.read()


def settle(seconds=0.3):
    """A short pause for requests that must not change anything: long enough for a wrong change
    to show."""
    time.sleep(seconds)
