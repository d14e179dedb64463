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
import argparse
import datetime
import glob
import json
import os
import platform
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(HERE)
# The simulator's record is read as its tests read it.
sys.path.insert(0, os.path.join(SOURCE_DIR, "sim", "python"))
from glowsim_harness import read_record
PYTHON = "/usr/bin/python2.7"
README = os.path.join(HERE, "README.md")
BEGIN_MARK = "<!-- bench results: begin (written by bench/run.py) -->"
END_MARK = "<!-- bench results: end -->"

SPI_SIZES = (1, 144, 1000, 10000)
GPIO_LEDS = 144
GPIO_PINS = (23, 24)
SCALED_TARGET_LEDS = 1000
UNSCALED_TARGET = 1.3
SCALED_TARGET = 1.5
# Decoding has to keep up with a 144-LED strip at 30 frames per second and
# leave the other half of every frame period to the user's program and the view.
LIVE_VIEW_FPS = 30
DECODE_FLOOR_FPS = 2 * LIVE_VIEW_FPS
COUNT_FRAMES = 10000


class Failed(Exception):
    pass


def log(message):
    sys.stderr.write("bench: %s\n" % message)
    sys.stderr.flush()


# --- building and starting processes ---------------------------------------

class Build(object):
    def __init__(self, build_dir, work_dir):
        self.dir = build_dir
        self.work = work_dir
        self.python_dir = os.path.join(build_dir, "python")
        self.preload = os.path.join(build_dir, "sim", "libglowsim.so")
        self.floor = os.path.join(build_dir, "bench", "libglowbench_floor.so")
        self.decode = os.path.join(build_dir, "bench", "glowbench_decode")
        # The simulator's own speed check, kept by its engineer in bench/sim.
        self.sim_bench_source = os.path.join(HERE, "sim", "CMakeLists.txt")
        self.sim_bench = os.path.join(build_dir, "bench", "glowsim_bench")
        self.jobs = 0
        self.plans = {}  # LEDs: capture_plan's result, captured once per run

    def make(self):
        if not os.path.exists(os.path.join(self.dir, "CMakeCache.txt")):
            check_call(["cmake", "-S", SOURCE_DIR, "-B", self.dir,
                        "-DCMAKE_BUILD_TYPE=RelWithDebInfo"])
        targets = ["glowrail", "glowsim_preload", "glowbench_floor", "glowbench_decode"]
        if os.path.exists(self.sim_bench_source):
            targets.append("glowsim_bench")
        check_call(["cmake", "--build", self.dir, "-j%d" % cpu_count(), "--target"] + targets)

    def env(self, settings):
        env = dict((k, v) for k, v in os.environ.items() if not k.startswith("GLOWSIM_"))
        env.update(LD_PRELOAD=self.preload, GLOWSIM_LIB=self.preload,
                   PYTHONPATH=os.pathsep.join([self.python_dir, HERE]))
        env.update(settings)
        return env

    def run_job(self, job, settings, wrapper=()):
        """Runs bench/frames.py on `job` in a fresh preloaded process."""
        self.jobs += 1
        stem = os.path.join(self.work, "job%03d" % self.jobs)
        job = dict(job, floor_lib=self.floor, out=stem + ".out.json")
        with open(stem + ".json", "w") as f:
            json.dump(job, f)
        command = list(wrapper) + [PYTHON, os.path.join(HERE, "frames.py"), stem + ".json"]
        with open(stem + ".log", "w") as log_file:
            status = subprocess.call(command, env=self.env(settings), stdout=log_file,
                                     stderr=subprocess.STDOUT)
        if status != 0 or not os.path.exists(job["out"]):
            with open(stem + ".log") as f:
                tail = f.read()[-2000:]
            raise Failed("%s exited with %d:\n%s" % (" ".join(command), status, tail))
        with open(job["out"]) as f:
            return json.load(f)


def check_call(command):
    log(" ".join(command))
    status = subprocess.call(command, stdout=sys.stderr)
    if status != 0:
        raise Failed("%s exited with %d" % (" ".join(command), status))


def cpu_count():
    return os.sysconf("SC_NPROCESSORS_ONLN")


# --- the cases ---------------------------------------------------------------

def spi_show(n, scaled=False):
    return {"name": "spi%s:%d" % ("-scaled" if scaled else "", n), "kind": "show", "n": n,
            "scaled": scaled}


def gpio_show(n, scaled=False):
    return {"name": "gpio%s:%d" % ("-scaled" if scaled else "", n), "kind": "show", "n": n,
            "scaled": scaled, "pins": list(GPIO_PINS)}


def noop():
    return {"name": "noop", "kind": "noop", "n": 144}


def replay(n, plan):
    return {"name": "floor-spi:%d" % n, "kind": "replay", "n": n, "plan": plan}


def scale(n):
    return {"name": "scale:%d" % n, "kind": "scale", "n": n}


DEVICE_CALLS = ("open", "openat", "fopen", "ioctl", "message", "write", "close", "mmap")
# Measuring runs record nothing: the simulator formats its record lines
# whenever an event kind is traced, with or without a place to write them.
NULL_SPI = {"GLOWSIM_NULL_SPI": "1", "GLOWSIM_TRACE": ""}
UNTRACED = {"GLOWSIM_REGS": "untraced", "GLOWSIM_TRACE": ""}


def recorded_loop(build, case, frames, settings, trace):
    """The record of one process that prepares `case` and shows `frames`."""
    record = os.path.join(build.work, "record%03d.jsonl" % (build.jobs + 1))
    env = dict(settings, GLOWSIM_RECORD=record, GLOWSIM_TRACE=",".join(trace))
    build.run_job({"mode": "loop", "cases": [case], "frames": frames}, env)
    events = read_record(record)
    os.remove(record)
    return events


def last_frames(build, case, frames, settings, trace):
    """The events of a case's last `frames` frames: the record of a process
    that shows them, less what it shares with one that shows none (the
    set-up before them and the tear-down after them)."""
    short = recorded_loop(build, case, 0, settings, trace)
    long_ = recorded_loop(build, case, frames, settings, trace)
    shared = 0
    while shared < len(short) and short[shared] == long_[shared]:
        shared += 1
    teardown = len(short) - shared
    return long_[shared:len(long_) - teardown]


def capture_plan(build, n):
    """The device requests of one steady-state unscaled frame of n LEDs, as
    the floor program's plan: [messages, per message: transfers, per transfer:
    len, has tx, speed, offset in the body]; with the count of messages and
    of refused ones."""
    if n not in build.plans:
        build.plans[n] = record_plan(build, n)
    return build.plans[n]


def record_plan(build, n):
    events = last_frames(build, spi_show(n), 1, NULL_SPI, ["calls", "spi"])
    messages = [e for e in events if e.get("ev") == "message"]
    if not messages:
        raise Failed("no SPI message recorded for a frame of %d LEDs" % n)
    # The body goes out in order: each accepted message carries on where the
    # last one stopped; a refused one put nothing on the wire, and its data
    # started where the next attempt starts.
    plan, sent = [len(messages)], 0
    for message in messages:
        plan.append(len(message["transfers"]))
        offset = sent
        for t in message["transfers"]:
            has_tx = 1 if t["tx_buf"] else 0
            plan.extend([t["len"], has_tx, t["speed_hz"], offset if has_tx else 0])
            offset += t["len"] if has_tx else 0
        if message.get("result", 0) >= 0:
            sent = offset
    refused = sum(1 for m in messages if m.get("result", 0) < 0)
    return plan, len(messages), refused


# --- callgrind -----------------------------------------------------------------

CALLGRIND = ["valgrind", "--tool=callgrind", "--dump-instr=no", "--compress-strings=no",
             "--compress-pos=no"]


def callgrind_job(build, cases, frames, settings):
    out_dir = tempfile.mkdtemp(prefix="callgrind-", dir=build.work)
    wrapper = CALLGRIND + ["--callgrind-out-file=" + os.path.join(out_dir, "cg.out")]
    build.run_job({"mode": "callgrind", "cases": cases, "frames": frames}, settings, wrapper)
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


# --- strace ----------------------------------------------------------------------

def strace_calls(build, case, frames, settings):
    """{system call: calls} that reached the kernel, from strace -f -c."""
    out = os.path.join(build.work, "strace%03d.txt" % (build.jobs + 1))
    build.run_job({"mode": "loop", "cases": [case], "frames": frames}, settings,
                  ["strace", "-f", "-c", "-o", out])
    calls = {}
    with open(out) as f:
        for line in f:
            fields = line.split()
            # % time, seconds, usecs/call, calls, [errors,] syscall
            if len(fields) >= 5 and fields[3].isdigit() and fields[-1] != "total":
                calls[fields[-1]] = int(fields[3])
    if not calls:
        raise Failed("no strace summary in " + out)
    return calls


def strace_per_frame(build, case, frames, settings):
    base = strace_calls(build, case, 0, settings)
    full = strace_calls(build, case, frames, settings)
    extra = dict((name, (full.get(name, 0) - base.get(name, 0)) / float(frames))
                 for name in set(full) | set(base))
    return dict((k, v) for k, v in extra.items() if v)


# --- the sections -------------------------------------------------------------------

def measure_spi(build, quick):
    """Section 1: show() against its floor, in time and in instructions."""
    plans = dict((str(n), capture_plan(build, n)) for n in SPI_SIZES)  # keys as JSON has them
    cases = [noop()]
    for n in SPI_SIZES:
        cases += [spi_show(n), spi_show(n, True), replay(n, plans[str(n)][0]), scale(n)]
    timing = build.run_job({"mode": "time", "cases": cases, "rounds": 3 if quick else 11,
                            "sample_ms": 10 if quick else 20}, NULL_SPI)
    frames = 50 if quick else 200
    dumps = callgrind_job(build, cases, frames, NULL_SPI)
    instr = dict((case["name"], per_frame(dumps, case["name"], frames)) for case in cases)
    return {"plans": plans, "time": timing, "instr": instr}


def measure_counts(build):
    """Section 2: device calls, real system calls and allocations per frame."""
    rows = []
    # A 10,000-LED frame is 80 kB of hex in the record; fewer frames say the same.
    for case, settings, frames in ((spi_show(144), NULL_SPI, COUNT_FRAMES),
                                   (spi_show(144, True), NULL_SPI, COUNT_FRAMES),
                                   (spi_show(10000), NULL_SPI, 200),
                                   (gpio_show(GPIO_LEDS), UNTRACED, COUNT_FRAMES),
                                   (gpio_show(GPIO_LEDS, True), UNTRACED, COUNT_FRAMES)):
        events = last_frames(build, case, frames, settings, ["calls", "spi"])
        calls = [e for e in events if e.get("ev") in DEVICE_CALLS]
        requests = [e for e in calls if e.get("ev") in ("message", "write")]
        extra = strace_per_frame(build, case, frames, settings)
        # The preload reads the program's transfer records and bodies with
        # real system calls, as the kernel's own copy would: the same requests
        # issued bare make those, so they are the simulator's, not the module's.
        simulator = {}
        if case["kind"] == "show" and not case.get("pins"):
            plan = capture_plan(build, case["n"])[0]
            simulator = strace_per_frame(build, replay(case["n"], plan), frames, settings)
        module = sum(extra.values()) - sum(simulator.values())
        counted = build.run_job({"mode": "count", "cases": [case], "frames": frames,
                                 "counters": ["malloc"]}, settings)[case["name"]]
        allocs_first = allocs_steady = None
        if counted["before"] is not None:
            allocs_first = counted["after_first"]["malloc"] - counted["before"]["malloc"]
            allocs_steady = (counted["after_all"]["malloc"] -
                             counted["after_first"]["malloc"]) / float(frames)
        rows.append({"case": case["name"], "frames": frames,
                     "calls": len(calls) / float(frames),
                     "requests": len(requests) / float(frames),
                     "syscalls": module, "sim_syscalls": sum(simulator.values()),
                     "syscall_names": extra, "sim_syscall_names": simulator,
                     "allocs_first": allocs_first, "allocs_steady": allocs_steady})
    return rows


def bit_rises(bits):
    rises, level = 0, 0
    for bit in bits:
        if bit and not level:
            rises += 1
        level = bit
    return rises


def measure_gpio(build, quick):
    """Section 3: register writes against the frame format's minimum, and
    where the instructions of a bit-banged frame go, on each board's spin
    counts."""
    rows = []
    frames = 3 if quick else 10
    spin = function_lines("spinDelay")
    for board, cases in (("pi2", [gpio_show(GPIO_LEDS), gpio_show(GPIO_LEDS, True)]),
                         ("pi1", [gpio_show(GPIO_LEDS)])):
        settings = {"GLOWSIM_BOARD": board}
        untraced = dict(UNTRACED, **settings)
        dumps = callgrind_job(build, cases, frames, untraced)
        timing = build.run_job({"mode": "time", "cases": cases, "rounds": 3 if quick else 7,
                                "sample_ms": 20}, untraced)
        for case in cases:
            events = last_frames(build, case, 1, settings, ["regs", "pulses"])
            bits = [e["bit"] for e in events if e.get("ev") == "pulse"]
            regs = [e.get("op") for e in events if e.get("ev") == "reg"]
            rows.append({
                "case": case["name"], "board": board, "writes": regs.count("w"),
                "reads": regs.count("r"), "pulses": len(bits), "rises": bit_rises(bits),
                "instr": per_frame(dumps, case["name"], frames),
                "spin_instr": per_frame(dumps, case["name"], frames,
                                        lambda path: cost_in(line_costs(path), spin)),
                "time": timing[case["name"]]})
    return rows


def measure_decoding(build, quick):
    """Section 4: how many frames per second the simulator decodes, end to
    end through the preload, and by the strip model alone."""
    rows = []
    record = {"GLOWSIM_RECORD": os.devnull, "GLOWSIM_TRACE": "frames"}
    for transport, make in (("spi", spi_show), ("gpio", gpio_show)):
        for n in (144, 1000):
            case = make(n)
            timing = build.run_job({"mode": "time", "cases": [case], "rounds": 3,
                                    "sample_ms": 100 if quick else 300}, record)
            rows.append({"transport": transport, "n": n,
                         "fps": 1e9 / timing[case["name"]]["best_ns"]})
    for n in (144, 1000):
        out = subprocess.check_output([build.decode, str(n), "0.3" if quick else "1"])
        model = json.loads(out)
        for row in rows:
            if row["n"] == n:
                row["model_fps"] = model[row["transport"]]
    sim_bench = None
    if os.path.exists(build.sim_bench):
        env = dict((k, v) for k, v in os.environ.items() if not k.startswith("GLOWSIM_"))
        env["GLOWSIM_LIB"] = build.preload
        sim_bench = subprocess.check_output([build.sim_bench], env=env).strip().split("\n")
    return {"rows": rows, "sim_bench": sim_bench}


# --- the table ------------------------------------------------------------------------

def fmt_ns(ns):
    if ns >= 1e6:
        return "%.2f ms" % (ns / 1e6)
    if ns >= 1e3:
        return "%.2f us" % (ns / 1e3)
    return "%.0f ns" % ns


def fmt_count(value, digits=2):
    if value is None:
        return "n/a"
    if abs(value - round(value)) < 10 ** -digits:
        return "%d" % round(value)
    return "%.*f" % (digits, value)


def verdict(ratio, target):
    return "met" if ratio <= target else "**missed**"


def spi_floor(spi, n, scaled=False):
    """The floor of show() at n LEDs, (ns, instructions) per frame: its device
    requests issued bare plus a no-op call, and when scaled the C++ scaling
    loop too."""
    t, instr = spi["time"], spi["instr"]
    parts = ["floor-spi:%d" % n, "noop"] + (["scale:%d" % n] if scaled else [])
    return sum(t[p]["best_ns"] for p in parts), sum(instr[p] for p in parts)


def spi_table(spi):
    t, instr = spi["time"], spi["instr"]
    best = lambda name: t[name]["best_ns"]
    lines = [
        "| n | road | time/frame | floor | ratio | instr/frame | floor instr | ratio "
        "| beyond the requests | target |",
        "|---:|---|---:|---:|---:|---:|---:|---:|---:|---|"]
    for n in SPI_SIZES:
        messages, refused = spi["plans"][str(n)][1], spi["plans"][str(n)][2]
        floor_t, floor_i = spi_floor(spi, n)
        road = "1 message" if messages == 1 else "%d requests (%d refused)" % (messages, refused)
        un_t, un_i = best("spi:%d" % n), instr["spi:%d" % n]
        requests_i = instr["floor-spi:%d" % n]
        lines.append("| %d | unscaled, %s | %s | %s | %.2f | %d | %d | %.2f | %d | <= %.1f: %s |" % (
            n, road, fmt_ns(un_t), fmt_ns(floor_t), un_t / floor_t, un_i, floor_i,
            un_i / floor_i, un_i - requests_i, UNSCALED_TARGET,
            verdict(max(un_t / floor_t, un_i / floor_i), UNSCALED_TARGET)))
        sc_floor_t, sc_floor_i = spi_floor(spi, n, scaled=True)
        sc_t, sc_i = best("spi-scaled:%d" % n), instr["spi-scaled:%d" % n]
        target = ("<= %.1f: %s" % (SCALED_TARGET, verdict(max(sc_t / sc_floor_t, sc_i / sc_floor_i),
                                                           SCALED_TARGET))
                  if n == SCALED_TARGET_LEDS else "")
        lines.append("| %d | scaled | %s | %s | %.2f | %d | %d | %.2f | %d | %s |" % (
            n, fmt_ns(sc_t), fmt_ns(sc_floor_t), sc_t / sc_floor_t, sc_i, sc_floor_i,
            sc_i / sc_floor_i, sc_i - requests_i, target))
    lines.append("")
    lines.append("Floor: the same device requests issued from a C++ loop in the same process "
                 "(`floor-spi`), plus one call of a no-op method (`numPixels()`, %s, %d instr). "
                 "Scaled floor: that plus a plain C++ loop scaling 3 bytes per LED." % (
                     fmt_ns(best("noop")), instr["noop"]))
    lines.append("")
    lines.append("| n | extra for scaling, per LED | C++ scaling loop, per LED |")
    lines.append("|---:|---:|---:|")
    for n in SPI_SIZES[1:]:
        extra_t = (best("spi-scaled:%d" % n) - best("spi:%d" % n)) / n
        extra_i = (instr["spi-scaled:%d" % n] - instr["spi:%d" % n]) / n
        loop_t, loop_i = best("scale:%d" % n) / n, instr["scale:%d" % n] / n
        lines.append("| %d | %.2f ns, %.1f instr | %.2f ns, %.1f instr |" % (
            n, extra_t, extra_i, loop_t, loop_i))
    own = lambda n: instr["spi:%d" % n] - instr["floor-spi:%d" % n]
    lines.append("")
    lines.append("Beyond the requests: instructions of show() less those of its device requests "
                 "issued bare, i.e. the interpreter's call and the module's own work. Unscaled it "
                 "stays flat: %d at 1 LED, %d at 1000 (one message each). The whole frame grows "
                 "from 1 to 1000 LEDs by %.2fx in instructions and %.2fx in time, as its floor "
                 "does (%.2fx): that growth is the simulator's copy of the body, which stands in "
                 "for the kernel's." % (
                     own(1), own(1000), instr["spi:1000"] / instr["spi:1"],
                     best("spi:1000") / best("spi:1"),
                     (instr["floor-spi:1000"] + instr["noop"]) /
                     (instr["floor-spi:1"] + instr["noop"])))
    return lines


def counts_table(rows):
    lines = ["| case | frames | device calls/frame | SPI requests/frame | real syscalls/frame "
             "| of them the simulator's | the module's | allocations, first frame "
             "| allocations/frame after |",
             "|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for r in rows:
        names = ", ".join("%s %s" % (k, fmt_count(v, 4))
                          for k, v in sorted(r["sim_syscall_names"].items()))
        lines.append("| %s | %d | %s | %s | %s | %s | %s | %s | %s |" % (
            r["case"], r["frames"], fmt_count(r["calls"], 4), fmt_count(r["requests"], 4),
            fmt_count(sum(r["syscall_names"].values()), 4),
            names or "0", fmt_count(r["syscalls"], 4),
            fmt_count(r["allocs_first"]), fmt_count(r["allocs_steady"], 4)))
    lines.append("")
    lines.append("Device calls and SPI requests: the simulator's record of the calls it emulates "
                 "(every request, refused ones included). Syscalls: `strace -f -c` of the frames "
                 "minus a run of none, so only what reaches the kernel. The simulator's share is "
                 "what the same requests make when the C++ floor issues them bare: the preload "
                 "reads transfer records and bodies with `process_vm_readv`, standing in for the "
                 "kernel's own copy. The module's share is the rest. Allocations: the simulator's count of the "
                 "program's `malloc` calls (`glowsim_counter(\"malloc\")`), the interpreter's "
                 "included.")
    return lines


def gpio_table(rows):
    lines = ["| frame (%d LEDs) | board | register writes | minimum | ratio | designed sequence "
             "| pulses | instr/frame | spin share | instr/bit outside spins | time/frame |" % GPIO_LEDS,
             "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for r in rows:
        minimum = 2 * r["pulses"] + r["rises"]
        outside = (r["instr"] - r["spin_instr"]) / r["pulses"]
        lines.append("| %s | %s | %d | %d | %.2f | %d | %d | %d | %.1f%% | %.1f | %s |" % (
            r["case"], r["board"], r["writes"], minimum, r["writes"] / float(minimum),
            2 + 2 * r["pulses"] + 32 * GPIO_LEDS,
            r["pulses"], r["instr"], 100.0 * r["spin_instr"] / r["instr"], outside,
            fmt_ns(r["time"]["best_ns"])))
    lines.append("")
    lines.append("Designed sequence: one data write per bit of the LED frames, a clock set "
                 "and a clock clear per pulse, and one data-low write before the start frame and "
                 "one before the end frame. ")
    lines[-1] += ("Minimum: every pulse needs a clock set and a clock clear (2 writes); the data "
                 "line must be stable before a rising edge, so a 0-to-1 change needs a GPSET0 "
                 "write of its own, while a 1-to-0 change can share the GPCLR0 write that ends "
                 "the previous pulse, and both lines are already low before the start frame. "
                 "Instructions from callgrind with an untraced register page, on the spin counts "
                 "of each board (pi2: 60 and 50, pi1: 14 and 2); spin share is the instructions "
                 "on the lines of spinDelay. Time is on this machine, where a spin pass is far "
                 "quicker than on a board.")
    lines.append("")
    lines.append("The module writes exactly the designed sequence, which fixes every store and "
                 "its order (a data write for every bit, whether the line changes or not; the "
                 "wire tests hold the module to it), so the distance to the minimum is the "
                 "design's, not a slip of the code.")
    return lines


def decoding_table(decoding, results):
    rows = decoding["rows"]
    lines = ["| transport | LEDs | frames/s through the preload | floor | check "
             "| frames/s, strip model alone |",
             "|---|---:|---:|---:|---|---:|"]
    for r in rows:
        floor = DECODE_FLOOR_FPS if r["n"] == 144 else None
        check = ("" if floor is None else
                 ("above" if r["fps"] >= floor else "**below**"))
        lines.append("| %s | %d | %.1f | %s | %s | %.1f |" % (
            r["transport"], r["n"], r["fps"], floor or "", check, r.get("model_fps", 0)))
    lines.append("")
    lines.append("Through the preload: show() in python2.7 with decoding on and a record of "
                 "frames (to /dev/null); on GPIO every register access goes through the tracer. "
                 "Strip model alone: `decode.cpp` feeding the same frames straight to "
                 "glowsim_strip, as bytes (SPI) or one clock edge at a time (GPIO). Floor: %d "
                 "frames/s, twice a %d fps live view of 144 LEDs, so that decoding takes at most "
                 "half of every frame's time." % (DECODE_FLOOR_FPS, LIVE_VIEW_FPS))
    gpio = dict((r["case"], r) for r in results.get("gpio", []) if r.get("board") == "pi2")
    traced = [r for r in rows if r["transport"] == "gpio" and r["n"] == GPIO_LEDS]
    if traced and "gpio:%d" % GPIO_LEDS in gpio:
        g = gpio["gpio:%d" % GPIO_LEDS]
        accesses = g["writes"] + g["reads"]
        frame_s = 1.0 / traced[0]["fps"]
        untraced_s = g["time"]["best_ns"] / 1e9
        lines.append("")
        lines.append("A traced %d-LED GPIO frame makes %d register accesses and takes %.1f ms, "
                     "against %.2f ms with the page untraced: %.1f us per traced access." % (
                         GPIO_LEDS, accesses, frame_s * 1e3, untraced_s * 1e3,
                         (frame_s - untraced_s) / accesses * 1e6))
    if decoding.get("sim_bench"):
        lines.append("")
        lines.append("The simulator's own check (`bench/sim/simbench.cpp`), in the same run:")
        lines.append("")
        lines.extend("    " + line for line in decoding["sim_bench"])
    return lines


def target_lines(results):
    """One line per target: the worst figure measured against it."""
    lines = []

    def add(text, ok):
        lines.append("- %s: %s" % (text, "met" if ok else "**missed**"))

    spi = results.get("spi")
    if spi:
        t, instr = spi["time"], spi["instr"]
        worst_t = max(t["spi:%d" % n]["best_ns"] / spi_floor(spi, n)[0] for n in SPI_SIZES)
        worst_i = max(instr["spi:%d" % n] / spi_floor(spi, n)[1] for n in SPI_SIZES)
        add("unscaled show() within %.1fx its floor at every n (worst %.2fx in time, %.2fx in "
            "instructions)" % (UNSCALED_TARGET, worst_t, worst_i),
            max(worst_t, worst_i) <= UNSCALED_TARGET)
        n = SCALED_TARGET_LEDS
        sc_floor_t, sc_floor_i = spi_floor(spi, n, scaled=True)
        sc_t = t["spi-scaled:%d" % n]["best_ns"] / sc_floor_t
        sc_i = instr["spi-scaled:%d" % n] / sc_floor_i
        add("scaled show() at %d LEDs within %.1fx its floor plus the C++ scaling loop (%.2fx in "
            "time, %.2fx in instructions)" % (n, SCALED_TARGET, sc_t, sc_i),
            max(sc_t, sc_i) <= SCALED_TARGET)
    counts = results.get("counts")
    if counts:
        steady = [r["allocs_steady"] for r in counts if r["allocs_steady"] is not None]
        add("0 allocations per frame in the steady state (worst %s)" % (
            fmt_count(max(steady), 4) if steady else "n/a"), bool(steady) and max(steady) == 0)
        spi144 = [r for r in counts if r["case"] in ("spi:144", "spi-scaled:144")]
        add("SPI: 1 request per frame (%s)" % ", ".join(
            "%s %s" % (r["case"], fmt_count(r["requests"], 4)) for r in spi144),
            all(r["requests"] == 1 for r in spi144))
        gpio = [r for r in counts if r["case"].startswith("gpio")]
        add("GPIO: 0 system calls per frame (device calls %s, real %s)" % (
            fmt_count(max(r["calls"] for r in gpio), 4),
            fmt_count(max(sum(r["syscall_names"].values()) for r in gpio), 4)),
            all(r["calls"] == 0 and not r["syscall_names"] for r in gpio))
    decoding = results.get("decoding")
    if decoding:
        for r in decoding["rows"]:
            if r["n"] == 144:
                add("decoding a 144-LED %s frame at %d frames/s or more (%.1f)" % (
                    r["transport"], DECODE_FLOOR_FPS, r["fps"]), r["fps"] >= DECODE_FLOOR_FPS)
    return lines


def machine():
    model = "unknown CPU"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return "%d CPUs (nproc), %s, Linux %s, %s UTC" % (
        cpu_count(), model, platform.release(),
        datetime.datetime.utcnow().strftime("%Y-%m-%d %H:%M"))


def render(results, errors, command):
    out = ["Command: `%s`  " % command, "Machine: %s" % results.get("machine", machine()), "",
           "### Targets", ""]
    out.extend(target_lines(results) or ["- nothing measured"])
    out.append("")
    sections = (("spi", "SPI show() per frame, null device", spi_table),
                ("counts", "Calls and allocations per frame", counts_table),
                ("gpio", "Bit-banged frames", gpio_table),
                ("decoding", "The simulator's decoding speed", decoding_table))
    for number, (key, title, table) in enumerate(sections, 1):
        out.append("### %d. %s" % (number, title))
        out.append("")
        if key in results:
            try:
                out.extend(table(results[key], results) if key == "decoding"
                           else table(results[key]))
            except Exception as e:  # a table that cannot be made is a finding too
                out.append("Not tabulated: %s: %s" % (type(e).__name__, e))
        else:
            out.append("Not measured: %s" % errors.get(key, "skipped"))
        out.append("")
    return "\n".join(out).rstrip() + "\n"


def rewrite_readme(table):
    with open(README) as f:
        text = f.read()
    begin, end = text.find(BEGIN_MARK), text.find(END_MARK)
    if begin < 0 or end < begin:
        raise Failed("bench/README.md lacks the result markers")
    text = text[:begin + len(BEGIN_MARK)] + "\n" + table + text[end:]
    with open(README, "w") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser(
        description="Measure frames against their floors; rewrite bench/README.md.")
    parser.add_argument("--build-dir", default=os.environ.get(
        "GLOWRAIL_BUILD_DIR", os.path.join(SOURCE_DIR, "build")))
    parser.add_argument("--quick", action="store_true", help="fewer rounds and frames")
    parser.add_argument("--no-readme", action="store_true", help="print, do not rewrite")
    parser.add_argument("--only", action="append", choices=["spi", "counts", "gpio", "decoding"])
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
             ("decoding", lambda: measure_decoding(build, args.quick)))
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
