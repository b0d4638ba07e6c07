"""The GTK platform layer in real windows on the test desktop, driven through the platform probe."""
import base64
import glob
import hashlib
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import desktop
from desktop import REPORT_JS

ALL_COMMANDS = ["echo", "fail", "input", "later", "nothing", "denied", "ordered"]
PERMISSIONS = [{"identifier": f"allow-{c}", "command": c} for c in ALL_COMMANDS] + [
    {"identifier": "deny-denied", "command": "denied", "allow": False}]

INVOKE_PAGE = """<!doctype html><html><head><title>invoke</title><script>""" + REPORT_JS + """
async function attempt(name, command, args) {
  try { return {name, ok: await window.__VORLA_INVOKE__(command, args)}; }
  catch (e) { return {name, err: e, type: typeof e}; }
}
(async () => {
  const results = {};
  for (const [name, command, args] of [
      ['echo', 'echo', {text: 'h\u00e9llo "q"', list: [1, 2, {n: null}]}],
      ['fail', 'fail', {message: 'it "broke"\\n'}],
      ['unlisted', 'secret', {}],
      ['case', 'Echo', {}],
      ['not-found', 'nothing', {}],
      ['missing', 'input', {}],
      ['no-args', 'input', undefined],
      ['wrong-type', 'input', {input: 5}],
      ['bytes', 'input', new Uint8Array([1, 2])],
      ['later', 'later', {x: 1}],
      ['denied', 'denied', {}],
      ['ordered-value', 'ordered', {text: false}],
      ['ordered-text', 'ordered', {text: true}]]) {
    const r = await attempt(name, command, args);
    results[name] = r;
  }
  // Member order as the page sees it (JSON.stringify of the results would keep it too, but say it plainly).
  for (const name of ['ordered-value', 'ordered-text']) {
    const ok = results[name].ok || {};
    results[name] = {keys: Object.keys(ok).join(','), inner: Object.keys(ok.a || {}).join(',')};
  }
  report({page: 'invoke', label: document.title, results});
})();
</script></head><body>invoke</body></html>"""

ONE_CALL_PAGE = """<!doctype html><html><head><script>""" + REPORT_JS + """
const where = location.pathname + location.search;
window.__VORLA_INVOKE__('echo', {}).then(v => report({page: 'one', where, ok: v}),
                                         e => report({page: 'one', where, err: e}));
</script></head><body></body></html>"""

PLAIN_PAGE = """<!doctype html><html><head><script>""" + REPORT_JS + """</script></head>
<body style="margin:0;background:transparent"><div style="width:200px;height:200px;background:rgb(200,0,0)"></div>
</body></html>"""

FRAME_HOST_PAGE = """<!doctype html><html><head></head><body><iframe src="{frame}"></iframe></body></html>"""

# Runs inside a cross-origin frame: neither the invoke function nor the message handler reach it,
# and the top document's events are out of its reach.
FRAME_PAGE = """<!doctype html><html><head><script>""" + REPORT_JS + """
(async () => {
  const out = {page: 'frame', invoke: typeof window.__VORLA_INVOKE__, init: typeof window.__INIT_MARK__};
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vorla;
  out.handler = typeof handler;
  if (handler) {
    for (const [name, message] of [['forged', document.referrer + '\\u0000{"c":"echo","a":{}}'],
                                   ['text', '{"c":"echo","a":{}}']]) {
      // The raw answer is the JSON text of the reply envelope.
      try { out[name] = JSON.parse(await handler.postMessage(message)); }
      catch (e) { out[name] = {thrown: String(e)}; }
    }
  }
  try { parent.document.dispatchEvent(new CustomEvent('vorla-invoke', {detail: '1:{"c":"echo","a":{}}'})); out.top = 'dispatched'; }
  catch (e) { out.top = e.name; }
  report(out);
})();
</script></head><body>frame</body></html>"""

INIT_PAGE = """<!doctype html><html><head><script>""" + REPORT_JS + """
report({page: 'init', search: location.search, mark: window.__INIT_MARK__ || null,
        invoke: typeof window.__VORLA_INVOKE__});
if (!location.search) setTimeout(() => { location.href = '/init?again=1'; }, 100);
</script></head><body><iframe src="/init-frame"></iframe></body></html>"""

INIT_FRAME_PAGE = """<!doctype html><html><head><script>""" + REPORT_JS + """
report({page: 'init-frame', mark: typeof window.__INIT_MARK__, invoke: typeof window.__VORLA_INVOKE__});
</script></head><body></body></html>"""

INIT_SCRIPT = ("window.__INIT_MARK__ = {readyState: document.readyState, scripts: document.scripts.length, "
               "invokeFirst: typeof window.__VORLA_INVOKE__};")


# On another origin: starts a navigation to a page of the permitted origin and keeps calling
# while that navigation is under way.
LEAVING_PAGE = """<!doctype html><html><head><script>
const target = new URLSearchParams(location.search).get('to');
let n = 0;
function call() { window.__VORLA_INVOKE__('echo', {from: 'leaving', n: n++}).catch(() => {}); }
setTimeout(() => {
  location.href = target;
  setInterval(call, 1);
}, 50);
</script></head><body>leaving</body></html>"""

# Changes its colour every 100 ms, so that it paints all the time.
TICKING_PAGE = """<!doctype html><html><body style="margin:0;background:rgb(0,0,200)"><script>
let red = false;
setInterval(() => { red = !red; document.body.style.background = red ? 'rgb(200,0,0)' : 'rgb(0,0,200)'; }, 100);
</script></body></html>"""


def _pages(server_b_port):
    return {
        "/invoke": INVOKE_PAGE,
        "/one": ONE_CALL_PAGE,
        "/slow/one": ONE_CALL_PAGE,
        "/plain": PLAIN_PAGE,
        "/ticking": TICKING_PAGE,
        "/frame-host": FRAME_HOST_PAGE.format(frame=f"http://localhost:{server_b_port}/frame"),
        "/init": INIT_PAGE,
        "/init-frame": INIT_FRAME_PAGE,
        "/cookie": PLAIN_PAGE,
    }


class ProbeCase(unittest.TestCase):
    """One probe and two local web servers shared by the tests of a class."""
    probe_env = {}

    @classmethod
    def setUpClass(cls):
        desktop.require_display(cls)
        cls.home = desktop.IsolatedHome()
        cls.server = desktop.WebServer(delays={"/slow/one": 1.0})
        cls.other = desktop.WebServer({"/frame": FRAME_PAGE, "/leaving": LEAVING_PAGE},
                                      redirects={"/bounce": cls.server.url("/slow/one")})
        cls.server.pages.update(_pages(cls.other.port))
        config = desktop.probe_config(
            windows=[{"label": "home", "content": "app", "address": "index.html", "title": "Probe Home",
                      "visible": False, "width": 560, "height": 380, "min": [440, 300]}],
            permissions=PERMISSIONS,
            capabilities=[
                {"identifier": "home", "windows": ["home"], "local": True, "permissions": ["allow-echo"]},
                {"identifier": "remote", "windows": ["main", "frames", "init"], "local": False,
                 "remote_urls": [cls.server.origin + "/*"],
                 "permissions": [f"allow-{c}" for c in ALL_COMMANDS] + ["deny-denied"]},
            ])
        env = dict(cls.home.env())
        env.update(cls.probe_env)
        cls.probe = desktop.Probe(config, env=env)
        try:
            cls.probe.wait_setup()
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.probe.kill()
        cls.server.close()
        cls.other.close()
        cls.home.cleanup()

    def build(self, label, path="/plain", **options):
        options.setdefault("title", f"Probe {label}")
        options.setdefault("address", self.server.url(path))
        self.probe.ok("build", label=label, **options)
        self.addCleanup(self.probe.call, "destroy", label=label)
        return options["title"]

    def wait_gone(self, label):
        desktop.wait_for(lambda: self.probe.ok("exists", label=label) is False, message=f"{label} destroyed")


class PageCommandTest(ProbeCase):
    def test_round_trip_refusals_and_argument_texts(self):
        self.build("main", "/invoke", visible=False)
        results = self.server.wait_report(lambda r: r.get("page") == "invoke")["results"]
        self.assertEqual(results["echo"], {"name": "echo", "ok": {"text": 'h\u00e9llo "q"', "list": [1, 2, {"n": None}]}})
        # Failures reach the page as the plain text, not as an Error.
        expected_errors = {
            "fail": 'it "broke"\n',
            "unlisted": "Command secret not allowed by ACL",
            "case": "Command Echo not allowed by ACL",
            "not-found": "Command nothing not found",
            "missing": "invalid args `input` for command `input`: command input missing required key input",
            "no-args": "invalid args `input` for command `input`: command input missing required key input",
            "bytes": "invalid args `input` for command `input`: command input expected a value for key input "
                     "but the IPC call used a bytes payload",
            "denied": "Command denied not allowed by ACL",
        }
        for name, text in expected_errors.items():
            with self.subTest(name):
                self.assertEqual(results[name].get("err"), text)
                self.assertEqual(results[name].get("type"), "string")
        self.assertTrue(results["wrong-type"]["err"].startswith("invalid args `input` for command `input`: "))
        # Answered from a worker after the handler returned; the second answer never arrives.
        self.assertEqual(results["later"], {"name": "later", "ok": {"x": 1}})
        # Objects reach the page with their members in the order the native side wrote them.
        self.assertEqual(results["ordered-value"], {"keys": "a,z", "inner": "b,y"})
        self.assertEqual(results["ordered-text"], {"keys": "z,a", "inner": "y,b"})
        # Refused calls never reached the handler.
        called = [e["command"] for e in self.probe.events() if e["event"] == "invoke" and e["label"] == "main"]
        self.assertNotIn("secret", called)
        self.assertNotIn("denied", called)

    def test_window_not_in_a_set_is_refused(self):
        self.build("stranger", "/one?stranger", visible=False)
        report = self.server.wait_report(lambda r: r.get("where") == "/one?stranger")
        self.assertEqual(report, {"page": "one", "where": "/one?stranger", "err": "Command echo not allowed by ACL"})

    def test_cross_origin_frame_cannot_call_commands(self):
        # The top frame is allowed to call echo; a frame of another origin inside it is not.
        self.build("frames", "/frame-host", visible=False)
        report = self.other.wait_report(lambda r: r.get("page") == "frame")
        self.assertEqual(report["invoke"], "undefined")
        self.assertEqual(report["handler"], "undefined")
        self.assertEqual(report["top"], "SecurityError")
        invoked = [e for e in self.probe.events() if e["event"] == "invoke" and e["label"] == "frames"]
        self.assertEqual(invoked, [])

    def test_check_uses_the_address_of_the_calling_document(self):
        # While a page of a foreign origin navigates to a permitted one, its own calls are judged
        # by its own address, not by the address being loaded.
        for target in (self.server.url("/slow/one"), self.other.url("/bounce")):  # direct, redirected
            with self.subTest(target=target):
                self.server.reports.clear()
                self.build("main", visible=True,  # hidden pages have their timers throttled
                           address=self.other.url(f"/leaving?to={target}"))
                self.assertIn("ok", self.server.wait_report(lambda r: r.get("where") == "/slow/one"))
                self.probe.ok("destroy", label="main")
                leaked = [e for e in self.probe.events()
                          if e["event"] == "invoke" and e["args"].get("from") == "leaving"]
                self.assertEqual(leaked, [])

    def test_app_pages_use_the_local_set_under_the_policy(self):
        # The home window shows the app's own page (built hidden, it loads the page when first
        # shown); its permission set is the local one.
        self.probe.ok("show", label="home")
        script = """
          const s = document.createElement('script');
          s.textContent = 'window.__INLINE_RAN__ = true;';
          document.head.appendChild(s);
          window.__VORLA_INVOKE__('echo', {probe: 'home', inline: window.__INLINE_RAN__ === true,
                                           showError: typeof window.__VORLA_SHOW_ERROR__,
                                           href: location.href})
            .then(() => window.__VORLA_INVOKE__('fail', {message: 'x'}))
            .catch(e => window.__VORLA_INVOKE__('echo', {probe: 'home-refused', error: e}));
        """
        desktop.wait_for(lambda: any(e["event"] == "page_load" and e["label"] == "home" and e["kind"] == "finished"
                                     for e in self.probe.events()), message="home page loaded")
        self.probe.ok("eval", label="home", script=script)
        seen = self.probe.wait_event(lambda e: e["event"] == "invoke" and e["args"].get("probe") == "home")
        self.assertEqual(seen["args"]["href"], "vorla-app://app/index.html")
        self.assertFalse(seen["args"]["inline"], "the policy must refuse inline scripts")
        self.assertEqual(seen["args"]["showError"], "function", "home.js must run under the policy")
        refused = self.probe.wait_event(lambda e: e["event"] == "invoke" and e["args"].get("probe") == "home-refused")
        self.assertEqual(refused["args"]["error"], "Command fail not allowed by ACL")

        # The policy header carries the hash of home.js as it was when the program was built.
        with open(os.path.join(desktop.SOURCE_DIR, "ui", "home.js"), "rb") as f:
            digest = base64.b64encode(hashlib.sha256(f.read()).digest()).decode()
        self.probe.ok("eval", label="home", script="""
          fetch('index.html').then(r => window.__VORLA_INVOKE__('echo', {
            probe: 'headers', status: r.status,
            policy: r.headers.get('Content-Security-Policy')}));""")
        headers = self.probe.wait_event(lambda e: e["event"] == "invoke" and e["args"].get("probe") == "headers")
        self.assertEqual(headers["args"]["status"], 200)
        self.assertEqual(headers["args"]["policy"],
                         f"default-src 'self'; script-src 'self' 'sha256-{digest}'; style-src 'self'; "
                         "connect-src 'self'")

    def test_run_time_set(self):
        # A set added at run time covers its windows on its pattern only.
        self.build("late", "/one?late", visible=False)
        first = self.server.wait_report(lambda r: r.get("where") == "/one?late")
        self.assertEqual(first["err"], "Command echo not allowed by ACL")
        self.probe.ok("capability", windows=["late"], remote_urls=[self.server.origin + "/*"],
                      permissions=["allow-echo"])
        self.probe.ok("eval", label="late", script="location.reload()")
        self.server.wait_report(lambda r: r.get("where") == "/one?late" and "ok" in r)
        answer = self.probe.call("capability", windows=["late"], remote_urls=["no pattern"], permissions=[])
        self.assertIn("err", answer)


class InitScriptTest(ProbeCase):
    def test_runs_first_in_every_main_frame_document_only(self):
        self.build("init", "/init", visible=False, init_scripts=[INIT_SCRIPT])
        first = self.server.wait_report(lambda r: r.get("page") == "init" and r["search"] == "")
        self.assertEqual(first["mark"], {"readyState": "loading", "scripts": 0, "invokeFirst": "function"})
        frame = self.server.wait_report(lambda r: r.get("page") == "init-frame")
        self.assertEqual(frame, {"page": "init-frame", "mark": "undefined", "invoke": "undefined"})
        again = self.server.wait_report(lambda r: r.get("page") == "init" and r["search"] == "?again=1")
        self.assertEqual(again["mark"]["readyState"], "loading")

    def test_page_load_events(self):
        self.build("loads", "/plain", visible=False)
        finished = self.probe.wait_event(lambda e: e["event"] == "page_load" and e["label"] == "loads"
                                         and e["kind"] == "finished")
        self.assertEqual(finished["url"], self.server.url("/plain"))
        kinds = [e["kind"] for e in self.probe.events() if e["event"] == "page_load" and e["label"] == "loads"]
        self.assertEqual(kinds[:2], ["started", "finished"])
        self.assertEqual(self.probe.ok("current_url", label="loads"), self.server.url("/plain"))


class WindowTest(ProbeCase):
    def tearDown(self):
        desktop.reset_monitors()

    def test_full_screen_on_the_monitor_holding_the_point(self):
        title = self.build("full", visible=False, background=[0, 0, 0, 255], title="Probe Full")
        # Made full screen while hidden, then shown: it appears on the second monitor.
        self.probe.ok("fullscreen_at", label="full", x=1921.0, y=1.0)
        self.probe.ok("show", label="full")
        desktop.wait_geometry(title, (1920, 1080, 1920, 0))
        shot = os.path.join(self.home.root, "fullscreen.png")

        def painted():
            desktop.screenshot(shot)
            return desktop.pixel(shot, 1920 + 100, 100) == (200, 0, 0)  # the page's red box
        desktop.wait_for(painted, interval=0.2, message="the page painted on the second monitor")
        keep = os.environ.get("VP_SCREENSHOT_DIR")
        if keep:
            shutil.copy(shot, os.path.join(keep, "fullscreen-second-monitor.png"))
        self.assertEqual(desktop.pixel(shot, 1920 + 1000, 700), (0, 0, 0))  # the black web view behind it
        self.assertNotEqual(desktop.pixel(shot, 100, 100), (200, 0, 0))  # nothing of it on the first

        # Out and onto the first monitor, then back, the order placement uses.
        self.probe.ok("leave_fullscreen", label="full")
        self.probe.ok("fullscreen_at", label="full", x=1.0, y=1.0)
        desktop.wait_geometry(title, (1920, 1080, 0, 0))
        self.probe.ok("leave_fullscreen", label="full")
        self.probe.ok("fullscreen_at", label="full", x=3839.0, y=1079.0)
        desktop.wait_geometry(title, (1920, 1080, 1920, 0))
        # A point on no monitor still gives full screen, where the window is.
        self.probe.ok("fullscreen_at", label="full", x=99999.0, y=99999.0)
        self.probe.ok("leave_fullscreen", label="full")
        desktop.wait_geometry(title, (800, 600, None, None))

    def test_show_hide_focus_decorations_and_size(self):
        a = self.build("wa", visible=True, title="Probe A", width=560, height=380, min=[440, 300])
        b = self.build("wb", visible=True, title="Probe B", decorations=True)
        desktop.wait_geometry(a, (560, 380, None, None))
        hints = desktop.run(["xprop", "-id", desktop.window_geometry(a)["id"], "WM_NORMAL_HINTS"]).stdout
        self.assertIn("minimum size: 440 by 300", hints)
        # Every window carries the compiled-in icons.
        icons = desktop.run(["xprop", "-id", desktop.window_geometry(a)["id"], "_NET_WM_ICON"]).stdout
        self.assertIn("Icon (32 x 32)", icons)
        self.assertIn("Icon (128 x 128)", icons)
        desktop.wait_for(lambda: desktop.is_viewable(b))
        self.probe.ok("focus", label="wa")
        desktop.wait_for(lambda: desktop.active_window_name() == a, message="A focused")
        self.probe.ok("focus", label="wb")
        desktop.wait_for(lambda: desktop.active_window_name() == b, message="B focused")
        self.probe.ok("hide", label="wa")
        desktop.wait_for(lambda: not desktop.is_viewable(a), message="A hidden")
        self.probe.ok("show", label="wa")
        desktop.wait_for(lambda: desktop.is_viewable(a), message="A shown")

        def motif_decorations():
            out = desktop.run(["xprop", "-id", desktop.window_geometry(b)["id"], "_MOTIF_WM_HINTS"]).stdout
            # flags, functions, decorations, ...: decorations 0 asks the manager for no frame.
            fields = out.split("=")[-1].replace(" ", "").split(",") if "=" in out else []
            return int(fields[2], 16) if len(fields) > 2 else None
        self.probe.ok("decorations", label="wb", on=False)
        desktop.wait_for(lambda: motif_decorations() == 0, message="no decorations")

    def test_a_shown_window_dropped_by_the_window_manager_comes_back(self):
        # A hide and a show close together can cross with the window manager, which then finishes the
        # hide last: the window ends unmanaged and unmapped although the program showed it. Unmapping
        # it from outside right after the show leaves the same state.
        title = "Probe dropped"
        self.build("dropped", visible=False, title=title, width=400, height=300)
        for _ in range(2):
            self.probe.ok("hide", label="dropped")
            self.probe.ok("show", label="dropped")
            geometry = desktop.wait_geometry(title, (400, 300, None, None))
            desktop.run(["xdotool", "windowunmap", geometry["id"]])
            desktop.wait_for(lambda: desktop.is_viewable(title), timeout=5, message="the window mapped again")
        # A window the program hid stays hidden.
        self.probe.ok("hide", label="dropped")
        time.sleep(1.0)
        self.assertFalse(desktop.is_viewable(title))

    def test_a_window_dropped_after_the_guard_saw_it_mapped_comes_back(self):
        # The guard keeps asking after it saw the window mapped: one dropped later comes back too.
        title = "Probe dropped later"
        self.build("dropped-later", visible=False, title=title, width=400, height=300)
        self.probe.ok("show", label="dropped-later")
        geometry = desktop.wait_geometry(title, (400, 300, None, None))
        time.sleep(0.8)  # the guard has looked at the mapped window by now
        desktop.run(["xdotool", "windowunmap", geometry["id"]])
        desktop.wait_for(lambda: desktop.is_viewable(title), timeout=4, message="the window mapped again")

    def test_the_re_map_guard_does_not_wait_for_a_held_x_server(self):
        # For five seconds after a show or focus the guard asks about the window's map state; a busy
        # X server answers late, and a held one not at all: the main loop keeps serving meanwhile.
        title = self.build("held", visible=False, title="Probe held", width=400, height=300)
        self.probe.ok("show", label="held")
        desktop.wait_geometry(title, (400, 300, None, None))
        self.probe.ok("focus", label="held")  # five more seconds of checks
        with desktop.server_grabbed():
            time.sleep(0.8)  # three checks
            started = time.monotonic()
            try:
                answer = self.probe.call("monitors", label="held", timeout=2)  # answered on the main loop
            except TimeoutError:
                self.fail("the main loop waited for the X server")
            self.assertIn("ok", answer)
            self.assertLess(time.monotonic() - started, 0.5)
        desktop.wait_for(lambda: desktop.is_viewable(title), timeout=5, message="the window still mapped")

    def test_a_window_paints_again_once_a_held_x_server_is_back(self):
        # Painting waits while the server lags far behind; it must resume when the server catches up.
        title = self.build("ticking", "/ticking", visible=False, title="Probe ticking", width=400, height=300)
        self.probe.ok("show", label="ticking")
        geometry = desktop.wait_geometry(title, (400, 300, None, None))
        shot = os.path.join(self.home.root, "ticking.png")

        def colours_seen(seen):
            def check():
                desktop.screenshot(shot)
                seen.add(desktop.pixel(shot, geometry["x"] + 200, geometry["y"] + 150))
                return {(200, 0, 0), (0, 0, 200)} <= seen
            return check
        desktop.wait_for(colours_seen(set()), interval=0.05, message="the page ticking on screen")
        with desktop.server_grabbed():
            time.sleep(1.0)
        # A window that stopped painting for good never shows both colours again; a busy machine only
        # takes longer to take the screenshots that find them.
        desktop.wait_for(colours_seen(set()), timeout=15, interval=0.05, message="the page ticking again")

    def test_close_requests(self):
        kept = self.build("kept", visible=True, title="Probe Kept")
        closing = self.build("closing", visible=True, title="Probe Closing")
        self.probe.ok("listen", label="kept", prevent=True)
        self.probe.ok("listen", label="closing", prevent=False)
        desktop.wait_for(lambda: desktop.is_viewable(kept) and desktop.is_viewable(closing))

        desktop.close_window(kept)
        self.probe.wait_event(lambda e: e == {"event": "window", "label": "kept", "kind": "close_requested"})
        desktop.close_window(closing)
        self.probe.wait_event(lambda e: e == {"event": "window", "label": "closing", "kind": "destroyed"})
        self.assertFalse(self.probe.ok("exists", label="closing"))
        self.assertTrue(self.probe.ok("exists", label="kept"))
        self.assertTrue(desktop.is_viewable(kept))

        # Destroying is no close request: listeners hear only that the window is gone.
        self.probe.ok("destroy", label="kept")
        self.probe.wait_event(lambda e: e == {"event": "window", "label": "kept", "kind": "destroyed"})
        kinds = [e["kind"] for e in self.probe.events() if e["event"] == "window" and e["label"] == "kept"]
        self.assertEqual([k for k in kinds if k != "focused"], ["close_requested", "destroyed"])

    def test_eval_across_windows_and_stale_handles(self):
        self.build("ea", "/plain?a", visible=False, title="EA")
        self.build("eb", "/plain?b", visible=False, title="EB")
        for label in ("ea", "eb"):
            self.probe.wait_event(lambda e, l=label: e["event"] == "page_load" and e["label"] == l
                                  and e["kind"] == "finished")
        self.probe.ok("eval", label="eb", script="report({from: 'eb', search: location.search})")
        self.assertEqual(self.server.wait_report(lambda r: r.get("from") == "eb")["search"], "?b")

        # A handle kept from before the window was replaced must not reach its successor.
        self.probe.ok("keep", label="ea", slot="old")
        self.probe.ok("destroy", label="ea")
        self.wait_gone("ea")
        self.probe.ok("build", label="ea", address=self.server.url("/plain?new"), title="EA2", visible=False)
        self.probe.wait_event(lambda e: e["event"] == "page_load" and e["label"] == "ea" and e["kind"] == "finished"
                              and e["url"].endswith("?new"))
        for op in ("eval", "show", "hide", "focus", "destroy", "current_url", "monitors"):
            with self.subTest(op):
                answer = self.probe.call(op, slot="old", script="report({from: 'stale'})")
                self.assertEqual(answer, {"id": answer["id"], "err": "window not found"})
        self.probe.ok("eval", label="ea", script="report({from: 'new', search: location.search})")
        self.assertEqual(self.server.wait_report(lambda r: r.get("from") == "new")["search"], "?new")
        self.assertFalse(any(r.get("from") == "stale" for r in self.server.reports))
        self.assertTrue(self.probe.ok("exists", label="ea"))

    def test_windows_of_one_origin_share_a_web_process(self):
        # The probe's web processes: WebKit's helpers are children of the process that uses them.
        def web_processes():
            found, todo = set(), [self.probe.process.pid]
            while todo:
                pid = todo.pop()
                for children in glob.glob(f"/proc/{pid}/task/*/children"):
                    try:
                        with open(children, encoding="utf-8") as f:
                            todo.extend(int(x) for x in f.read().split())
                    except OSError:
                        pass
                try:
                    with open(f"/proc/{pid}/comm", encoding="utf-8") as f:
                        if f.read().strip().startswith("WebKitWebProc"):
                            found.add(pid)
                except OSError:
                    pass
            return found

        def build_and_load(label, address):
            self.probe.ok("build", label=label, address=address, title=label, visible=False)
            self.addCleanup(self.probe.call, "destroy", label=label)
            self.probe.wait_event(lambda e: e["event"] == "page_load" and e["label"] == label
                                  and e["kind"] == "finished")

        build_and_load("pa", self.server.url("/plain?a"))
        first = web_processes()
        build_and_load("pb", self.server.url("/plain?b"))
        self.assertEqual(web_processes() - first, set(), "a second window of the origin started a process")
        build_and_load("pc", self.other.url("/frame"))
        self.assertEqual(len(web_processes() - first), 1, "another origin shares a process")

    def test_monitors_follow_the_layout(self):
        self.build("mon", visible=False)
        expected = [{"name": "DUMMY0", "x": 0, "y": 0, "width": 1920, "height": 1080, "scale": 1.0},
                    {"name": "DUMMY1", "x": 1920, "y": 0, "width": 1920, "height": 1080, "scale": 1.0}]
        answer = self.probe.ok("monitors", label="mon")
        self.assertEqual(answer, {"all": expected, "primary": expected[0]})
        desktop.unplug("DUMMY1")
        desktop.wait_for(lambda: len(self.probe.ok("monitors", label="mon")["all"]) == 1, message="one monitor")
        self.assertEqual(self.probe.ok("monitors", label="mon")["all"], expected[:1])
        desktop.plug("DUMMY1", 1920, 0)
        desktop.wait_for(lambda: self.probe.ok("monitors", label="mon")["all"] == expected, message="two monitors")


class ScaledTest(ProbeCase):
    probe_env = {"GDK_SCALE": "2"}

    def test_monitors_and_full_screen_in_physical_pixels(self):
        self.build("scaled", visible=False, title="Probe Scaled")
        monitors = self.probe.ok("monitors", label="scaled")
        self.assertEqual(monitors["all"], [
            {"name": "DUMMY0", "x": 0, "y": 0, "width": 1920, "height": 1080, "scale": 2.0},
            {"name": "DUMMY1", "x": 1920, "y": 0, "width": 1920, "height": 1080, "scale": 2.0}])
        self.assertEqual(monitors["primary"]["name"], "DUMMY0")
        self.probe.ok("fullscreen_at", label="scaled", x=1921.0, y=1.0)
        self.probe.ok("show", label="scaled")
        desktop.wait_geometry("Probe Scaled", (1920, 1080, 1920, 0))


class CookieTest(ProbeCase):
    def test_cookie_set_natively_is_sent_by_a_window_built_after_it(self):
        host = "127.0.0.1"
        cookies = [
            {"name": "login", "value": "v1", "domain": host},
            {"name": "gone", "value": "old", "domain": host, "expires": 0},
            {"name": "tls", "value": "only", "domain": host, "secure": True},
            {"name": "elsewhere", "value": "x", "domain": "example.com"},
        ]
        for cookie in cookies:
            self.probe.ok("cookie", label="home", **cookie)
        # Built at once: the cookie must already be in the shared store.
        self.build("cookie", "/cookie?first", visible=False)
        request = self.server.wait_request(lambda r: r["path"] == "/cookie?first")
        sent = request["headers"].get("Cookie", "")
        self.assertEqual(sorted(sent.split("; ")), ["login=v1"])
        # The page cannot read an http-only cookie.
        self.probe.wait_event(lambda e: e["event"] == "page_load" and e["label"] == "cookie" and e["kind"] == "finished")
        self.probe.ok("eval", label="cookie", script="report({cookies: document.cookie})")
        self.assertEqual(self.server.wait_report(lambda r: "cookies" in r), {"cookies": ""})


class AppServiceTest(unittest.TestCase):
    """Start-up, exit, folders, single instance and the URL scheme, each with its own probe."""

    def setUp(self):
        desktop.require_display(self)
        self.home = desktop.IsolatedHome()
        self.addCleanup(self.home.cleanup)
        self.config = desktop.probe_config(
            url_schemes=["vorla-probe"],
            windows=[{"label": "home", "content": "app", "address": "index.html", "visible": False}])

    def start(self, args=(), config=None, env=None, cwd=None):
        full_env = dict(self.home.env())
        full_env.update(env or {})
        probe = desktop.Probe(config or self.config, args=list(args), env=full_env, cwd=cwd)
        self.addCleanup(probe.kill)
        return probe

    def test_exit_codes(self):
        for op, code in (("exit", 7), ("exit_now", 5)):
            with self.subTest(op):
                probe = self.start()
                probe.wait_setup()
                probe.ok(op, code=code)
                self.assertEqual(probe.wait_exit(), code)

    def test_setup_failure(self):
        probe = self.start(config=dict(self.config, setup_error="the scheme could not be registered"))
        self.assertNotEqual(probe.wait_exit(), 0)
        self.assertIn("Failed to setup app: error encountered during setup hook: the scheme could not be registered",
                      probe.stderr_lines)
        self.assertFalse(any('"setup"' in line for line in probe.stdout_lines))

    def test_start_links(self):
        cases = [
            (["VORLA-PROBE://open?u=1"], ["vorla-probe://open?u=1"]),
            (["vorla-probe:open"], ["vorla-probe:open"]),
            (["--flag", "vorla-probe://open"], []),
            (["https://vorla.app/x"], []),
            (["not a url"], []),
            ([], []),
        ]
        for args, links in cases:
            with self.subTest(args=args):
                probe = self.start(args)
                self.assertEqual(probe.wait_setup()["start_links"], links)
                probe.kill()

    def test_page_console_reaches_standard_error_only_when_asked_at_start(self):
        for asked in (False, True):
            with self.subTest(asked=asked):
                marker = f"vp-console-{int(asked)}-{os.getpid()}"
                probe = self.start(env={"VORLA_PRESENTER_DEVTOOLS": "1"} if asked else {})
                try:
                    probe.wait_setup()

                    def logged():
                        probe.ok("eval", label="home", script=f"console.log('{marker}')")
                        time.sleep(0.2)
                        return f"CONSOLE LOG {marker}" in probe.stderr_lines

                    if asked:
                        desktop.wait_for(logged, message="the console message on standard error", timeout=8)
                    else:
                        self.assertFalse(any(logged() for _ in range(8)))
                        self.assertFalse(any(marker in line for line in probe.stdout_lines + probe.stderr_lines))
                finally:
                    probe.kill()

    def test_second_start_hands_over_and_raises_the_link_event(self):
        first = self.start()
        first.wait_setup()
        first.ok("listen_event", event="deep-link://new-url")
        cwd = tempfile.mkdtemp(prefix="vp-cwd-")
        self.addCleanup(shutil.rmtree, cwd, True)

        second = self.start(["vorla-probe://open?url=x"], cwd=cwd)
        self.assertEqual(second.wait_exit(), 0)
        self.assertEqual(second.stdout_lines, [])
        handed = first.wait_event(lambda e: e["event"] == "second_instance")
        self.assertEqual(handed["args"][1:], ["vorla-probe://open?url=x"])
        self.assertEqual(handed["cwd"], cwd)
        events = [e for e in first.events() if e["event"] in ("app_event", "second_instance")]
        self.assertEqual(events[0], {"event": "app_event", "name": "deep-link://new-url",
                                     "payload": '["vorla-probe://open?url=x"]'})
        self.assertEqual(events[1]["event"], "second_instance")
        self.assertEqual(first.ok("start_links"), ["vorla-probe://open?url=x"])

        # Other arguments reach the handler alone.
        third = self.start(["--flag", "https://vorla.app/x"])
        self.assertEqual(third.wait_exit(), 0)
        handed = first.wait_event(lambda e: e["event"] == "second_instance" and "--flag" in e["args"])
        self.assertEqual(handed["args"][1:], ["--flag", "https://vorla.app/x"])
        self.assertEqual(len([e for e in first.events() if e["event"] == "app_event"]), 1)

    def test_without_a_session_bus_each_start_runs_alone(self):
        env = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"}
        first = self.start(env=env)
        first.wait_setup()
        second = self.start(env=env)
        second.wait_setup()

    def test_events_folders_and_web_data(self):
        probe = self.start()
        probe.wait_setup()
        probe.ok("listen_event", event="custom")
        probe.ok("emit", event="custom", payload='{"a":1}')
        probe.wait_event(lambda e: e == {"event": "app_event", "name": "custom", "payload": '{"a":1}'})
        identifier = self.config["identifier"]
        self.assertEqual(probe.ok("dirs"), {"config": os.path.join(self.home.config, identifier),
                                            "data": self.home.data})
        desktop.wait_for(lambda: os.path.isdir(os.path.join(self.home.data, identifier)),
                         message="web view data under the data folder")

    def test_url_scheme_registration(self):
        probe = self.start(config=dict(self.config, register_schemes=True))
        probe.wait_setup()
        identifier = self.config["identifier"]
        entry = os.path.join(self.home.data, "applications", identifier + ".desktop")
        with open(entry, encoding="utf-8") as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[0], "[Desktop Entry]")
        self.assertIn("Type=Application", lines)
        self.assertIn("Name=Vorla Probe", lines)
        self.assertIn("MimeType=x-scheme-handler/vorla-probe;", lines)
        self.assertIn("NoDisplay=true", lines)
        self.assertIn(f'Exec="{os.path.realpath(os.environ["VP_PROBE"])}" %u', lines)
        if shutil.which("desktop-file-validate"):
            result = desktop.run(["desktop-file-validate", entry], check=False)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        default = desktop.run(["gio", "mime", "x-scheme-handler/vorla-probe"], env=self.home.env()).stdout
        self.assertIn(f"Default application for “x-scheme-handler/vorla-probe”: {identifier}.desktop", default)


if __name__ == "__main__":
    unittest.main()
