"""The report: written from the stored results of each part, a run of some parts keeping the others'."""

import os
import tempfile
import unittest

import report
from figures import sig
from parts.relay import WHERE_RELAY


INFO = {"cpu": "Test CPU", "cores": 8, "kernel": "6.1", "load_before": (1.0, 1.0, 1.0), "load_after": (2.0, 2.0, 2.0),
        "webkitgtk": "2.50", "chromium": "not installed", "node": "v20", "commit": "abc1234", "dirty": True,
        "seconds": 12.4, "rounds": 1}


def link_only_report():
    return {"relay": {}, "launch": {}, "memory": {}, "backlog": [], "variants": None,
            "link": {"links": 16, "ours": 1234567.0, "node_url": 890000.0, "node_validation": 450000.0}}


class StoredReport(unittest.TestCase):
    def test_the_committed_report_is_what_the_stored_results_give(self):
        with open(os.path.join(report.RESULTS, "latest.md"), encoding="utf-8") as f:
            self.assertEqual(report.render(report.load_results()), f.read())

    def test_a_run_of_one_part_replaces_that_part_and_keeps_the_others(self):
        # The committed parts as if one run had measured them all, whatever runs they come from now.
        stored = report.load_results()
        one_run = stored["relay"]["run"]
        stored = {part: dict(result, run=one_run) for part, result in stored.items()}
        measured = report.part_results(link_only_report(), INFO, {"link"})
        self.assertEqual(list(measured), ["link"])
        self.assertEqual(measured["link"]["headline"],
                         [["link validation (links/s)", "1,230,000", "", "Node `new URL`: 890,000"]])
        before = report.render(stored)
        text = report.render(dict(stored, **measured))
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
        self.assertIn(WHERE_RELAY, text)
        self.assertNotIn("@where:", text)

    def test_the_readme_gets_the_headline_table_between_its_marks_only(self):
        stored = report.load_results()
        table = "\n".join(report.headline_table(stored))
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "README.md")
            for before, after, refreshed in [
                    ("intro\n%s\nold table\n%s\nrest\n" % (report.HEADLINE_BEGIN, report.HEADLINE_END),
                     "intro\n%s\n%s\n%s\nrest\n" % (report.HEADLINE_BEGIN, table, report.HEADLINE_END), True),
                    ("no marks here\n", "no marks here\n", False),
                    ("%s\nonly the end first\n%s\n" % (report.HEADLINE_END, report.HEADLINE_BEGIN),
                     "%s\nonly the end first\n%s\n" % (report.HEADLINE_END, report.HEADLINE_BEGIN), False)]:
                with self.subTest(before):
                    with open(path, "w", encoding="utf-8") as f:
                        f.write(before)
                    self.assertEqual(report.refresh_readme(stored, path), refreshed)
                    with open(path, encoding="utf-8") as f:
                        self.assertEqual(f.read(), after)

    def test_headline_figures_keep_three_digits(self):
        for value, text in [(0.6204, "0.620"), (4.157, "4.16"), (31.04, "31.0"), (9613.2, "9,610"),
                            (1034567.0, "1,030,000"), (None, "n/a")]:
            self.assertEqual(sig(value), text)


if __name__ == "__main__":
    unittest.main()
