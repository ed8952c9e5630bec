"""Checks of the period statistics that the bridge test judges the transmit clock by."""

import os
import sys
import unittest

sys.dont_write_bytecode = True  # the source tree stays as checked out
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import wire  # noqa: E402

P = 0.075


def ticks(count, late=None, skip=(), period=P, jitter=0.0002):
    """Frame times on a grid of `period`, a little jitter on each; `late` maps a
    tick to how late it came, `skip` leaves ticks out."""
    late = late or {}
    return [k * period + (jitter if k % 2 else -jitter) + late.get(k, 0.0)
            for k in range(count) if k not in skip]


class PeriodStats(unittest.TestCase):
    def test_cases(self):
        # name, times, missed ticks, |drift| at most / at least (ms)
        cases = [
            ("steady", ticks(265), 0, 1.0, None),
            # The program keeps its grid: a late tick is followed by one that
            # comes on time, so the interval after it is short.
            ("one tick 55.7 ms late", ticks(265, late={120: 0.0557}), 0, 1.0, None),
            ("one tick 20 ms late", ticks(265, late={120: 0.020}), 0, 1.0, None),
            ("one tick left out", ticks(265, skip={120}), 1, 1.0, None),
            ("three ticks left out", ticks(265, skip={50, 51, 200}), 3, 1.0, None),
            ("a slow clock, 75.1 ms", ticks(265, period=0.0751), 0, None, 5.0),
            ("the grid moved 30 ms", ticks(265, late={k: 0.030 for k in range(130, 265)}),
             0, None, 5.0),
        ]
        for name, times, missed, at_most, at_least in cases:
            with self.subTest(name):
                s = wire.period_stats(times, P)
                self.assertEqual(s["missed_ticks"], missed)
                if at_most is not None:
                    self.assertLessEqual(abs(s["drift_ms"]), at_most)
                if at_least is not None:
                    self.assertGreaterEqual(abs(s["drift_ms"]), at_least)


if __name__ == "__main__":
    unittest.main()
