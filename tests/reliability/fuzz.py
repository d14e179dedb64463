"""Seeded random calls against glowrail on the simulated board: the driver.

The engine (fuzz_engine.py) runs inside each process started on the
simulator; this driver starts those processes through the test harness and
judges what they leave behind: the exit status, sanitizer output, the
findings, and the frames the emulated strip saw.

    /usr/bin/python2.7 tests/reliability/fuzz.py [--seed S] [--calls N]

runs a long campaign (see `./dev fuzz-long`); test_fuzz.py a bounded one.
"""

from __future__ import print_function

import json
import os
import sys

from fuzz_engine import EMULATED_PINS

SANITIZER_MARKS = ("AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer",
                   "runtime error:", "Segmentation fault")

HERE = os.path.dirname(os.path.abspath(__file__))


def engine_snippet(seed, calls, refcount_calls=0):
    return ("import sys\nsys.path.insert(0, %r)\nimport fuzz_engine\n"
            "emit(fuzz_engine.engine_main(glowrail, %d, %d, %d))\n" % (
                HERE, seed, calls, refcount_calls))


def sanitizer_report(text):
    return [line for line in text.splitlines() if any(mark in line for mark in SANITIZER_MARKS)]


def judge(result):
    """Everything wrong with one engine run, as a list of texts."""
    problems = []
    reports = sanitizer_report(result.stderr)
    if reports:
        problems.append("sanitizer report:\n" + "\n".join(result.stderr.splitlines()[-60:]))
    if result.returncode != 0:
        problems.append("engine exited with status %r; stderr ends:\n%s" % (
            result.returncode, "\n".join(result.stderr.splitlines()[-30:])))
    if result.exception:
        problems.append("engine raised %r" % (result.exception,))
    if not result.values:
        problems.append("engine reported nothing")
        return problems, None
    summary = result.values[-1]
    problems.extend(summary["findings"])
    if summary["finding_count"] > len(summary["findings"]):
        problems.append("... %d findings in all" % summary["finding_count"])
    malformed = [f for f in result.frames if f.get("malformed")]
    if malformed:
        problems.append("%d of %d frames malformed, first: %s" % (
            len(malformed), len(result.frames), json.dumps(malformed[0])[:400]))
    left = device_descriptors_left(result.calls)
    if left:
        problems.append("device descriptors never closed: %s" % left)
    maps = [e for e in result.calls if e.get("ev") == "mmap" and e.get("errno") == 0]
    if len(maps) > 1:
        problems.append("the register block was mapped %d times" % len(maps))
    summary["frames"] = len(result.frames)
    return problems, summary


def device_descriptors_left(calls):
    """Emulated devices opened (successfully) and never closed, from the record."""
    held = {}
    for e in calls:
        if e.get("ev") in ("open", "openat") and e.get("result", -1) >= 0:
            held[e["result"]] = e.get("path")
        elif e.get("ev") == "close":
            held.pop(e.get("fd"), None)
    return sorted(held.items())


# Boards the long campaign takes in turn, one per process: a small spidev
# buffer sends most frames in pieces, the older board has other timings, and
# the Pi 4's kernel rounds each transfer to 128 bytes of a buffer that is no
# multiple of that.
BOARDS = [{}, {"spi_bufsiz": 256}, {"board": "pi1"}, {"spi_bufsiz": 64, "board": "pi1"},
          {"spi_bufsiz": 1000, "board": "pi4"}]


def run_engine(seed, calls, refcount_calls=0, board=None):
    """One engine process on a simulated board (Scenario settings); judged."""
    import glowsim_harness
    scenario = glowsim_harness.Scenario(pins="%d,%d" % EMULATED_PINS, trace=["calls", "frames"],
                                        **(board or {}))
    result = scenario.run(engine_snippet(seed, calls, refcount_calls))
    return judge(result)


def merge(total, summary):
    for key in ("calls", "shows", "strips", "frames", "finding_count"):
        total[key] = total.get(key, 0) + summary.get(key, 0)
    for key in ("exceptions", "faults"):
        bucket = total.setdefault(key, {})
        for name, n in summary.get(key, {}).items():
            bucket[name] = bucket.get(name, 0) + n


def format_summary(total):
    lines = ["calls made: %d (strips made %d, shows %d, frames seen %d)" % (
        total.get("calls", 0), total.get("strips", 0), total.get("shows", 0),
        total.get("frames", 0))]
    lines.append("exceptions by type: " + ", ".join(
        "%s %d" % kv for kv in sorted(total.get("exceptions", {}).items())))
    lines.append("faults injected: %d (%s)" % (sum(total.get("faults", {}).values()), ", ".join(
        "%s %d" % kv for kv in sorted(total.get("faults", {}).items()))))
    return "\n".join(lines)


def main(argv=None):
    import argparse
    parser = argparse.ArgumentParser(description="Long random-call campaign against glowrail "
                                     "on the board simulator.")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--calls", type=int, default=1000000)
    parser.add_argument("--per-process", type=int, default=50000,
                        help="calls per simulated process (default 50000)")
    options = parser.parse_args(argv)
    total = {}
    done = 0
    chunk = 0
    failed = False
    while done < options.calls:
        calls = min(options.per_process, options.calls - done)
        seed = options.seed * 100003 + chunk
        board = BOARDS[chunk % len(BOARDS)]
        problems, summary = run_engine(seed, calls, board=board)
        if summary:
            merge(total, summary)
        done += calls
        chunk += 1
        print("process %d (seed %d, board %s): %d calls, %d problems; %d calls in all" % (
            chunk, seed, board or "default", calls, len(problems), done))
        sys.stdout.flush()
        for p in problems:
            print("  " + p)
            failed = True
    print(format_summary(total))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
