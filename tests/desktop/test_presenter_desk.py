"""What a presenter meets on real desks: the speaker view never shows before it is placed, a choice
forced by a single display is not kept, a talk survives its home window being closed, launch
errors always reach the home window, placement on mixed sizes at scale 2, and standard error
holding only the program's own lines throughout."""
import os
import subprocess
import time
import unittest
import urllib.parse

import desktop
import presentation_helpers as ph
import test_presentation as tp
import test_shell
from presentation_helpers import PRIMARY, SECOND, PRESENTER_TITLE, SLIDES_TITLE

PREFIX = tp.PREFIX
HOME_TITLE = "Vorla Presenter"
SHOTS = ph.SHOT_DIR


def home_window():
    """The viewable home window (the size tells it from a speaker view of the same title), or None."""
    return next((w for w in ph.viewable(HOME_TITLE) if (w["width"], w["height"]) == ph.HOME_SIZE), None)


def wait_home():
    return desktop.wait_for(home_window, timeout=20, interval=0.1, message="the home window shown")


def speaker_views():
    """Viewable windows titled "Vorla Presenter" that are not the home window."""
    return [w for w in ph.viewable(PRESENTER_TITLE) if (w["width"], w["height"]) != ph.HOME_SIZE]


class DeskCase(tp.PresentationCase):
    def start(self, *args, env=None):
        program = desktop.Program([ph.PROGRAM, *args], env={**self.home.env(), **(env or {})}, stdin=False)
        # Every start, second starts too: checked once it has ended (cleanups run last first).
        self.addCleanup(self.assert_own_lines, program)
        self.addCleanup(program.kill)
        return program

    def assert_own_lines(self, program):
        """Standard error holds nothing but the program's two line forms."""
        foreign = [line for line in program.stderr_lines if not line.startswith(PREFIX)]
        self.assertEqual(foreign, [], "lines on standard error that are not the program's own")

    def watch_speaker_hidden(self, seconds, until=None):
        """Polls for `seconds` (or until `until()` holds, and `seconds` more) that no speaker view
        is ever viewable; answers every sighting."""
        seen = []
        deadline = time.monotonic() + seconds
        done = False
        while time.monotonic() < deadline or (until and not done):
            seen += speaker_views()
            if until and not done and until():
                done = True
                deadline = time.monotonic() + seconds
            time.sleep(0.05)
        return seen

    def one_monitor(self):
        desktop.unplug("DUMMY1")
        desktop.wait_for(lambda: len(desktop.monitors()) == 1, timeout=10, message="one monitor")

    def presenter_address(self):
        """The open presentation's own address, as a browser would hand it over again."""
        page = next(p for p in self.service.pages() if p["view"] == "presenter")
        query = urllib.parse.parse_qs(page["query"])
        return f"{self.service.origin}{page['path']}?" + urllib.parse.urlencode({"session": query["session"][0]})


class HiddenSpeakerViewTest(DeskCase):
    def test_relaunches_on_one_display_never_show_the_speaker_view(self):
        self.one_monitor()
        program = self.launch()
        self.assert_placed(PRIMARY, None)

        # The same deck again, by its address: the reuse path asks the speaker view for the focus.
        second = self.start(self.presenter_address())
        self.assertEqual(second.wait_exit(), 0)
        self.assertEqual(self.watch_speaker_hidden(4.0), [], "the speaker view appeared over the slides")
        self.assert_placed(PRIMARY, None)

        # The same deck by its launch link from a second start: two launches, the second reuses.
        self.assertEqual(self.start(self.service.ticket()["link"]).wait_exit(), 0)
        self.assertEqual(self.watch_speaker_hidden(4.0), [])

        # Another deck: no empty window while the new one loads, and none once it is placed.
        start = len(self.service.reports())
        self.assertEqual(self.start(self.service.ticket(project="other")["link"]).wait_exit(), 0)

        def other_ready():
            return any(r["view"] == "slides" and r["event"] == "reply" and r["detail"]["request"] == {"action": "ready"}
                       and "/projects/other/" in r.get("href", "") for r in self.service.reports()[start:])
        self.assertEqual(self.watch_speaker_hidden(2.0, until=other_ready), [])
        self.assert_placed(PRIMARY, None)
        ph.shoot("desk-one-display-relaunched")
        self.assert_own_lines(program)


class ForcedChoiceTest(DeskCase):
    def test_rehearsing_alone_then_launching_with_the_projector_uses_the_projector(self):
        self.one_monitor()
        program = self.launch()
        self.assert_placed(PRIMARY, None)
        self.end("slides", program)
        self.assert_file(None, None)  # nothing was chosen
        self.assert_own_lines(program)

        desktop.plug("DUMMY1", 1920, 0)
        desktop.wait_for(lambda: len(desktop.monitors()) == 2, timeout=10, message="two monitors")
        self.service.reset()
        program = self.launch()
        self.assert_placed(SECOND, PRIMARY)
        self.assert_shows_slide(SECOND, 0)
        self.assert_file(SECOND, PRIMARY)
        ph.shoot("desk-projector-after-rehearsal")
        self.end("presenter", program)
        self.assert_own_lines(program)

    def test_unplugging_and_replugging_mid_talk_keeps_the_choice(self):
        program = self.launch()
        self.assert_placed(SECOND, PRIMARY)
        displays = tp.DisplayChoiceTest.displays

        desktop.unplug("DUMMY1")
        reply = displays(self, "presenter", 1)
        self.assertEqual((reply["selected"], reply["presenterSelected"]), (PRIMARY[0], None))
        self.assert_placed(PRIMARY, None)
        # The page on the one display asks for it: answered, but no choice of the presenter's.
        self.assertIsNone(self.ok("slides", {"action": "display", "id": PRIMARY[0]}))
        self.assert_file(SECOND, PRIMARY)

        desktop.plug("DUMMY1", 1920, 0)
        reply = displays(self, "slides", 2)
        self.assertEqual((reply["selected"], reply["presenterSelected"]), (SECOND[0], PRIMARY[0]))
        self.assert_placed(SECOND, PRIMARY)
        self.assert_shows_slide(SECOND, 0)
        self.assert_shows_slide(PRIMARY, 0, presenter=True)
        self.assert_file(SECOND, PRIMARY)
        ph.shoot("desk-replugged")
        self.end("presenter", program)
        self.assert_own_lines(program)


class HomeClosedTest(DeskCase):
    def test_closing_the_home_window_during_a_talk_only_hides_it(self):
        program = self.launch()
        self.assert_placed(SECOND, PRIMARY)
        # A failed relaunch over the talk shows the home window with its message.
        self.assertEqual(self.start(self.service.origin + "/other").wait_exit(), 0)
        home = wait_home()
        desktop.wait_for(lambda: test_shell.status_shown(home), message="the message in the home window")
        desktop.run(["wmctrl", "-i", "-c", home["id"]])
        desktop.wait_for(lambda: not home_window(), timeout=10, message="the home window gone from the screen")
        ph.settle(1.0)
        self.assertIsNone(program.process.poll())

        reply = self.ok("presenter", {"action": "displays"})
        self.assertEqual(len(reply["screens"]), 2)
        self.assertIsNone(self.ok("presenter", {"action": "display", "id": PRIMARY[0]}))
        self.assert_placed(PRIMARY, SECOND)
        self.assert_file(PRIMARY, SECOND)

        # A new link still opens its deck, on the displays just chosen.
        start = len(self.service.reports())
        self.assertEqual(self.start(self.service.ticket(project="next")["link"]).wait_exit(), 0)
        self.service.wait_report(lambda r: r["view"] == "slides" and r["event"] == "reply"
                                 and r["detail"]["request"] == {"action": "ready"}, "ready of the new deck", start)
        self.assert_placed(PRIMARY, SECOND)
        # And a later error brings the home window back with its message.
        self.assertEqual(self.start(self.service.origin + "/other").wait_exit(), 0)
        home = wait_home()
        desktop.wait_for(lambda: test_shell.status_shown(home), message="the later message in the home window")
        ph.shoot("desk-home-back")
        self.assertNotIn("Presenter is closing", program.stderr_text())
        self.assert_own_lines(program)


class FirstStartErrorTest(DeskCase):
    def home_with_message(self, program, expected, name):
        """The home window, shown with `expected` in its status line (and that line on standard error)."""
        program.wait_line(lambda l: l == PREFIX + expected, stream="stderr", timeout=30)
        home = wait_home()
        desktop.wait_for(lambda: test_shell.status_shown(home), timeout=10, message=f"{expected!r} in the home window")
        ph.settle(1.5)  # the page's own start-up answers must not wipe it
        self.assertTrue(test_shell.status_shown(home), "the message stayed")
        os.makedirs(SHOTS, exist_ok=True)
        subprocess.run(["import", "-window", home["id"], os.path.join(SHOTS, name + ".png")], check=True, timeout=30)
        self.assert_own_lines(program)
        return home

    def test_a_failing_exchange_at_the_first_start_is_shown(self):
        program = self.start(self.service.call("/api/test/ticket", {"fault": "500", "project": "demo"})["link"])
        self.home_with_message(program, "The presentation link expired. Click Present again in Vorla or your editor.",
                               "desk-first-start-exchange-500")

    def test_a_dead_server_at_the_first_start_is_shown(self):
        dead = desktop.WebServer()
        address = dead.url("/projects/demo/present")
        dead.close()
        program = self.start(address)
        line = program.wait_line(lambda l: l.startswith(PREFIX), stream="stderr", timeout=30)
        self.assertTrue(line.startswith(PREFIX + "The presentation could not be loaded: "), line)
        self.home_with_message(program, line[len(PREFIX):], "desk-first-start-dead-server")
        self.assertEqual(speaker_views(), [])
        self.assertFalse(ph.viewable(SLIDES_TITLE))

    def test_a_server_answering_an_error_status_is_shown(self):
        failing = desktop.WebServer(pages={})
        self.addCleanup(failing.close)
        program = self.start(failing.url("/projects/demo/present"))
        self.home_with_message(program, "The presentation could not be loaded: the server answered 404",
                               "desk-first-start-404")
        # A further click gives the same message, no empty window.
        self.assertEqual(self.start(failing.url("/projects/demo/present")).wait_exit(), 0)
        program.wait_line(lambda l: l.endswith("the server answered 404"), stream="stderr", start=0, timeout=30)
        ph.settle(1.0)
        self.assertEqual(speaker_views(), [])
        self.assertFalse(ph.viewable(SLIDES_TITLE))


class ScaledMixedSizesTest(DeskCase):
    # (GDK_SCALE, laptop DUMMY0 primary at 0,0, projector DUMMY1 to its right). The windows are
    # built 1100x760 logical: larger than a 1280x720 monitor, and at scale 2 larger than any here.
    LAYOUTS = [("2", "1280x720", "1920x1080"), ("2", "2560x1440", "1920x1080"), ("1", "1280x720", "1920x1080")]

    def test_each_window_fills_its_own_monitor_whatever_the_sizes_and_scale(self):
        for scale, laptop, projector in self.LAYOUTS:
            with self.subTest(scale=scale, laptop=laptop, projector=projector):
                self.service.reset()
                # Each desk starts without a saved choice (the previous one ended swapped).
                saved = os.path.join(self.home.config, "app.vorla.presenter", "displays.json")
                if os.path.exists(saved):
                    os.unlink(saved)
                self.place_on(scale, laptop, projector)

    def place_on(self, scale, laptop, projector):
        lw, lh = (int(v) for v in laptop.split("x"))
        pw, ph_ = (int(v) for v in projector.split("x"))
        desktop.plug("DUMMY0", 0, 0, laptop)
        desktop.plug("DUMMY1", lw, 0, projector)
        desktop.wait_for(lambda: sorted(m[1:5] for m in desktop.monitors()) == sorted([(lw, lh, 0, 0), (pw, ph_, lw, 0)]),
                         timeout=10, message=f"{laptop} and {projector}")
        program = self.start(self.service.ticket()["link"], env={"GDK_SCALE": scale})
        try:
            self.run_talk(program, scale, (lw, lh), (pw, ph_))
        finally:
            program.kill()  # a failed layout must not hand the next one over to this instance

    def run_talk(self, program, scale, laptop_size, projector_size):
        lw, lh = laptop_size
        pw, ph_ = projector_size
        laptop = f"{lw}x{lh}"
        projector = f"{pw}x{ph_}"
        self.wait_ready("presenter")
        self.wait_ready("slides")
        laptop_area, projector_area = (lw, lh, 0, 0), (pw, ph_, lw, 0)

        def on(title, geometry):
            shown = ph.viewable(title)
            return len(shown) == 1 and (shown[0]["width"], shown[0]["height"], shown[0]["x"], shown[0]["y"]) == geometry

        def placed(slides, notes, message):
            try:
                desktop.wait_for(lambda: on(SLIDES_TITLE, slides) and on(PRESENTER_TITLE, notes), timeout=20,
                                 interval=0.2, message=message)
            except TimeoutError:
                raise AssertionError(f"{message}: slides {ph.viewable(SLIDES_TITLE)}, "
                                     f"speaker view {ph.viewable(PRESENTER_TITLE)}")

        placed(projector_area, laptop_area, "slides on the projector, speaker view on the laptop")
        ph.wait_colour(lw + 60, 300, ph.SLIDE_COLOURS[0], "the first slide on the projector")
        ph.shoot(f"desk-scale-{scale}-{laptop}-{projector}")
        laptop_id, projector_id = "0:0:DUMMY0", f"{lw}:0:DUMMY1"
        reply = self.ok("presenter", {"action": "displays"})
        self.assertEqual((reply["selected"], reply["presenterSelected"]), (projector_id, laptop_id))
        self.assertEqual([s["scale"] for s in reply["screens"]], [int(scale)] * 2)

        # Swapped: each window fills the other monitor just as well.
        self.assertIsNone(self.ok("presenter", {"action": "display", "id": laptop_id}))
        placed(laptop_area, projector_area, "the windows swapped")
        self.end("presenter", program)
        self.assert_own_lines(program)


if __name__ == "__main__":
    unittest.main()
