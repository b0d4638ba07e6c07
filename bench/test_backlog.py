"""Telling the backlog's processes apart from the kernel's per-thread CPU account: the sending page's
web process is the marked one, whatever order the processes started in and whoever ran more."""

import unittest

from parts import backlog
from parts.backlog import SENDER_MARK, WEB_PROCESS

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
                roles = backlog.cpu_roles(before, after, UI)
                for role, figures in expected.items():
                    self.assertEqual(dict(roles[role], pids=sorted(roles[role]["pids"])),
                                     dict(figures, pids=sorted(figures["pids"])), role)
                self.assertEqual(roles["note"], note)

    def test_a_role_not_told_apart_has_no_figures(self):
        run = {"count": 2, "cpu": backlog.cpu_roles(
            changed(BEFORE, SECOND, threads={400: (WEB_PROCESS, 300)}),
            changed(AFTER, SECOND, threads={400: (WEB_PROCESS, 2300)}), UI)}
        figures = backlog.cpu_per_message(run)
        self.assertEqual(figures[("ui", "main")], 1.0)  # 2000 ns over 2 messages, in us
        self.assertIsNone(figures[("sender", "main")])
        self.assertIsNone(figures[("receiver", "all")])
        self.assertAlmostEqual(figures[("rest", "all")], 3.51)  # the unplaced web processes and the network's


if __name__ == "__main__":
    unittest.main()
