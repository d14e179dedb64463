"""Runs the Python test suite under valgrind memcheck: `./dev valgrind`.

Every interpreter the tests start runs under valgrind too: the test scripts
themselves here, and the simulator's scenario processes through
GLOWRAIL_TEST_LAUNCHER, which the harness puts before the interpreter. Each
valgrind process writes its own log; the run fails when any log holds an
error (an invalid access, a jump on an uninitialised value, a bad free) or a
block definitely lost, or when a test fails.

The register tracer catches each access to the emulated GPIO block with a
fault and steps over it with the trap flag, which valgrind does not emulate;
so the run gives the simulator plain register pages (GLOWRAIL_TEST_REGS_UNTRACED)
and leaves out the tests that can only judge a GPIO strip by the pulses it
made. The module's GPIO code still runs, against an untraced page.

    /usr/bin/python3 tests/reliability/valgrind_suite.py --build-dir build [-R REGEX] [-j N]
        [--python PATH]...

Each test file runs under every interpreter given (default: python2.7 and
python3, the plain ones, which the suppressions are for).
"""

from __future__ import print_function

import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PYTHONS = ["/usr/bin/python2.7", "/usr/bin/python3"]
SUITES = ["module", "output", "reliability"]

# Test files left out, with the reason.
LEFT_OUT = {
    "output/test_gpio_frames": "judges GPIO frames by traced register writes",
    "output/test_gpio_pins": "judges pin set-up by traced register accesses",
    "output/test_open_failures": "judges the retried GPIO begin by its traced frame",
    "output/test_board_probe": "judges each board's GPIO block by its traced registers",
    "module/test_arguments_on_the_wire": "judges GPIO strips made by keyword by their traced pulses",
    "reliability/test_memory_checkers": "runs valgrind itself, on the suppression file",
    "module/test_abi": "reads the shared object with binutils; nothing for memcheck",
    "module/test_stubs": "builds the module with pip and type-checks with mypy; nothing for "
                         "memcheck",
}

# The bounded fuzz run, shortened: under valgrind every call costs ~30 times as much.
ENVIRONMENT = {"GLOWRAIL_FUZZ_CALLS": "3000"}

ERROR_SUMMARY = re.compile(r"ERROR SUMMARY: (\d+) errors")
DEFINITELY_LOST = re.compile(r"definitely lost: ([\d,]+) bytes")


def valgrind_command(log_dir):
    return ["valgrind", "--quiet", "--leak-check=full", "--show-leak-kinds=definite",
            "--errors-for-leak-kinds=definite", "--num-callers=30",
            # Replace malloc in libc only: the simulator's own malloc must stay
            # in front, or its allocation faults never fire.
            "--soname-synonyms=somalloc=NONE",
            "--suppressions=" + os.path.join(SOURCE_DIR, "tools", "valgrind-python.supp"),
            "--log-file=" + os.path.join(log_dir, "vg.%p.log")]


def test_scripts(pattern):
    found = []
    for suite in SUITES:
        for path in sorted(glob.glob(os.path.join(SOURCE_DIR, "tests", suite, "test_*.py"))):
            name = "%s/%s" % (suite, os.path.splitext(os.path.basename(path))[0])
            if pattern and not re.search(pattern, name):
                continue
            found.append((name, path))
    return found


def environment(build_dir, log_dir):
    env = dict(os.environ)
    env.update(ENVIRONMENT)
    env.update({
        "PYTHONPATH": ":".join([os.path.join(build_dir, "python"),
                                os.path.join(SOURCE_DIR, "sim", "python"),
                                os.path.join(SOURCE_DIR, "tests", "lib")]),
        "GLOWSIM_LIB": os.path.join(build_dir, "sim", "libglowsim.so"),
        "GLOWRAIL_SOURCE_DIR": SOURCE_DIR,
        "GLOWRAIL_BUILD_DIR": build_dir,
        "PYTHONDONTWRITEBYTECODE": "1",
        "GLOWRAIL_TEST_REGS_UNTRACED": "1",
        "GLOWRAIL_TEST_LAUNCHER": " ".join(valgrind_command(log_dir)),
    })
    return env


def log_problems(log_dir):
    """Every valgrind log that reports an error or a definite leak."""
    problems = []
    for path in sorted(glob.glob(os.path.join(log_dir, "vg.*.log"))):
        with open(path, "rb") as f:
            text = f.read().decode("utf-8", "replace")
        errors = [int(n) for n in ERROR_SUMMARY.findall(text)]
        lost = [int(n.replace(",", "")) for n in DEFINITELY_LOST.findall(text)]
        # --quiet leaves the log empty when all is well.
        if any(errors) or any(lost) or (text.strip() and not errors):
            problems.append(text)
    return problems


def run_one(name, python, path, build_dir, results):
    log_dir = tempfile.mkdtemp(prefix="glowrail-valgrind-")
    try:
        env = environment(build_dir, log_dir)
        child = subprocess.Popen(valgrind_command(log_dir) + [python, path], env=env,
                                 cwd=os.path.dirname(path), stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT)
        output = child.communicate()[0].decode("utf-8", "replace")
        results[name] = (child.returncode, output, log_problems(log_dir))
    finally:
        shutil.rmtree(log_dir)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("-R", dest="pattern", help="only the tests whose name matches")
    parser.add_argument("-j", dest="jobs", type=int, default=2)
    parser.add_argument("--python", dest="pythons", action="append",
                        help="an interpreter to run the tests under (again for more; "
                        "default: %s)" % " and ".join(PYTHONS))
    options = parser.parse_args(argv)
    build_dir = os.path.abspath(options.build_dir)

    found = test_scripts(options.pattern)
    for name in sorted(LEFT_OUT):
        if any(n == name for n, _ in found):
            print("left out %s: %s" % (name, LEFT_OUT[name]))
    # Each test file once under every interpreter.
    scripts = [("%s under %s" % (n, os.path.basename(python)), python, p)
               for python in options.pythons or PYTHONS for n, p in found if n not in LEFT_OUT]
    results = {}
    pending = list(scripts)
    lock = threading.Lock()

    def worker():
        while True:
            with lock:
                if not pending:
                    return
                name, python, path = pending.pop(0)
            run_one(name, python, path, build_dir, results)
            status, _, problems = results[name]
            with lock:
                print("%-50s %s" % (name, "ok" if status == 0 and not problems else "FAILED"))
                sys.stdout.flush()

    threads = [threading.Thread(target=worker) for _ in range(max(1, options.jobs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()

    failed = 0
    for name, _, _ in scripts:
        status, output, problems = results[name]
        if status == 0 and not problems:
            continue
        failed += 1
        print("\n==== %s (exit status %d)" % (name, status))
        if status != 0:
            print(output[-4000:])
        for text in problems[:3]:
            print(text[-6000:])
    print("\n%d of %d test files clean under valgrind" % (len(scripts) - failed, len(scripts)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
