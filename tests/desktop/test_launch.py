"""Launches of the real program against the sample presentation service: the ticket exchange, the
signed-in presentation pages, the reuse of an open presentation, the exchange's failure texts and
the order of launches that arrive together."""
import json
import os
import subprocess
import sys
import time
import unittest
import urllib.parse
import urllib.request

import desktop
import test_shell
from test_shell import wait_home

PROGRAM = os.environ.get("VP_PROGRAM")
SERVICE = os.path.join(desktop.SOURCE_DIR, "tests", "service", "sample_service.py")
HOME_TITLE = "Vorla Presenter"
PREFIX = "Vorla Presenter: "
EXPIRED = "The presentation link expired. Click Present again in Vorla or your editor."
DECODE = "error decoding response body"
DIFFERENT = "The server returned a different presentation"


class Service:
    """The sample service on a free loopback port."""

    def __init__(self):
        self.process = subprocess.Popen([sys.executable, SERVICE, "--port", "0"], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        self.port = int(self.process.stdout.readline())
        self.origin = f"http://127.0.0.1:{self.port}"

    def call(self, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.origin + path, data=data, method="GET" if data is None else "POST")
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(request, timeout=10) as response:
            return json.loads(response.read().decode() or "null")

    def ticket(self, fault=None, project="demo"):
        return self.call("/api/test/ticket", {"fault": fault, "project": project})

    def exchanges(self):
        return self.call("/api/test/exchanges")

    def pages(self):
        return self.call("/api/test/pages")

    def reports(self):
        return [r["report"] for r in self.call("/api/test/reports")]

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stdout.close()


def web_processes(pid):
    """The WebKit web processes among the descendants of `pid`."""
    found, todo, seen = [], [pid], set()
    while todo:
        current = todo.pop()
        if current in seen:
            continue
        seen.add(current)
        for task in os.listdir("/proc/%d/task" % current) if os.path.isdir("/proc/%d" % current) else []:
            try:
                with open("/proc/%d/task/%s/children" % (current, task), encoding="utf-8") as f:
                    todo.extend(int(child) for child in f.read().split())
            except OSError:
                pass
        try:
            with open("/proc/%d/comm" % current, encoding="utf-8") as f:
                if f.read().strip().startswith("WebKitWebProces"):
                    found.append(current)
        except OSError:
            pass
    return found


def ph_settle(seconds=0.5):
    """Long enough for a second, wrong report of the same launch to come."""
    time.sleep(seconds)


def launch_link(address, ticket):
    return "vorla-present://open?" + urllib.parse.urlencode({"url": address, "ticket": ticket})


class LaunchCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = Service()

    @classmethod
    def tearDownClass(cls):
        cls.service.close()

    def setUp(self):
        desktop.require_display(self)
        if not PROGRAM:
            self.skipTest("VP_PROGRAM is not set (the program is not built)")
        self.service.call("/api/test/reset", {})
        self.home = desktop.IsolatedHome()
        self.addCleanup(self.home.cleanup)

    def start(self, *args):
        program = desktop.Program([PROGRAM, *args], env=self.home.env(), stdin=False)
        self.addCleanup(program.kill)
        return program

    def status_shown(self, geometry):
        try:
            return test_shell.status_shown(geometry)
        except subprocess.CalledProcessError:
            return False  # hidden for a moment: a launch hides it before its error shows it again

    def error_lines(self, program):
        return [line[len(PREFIX):] for line in program.stderr_lines
                if line.startswith(PREFIX) and " loaded " not in line]

    def assert_no_secrets(self, program):
        """Neither the tickets nor the cookie values that the service handed out reach standard error."""
        text = program.stderr_text()
        for exchange in self.service.exchanges():
            ticket = json.loads(exchange["body"])["ticket"]
            self.assertNotIn(ticket, text)
            if exchange.get("cookieValue"):
                self.assertNotIn(exchange["cookieValue"], text)

    def wait_page(self, view, project="demo"):
        return desktop.wait_for(
            lambda: next((p for p in self.service.pages()
                          if p["view"] == view and p["path"] == f"/projects/{project}/present"), None),
            message=f"the {view} page of {project}")

    def wait_ready(self, view):
        return desktop.wait_for(
            lambda: next((r for r in self.service.reports() if r["view"] == view and r["event"] == "reply"
                          and r["detail"]["request"] == {"action": "ready"}), None),
            message=f"ready from the {view} page")


class TicketLaunchTest(LaunchCase):
    def test_ticket_link_opens_the_signed_in_presentation_and_a_relaunch_reuses_it(self):
        issued = self.service.ticket()
        program = self.start(issued["link"])
        presenter = self.wait_page("presenter")
        self.assertTrue(presenter["signedIn"], "the exchange's cookie reached the presenter page")
        self.wait_ready("presenter")
        slides = self.wait_page("slides")
        self.assertTrue(slides["signedIn"], "the cookie store is shared with the slides window")
        self.wait_ready("slides")

        exchanges = self.service.exchanges()
        self.assertEqual(len(exchanges), 1)
        self.assertEqual(exchanges[0]["path"], "/api/presenter/exchange")
        self.assertEqual(exchanges[0]["contentType"], "application/json")
        self.assertEqual(exchanges[0]["body"], json.dumps({"ticket": issued["ticket"]}, separators=(",", ":")))
        # The pages load the address the server returned: its session, the program's own pairs.
        query = urllib.parse.parse_qs(presenter["query"])
        returned = urllib.parse.parse_qs(urllib.parse.urlsplit(exchanges[0]["url"]).query)
        self.assertEqual(query["session"], returned["session"])
        self.assertEqual(query["native"], ["desktop"])
        self.assertEqual(query["view"], ["presenter"])
        program.wait_line(lambda l: l == PREFIX + "presenter loaded /projects/demo/present", stream="stderr")

        # The same link again, from a second start: the open presentation is reused, so the used
        # ticket is not exchanged again and no page is reloaded.
        pages_before = len(self.service.pages())
        second = self.start(issued["link"])
        self.assertEqual(second.wait_exit(), 0)
        time.sleep(1.5)
        self.assertEqual(len(self.service.exchanges()), 1)
        self.assertEqual(len(self.service.pages()), pages_before)
        self.assertEqual(self.error_lines(program), [])
        self.assertIsNone(program.process.poll())
        self.assert_no_secrets(program)

    def test_the_hidden_home_window_costs_no_web_process(self):
        # Started with a link, the home window stays hidden and its page unloaded: the process tree
        # holds the web processes of the two presentation pages (cross-origin isolated, one each).
        program = self.start(self.service.ticket()["link"])
        self.wait_ready("presenter")
        self.wait_ready("slides")
        time.sleep(1.0)
        self.assertEqual(len(web_processes(program.process.pid)), 2)

    def test_over_long_ticket_fails_without_contacting_the_server(self):
        program = self.start()
        geometry = wait_home()
        address = self.service.origin + "/projects/demo/present"
        second = self.start(launch_link(address, "x" * 101))
        self.assertEqual(second.wait_exit(), 0)
        # One launch, though the link event and the argument scan both hand the link over.
        desktop.wait_for(lambda: self.error_lines(program), message="the error line")
        ph_settle()
        self.assertEqual(self.error_lines(program), ["Invalid launch ticket"])
        desktop.wait_for(lambda: self.status_shown(geometry), message="the message in the home window")
        self.assertEqual(self.service.exchanges(), [])
        self.assertEqual(self.service.pages(), [])


class ExchangeFailureTest(LaunchCase):
    def test_each_fault_of_the_server_gives_its_text(self):
        program = self.start()
        geometry = wait_home()
        send = f"error sending request for url ({self.service.origin}/api/presenter/exchange)"
        for fault, expected in (("302", EXPIRED), ("500", EXPIRED), ("empty", DECODE), ("malformed", DECODE),
                                ("duplicate", DECODE), ("endless", DECODE), ("close", send),
                                ("other-origin", DIFFERENT), ("other-path", DIFFERENT),
                                ("bad-format", "Unsupported presentation format"),
                                ("far-expiry", "timestamp was not in range")):
            with self.subTest(fault=fault):
                self.service.call("/api/test/reset", {})
                before = len(self.error_lines(program))
                # A second start with a scheme link: one launch, though both the link event and the
                # argument scan hand it over.
                second = self.start(self.service.ticket(fault)["link"])
                self.assertEqual(second.wait_exit(), 0)
                desktop.wait_for(lambda: len(self.error_lines(program)) >= before + 1, message=f"{fault} reported")
                ph_settle()
                self.assertEqual(self.error_lines(program)[before:], [expected])
                self.assertEqual(len(self.service.exchanges()), 1)
                self.assertFalse([p for p in self.service.pages() if p["signedIn"]])
                desktop.wait_for(lambda: self.status_shown(geometry), message=f"{fault} in the home window")
                self.assert_no_secrets(program)

    def test_a_server_that_does_not_answer_is_given_up_after_twenty_seconds(self):
        send = f"error sending request for url ({self.service.origin}/api/presenter/exchange)"
        started = time.monotonic()
        program = self.start(self.service.ticket("slow:30")["link"])
        line = program.wait_line(lambda l: l.startswith(PREFIX), stream="stderr", timeout=40)
        took = time.monotonic() - started
        self.assertEqual(line, PREFIX + send)
        self.assertGreater(took, 19.5)
        self.assertLess(took, 26)
        desktop.wait_geometry(HOME_TITLE, (560, 380, None, None))
        self.assertEqual(len(self.service.exchanges()), 1)


class LaunchOrderTest(LaunchCase):
    def test_two_launches_arriving_together_run_one_after_the_other(self):
        program = self.start()
        wait_home()
        # The first launch spends three seconds in its exchange; the second arrives meanwhile.
        first = self.service.ticket("slow:3", project="first")
        self.assertEqual(self.start(first["link"]).wait_exit(), 0)
        desktop.wait_for(lambda: self.service.exchanges(), message="the first exchange")
        self.assertEqual(self.start(self.service.origin + "/projects/second/present").wait_exit(), 0)

        second_page = self.wait_page("presenter", "second")
        exchange = self.service.exchanges()[0]
        self.assertGreaterEqual(second_page["received"], exchange["received"] + 3)
        # The first presentation's window may be replaced before its page was asked for; if it was
        # asked for, that happened first.
        for page in self.service.pages():
            if page["path"] == "/projects/first/present":
                self.assertLess(page["received"], second_page["received"])
        # The second presentation is signed in with the cookie of the first exchange (same host).
        self.assertTrue(second_page["signedIn"])
        self.assertEqual(len(self.service.exchanges()), 1)
        self.assertEqual(self.error_lines(program), [])
        self.assert_no_secrets(program)


if __name__ == "__main__":
    unittest.main()
