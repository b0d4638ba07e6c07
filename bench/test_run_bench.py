"""Telling the backlog's processes apart from the kernel's per-thread CPU account: the sending page's
web process is the marked one, whatever order the processes started in and whoever ran more. And the
report: written from the stored results of each part, a run of some parts keeping the others'."""

import os
import tempfile
import unittest

import run_bench
from run_bench import SENDER_MARK, WEB_PROCESS

UI, NETWORK, SPARE, FIRST, SECOND = 100, 200, 250, 300, 400


def process(name, start, **threads):
    """A process as cpu_snapshot gives it; threads as tNNN=(name, ns), the main thread's tid being the pid."""
    return {"name": name, "start": start, "threads": {int(tid[1:]): value for tid, value in threads.items()}}


# Before "go": the UI process, the network process and two web processes, the first started holding the
# receiving page and the second the sending page (as the floor's pages sometimes race for theirs).
BEFORE = {
    UI: process("bench_floor", 10, t100=("bench_floor", 1000), t101=("gmain", 50)),
    NETWORK: process("WebKitNetworkPr", 20, t200=("WebKitNetworkPr", 70)),
    FIRST: process(WEB_PROCESS, 30, t300=(WEB_PROCESS, 400), t301=("ReceiveQueue", 10)),
    SECOND: process(WEB_PROCESS, 31, t400=(WEB_PROCESS, 300), t401=(SENDER_MARK, 5)),
}
# Once the last arrived: the receiving page ran more than the sending one.
AFTER = {
    UI: process("bench_floor", 10, t100=("bench_floor", 3000), t101=("gmain", 150)),
    NETWORK: process("WebKitNetworkPr", 20, t200=("WebKitNetworkPr", 90)),
    FIRST: process(WEB_PROCESS, 30, t300=(WEB_PROCESS, 4400), t301=("ReceiveQueue", 1010)),
    SECOND: process(WEB_PROCESS, 31, t400=(WEB_PROCESS, 2300), t401=(SENDER_MARK, 5)),
}


def changed(snapshot, pid, **replace):
    out = dict(snapshot)
    out[pid] = dict(snapshot[pid], **replace)
    return out


class CpuRoles(unittest.TestCase):
    def test_roles(self):
        sender, receiver = {"main": 2000, "all": 2000, "pids": [SECOND]}, {"main": 4000, "all": 5000, "pids": [FIRST]}
        ui, network = {"main": 2000, "all": 2100, "pids": [UI]}, {"main": 20, "all": 20, "pids": [NETWORK]}
        nobody = {"main": 0, "all": 0, "pids": []}
        cases = [
            ("the marked process is the sender, though it started second and ran less", BEFORE, AFTER,
             {"ui": ui, "sender": sender, "receiver": receiver, "network": network, "other": nobody}, None),
            ("a spare web process that did nothing is not the receiver, however early it started",
             {**BEFORE, SPARE: process(WEB_PROCESS, 5, t250=(WEB_PROCESS, 90))},
             {**AFTER, SPARE: process(WEB_PROCESS, 5, t250=(WEB_PROCESS, 91))},
             {"ui": ui, "sender": sender, "receiver": receiver, "other": {"main": 1, "all": 1, "pids": [SPARE]}},
             "2 web processes beside the sender's"),
            ("a thread or process that started during the drain counts from zero; a worker that ended still marks",
             changed(BEFORE, SECOND, threads={400: (WEB_PROCESS, 300), 401: (SENDER_MARK, 5)}),
             {**changed(AFTER, SECOND, threads={400: (WEB_PROCESS, 2300), 402: ("JITWorker", 700)}),
              600: process("xdg-dbus-proxy", 40, t600=("xdg-dbus-proxy", 30))},
             {"sender": {"main": 2000, "all": 2700, "pids": [SECOND]}, "receiver": receiver,
              "other": {"main": 30, "all": 30, "pids": [600]}}, None),
            ("without the mark no web process is called the sender or the receiver",
             changed(BEFORE, SECOND, threads={400: (WEB_PROCESS, 300)}),
             changed(AFTER, SECOND, threads={400: (WEB_PROCESS, 2300)}),
             {"sender": nobody, "receiver": nobody, "other": {"main": 6000, "all": 7000, "pids": [SECOND, FIRST]}},
             "0 web processes marked as the sender's, of 2"),
        ]
        for name, before, after, expected, note in cases:
            with self.subTest(name):
                roles = run_bench.cpu_roles(before, after, UI)
                for role, figures in expected.items():
                    self.assertEqual(dict(roles[role], pids=sorted(roles[role]["pids"])),
                                     dict(figures, pids=sorted(figures["pids"])), role)
                self.assertEqual(roles["note"], note)

    def test_a_role_not_told_apart_has_no_figures(self):
        run = {"count": 2, "cpu": run_bench.cpu_roles(
            changed(BEFORE, SECOND, threads={400: (WEB_PROCESS, 300)}),
            changed(AFTER, SECOND, threads={400: (WEB_PROCESS, 2300)}), UI)}
        figures = run_bench.cpu_per_message(run)
        self.assertEqual(figures[("ui", "main")], 1.0)  # 2000 ns over 2 messages, in us
        self.assertIsNone(figures[("sender", "main")])
        self.assertIsNone(figures[("receiver", "all")])
        self.assertAlmostEqual(figures[("rest", "all")], 3.51)  # the unplaced web processes and the network's


INFO = {"cpu": "Test CPU", "cores": 8, "kernel": "6.1", "load_before": (1.0, 1.0, 1.0), "load_after": (2.0, 2.0, 2.0),
        "webkitgtk": "2.50", "chromium": "not installed", "node": "v20", "commit": "abc1234", "dirty": True,
        "seconds": 12.4, "rounds": 1}


def link_only_report():
    return {"relay": {}, "launch": {}, "memory": {}, "backlog": [], "variants": None,
            "link": {"links": 16, "ours": 1234567.0, "node_url": 890000.0, "node_validation": 450000.0}}


class StoredReport(unittest.TestCase):
    def test_the_committed_report_is_what_the_stored_results_give(self):
        with open(os.path.join(run_bench.RESULTS, "latest.md"), encoding="utf-8") as f:
            self.assertEqual(run_bench.render(run_bench.load_results()), f.read())

    def test_a_run_of_one_part_replaces_that_part_and_keeps_the_others(self):
        # The committed parts as if one run had measured them all, whatever runs they come from now.
        stored = run_bench.load_results()
        one_run = stored["relay"]["run"]
        stored = {part: dict(result, run=one_run) for part, result in stored.items()}
        measured = run_bench.part_results(link_only_report(), INFO, {"link"})
        self.assertEqual(list(measured), ["link"])
        self.assertEqual(measured["link"]["headline"],
                         [["link validation (links/s)", "1,230,000", "", "Node `new URL`: 890,000"]])
        before = run_bench.render(stored)
        text = run_bench.render(dict(stored, **measured))
        # Both runs are named, each with the parts it measured.
        self.assertIn("from the stored results of 2 runs", text)
        self.assertIn("- link: measured on %s (commit abc1234, with local changes). Run time 12 s. Machine: Test CPU, "
                      "8 logical cores, Linux 6.1; load average 1.0/1.0/1.0 before the run, 2.0/2.0/2.0 after. "
                      "WebKitGTK 2.50; not installed; Node v20." % measured["link"]["run"]["written"], text)
        self.assertIn("- relay, launch, memory, backlog, variants: measured on", text)
        # The other parts' sections and goals are as they were; the link section is the new run's, in its place.
        for heading in ("## 1. Relay latency", "## 3. Memory", "## 5. Backlog", "## 6. What the given"):
            self.assertIn(heading, text)
        self.assertLess(text.index("## 3. Memory"), text.index("## 4. Link"))
        self.assertLess(text.index("## 4. Link"), text.index("## 5. Backlog"))
        self.assertIn("| our validation (bench_link) | 1234567 | |", text)
        goals = lambda t: t[t.index("## Goals"):t.index("## 1. Relay")]
        self.assertEqual(goals(text), goals(before))
        # The account of where the time goes is filled in, never left as its placeholder.
        self.assertIn(run_bench.WHERE_RELAY, text)
        self.assertNotIn("@where:", text)

    def test_the_readme_gets_the_headline_table_between_its_marks_only(self):
        stored = run_bench.load_results()
        table = "\n".join(run_bench.headline_table(stored))
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "README.md")
            for before, after, refreshed in [
                    ("intro\n%s\nold table\n%s\nrest\n" % (run_bench.HEADLINE_BEGIN, run_bench.HEADLINE_END),
                     "intro\n%s\n%s\n%s\nrest\n" % (run_bench.HEADLINE_BEGIN, table, run_bench.HEADLINE_END), True),
                    ("no marks here\n", "no marks here\n", False),
                    ("%s\nonly the end first\n%s\n" % (run_bench.HEADLINE_END, run_bench.HEADLINE_BEGIN),
                     "%s\nonly the end first\n%s\n" % (run_bench.HEADLINE_END, run_bench.HEADLINE_BEGIN), False)]:
                with self.subTest(before):
                    with open(path, "w", encoding="utf-8") as f:
                        f.write(before)
                    self.assertEqual(run_bench.refresh_readme(stored, path), refreshed)
                    with open(path, encoding="utf-8") as f:
                        self.assertEqual(f.read(), after)

    def test_headline_figures_keep_three_digits(self):
        for value, text in [(0.6204, "0.620"), (4.157, "4.16"), (31.04, "31.0"), (9613.2, "9,610"),
                            (1034567.0, "1,030,000"), (None, "n/a")]:
            self.assertEqual(run_bench.sig(value), text)


if __name__ == "__main__":
    unittest.main()
