"""Open presentations of the real program on the two test monitors, against the sample service:
the two windows placed full screen on their own displays, the pages' channel between them, the
page object only in the presentation's own page, the display requests through monitor changes,
full screen, the presenter request, the message limit, and the ways a presentation ends.

Screenshots of the key moments are kept in presentation_helpers.SHOT_DIR."""
import json
import os
import unittest
import urllib.parse

import desktop
import presentation_helpers as ph
from presentation_helpers import PRIMARY, SECOND, PRESENTER_TITLE, SLIDES_TITLE, SLIDE_COLOURS

PREFIX = "Vorla Presenter: "
NOT_PART = "This window is not part of the active presentation"
DISCONNECTED = "The selected display disconnected"
TOO_LARGE = "Presentation message is too large"
BLACK = (0, 0, 0)
# The windows' size before any placement (slides windowed, or a presenter shown on a shared display).
WINDOWED = (1100, 760)


def file_text(slides, notes):
    return json.dumps({"display": slides, "notesDisplay": notes}, separators=(",", ":"))


class PresentationCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.environ.get("DISPLAY") or not ph.PROGRAM:
            raise unittest.SkipTest("needs the test desktop and VP_PROGRAM")
        cls.service = ph.Service()

    @classmethod
    def tearDownClass(cls):
        cls.service.close()

    def setUp(self):
        self.service.reset()
        self.home = desktop.IsolatedHome()
        self.addCleanup(self.home.cleanup)
        # Runs last: whatever a test did to the monitors, the next one starts with two.
        self.addCleanup(desktop.reset_monitors)

    def start(self, *args):
        program = desktop.Program([ph.PROGRAM, *args], env=self.home.env(), stdin=False)
        self.addCleanup(program.kill)
        return program

    def launch(self):
        """The program started with a fresh launch link, once both pages have said they are ready."""
        program = self.start(self.service.ticket()["link"])
        self.wait_ready("presenter")
        self.wait_ready("slides")
        return program

    def wait_ready(self, view):
        return self.service.wait_report(lambda r: r["view"] == view and r["event"] == "reply"
                                        and r["detail"]["request"] == {"action": "ready"}, f"ready from {view}")

    def ok(self, view, request):
        """`request` sent by the page in `view`; it must succeed. Returns its reply."""
        kind, value = self.service.request(view, request)
        self.assertEqual(kind, "reply", f"{request} failed: {value}")
        return value

    def refused(self, view, request, text):
        self.assertEqual(self.service.request(view, request), ("error", text))

    def end(self, view, program):
        """`end` from the page in `view`: the program exits with 0 (the page may not hear back)."""
        self.service.command(view, request={"action": "end"})
        self.assertEqual(program.wait_exit(timeout=10), 0)

    def session(self):
        page = next(p for p in self.service.pages() if p["view"] == "presenter")
        return urllib.parse.parse_qs(page["query"])["session"][0]

    def assert_placed(self, slides, notes):
        """Slides full screen on `slides`; the presenter full screen on `notes`, or hidden for None."""
        ph.wait_full_screen(SLIDES_TITLE, slides)
        if notes:
            ph.wait_full_screen(PRESENTER_TITLE, notes)
        else:
            ph.wait_hidden(PRESENTER_TITLE)

    def assert_file(self, slides, notes):
        self.assertEqual(ph.displays_json(self.home), file_text(slides and slides[0], notes and notes[0]))

    def assert_shows_slide(self, monitor, index, presenter=False):
        """The monitor shows slide `index`: the slides page fills with its colour; the speaker view
        has it in its upper part above the black notes panel."""
        _, left, top = monitor
        if presenter:
            ph.wait_colour(left + 60, top + 60, SLIDE_COLOURS[index], f"slide {index} in the speaker view")
            ph.wait_colour(left + 1800, top + 1000, BLACK, "the notes panel")
        else:
            # Inside the slides window whether it fills the monitor or stands windowed in its corner.
            ph.wait_colour(left + 60, top + 700, SLIDE_COLOURS[index], f"slide {index} on {monitor[0]}")

    def page_state(self, view, focus):
        """What the page in `view` says of its visibility and focus, once it is what the test expects
        or after a few seconds."""
        script = 'report("state", {visible: document.visibilityState, focus: document.hasFocus()});'
        state = None
        for _ in range(20):
            start = len(self.service.reports())
            self.service.command(view, script=script)
            state = self.service.wait_report(lambda r: r["view"] == view and r["event"] == "state",
                                             f"the state of the {view} page", start=start)["detail"]
            if state == {"visible": "visible", "focus": focus}:
                break
            ph.settle(0.25)
        return state

    def error_lines(self, program):
        return [line for line in program.stderr_lines if line.startswith(PREFIX) and " loaded " not in line]


class LaunchTest(PresentationCase):
    def test_a_link_opens_both_windows_on_their_own_displays_and_end_exits(self):
        program = self.start()
        desktop.wait_geometry(PRESENTER_TITLE, (*ph.HOME_SIZE, None, None))
        # The link from a second start, as a browser hands it over.
        self.assertEqual(self.start(self.service.ticket()["link"]).wait_exit(), 0)
        presenter_loaded = self.service.wait_report(
            lambda r: r["view"] == "presenter" and r["event"] == "loaded", "the presenter page")
        self.assertTrue(presenter_loaded["detail"]["bridge"])
        self.wait_ready("presenter")
        slides_ready = self.wait_ready("slides")

        # The presenter window comes first; the slides window is built once its page is ready.
        views = [p["view"] for p in self.service.pages()]
        self.assertEqual(views[0], "presenter")
        slides_page = next(p for p in self.service.pages() if p["view"] == "slides")
        self.assertGreater(slides_page["received"], presenter_loaded["received"])
        self.assertTrue(slides_page["signedIn"])
        self.assertIn("view=slides", slides_ready["href"])

        # With nothing saved, the speaker view takes the primary monitor and the slides the other.
        self.assert_placed(SECOND, PRIMARY)
        self.assertEqual([w for w in ph.viewable(PRESENTER_TITLE) if (w["width"], w["height"]) == ph.HOME_SIZE],
                         [], "the home window is hidden")
        ph.wait_active(PRESENTER_TITLE)
        self.assert_file(SECOND, PRIMARY)
        self.assert_shows_slide(SECOND, 0)
        self.assert_shows_slide(PRIMARY, 0, presenter=True)
        # Both pages are in sight, and the speaker view's page has the keyboard of its active window.
        self.assertEqual(self.page_state("presenter", focus=True), {"visible": "visible", "focus": True})
        self.assertEqual(self.page_state("slides", focus=False), {"visible": "visible", "focus": False})
        ph.shoot("launched")

        self.end("presenter", program)
        self.assertEqual([line for line in program.stderr_lines if line.startswith(PREFIX)],
                         [PREFIX + "presenter loaded /projects/demo/present",
                          PREFIX + "slides loaded /projects/demo/present"])


class ChannelTest(PresentationCase):
    def test_pages_relay_slide_changes_and_messages_up_to_the_limit(self):
        program = self.launch()
        self.assert_placed(SECOND, PRIMARY)
        ph.wait_active(PRESENTER_TITLE)

        # The speaker presses the right arrow in the speaker view: the slides follow.
        desktop.run(["xdotool", "key", "Right"])
        moved = self.service.wait_report(lambda r: r["view"] == "slides" and r["event"] == "slide",
                                         "the slide change in the slides page")
        self.assertEqual(moved["detail"], {"slide": 1, "from": "relay"})
        self.assert_shows_slide(SECOND, 1)
        self.assert_shows_slide(PRIMARY, 1, presenter=True)
        ph.shoot("relayed-to-slides")

        # A clicker on the audience window goes back: the speaker view follows.
        slides = ph.viewable(SLIDES_TITLE)[0]
        desktop.run(["xdotool", "windowactivate", "--sync", slides["id"], "key", "Left"])
        back = self.service.wait_report(lambda r: r["view"] == "presenter" and r["event"] == "slide"
                                        and r["detail"]["from"] == "relay", "the slide change in the presenter page")
        self.assertEqual(back["detail"], {"slide": 0, "from": "relay"})
        self.assert_shows_slide(PRIMARY, 0, presenter=True)
        self.assert_shows_slide(SECOND, 0)

        # The limit counts the payload's compact JSON: a text of n characters is n + 2 bytes.
        largest = "x" * (16384 - 2)
        self.assertEqual(self.ok("presenter", {"action": "message", "payload": largest}), None)
        got = self.service.wait_report(lambda r: r["view"] == "slides" and r["event"] == "message",
                                       "the largest message in the slides page")
        self.assertEqual(got["detail"], largest)
        self.refused("slides", {"action": "message", "payload": {"text": "y" * (16384 - 10)}}, TOO_LARGE)
        self.refused("presenter", {"action": "message", "payload": largest + "x"}, TOO_LARGE)
        ph.settle()
        messages = [r for r in self.service.reports() if r["event"] == "message"]
        self.assertEqual(len(messages), 1, "a refused message reaches no page")

        # Whatever a message holds arrives as it was sent, in both directions: members named
        # __proto__ as members in their place (not as the object's prototype), nested arrays, text
        # of every kind, and a message at the limit made only of quotes and backslashes.
        payloads = [
            {"b": [1, [2, [3, []]]], "__proto__": {"__proto__": ["é", "😀", "\u2028", None]}, "a": "\"\\", "1": 1.5},
            '"\\' * 4095 + '"',
            ["Ünïcödé", {"__proto__": 0}, [[[]]], {"x": {"__proto__": None, "y": "\u0001"}}],
        ]
        for view, other in (("presenter", "slides"), ("slides", "presenter")):
            for payload in payloads:
                start = len(self.service.reports())
                self.assertEqual(self.ok(view, {"action": "message", "payload": payload}), None)
                got = self.service.wait_report(lambda r: r["view"] == other and r["event"] == "message",
                                               f"the message in the {other} page", start)
                self.assertEqual(got["detail"], payload)
        self.assertIsNone(program.process.poll())


class FullScreenTest(PresentationCase):
    def test_fullscreen_twice_and_presenter_with_a_notes_display(self):
        self.launch()
        self.assert_placed(SECOND, PRIMARY)
        saved = ph.displays_json(self.home)

        self.assertEqual(self.ok("presenter", {"action": "fullscreen"}), None)
        desktop.wait_geometry(SLIDES_TITLE, (*WINDOWED, None, None))
        ph.wait_full_screen(PRESENTER_TITLE, PRIMARY)
        self.assert_shows_slide(SECOND, 0)  # the windowed slides stay on their display
        ph.shoot("slides-windowed")
        self.assertEqual(self.ok("presenter", {"action": "fullscreen"}), None)
        self.assert_placed(SECOND, PRIMARY)
        self.assertEqual(ph.displays_json(self.home), saved, "full screen is not a display choice")

        # With a display of its own, the speaker view is only brought forward.
        slides = ph.viewable(SLIDES_TITLE)[0]
        desktop.run(["xdotool", "windowactivate", "--sync", slides["id"]])
        ph.wait_active(SLIDES_TITLE)
        self.assertEqual(self.ok("slides", {"action": "presenter"}), None)
        ph.wait_active(PRESENTER_TITLE)
        self.assert_placed(SECOND, PRIMARY)
        self.assert_shows_slide(SECOND, 0)


class BridgeGuardTest(PresentationCase):
    def test_only_the_presentation_page_gets_the_page_object_and_a_strange_page_is_refused(self):
        program = self.launch()
        self.assert_placed(SECOND, PRIMARY)
        session = self.session()
        path = "/projects/demo/present?"

        # The presentation's own path without the session.
        self.service.command("slides", navigate=path + urllib.parse.urlencode({"view": "no-session", "format": "svg"}))
        seen = self.service.wait_report(lambda r: r["view"] == "no-session", "the page without the session")
        self.assertEqual(seen["event"], "no-bridge")

        # Another path of the same origin, with the right session: the window's page object stays
        # away, and a call made through the platform's own function is refused by the check.
        self.service.command("presenter", navigate="/stray?" + urllib.parse.urlencode(
            {"view": "other-path", "session": session}))
        seen = self.service.wait_report(lambda r: r["view"] == "other-path", "the page at another path")
        self.assertEqual(seen["detail"], {"bridge": False, "invoke": True})
        for request in ({"action": "end"}, {"action": "display", "id": PRIMARY[0]}, {"action": "displays"}):
            with self.subTest(request=request):
                self.assertEqual(self.service.invoke("other-path", "presenter_request", {"request": request}),
                                 ("error", NOT_PART))
        ph.settle()
        self.assertIsNone(program.process.poll(), "a refused end leaves the program running")
        self.assert_placed(SECOND, PRIMARY)
        self.assert_file(SECOND, PRIMARY)

        # Another origin (the same service under another host name).
        self.service.command("other-path", navigate=f"http://localhost:{self.service.port}/stray?" +
                             urllib.parse.urlencode({"view": "other-origin", "session": session}))
        seen = self.service.wait_report(lambda r: r["view"] == "other-origin", "the page of another origin")
        self.assertEqual(seen["detail"], {"bridge": False, "invoke": True})
        self.assertEqual(self.service.invoke("other-origin", "presenter_request", {"request": {"action": "end"}}),
                         ("error", "Command presenter_request not allowed by ACL"))
        ph.shoot("strayed")

        # Back at the presentation's own origin and path, but with another session.
        self.service.command("other-origin", navigate=f"{self.service.origin}{path}" +
                             urllib.parse.urlencode({"session": "other", "view": "other-session"}))
        seen = self.service.wait_report(lambda r: r["view"] == "other-session", "the page of another session")
        self.assertEqual(seen["event"], "no-bridge")
        self.assertIsNone(program.process.poll())

        # Standard error names the pages by their paths alone, never with the session.
        self.assertIn(PREFIX + "presenter loaded /stray", program.stderr_lines)
        self.assertNotIn(session, program.stderr_text())
        self.assertEqual(self.error_lines(program), [])


class DisplayChoiceTest(PresentationCase):
    def displays(self, view, count):
        """The `displays` reply once it lists `count` screens (a monitor change may take a moment
        to reach the program)."""
        replies = []

        def listed():
            replies.append(self.ok(view, {"action": "displays"}))
            return replies[-1] if len(replies[-1]["screens"]) == count else None
        return desktop.wait_for(listed, timeout=10, interval=0.2, message=f"{count} screens listed")

    def test_display_requests_follow_the_monitors_and_the_choice_is_kept(self):
        program = self.launch()
        self.assert_placed(SECOND, PRIMARY)

        reply = self.displays("presenter", 2)
        self.assertEqual(list(reply), ["presenterSelected", "screens", "selected"])
        self.assertEqual(reply["selected"], SECOND[0])
        self.assertEqual(reply["presenterSelected"], PRIMARY[0])
        for screen, (monitor_id, left, top), primary in zip(reply["screens"], (PRIMARY, SECOND), (True, False)):
            self.assertEqual(list(screen), sorted(screen), "keys in ascending order")
            self.assertEqual(screen, {"id": monitor_id, "label": monitor_id.rsplit(":", 1)[1], "left": left,
                                      "top": top, "width": 1920, "height": 1080, "scale": 1, "isPrimary": primary})

        # The slides onto the speaker's monitor: the two windows swap.
        self.assertEqual(self.ok("presenter", {"action": "display", "id": PRIMARY[0]}), None)
        self.assert_placed(PRIMARY, SECOND)
        self.assert_file(PRIMARY, SECOND)
        self.assert_shows_slide(PRIMARY, 0)
        self.assert_shows_slide(SECOND, 0, presenter=True)
        ph.shoot("swapped")
        self.refused("presenter", {"action": "display", "id": "3840:0:DUMMY2"}, DISCONNECTED)
        self.assert_file(PRIMARY, SECOND)

        # The speaker's monitor is unplugged: the slides stay, the speaker view has nowhere to go.
        desktop.unplug("DUMMY1")
        reply = self.displays("slides", 1)
        self.assertEqual((reply["selected"], reply["presenterSelected"]), (PRIMARY[0], None))
        self.assert_placed(PRIMARY, None)
        ph.wait_active(SLIDES_TITLE)
        self.assert_shows_slide(PRIMARY, 0)
        ph.shoot("unplugged")
        self.refused("slides", {"action": "notesDisplay", "id": PRIMARY[0]}, DISCONNECTED)
        self.assert_file(PRIMARY, SECOND)  # listing the displays chooses nothing to keep

        # Plugged in again: the speaker view returns to it.
        desktop.plug("DUMMY1", 1920, 0)
        reply = self.displays("slides", 2)
        self.assertEqual((reply["selected"], reply["presenterSelected"]), (PRIMARY[0], SECOND[0]))
        self.assert_placed(PRIMARY, SECOND)
        self.assert_shows_slide(SECOND, 0, presenter=True)
        ph.shoot("replugged")

        # Closing the audience window, as its close button would, ends the program.
        desktop.close_window(SLIDES_TITLE)
        self.assertEqual(program.wait_exit(timeout=10), 0)

        # The next presentation starts on the displays chosen last time.
        self.service.reset()
        relaunched = self.launch()
        self.assert_placed(PRIMARY, SECOND)
        self.assert_shows_slide(PRIMARY, 0)
        ph.shoot("relaunched")
        self.end("slides", relaunched)


class SingleDisplayTest(PresentationCase):
    def test_with_one_monitor_the_slides_fill_it_until_the_presenter_is_asked_for(self):
        desktop.unplug("DUMMY1")
        desktop.wait_for(lambda: len(desktop.monitors()) == 1, timeout=10, message="one monitor")
        program = self.launch()
        self.assert_placed(PRIMARY, None)
        ph.wait_active(SLIDES_TITLE)
        self.assert_file(None, None)  # a single display forces the slides onto it: no choice to keep
        self.assert_shows_slide(PRIMARY, 0)
        ph.shoot("single-display")
        self.refused("slides", {"action": "notesDisplay", "id": PRIMARY[0]}, DISCONNECTED)

        # Asked for, the speaker view shares the display: the slides leave full screen for it.
        self.assertEqual(self.ok("slides", {"action": "presenter"}), None)
        desktop.wait_geometry(SLIDES_TITLE, (*WINDOWED, 0, 0))
        ph.wait_active(PRESENTER_TITLE)
        shown = ph.viewable(PRESENTER_TITLE)
        self.assertEqual(len(shown), 1)
        speaker = shown[0]
        self.assertEqual((speaker["width"], speaker["height"]), WINDOWED)
        self.assertTrue(0 <= speaker["x"] <= 1920 - WINDOWED[0] and 0 <= speaker["y"] <= 1080 - WINDOWED[1],
                        f"the speaker view lies on the one monitor: {speaker}")
        ph.wait_colour(speaker["x"] + 60, speaker["y"] + 60, SLIDE_COLOURS[0], "the speaker view's slide")
        ph.wait_colour(speaker["x"] + 60, speaker["y"] + 700, BLACK, "the speaker view's notes panel")
        self.assert_shows_slide(PRIMARY, 0)  # the part of the slides window beside it
        ph.shoot("single-display-presenter")

        # Closing the focused speaker view from the keyboard ends the program.
        desktop.run(["xdotool", "key", "alt+F4"])
        self.assertEqual(program.wait_exit(timeout=10), 0)


if __name__ == "__main__":
    unittest.main()
