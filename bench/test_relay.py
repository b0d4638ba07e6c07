"""The relay's goals against the bare relay (the floor): each of the five stated and checked, a figure
on its goal meeting it and one just past it missing it, for the program and for the variant build that
drops the given behaviours."""

import unittest

from parts import relay, variants


def pooled(p50_100, p99_100, p50_16k, p99_16k, burst):
    """A subject's pooled relay runs whose percentiles and burst rate are the given figures."""
    def series(p50, p99):
        return {"oneway": [p50] * 50 + [p99] * 50, "round": [1.0], "size": 0}
    return {"series": {"ping-100": series(p50_100, p99_100), "ping-16k": series(p50_16k, p99_16k)},
            "bursts": [{"rate": burst, "disorder": 0, "received": 1000, "count": 1000}]}


class RelayGoals(unittest.TestCase):
    def test_every_goal_is_stated_and_checked(self):
        cases = [
            ("on the goals", (1.4, 2.0, 1.3, 2.0, 0.9), [
                "relay ping-100: p50 1.40 x floor (goal <= 1.4: met), p99 2.00 x floor (goal <= 2.0: met)",
                "relay ping-16k: p50 1.30 x floor (goal <= 1.3: met), p99 2.00 x floor (goal <= 2.0: met)",
                "burst: 0.90 x floor (goal >= 0.9: met), in order"]),
            ("just past them", (1.42, 2.02, 1.32, 2.02, 0.88), [
                "relay ping-100: p50 1.42 x floor (goal <= 1.4: MISSED), p99 2.02 x floor (goal <= 2.0: MISSED)",
                "relay ping-16k: p50 1.32 x floor (goal <= 1.3: MISSED), p99 2.02 x floor (goal <= 2.0: MISSED)",
                "burst: 0.88 x floor (goal >= 0.9: MISSED), in order"]),
            ("only the 16 KiB tail past its goal", (1.0, 1.0, 1.0, 2.02, 1.0), [
                "relay ping-100: p50 1.00 x floor (goal <= 1.4: met), p99 1.00 x floor (goal <= 2.0: met)",
                "relay ping-16k: p50 1.00 x floor (goal <= 1.3: met), p99 2.02 x floor (goal <= 2.0: MISSED)",
                "burst: 1.00 x floor (goal >= 0.9: met), in order"]),
        ]
        for name, figures, lines in cases:
            with self.subTest(name):
                report = {"relay": {"program": pooled(*figures), "floor": pooled(1.0, 1.0, 1.0, 1.0, 1.0)}}
                self.assertEqual(relay.goal_lines(report), lines)

    def test_the_variant_without_the_given_behaviours_is_held_against_the_same_goals(self):
        def row(p50, p99, p50_16k, p99_16k, burst):
            return {"p50": p50, "p99": p99, "p50_16k": p50_16k, "p99_16k": p99_16k, "burst": burst,
                    "backlog_rate": None}
        floor = row(1.0, 1.0, 1.0, 1.0, 1.0)
        on = variants.variant_goal_line({"program": row(1.5, 2.1, 1.4, 2.1, 0.8), "both": row(1.4, 2.0, 1.3, 2.0, 0.9),
                                         "floor": floor})
        self.assertIn("relay ping-100 p50 1.40 x floor (program 1.50; goal <= 1.4: reachable), p99 2.00 x floor "
                      "(program 2.10; goal <= 2.0: reachable), ping-16k p50 1.30 x floor (program 1.40; goal <= 1.3: "
                      "reachable), p99 2.00 x floor (program 2.10; goal <= 2.0: reachable), burst 0.90 x floor "
                      "(program 0.80; goal >= 0.9: reachable)", on)
        past = variants.variant_goal_line({"program": floor, "both": row(1.0, 1.0, 1.0, 2.02, 0.88), "floor": floor})
        self.assertIn("p99 2.02 x floor (program 1.00; goal <= 2.0: NOT reached), burst 0.88 x floor (program 1.00; "
                      "goal >= 0.9: NOT reached)", past)


if __name__ == "__main__":
    unittest.main()
