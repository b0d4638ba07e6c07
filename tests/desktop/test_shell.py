"""The program's shell on the test desktop: start-up, the home window and its page, launch errors from
the link field and the command line, the hand-over of a second start, and the home page's policy."""
import os
import re
import subprocess
import time
import unittest

import desktop

PROGRAM = os.environ.get("VP_PROGRAM")
TITLE = "Vorla Presenter"
# Not a presentation path: validation refuses it before anything else happens.
WRONG_PATH = "https://example.com/other"
WRONG_PATH_LINE = "Vorla Presenter: Use the link to a Vorla presentation"

LIGHT_BACKGROUND = (0xF5, 0xF3, 0xEC)
DARK_BACKGROUND = (0x29, 0x25, 0x1E)


def window_pixels(window_id):
    """Every pixel of one window as {(x, y): (r, g, b)}."""
    shot = subprocess.run(["import", "-window", window_id, "png:-"], capture_output=True, timeout=30, check=True)
    text = subprocess.run(["convert", "png:-", "-depth", "8", "txt:-"], input=shot.stdout, capture_output=True,
                          timeout=30, check=True).stdout.decode("ascii", "replace")
    pixels = {}
    for line in text.splitlines()[1:]:
        m = re.match(r"(\d+),(\d+): \((\d+),(\d+),(\d+)", line)
        if m:
            x, y, r, g, b = (int(v) for v in m.groups())
            pixels[(x, y)] = (r, g, b)
    return pixels


def count(pixels, predicate):
    return sum(1 for colour in pixels.values() if predicate(colour))


def is_button_blue(c):  # #3468ef, the buttons
    return abs(c[0] - 0x34) < 12 and abs(c[1] - 0x68) < 12 and abs(c[2] - 0xEF) < 12


def is_white(c):  # the link field
    return c == (255, 255, 255)


def is_status_red(c):  # #a52626 text, anti-aliased against either background
    return c[0] > 110 and c[0] - c[1] > 60 and c[0] - c[2] > 60


def wait_home():
    """The shown home window, once its page has chosen the link field."""
    geometry = desktop.wait_geometry(TITLE, (560, 380, None, None))
    desktop.wait_for(lambda: count(window_pixels(geometry["id"]), is_button_blue) > 2000,
                     message="the link form on the home page")
    return geometry


def status_shown(geometry):
    """Whether the home window's status line shows a message."""
    return count(window_pixels(geometry["id"]), is_status_red) > 20


def home_source_policy():
    """The home page's policy as the program is built with it."""
    with open(os.path.join(desktop.SOURCE_DIR, "src", "main", "app_config.hpp"), encoding="utf-8") as f:
        m = re.search(r'kHomeCsp =\s*"([^"]*)"', f.read())
    return m.group(1)


class ShellCase(unittest.TestCase):
    def setUp(self):
        desktop.require_display(self)
        if not PROGRAM:
            self.skipTest("VP_PROGRAM is not set (the program is not built)")
        self.home = desktop.IsolatedHome()
        self.addCleanup(self.home.cleanup)

    def start(self, *args, env=None):
        full_env = self.home.env()
        full_env.update(env or {})
        program = desktop.Program([PROGRAM, *args], env=full_env, stdin=False)
        self.addCleanup(program.kill)
        return program

    def error_lines(self, program):
        return [line for line in program.stderr_lines if line.startswith("Vorla Presenter: ")]


class StartTest(ShellCase):
    def test_start_without_link_shows_the_home_window_with_the_link_form(self):
        program = self.start()
        geometry = wait_home()
        desktop.wait_for(lambda: desktop.active_window_name() == TITLE, message="home focused")
        hints = desktop.run(["xprop", "-id", geometry["id"], "WM_NORMAL_HINTS"]).stdout
        self.assertIn("program specified minimum size: 440 by 300", hints)
        self.assertNotIn("maximum size", hints)
        self.assertFalse(status_shown(geometry), "the status line must be empty once the page is ready")
        self.assertGreater(count(window_pixels(geometry["id"]), is_white), 10000, "the link field")
        self.assertEqual(self.error_lines(program), [])
        self.assertIsNone(program.process.poll())

    def test_unpacked_bundle_offers_installation_which_points_to_the_platform_installer(self):
        bundle = os.path.join(self.home.root, "bundle")
        for name, content in ((".vorla-presenter-bundle.json", '{"identifier":"app.vorla.presenter"}'),
                              ("Vorla-Presenter", ""), ("runtime/AppRun", ""),
                              ("runtime/usr/bin/vorla-presenter", "")):
            path = os.path.join(bundle, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(content)
        program = self.start(env={"VORLA_PRESENTER_BUNDLE_DIR": bundle})
        geometry = wait_home()
        self.assertLess(count(window_pixels(geometry["id"]), is_white), 2000, "no link field")
        self.assertFalse(status_shown(geometry))

        desktop.run(["xdotool", "windowactivate", "--sync", geometry["id"]])
        desktop.run(["xdotool", "key", "Tab", "Return"])
        desktop.wait_for(lambda: status_shown(geometry), message="the installer message in the status line")
        self.assertEqual(self.error_lines(program), [])

    def test_a_program_that_cannot_be_built_reports_and_ends_with_101(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(self.home.env())
        result = subprocess.run([PROGRAM], env=env, capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 101)
        self.assertRegex(result.stderr, r"^Could not start Vorla Presenter: \S")
        self.assertEqual(desktop.windows_named(TITLE), [])

    def test_light_and_dark_schemes(self):
        for theme, background in ((None, LIGHT_BACKGROUND), ("Adwaita:dark", DARK_BACKGROUND)):
            with self.subTest(theme=theme):
                env = {"GTK_THEME": theme} if theme else {}
                program = self.start(env=env)
                geometry = wait_home()
                pixels = window_pixels(geometry["id"])
                self.assertEqual(pixels[(4, 4)], background)
                self.assertEqual(pixels[(geometry["width"] - 4, geometry["height"] - 4)], background)
                program.kill()
                desktop.wait_for(lambda: not desktop.windows_named(TITLE), message="home window gone")


class LaunchErrorTest(ShellCase):
    def type_into_field(self, geometry, text, focus_field=False):
        desktop.run(["xdotool", "windowactivate", "--sync", geometry["id"]])
        if focus_field:
            # The link field is the page's first focusable element while the install offer is hidden.
            desktop.run(["xdotool", "key", "Tab"])
        desktop.run(["xdotool", "key", "--clearmodifiers", "ctrl+a", "BackSpace"])
        desktop.run(["xdotool", "type", "--delay", "15", text])
        desktop.run(["xdotool", "key", "Return"])

    def test_invalid_link_typed_into_the_field(self):
        program = self.start()
        geometry = wait_home()

        # Not a URL: the page's own form check keeps it from being sent.
        self.type_into_field(geometry, "not a link", focus_field=True)
        time.sleep(1.5)
        self.assertEqual(self.error_lines(program), [])
        self.assertFalse(status_shown(geometry))

        self.type_into_field(geometry, WRONG_PATH)
        program.wait_line(lambda line: line == WRONG_PATH_LINE, stream="stderr")
        desktop.wait_for(lambda: status_shown(geometry), message="the message in the status line")
        self.assertEqual(desktop.active_window_name(), TITLE)
        self.assertEqual(self.error_lines(program), [WRONG_PATH_LINE])

    def test_invalid_link_on_the_command_line(self):
        # At the first start the page is still loading when the launch fails: the line on standard
        # error carries the message, and the home window comes up.
        program = self.start("--flag", WRONG_PATH)
        program.wait_line(lambda line: line == WRONG_PATH_LINE, stream="stderr")
        geometry = wait_home()
        desktop.wait_for(lambda: desktop.active_window_name() == TITLE, message="home focused")

        # Later, with the page ready, a second start's link fails into the status line as well.
        second = self.start(WRONG_PATH)
        self.assertEqual(second.wait_exit(), 0)
        desktop.wait_for(lambda: len(self.error_lines(program)) == 2, message="a second error line")
        desktop.wait_for(lambda: status_shown(geometry), message="the message in the status line")
        self.assertEqual(self.error_lines(program), [WRONG_PATH_LINE, WRONG_PATH_LINE])
        self.assertEqual(self.error_lines(second), [])


class SecondStartTest(ShellCase):
    def test_second_start_hands_over_and_exits(self):
        first = self.start()
        geometry = wait_home()

        second = self.start()
        self.assertEqual(second.wait_exit(), 0)
        self.assertEqual(self.error_lines(second), [])
        self.assertIsNone(first.process.poll(), "the first instance must keep running")
        self.assertTrue(desktop.is_viewable(TITLE))
        self.assertEqual(len(desktop.windows_named(TITLE)), 1, "the second start must show nothing")

        # A scheme link reaches the first instance twice, as a link event and through the argument
        # scan, and is launched once: one failure, one report.
        third = self.start("vorla-present://open")
        self.assertEqual(third.wait_exit(), 0)
        desktop.wait_for(lambda: self.error_lines(first), message="the error line")
        time.sleep(0.5)  # long enough for a second report of the same link to come
        self.assertEqual(len(self.error_lines(first)), 1)
        self.assertIsNone(first.process.poll())
        self.assertEqual(desktop.window_geometry(TITLE)["id"], geometry["id"])

    def test_second_start_without_a_display_hands_over(self):
        # A link opened from a session without X (a terminal, a script) still reaches the running
        # instance: the hand-over needs no display.
        first = self.start()
        wait_home()
        second = self.start(WRONG_PATH, env={"DISPLAY": None, "WAYLAND_DISPLAY": None})
        self.assertEqual(second.wait_exit(), 0)
        self.assertEqual(second.stderr_lines, [])
        desktop.wait_for(lambda: self.error_lines(first) == [WRONG_PATH_LINE], message="the handed-over link")
        self.assertIsNone(first.process.poll())


class HomePagePolicyTest(unittest.TestCase):
    """The home page under the program's own policy, served by the platform layer (the platform
    probe lets a test run a script in it; the program itself offers no way in)."""

    def test_home_page_cannot_load_a_foreign_script(self):
        desktop.require_display(self)
        home = desktop.IsolatedHome()
        self.addCleanup(home.cleanup)
        foreign = desktop.WebServer({
            "/foreign.js": ("text/javascript",
                            "window.__VORLA_INVOKE__('echo', {probe: 'foreign-ran'});"),
            "/foreign.css": ("text/css", "body { background: red; }"),
        })
        self.addCleanup(foreign.close)
        config = desktop.probe_config(
            csp=home_source_policy(),
            windows=[{"label": "home", "content": "app", "address": "index.html", "title": "Policy Home",
                      "visible": True}],
            permissions=[{"identifier": "allow-echo", "command": "echo"}],
            capabilities=[{"identifier": "home", "windows": ["home"], "local": True, "permissions": ["allow-echo"]}])
        probe = desktop.Probe(config, env=home.env())
        self.addCleanup(probe.kill)
        probe.wait_setup()
        desktop.wait_for(lambda: any(e["event"] == "page_load" and e["label"] == "home" and e["kind"] == "finished"
                                     for e in probe.events()), message="home page loaded")

        script = """
          const result = (loaded) => window.__VORLA_INVOKE__('echo', {
            probe: 'result', loaded, ownScript: typeof window.__VORLA_SHOW_ERROR__,
            background: getComputedStyle(document.body).backgroundColor});
          const s = document.createElement('script');
          s.src = '%s';
          s.onload = () => result(true);
          s.onerror = () => result(false);
          const css = document.createElement('link');
          css.rel = 'stylesheet';
          css.href = '%s';
          document.head.append(css, s);
        """ % (foreign.url("/foreign.js"), foreign.url("/foreign.css"))
        probe.ok("eval", label="home", script=script)
        seen = probe.wait_event(lambda e: e["event"] == "invoke" and e["args"].get("probe") == "result")
        self.assertFalse(seen["args"]["loaded"], "a script of another origin must be refused")
        self.assertEqual(seen["args"]["ownScript"], "function", "home.js itself must run")
        self.assertNotEqual(seen["args"]["background"], "rgb(255, 0, 0)")
        time.sleep(0.5)
        self.assertFalse(any(e["event"] == "invoke" and e["args"].get("probe") == "foreign-ran"
                             for e in probe.events()))
        self.assertEqual([r["path"] for r in foreign.requests], [])


if __name__ == "__main__":
    unittest.main()
