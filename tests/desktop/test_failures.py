"""Failures of the pages of a presentation, on the real program against the sample service: a talk
on screen outlives a slides page that answers 500 or loses its connection, and a web process that
ends; a talk whose speaker view a second start showed is on screen too; a sign-in host that is down
before the windows are shown is a launch failure the home window tells; a page whose web process
ends on every load is told, in the home window before the talk is on screen and in its own window
after; a link handed over by a second start is exchanged once.

Screenshots of the key moments are kept in presentation_helpers.SHOT_DIR."""
import os
import signal
import time

import desktop
import presentation_helpers as ph
import test_shell
from presentation_helpers import PRESENTER_TITLE, SLIDES_TITLE
from test_launch import web_processes
from test_presentation import PresentationCase, PREFIX, WINDOWED

NOT_LOADED = "The presentation could not be loaded: "
KEPT_STOPPING = NOT_LOADED + "the page stopped every time it was loaded"
RELOADING = "page stopped (its web process ended); loading it again"
GAVE_UP = "page stopped (its web process ended) too often; it is not loaded again"
# The program's own pages in a window (the failed load's, the stopped page's) are this grey.
NOTICE_GREY = (0x20, 0x20, 0x20)


class FailureCase(PresentationCase):
    def page_faults(self, view, *faults):
        self.service.call("/api/test/page-faults", {"view": view, "faults": list(faults)})

    def lines(self, program, text):
        return [line for line in program.stderr_lines if line.startswith(PREFIX) and text in line]

    def wait_lines(self, program, text, count, timeout=desktop.DEFAULT_TIMEOUT):
        desktop.wait_for(lambda: len(self.lines(program, text)) >= count, timeout=timeout,
                         message=f"{count} lines with {text!r}: {program.stderr_lines[-10:]}")

    def ready_count(self, view):
        return len([r for r in self.service.reports() if r["view"] == view and r["event"] == "reply"
                    and r["detail"]["request"] == {"action": "ready"}])

    def assert_talk_on(self):
        """Both windows on screen and the speaker view's requests answered."""
        self.assertEqual(len(ph.viewable(SLIDES_TITLE)), 1)
        self.assertEqual(len(ph.viewable(PRESENTER_TITLE)), 1)
        self.assertEqual(len(self.ok("presenter", {"action": "displays"})["screens"]), 2)


class MidTalkFailureTest(FailureCase):
    def reload_against_failures(self, program, name):
        """The slides page reloaded against a server that answers 500 (its error page asks again a
        second later) and then drops the connection."""
        self.assert_shows_slide(ph.PRIMARY, 0, presenter=True)
        loaded = len(self.lines(program, "slides loaded /projects/demo/present"))
        self.page_faults("slides", "500", "close")
        self.service.command("slides", script="location.reload();")
        self.wait_lines(program, "slides loaded /projects/demo/present", loaded + 1)
        self.wait_lines(program, "slides could not load /projects/demo/present: ", 1)
        ph.settle(1.0)
        self.assertFalse(self.lines(program, NOT_LOADED))
        self.assertNotIn("session=", program.stderr_text())
        ph.shoot(f"{name}-slides-after-dropped-connection")
        # The slides window keeps the server's error page it had: not an empty window.
        _, left, top = ph.SECOND
        ph.wait_colour(left + 60, top + 700, (255, 255, 255), "the kept page in the slides window")
        self.assert_talk_on()
        self.assert_shows_slide(ph.PRIMARY, 0, presenter=True)

    def test_a_placed_talk_outlives_a_failing_slides_page(self):
        program = self.launch()
        self.assert_placed(ph.SECOND, ph.PRIMARY)
        self.reload_against_failures(program, "placed")

    def test_a_pdf_talk_outlives_a_failing_slides_page(self):
        # A PDF presentation: the windows are shown as they are built.
        program = self.start(self.service.call("/api/test/ticket", {"fault": "pdf"})["link"])
        desktop.wait_for(lambda: self.service.pages() and "format=pdf" in self.service.pages()[-1]["query"]
                         and len(ph.viewable(SLIDES_TITLE)) == 1, message="the PDF talk on screen")
        self.wait_ready("slides")
        self.reload_against_failures(program, "pdf")


class ShownBeforeLoadTest(FailureCase):
    def test_a_pdf_window_whose_first_load_fails_says_so_in_the_window(self):
        # A PDF window is on screen before its page loads; with no page to keep it is not left empty.
        self.page_faults("presenter", "close")
        program = self.start(self.service.call("/api/test/ticket", {"fault": "pdf"})["link"])
        line = program.wait_line(lambda l: l.startswith(PREFIX + "presenter could not load "), stream="stderr")
        self.assertEqual(line, PREFIX + "presenter could not load /projects/demo/present: "
                                        "Connection terminated unexpectedly")
        _, left, top = ph.PRIMARY
        ph.wait_colour(left + 960, top + 540, (0x20, 0x20, 0x20), "the failure page in the presenter window")
        ph.shoot("pdf-first-load-failed")
        self.assertFalse(self.lines(program, NOT_LOADED))
        self.assertFalse(self.lines(program, " loaded "))
        self.assertEqual(len(ph.viewable(PRESENTER_TITLE)), 1)


class WebProcessTest(FailureCase):
    def kill_web_processes(self, program):
        found = web_processes(program.process.pid)
        self.assertTrue(found, "no web process")
        for pid in found:
            os.kill(pid, signal.SIGKILL)
        return found

    def test_a_web_process_killed_mid_talk_loads_both_pages_again(self):
        program = self.launch()
        self.assert_placed(ph.SECOND, ph.PRIMARY)
        readies = {view: self.ready_count(view) for view in ("presenter", "slides")}
        killed_at = time.monotonic()
        self.kill_web_processes(program)
        self.wait_lines(program, "page stopped (its web process ended); loading it again", 2, timeout=10)
        for view in ("presenter", "slides"):
            desktop.wait_for(lambda: self.ready_count(view) > readies[view], timeout=15,
                             message=f"the {view} page ready again")
        self.assert_talk_on()
        took = time.monotonic() - killed_at
        self.assertLess(took, 15)
        self.assert_placed(ph.SECOND, ph.PRIMARY)
        print(f"pages back and answering {took:.1f} s after the kill")

    def test_a_web_process_killed_while_the_pages_load_brings_the_talk_up_or_says_why(self):
        # The slides page is held back two seconds; its web process is killed meanwhile.
        self.page_faults("slides", "slow:2")
        program = self.start(self.service.ticket()["link"])
        desktop.wait_for(lambda: any(p["view"] == "slides" for p in self.service.pages()),
                         message="the slides page asked for")
        self.kill_web_processes(program)
        desktop.wait_for(lambda: self.ready_count("slides") or self.lines(program, NOT_LOADED), timeout=20,
                         message="the talk up or its failure told")
        if self.lines(program, NOT_LOADED):
            print("the home window says why")
            test_shell.wait_home()
        else:
            print("the talk came up")
            self.assert_placed(ph.SECOND, ph.PRIMARY)
            self.assert_talk_on()
        self.assertTrue(self.lines(program, "page stopped"))


class SecondStartTest(FailureCase):
    def test_a_speaker_view_shown_by_a_second_start_keeps_its_talk_through_a_failing_page(self):
        # The speaker view's page is held back; its window is shown by a second start meanwhile.
        # Then the slides page loses its connection: the talk is on screen and goes on.
        self.page_faults("presenter", "slow:4")
        self.page_faults("slides", "close")
        program = self.start(self.service.ticket()["link"])
        desktop.wait_for(lambda: any(p["view"] == "presenter" for p in self.service.pages()),
                         message="the presenter page asked for")
        self.assertEqual(self.start().wait_exit(), 0)
        desktop.wait_for(lambda: [w for w in ph.viewable(PRESENTER_TITLE) if (w["width"], w["height"]) == WINDOWED],
                         message="the speaker view shown by the second start")
        self.wait_ready("presenter")
        line = program.wait_line(lambda l: l.startswith(PREFIX + "slides could not load "), stream="stderr")
        self.assertEqual(line, PREFIX + "slides could not load /projects/demo/present: "
                                        "Connection terminated unexpectedly")
        ph.settle(1.0)
        self.assertFalse(self.lines(program, NOT_LOADED))
        self.assertNotIn("session=", program.stderr_text())
        shown = ph.viewable(PRESENTER_TITLE)
        self.assertEqual([(w["width"], w["height"]) for w in shown], [WINDOWED], "the speaker view alone, no home")
        self.assertFalse(ph.viewable(SLIDES_TITLE))
        # The talk is open: its speaker view is answered, and shows its slide (a window shown before
        # its page loaded paints it a few seconds later here).
        self.assertEqual(len(self.ok("presenter", {"action": "displays"})["screens"]), 2)
        x, y = shown[0]["x"], shown[0]["y"]
        ph.wait_colour(x + 60, y + 60, ph.SLIDE_COLOURS[0], "slide 0 in the speaker view")
        ph.shoot("second-start-then-failing-slides")
        self.assertIsNone(program.process.poll())


class CrashingPageTest(FailureCase):
    """A page whose web process ends on every load: the test ends the process a little after each
    request of that page reaches the service (WebKit itself ends the program when a process dies
    within milliseconds of its start, so each lives half a second)."""

    def kill_on_every_load(self, program, view, until, spare=()):
        """Ends the web processes (but `spare`) each time the page of `view` is asked for, until
        `until()`; answers how many times."""
        kills, seen = 0, 0
        deadline = time.monotonic() + 60
        while not until():
            self.assertLess(time.monotonic(), deadline, f"{kills} kills and still {program.stderr_lines[-5:]}")
            asked = len([p for p in self.service.pages() if p["view"] == view])
            if asked > seen:
                seen = asked
                time.sleep(0.5)
                found = [pid for pid in web_processes(program.process.pid) if pid not in spare and age(pid) > 0.3]
                for pid in found:
                    os.kill(pid, signal.SIGKILL)
                kills += 1 if found else 0
            time.sleep(0.05)
        return kills

    def test_before_the_talk_is_on_screen_the_home_window_says_why(self):
        # The speaker view's page is held back a little each time, so it never reports ready.
        self.page_faults("presenter", *["slow:2"] * 10)
        program = self.start(self.service.ticket()["link"])
        kills = self.kill_on_every_load(program, "presenter", lambda: self.lines(program, KEPT_STOPPING))
        self.assertEqual(kills, 4)
        self.assertEqual(len(self.lines(program, "presenter " + RELOADING)), 3)
        geometry = test_shell.wait_home()
        desktop.wait_for(lambda: test_shell.status_shown(geometry), message="the cause in the home window")
        ph.shoot("crashing-page-before-the-talk")
        self.assertEqual(self.error_lines(program).count(PREFIX + KEPT_STOPPING), 1)
        self.assertFalse(ph.viewable(SLIDES_TITLE))
        self.assertEqual([(w["width"], w["height"]) for w in ph.viewable(PRESENTER_TITLE)], [ph.HOME_SIZE])
        ph.settle(2.0)
        self.assertEqual(len([p for p in self.service.pages() if p["view"] == "presenter"]), 4, "not loaded again")

    def test_on_screen_the_crashed_window_says_its_page_stopped_and_the_other_presents(self):
        program = self.launch()
        self.assert_placed(ph.SECOND, ph.PRIMARY)
        # The speaker view's page came first: its web process is the older one, and it is spared.
        processes = web_processes(program.process.pid)
        self.assertEqual(len(processes), 2, "one web process per window")
        presenter = min(processes, key=started)
        kills = self.kill_on_every_load(program, "slides", lambda: self.lines(program, GAVE_UP),
                                        spare=(presenter,))
        self.assertEqual(kills, 4)
        self.assertEqual(len(self.lines(program, "slides " + RELOADING)), 3)
        _, left, top = ph.SECOND
        ph.wait_colour(left + 960, top + 540, NOTICE_GREY, "the stopped page in the slides window")
        ph.shoot("crashing-slides-page-on-screen")
        self.assertFalse(self.lines(program, NOT_LOADED))
        self.assertEqual(self.lines(program, GAVE_UP), [PREFIX + "slides " + GAVE_UP])
        # The speaker view presents on: on its display, answered, showing its slide.
        self.assert_placed(ph.SECOND, ph.PRIMARY)
        self.assertIn(presenter, web_processes(program.process.pid))
        self.assertEqual(len(self.ok("presenter", {"action": "displays"})["screens"]), 2)
        self.assert_shows_slide(ph.PRIMARY, 0, presenter=True)
        ph.settle(2.0)
        self.assertEqual(len([p for p in self.service.pages() if p["view"] == "slides"]), 4, "not loaded again")
        self.assertIsNone(program.process.poll())


def started(pid):
    """When a process started, in clock ticks since boot."""
    with open("/proc/%d/stat" % pid, encoding="utf-8") as f:
        return int(f.read().rsplit(")", 1)[1].split()[19])


def age(pid):
    """How long a process has run, in seconds (0 when it is gone)."""
    try:
        with open("/proc/uptime", encoding="utf-8") as f:
            uptime = float(f.read().split()[0])
        return uptime - started(pid) / os.sysconf("SC_CLK_TCK")
    except OSError:
        return 0.0


class SignInHostDownTest(FailureCase):
    def test_a_sign_in_host_that_is_down_is_a_failure_shown_in_the_home_window(self):
        self.page_faults("presenter", "login-down")
        program = self.start(self.service.origin + "/projects/demo/present")
        line = program.wait_line(lambda l: l.startswith(PREFIX + NOT_LOADED), stream="stderr")
        self.assertNotIn("session=", line)
        geometry = test_shell.wait_home()
        desktop.wait_for(lambda: test_shell.status_shown(geometry), message="the cause in the home window")
        ph.shoot("sign-in-host-down")
        self.assertFalse(self.lines(program, "loaded /login"))
        self.assertFalse(ph.viewable(SLIDES_TITLE))


class HandedOverLinkTest(FailureCase):
    def build_ticket(self):
        """A ticket whose exchange returns the address with a build, so an open talk of it is not
        reused for the link and the link's ticket is exchanged."""
        return self.service.call("/api/test/ticket", {"query": "session=0b7f2cde-8a0c-4d5e-9f1a-2b3c4d5e6f71"
                                                                "&format=svg&build=7"})

    def test_a_second_start_with_a_link_exchanges_its_ticket_once(self):
        program = self.start(self.build_ticket()["link"])
        self.wait_ready("slides")
        self.assert_placed(ph.SECOND, ph.PRIMARY)
        readies = self.ready_count("slides")
        ticket = self.build_ticket()
        self.assertEqual(self.start(ticket["link"]).wait_exit(), 0)
        desktop.wait_for(lambda: self.ready_count("slides") > readies, message="the new slides page ready")
        ph.settle(1.0)
        exchanges = [e for e in self.service.call("/api/test/exchanges") if ticket["ticket"] in e["body"]]
        self.assertEqual(len(exchanges), 1)
        self.assertEqual(self.error_lines(program), [])
        self.assert_placed(ph.SECOND, ph.PRIMARY)
        # No error came up in the home window (which has the speaker view's title).
        self.assertFalse([w for w in ph.viewable(PRESENTER_TITLE) if (w["width"], w["height"]) == ph.HOME_SIZE])


if __name__ == "__main__":
    import unittest
    unittest.main()
