# The sections of the results: each runs its jobs and returns the
# figures the tables are made of.
import json
import os
import subprocess
import sys

from callgrind import callgrind_job, cost_in, function_lines, line_costs, per_frame
from cases import (GPIO_LEDS, NULL_SPI, PYTHON3_SPI_SIZES, SPI_SIZES, UNTRACED, bulk, copy,
                   gpio_show, noop, pixels, replay, scale, spi_show)
from jobs import SOURCE_DIR, Failed
from strace import strace_per_frame

# The simulator's record is read as its tests read it.
sys.path.insert(0, os.path.join(SOURCE_DIR, "sim", "python"))
from glowsim_harness import read_record  # noqa: E402

COUNT_FRAMES = 10000
# Requests per frame against spidev's buffer, as each kernel rounds transfers.
REQUEST_LEDS = (144, 1000)
ALIGNMENTS = (32, 64, 128)
REQUEST_FRAMES = 100
DEVICE_CALLS = ("open", "openat", "fopen", "ioctl", "message", "write", "close", "mmap")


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
    len, source (0 none, 1 the body, 2 zeros), speed, offset in the body]; with
    the count of messages and of refused ones."""
    if n not in build.plans:
        build.plans[n] = record_plan(build, n)
    return build.plans[n]


def record_plan(build, n):
    events = last_frames(build, spi_show(n), 1, NULL_SPI, ["calls", "spi"])
    messages = [e for e in events if e.get("ev") == "message"]
    if not messages:
        raise Failed("no SPI message recorded for a frame of %d LEDs" % n)
    # The frame goes out in order (4 zero bytes, the body, the end frame):
    # each accepted message carries on where the last one stopped; a refused
    # one put nothing on the wire, and its data started where the next
    # attempt starts. A transfer within the body comes from the body, one
    # before or after it from zeros.
    plan, sent, body = [len(messages)], 0, 4 * n
    for message in messages:
        plan.append(len(message["transfers"]))
        at = sent
        for t in message["transfers"]:
            source = 0
            if t["tx_buf"]:
                in_body = 4 <= at and at + t["len"] <= 4 + body and t["len"] > 0
                source = 1 if in_body else 2
            plan.extend([t["len"], source, t["speed_hz"], at - 4 if source == 1 else 0])
            at += t["len"]
        if message.get("result", 0) >= 0:
            sent = at
    refused = sum(1 for m in messages if m.get("result", 0) < 0)
    return plan, len(messages), refused


def measure_spi(build, quick, python="python2.7", sizes=SPI_SIZES, scaled=True):
    """Section 1: show() against its floor, in time and in instructions, all
    in processes of the one interpreter (its no-op call is in the floor)."""
    plans = dict((str(n), capture_plan(build, n)) for n in sizes)  # keys as JSON has them
    cases = [noop()]
    for n in sizes:
        cases += [spi_show(n)] + ([spi_show(n, True)] if scaled else [])
        cases += [replay(n, plans[str(n)][0])] + ([scale(n), copy(n)] if scaled else [])
    timing = build.run_job({"mode": "time", "cases": cases, "rounds": 3 if quick else 11,
                            "sample_ms": 10 if quick else 20}, NULL_SPI, python=python)
    frames = 50 if quick else 200
    dumps = callgrind_job(build, cases, frames, NULL_SPI, python)
    instr = dict((case["name"], per_frame(dumps, case["name"], frames)) for case in cases)
    return {"plans": plans, "time": timing, "instr": instr}


def measure_requests(build):
    """Requests per frame with the default bufsiz at each kernel's alignment:
    in the steady state, and in the first frame of a newly begun strip."""
    rows = []
    for n in REQUEST_LEDS:
        for alignment in ALIGNMENTS:
            settings = dict(NULL_SPI, GLOWSIM_SPI_ALIGN=str(alignment))
            steady = [e for e in last_frames(build, spi_show(n), REQUEST_FRAMES, settings, ["spi"])
                      if e.get("ev") == "message"]
            if any(m["result"] < 0 for m in steady):
                raise Failed("%d LEDs at alignment %d: a refused request in the steady state" %
                             (n, alignment))
            # The set-up runs two frames before any measured one.
            first_two = [e for e in recorded_loop(build, spi_show(n), 0, settings, ["spi"])
                         if e.get("ev") == "message"]
            per_frame = len(steady) / float(REQUEST_FRAMES)
            rows.append({"n": n, "alignment": alignment, "requests": per_frame,
                         "first_frame": len(first_two) - per_frame,
                         "first_refused": sum(1 for m in first_two if m["result"] < 0)})
    return rows


def measure_python3(build, quick):
    """Section 6: unscaled show() under Python 3 against its own floor."""
    return measure_spi(build, quick, "python3", PYTHON3_SPI_SIZES, scaled=False)


def measure_pixels(build, quick):
    """Section 8: the update loop under Python 3, per call against a no-op
    call of the same arguments, and packed RGB assigned to a whole strip, per
    LED against the same bytes assigned to a bytearray; in time and in
    instructions, in python3 processes."""
    cases = [pixels("noop"), pixels("set"), pixels("item"), bulk("bytearray"), bulk("strip")]
    timing = build.run_job({"mode": "time", "cases": cases, "rounds": 3 if quick else 11,
                            "sample_ms": 10 if quick else 20}, NULL_SPI, python="python3")
    frames = 20 if quick else 100
    dumps = callgrind_job(build, cases, frames, NULL_SPI, "python3")
    instr = dict((case["name"], per_frame(dumps, case["name"], frames)) for case in cases)
    return {"time": timing, "instr": instr}


def measure_counts(build):
    """Section 2: device calls, real system calls and allocations per frame,
    and requests per frame at each alignment."""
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
    return {"rows": rows, "requests": measure_requests(build)}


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
        for case in cases:
            # A process of its own: one open strip to a pin.
            dumps = callgrind_job(build, [case], frames, untraced)
            timing = build.run_job({"mode": "time", "cases": [case], "rounds": 3 if quick else 7,
                                    "sample_ms": 20}, untraced)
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


def signal_round_trip(build):
    """The best ns of a bare signal sent to oneself, and of a page fault whose
    handler steps past the instruction (bench/signal.cpp)."""
    return json.loads(subprocess.check_output([build.signal, "20"]).decode("ascii"))


def traced_access(build, quick, traced_frame_ns):
    """What a traced register access costs, against a bare signal round trip
    measured around it: a traced GPIO frame less the same frame untraced, per
    register access it makes."""
    case = gpio_show(GPIO_LEDS)
    untraced = build.run_job({"mode": "time", "cases": [case], "rounds": 3,
                              "sample_ms": 50 if quick else 100}, UNTRACED)
    events = last_frames(build, case, 1, {}, ["regs"])
    accesses = sum(1 for e in events if e.get("ev") == "reg")
    untraced_ns = untraced[case["name"]]["best_ns"]
    return {"accesses": accesses, "untraced_frame_ns": untraced_ns,
            "traced_frame_ns": traced_frame_ns,
            "access_ns": (traced_frame_ns - untraced_ns) / accesses}


def measure_decoding(build, quick):
    """Section 4: how many frames per second the simulator decodes, end to
    end through the preload, and by the strip model alone; and a traced
    register access against the signal round trip it is made of."""
    rows = []
    record = {"GLOWSIM_RECORD": os.devnull, "GLOWSIM_TRACE": "frames"}
    signals = [signal_round_trip(build)]
    for transport, make in (("spi", spi_show), ("gpio", gpio_show)):
        for n in (144, 1000):
            case = make(n)
            timing = build.run_job({"mode": "time", "cases": [case], "rounds": 3,
                                    "sample_ms": 100 if quick else 300}, record)
            rows.append({"transport": transport, "n": n,
                         "fps": 1e9 / timing[case["name"]]["best_ns"],
                         "best_ns": timing[case["name"]]["best_ns"]})
    signals.append(signal_round_trip(build))
    gpio = [r for r in rows if r["transport"] == "gpio" and r["n"] == GPIO_LEDS][0]
    tracer = traced_access(build, quick, gpio["best_ns"])
    for key in signals[0]:
        tracer[key] = min(s[key] for s in signals)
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
        sim_bench = subprocess.check_output([build.sim_bench], env=env,
                                            universal_newlines=True).strip().split("\n")
    return {"rows": rows, "sim_bench": sim_bench, "tracer": tracer}
