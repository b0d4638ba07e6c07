"""What the room sees stays right, on the real program against the sample service: a projector switched
off and on (once, and in a storm of switches) with no page asking for anything brings the slides
back to it full screen within two seconds while the speaker view stays on the laptop, on a
1920x1080 pair and on a pair at scale 2; a mode change alone leaves the windows where they are;
and every window of a PDF talk, whose windows are full screen before their pages load, shows its
page on the screen, launch after launch, on an idle and on a busy machine.

Screenshots of the key moments are kept in presentation_helpers.SHOT_DIR."""
import os
import subprocess
import time
import unittest

import desktop
import presentation_helpers as ph
from presentation_helpers import PRIMARY, SECOND, PRESENTER_TITLE, SLIDES_TITLE
from test_platform import ProbeCase
from test_presentation import PresentationCase

# Once the projector is back, both windows are where they belong within this long.
BACK_WITHIN = 2.0
# PDF launches per machine state: 15 idle and 15 busy. A fault seen one launch in ten shows in
# 30 launches with a chance of 1 - 0.9^30 = 96 %.
PDF_LAUNCHES = 15


def geometry(title):
    """(width, height, x, y) of the one viewable window named `title`, or None."""
    shown = ph.viewable(title)
    return (shown[0]["width"], shown[0]["height"], shown[0]["x"], shown[0]["y"]) if len(shown) == 1 else None


class RoomCase(PresentationCase):
    def start(self, *args, env=None):
        program = desktop.Program([ph.PROGRAM, *args], env={**self.home.env(), **(env or {})}, stdin=False)
        self.addCleanup(program.kill)
        return program

    def wait_windows(self, slides, notes, limit, message):
        """Waits until the slides cover `slides` and the speaker view `notes` ((w, h, x, y) each);
        answers how long it took. Fails after `limit` seconds."""
        began = time.monotonic()
        try:
            desktop.wait_for(lambda: geometry(SLIDES_TITLE) == slides and geometry(PRESENTER_TITLE) == notes,
                             timeout=limit, interval=0.05, message=message)
        except TimeoutError:
            raise AssertionError(f"{message} within {limit} s: slides {ph.viewable(SLIDES_TITLE)}, "
                                 f"speaker view {ph.viewable(PRESENTER_TITLE)}")
        return time.monotonic() - began

    def monitor_count(self, count):
        desktop.wait_for(lambda: len(desktop.monitors()) == count, timeout=10, message=f"{count} monitors")

    def assert_answer(self, slides_id, notes_id):
        """The `displays` answer says what the screen shows."""
        reply = self.ok("presenter", {"action": "displays"})
        self.assertEqual((reply["selected"], reply["presenterSelected"]), (slides_id, notes_id))


class ReplugTest(RoomCase):
    PLACED = ((1920, 1080, 1920, 0), (1920, 1080, 0, 0))  # slides on DUMMY1, speaker view on DUMMY0

    def placed_talk(self):
        program = self.launch()
        self.assert_placed(SECOND, PRIMARY)
        self.saved = ph.displays_json(self.home)
        return program

    def assert_back(self, program, after):
        took = self.wait_windows(*self.PLACED, BACK_WITHIN, f"the talk back on both monitors {after}")
        print(f"both windows back {took:.2f} s {after}")
        self.assert_shows_slide(SECOND, 0)
        self.assert_shows_slide(PRIMARY, 0, presenter=True)
        self.assert_answer(SECOND[0], PRIMARY[0])
        self.assertEqual(ph.displays_json(self.home), self.saved, "the choice was kept")
        self.assertEqual(self.error_lines(program), [])

    def test_a_projector_off_and_on_brings_the_slides_back_without_a_request(self):
        program = self.placed_talk()
        desktop.unplug("DUMMY1")
        self.monitor_count(1)
        # The window manager puts the slides on the laptop; the program follows with the talk on
        # the one monitor left (the speaker view has no place of its own then).
        self.wait_windows((1920, 1080, 0, 0), None, 5, "the slides on the laptop")
        time.sleep(1.0)
        desktop.plug("DUMMY1", 1920, 0)
        self.assert_back(program, "after the projector came back")
        ph.shoot("room-replugged")

    def test_a_storm_of_switches_ends_with_the_talk_on_both_monitors(self):
        program = self.placed_talk()
        began = time.monotonic()
        for _ in range(10):
            desktop.unplug("DUMMY1")
            desktop.plug("DUMMY1", 1920, 0)
        storm = time.monotonic() - began
        print(f"ten switches off and on in {storm:.2f} s")
        self.assertLess(storm, 3.0 + 1.0, "the storm took far longer than planned")
        self.assert_back(program, "after the storm")
        # And it stays so: nothing still on its way moves a window again.
        ph.settle(2.0)
        self.assertEqual((geometry(SLIDES_TITLE), geometry(PRESENTER_TITLE)), self.PLACED)
        ph.shoot("room-after-storm")

    def test_a_mode_change_alone_leaves_the_windows_where_they_are(self):
        self.placed_talk()
        desktop.plug("DUMMY1", 1920, 0, "1280x720")
        # The slides window fills the projector at its new size, and the speaker view never moves.
        seen = set()
        deadline = time.monotonic() + 3.0
        while time.monotonic() < deadline:
            seen.add(geometry(PRESENTER_TITLE))
            time.sleep(0.05)
        self.assertEqual(seen, {(1920, 1080, 0, 0)}, "the speaker view stayed full screen on the laptop")
        self.wait_windows((1280, 720, 1920, 0), (1920, 1080, 0, 0), 5, "the slides at the projector's new size")
        self.assert_answer(SECOND[0], PRIMARY[0])
        desktop.plug("DUMMY1", 1920, 0, "1920x1080")
        self.wait_windows(*self.PLACED, 5, "the slides at the projector's size again")


class ScaledReplugTest(RoomCase):
    def test_a_projector_off_and_on_beside_a_laptop_at_scale_2(self):
        desktop.plug("DUMMY0", 0, 0, "2560x1440")
        desktop.plug("DUMMY1", 2560, 0)
        desktop.wait_for(lambda: sorted(m[1:5] for m in desktop.monitors()) ==
                         [(1920, 1080, 2560, 0), (2560, 1440, 0, 0)], timeout=10, message="the scaled desk")
        program = self.start(self.service.ticket()["link"], env={"GDK_SCALE": "2"})
        self.wait_ready("presenter")
        self.wait_ready("slides")
        placed = ((1920, 1080, 2560, 0), (2560, 1440, 0, 0))
        self.wait_windows(*placed, 20, "the talk on the scaled desk")

        desktop.unplug("DUMMY1")
        self.monitor_count(1)
        self.wait_windows((2560, 1440, 0, 0), None, 5, "the slides on the laptop")
        time.sleep(1.0)
        desktop.plug("DUMMY1", 2560, 0)
        took = self.wait_windows(*placed, BACK_WITHIN, "the talk back on the scaled desk")
        print(f"both windows back {took:.2f} s after the projector came back (scale 2)")
        ph.wait_colour(2560 + 60, 300, ph.SLIDE_COLOURS[0], "the first slide on the projector")
        self.assert_answer("2560:0:DUMMY1", "0:0:DUMMY0")
        ph.shoot("room-replugged-scale-2")
        self.end("presenter", program)


class PdfTalkTest(RoomCase):
    def launch_pdf(self, index, busy):
        """One PDF talk from a fresh program: each window's screen shows the slide its page says
        it shows. Answers a description of a window that does not, or None."""
        self.service.reset()
        program = self.start(self.service.call("/api/test/ticket", {"fault": "pdf"})["link"])
        try:
            self.wait_ready("slides")
            self.wait_windows((1920, 1080, 1920, 0), (1920, 1080, 0, 0), 20, "the PDF talk on both monitors")
            failures = []
            for view, (x, y) in (("presenter", (60, 60)), ("slides", (1920 + 60, 700))):
                start = len(self.service.reports())
                self.service.command(view, script='report("shows", getComputedStyle('
                                                  'document.getElementById("slide")).backgroundColor);')
                colour = self.service.wait_report(lambda r: r["view"] == view and r["event"] == "shows",
                                                  f"what the {view} page shows", start=start)["detail"]
                wanted = tuple(int(v) for v in colour[colour.index("(") + 1:-1].split(","))
                try:
                    ph.wait_colour(x, y, wanted, f"the {view} page on screen", timeout=15.0)
                except AssertionError as e:
                    failures.append(str(e))
                    ph.shoot(f"room-pdf-{'busy' if busy else 'idle'}-{index}-{view}-unpainted")
            if index == 0:
                ph.shoot(f"room-pdf-{'busy' if busy else 'idle'}")
            return failures or None
        finally:
            program.kill()

    def run_launches(self, busy):
        failed = []
        for index in range(PDF_LAUNCHES):
            failure = self.launch_pdf(index, busy)
            if failure:
                failed.append((index, failure))
        state = "busy" if busy else "idle"
        print(f"PDF launches on the {state} machine: {PDF_LAUNCHES - len(failed)} of {PDF_LAUNCHES} painted")
        self.assertEqual(failed, [], f"PDF windows that did not show their page ({state})")

    def test_every_window_of_a_pdf_talk_shows_its_page_on_an_idle_machine(self):
        self.run_launches(busy=False)

    def test_every_window_of_a_pdf_talk_shows_its_page_on_a_busy_machine(self):
        # Every core busy for the run's length, as other programs would keep it.
        loops = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(os.cpu_count() or 2)]
        try:
            self.run_launches(busy=True)
        finally:
            for loop in loops:
                loop.kill()
                loop.wait()


class FirstPageTest(ProbeCase):
    """The platform's own rule behind the PDF talks above: a shown window of a remote page comes on
    screen once its first page has loaded, or a few seconds after the show at the latest."""

    def show_page_answered_after(self, label, seconds):
        path = f"/late-{label}"
        self.server.pages[path] = "<!doctype html><body style='background:#00c000'></body>"
        self.server.delays[path] = seconds
        title = self.build(label, path, visible=False, width=400, height=300)
        self.probe.ok("show", label=label)
        return title, time.monotonic()

    def test_a_shown_window_comes_on_screen_once_its_page_has_loaded(self):
        title, shown = self.show_page_answered_after("first", 2.0)
        time.sleep(1.0)
        self.assertFalse(desktop.is_viewable(title), "on screen before its page came")
        self.probe.wait_event(lambda e: e["event"] == "page_load" and e["label"] == "first"
                              and e["kind"] == "finished")
        desktop.wait_geometry(title, (400, 300, None, None), timeout=5)
        self.assertGreater(time.monotonic() - shown, 1.5)

    def test_a_page_that_takes_long_keeps_its_window_off_the_screen_for_five_seconds_at_most(self):
        title, shown = self.show_page_answered_after("slow", 12.0)
        desktop.wait_geometry(title, (400, 300, None, None), timeout=10)
        self.assertGreater(time.monotonic() - shown, 4.5)
        # The page has not come yet: the window was shown without it.
        self.assertFalse([e for e in self.probe.events() if e["event"] == "page_load" and e["label"] == "slow"
                          and e["kind"] == "finished"])


if __name__ == "__main__":
    unittest.main()
