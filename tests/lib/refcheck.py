"""Reference-leak checks for the module's entry points.

Under python2.7-dbg (which loads glowrail_d.so) the interpreter counts every
reference it holds, so a call that leaks one reference per call shows up as
steady growth of sys.gettotalrefcount(). Under plain python2.7 the check
only makes the call, so the same test runs under both interpreters.
"""

import gc
import sys

WARM_UP_CALLS = 20
CALLS_PER_ROUND = 100
ROUNDS = 3
# Caches and free lists may settle by a few references; a leak of one
# reference per call grows by CALLS_PER_ROUND in every round.
TOLERATED_GROWTH = 10


def counts_references():
    return hasattr(sys, "gettotalrefcount")


def _call(testcase, fn, args):
    """Calls fn, swallowing the exception an error path is meant to raise."""
    try:
        fn(*args)
    except SystemError as error:
        # The interpreter's report of a failure without an exception set.
        testcase.fail("%r%r raised SystemError: %s" % (fn, args, error))
    except Exception:
        pass


def _growth_over_one_round(testcase, fn, args):
    gc.collect()
    before = sys.gettotalrefcount()
    for _ in range(CALLS_PER_ROUND):
        _call(testcase, fn, args)
    gc.collect()
    return sys.gettotalrefcount() - before


def assert_no_refleak(testcase, fn, *args):
    """Asserts that calling fn(*args) again and again holds no more references.

    Exceptions from fn (other than SystemError) are caught, so error paths
    can be checked as well; assert on the exception itself separately.
    """
    if not counts_references():
        _call(testcase, fn, args)
        return
    for _ in range(WARM_UP_CALLS):
        _call(testcase, fn, args)
    growths = [_growth_over_one_round(testcase, fn, args) for _ in range(ROUNDS)]
    testcase.assertLessEqual(
        min(growths), TOLERATED_GROWTH,
        "%r%r leaks references: the total grew by %s over rounds of %d calls"
        % (fn, args, growths, CALLS_PER_ROUND))
