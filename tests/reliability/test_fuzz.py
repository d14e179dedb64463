"""A bounded, fixed-seed run of the random-call fuzzer (fuzz.py, fuzz_engine.py).

The long campaign is `./dev fuzz-long [SEED] [CALLS]`; this run is the part
that every test run repeats. Under a debug interpreter it also repeats one round of
calls several times and requires the interpreter's reference total to grow no
more over them than over as many rounds that make no call of the module.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fuzz  # noqa: E402

SEED = 7
# Shortened where every call is slow (the valgrind run sets it).
CALLS = int(os.environ.get("GLOWRAIL_FUZZ_CALLS", 20000))
REFCOUNT_CALLS = min(3000, CALLS)  # per round, five rounds of each kind
# A leak of one reference per call grows the total by thousands per round;
# allow for a cache that settles by a few.
TOLERATED_GROWTH = 10
# What the device calls' failures raise: IOError (open, requests) and OSError
# (mmap) in Python 2.7; in 3.x, where IOError is OSError, the class that the
# errno picks.
DEVICE_FAILURES = (("IOError", "OSError") if sys.version_info[0] < 3 else
                   ("OSError", "FileNotFoundError", "PermissionError"))


def counts_references():
    return hasattr(sys, "gettotalrefcount")


class BoundedFuzz(unittest.TestCase):
    def test_random_calls_break_nothing(self):
        refcount_calls = REFCOUNT_CALLS if counts_references() else 0
        # A small spidev buffer: frames of more than 64 LEDs go out in pieces.
        problems, summary = fuzz.run_engine(SEED, CALLS, refcount_calls=refcount_calls,
                                            board={"spi_bufsiz": 256})
        if summary:
            total = {}
            fuzz.merge(total, summary)
            sys.stderr.write("\n" + fuzz.format_summary(total) + "\n")
        self.assertEqual(problems, [], "\n".join(problems))
        self.assertGreaterEqual(summary["calls"], CALLS)
        # The run must have reached the error paths it is there to shake.
        for kind in ("TypeError", "OverflowError", "ValueError") + DEVICE_FAILURES:
            self.assertIn(kind, summary["exceptions"])
        self.assertTrue(summary["faults"])
        if refcount_calls:
            growth = summary["refcount_growth"]
            excess = growth["module"] - max(growth["interpreter"], 0)
            self.assertLessEqual(excess, TOLERATED_GROWTH,
                                 "the reference total keeps growing with the module's calls: "
                                 "%(module)d over its rounds, %(interpreter)d over as many "
                                 "rounds without them; totals %(totals)s" % growth)


if __name__ == "__main__":
    unittest.main()
