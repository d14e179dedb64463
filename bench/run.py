# The bench runner: builds what it needs, measures every figure side by side in
# one run, and rewrites the results table in bench/README.md.
#
#   /usr/bin/python2.7 bench/run.py [--build-dir DIR] [--quick] [--no-readme] [--strict]
#                                   [--only SECTION] [--keep] [--from-json RESULTS]
#
# Normally started as `./dev bench`. Exits 1 when a section could not be
# measured, and with --strict 2 when a target is missed. Every figure that has a floor is given as
# a ratio to that floor, measured in the same run (the same process where it
# can be), because these machines are noisy. Instruction counts come from
# callgrind as the difference between N and 2N frames, which cancels start-up.
#
# The pieces: jobs.py builds and starts the measuring processes, cases.py
# names what they measure, measure.py runs the sections (with callgrind.py and
# strace.py reading those tools' output) and kernels.py the ones that count the
# scaling and gamma kernels alone (under qemu-arm too), report.py writes the
# tables.
import argparse
import json
import os
import shutil
import sys
import tempfile

from jobs import SOURCE_DIR, Build, Failed, log
from kernels import measure_gamma_kernels, measure_kernels
from measure import (measure_counts, measure_decoding, measure_gpio, measure_pixels,
                     measure_python3, measure_spi)
from report import machine, render, rewrite_readme, target_lines


def main():
    parser = argparse.ArgumentParser(
        description="Measure frames against their floors; rewrite bench/README.md.")
    parser.add_argument("--build-dir", default=os.environ.get(
        "GLOWRAIL_BUILD_DIR", os.path.join(SOURCE_DIR, "build")))
    parser.add_argument("--quick", action="store_true", help="fewer rounds and frames")
    parser.add_argument("--no-readme", action="store_true", help="print, do not rewrite")
    parser.add_argument("--only", action="append",
                        choices=["spi", "counts", "gpio", "decoding", "kernels", "python3",
                                 "gamma", "pixels"])
    parser.add_argument("--keep", action="store_true", help="keep the work directory")
    parser.add_argument("--strict", action="store_true", help="exit 2 when a target is missed")
    parser.add_argument("--command", default="./dev bench", help="as shown in the table")
    parser.add_argument("--from-json", help="only render the results.json of an earlier run")
    args = parser.parse_args()

    if args.from_json:
        with open(args.from_json) as f:
            sys.stdout.write(render(json.load(f), {}, args.command))
        return 0

    work = tempfile.mkdtemp(prefix="glowrail-bench-")
    build = Build(os.path.abspath(args.build_dir), work)
    build.make()
    results, errors = {"machine": machine()}, {}
    steps = (("spi", lambda: measure_spi(build, args.quick)),
             ("counts", lambda: measure_counts(build)),
             ("gpio", lambda: measure_gpio(build, args.quick)),
             ("decoding", lambda: measure_decoding(build, args.quick)),
             ("kernels", lambda: measure_kernels(build)),
             ("python3", lambda: measure_python3(build, args.quick)),
             ("gamma", lambda: measure_gamma_kernels(build)),
             ("pixels", lambda: measure_pixels(build, args.quick)))
    for key, step in steps:
        if args.only and key not in args.only:
            continue
        log("measuring " + key)
        try:
            results[key] = step()
        except Failed as e:
            errors[key] = str(e).strip().replace("\n", " / ")[:500]
            log("%s not measured: %s" % (key, e))
    table = render(results, errors, args.command)
    sys.stdout.write(table)
    with open(os.path.join(work, "results.json"), "w") as f:
        json.dump(results, f, indent=1, default=str)
    if not args.no_readme and not args.only:
        rewrite_readme(table)
    if args.keep:
        log("work directory kept: " + work)
    else:
        shutil.rmtree(work, ignore_errors=True)
    if errors:
        return 1
    if args.strict and any("**missed**" in line for line in target_lines(results)):
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
