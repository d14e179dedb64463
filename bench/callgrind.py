# Instruction counts from callgrind: a job run under it dumps its counters at
# the client requests bench/frames.py makes around N and 2N frames, and the
# uncompressed dumps are read here, in total or per source line.
import glob
import os
import re
import tempfile

from jobs import SOURCE_DIR, Failed


CALLGRIND = ["valgrind", "--tool=callgrind", "--dump-instr=no", "--compress-strings=no",
             "--compress-pos=no"]


def callgrind_job(build, cases, frames, settings, python="python2.7"):
    out_dir = tempfile.mkdtemp(prefix="callgrind-", dir=build.work)
    wrapper = CALLGRIND + ["--callgrind-out-file=" + os.path.join(out_dir, "cg.out")]
    build.run_job({"mode": "callgrind", "cases": cases, "frames": frames}, settings, wrapper,
                  python)
    dumps = {}
    for path in glob.glob(os.path.join(out_dir, "cg.out*")):
        with open(path) as f:
            text = f.read()
        trigger = re.search(r"^desc: Trigger: Client Request: (.*)$", text, re.M)
        if trigger:
            dumps[trigger.group(1).strip()] = path
    return dumps


def total_instructions(path):
    with open(path) as f:
        for line in f:
            if line.startswith("summary:") or line.startswith("totals:"):
                return int(line.split()[1])
    raise Failed("no instruction total in " + path)


def line_costs(path):
    """Self instructions per (source file, line) from an uncompressed
    callgrind dump. Inlined code is charged to the file it was written in."""
    costs = {}
    current = None
    skip_next = False
    with open(path) as f:
        for line in f:
            if line.startswith("fl="):
                current = line[3:].strip()
            elif line.startswith("fi=") or line.startswith("fe="):
                current = line[3:].strip()
            elif line.startswith("calls="):
                skip_next = True  # the next cost line is the call's inclusive cost
            elif line[:1].isdigit():
                if skip_next:
                    skip_next = False
                    continue
                fields = line.split()
                if len(fields) >= 2:
                    key = (current, int(fields[0]))
                    costs[key] = costs.get(key, 0) + int(fields[1])
    return costs


def function_lines(name):
    """(file, first line, last line) of the definition of `name` in output/."""
    pattern = re.compile(r"^[A-Za-z].*\b%s\s*\([^;]*$" % re.escape(name))
    for path in sorted(glob.glob(os.path.join(SOURCE_DIR, "output", "*.cpp"))):
        with open(path) as f:
            lines = f.read().split("\n")
        for i, text in enumerate(lines):
            if pattern.match(text):
                depth, opened = 0, False
                for j in range(i, len(lines)):
                    depth += lines[j].count("{") - lines[j].count("}")
                    opened = opened or "{" in lines[j]
                    if opened and depth <= 0:
                        return path, i + 1, j + 1
    raise Failed("no definition of %s in output/" % name)


def cost_in(costs, where):
    path, first, last = where
    base = os.path.basename(path)
    return sum(c for (f, line), c in costs.items()
               if f and os.path.basename(f) == base and first <= line <= last)


def per_frame(dumps, name, frames, measure=total_instructions):
    small, large = dumps.get("%s:%d" % (name, frames)), dumps.get("%s:%d" % (name, 2 * frames))
    if not small or not large:
        raise Failed("callgrind dumps missing for " + name)
    return (measure(large) - measure(small)) / float(frames)
