# Runs inside one preloaded interpreter process, python2.7 or python3 (started
# by bench/run.py), and measures frames there: the module's show() next to its floor, so that both
# share the process, the preload, the device and the clock.
#
#   frames.py JOB.json     the job: what to measure and where to put the result
#
# Modes:
#   time       per case, the best and the median nanoseconds per frame over
#              rounds that visit every case in turn (noise hits all of them)
#   callgrind  per case, a callgrind dump of N frames and one of 2N frames;
#              their difference is N frames without any start-up
#   count      the simulator's counters before the first frame, after it, and
#              after `frames` more
#   loop       prepare every case and run each `frames` times, nothing else
#              (for the record and for strace, compared across two processes)
import ctypes
import gc
import json
import os
import sys

import glowrail

try:
    range = xrange  # Python 2.7's: no list of every frame's number
except NameError:
    pass

floor = None


def load_floor(path):
    global floor
    floor = ctypes.CDLL(path)
    floor.benchNowNs.restype = ctypes.c_uint64
    floor.benchSpiOpen.argtypes = [ctypes.c_uint32]
    floor.benchSpiLoadPlan.argtypes = [ctypes.POINTER(ctypes.c_uint32), ctypes.c_size_t,
                                       ctypes.c_void_p, ctypes.c_size_t]
    floor.benchSpiReplay.restype = ctypes.c_uint64
    floor.benchSpiReplay.argtypes = [ctypes.c_int, ctypes.c_uint32]
    floor.benchScale.restype = ctypes.c_uint64
    floor.benchScale.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32,
                                 ctypes.c_uint8, ctypes.c_uint32]
    floor.benchCopy.restype = ctypes.c_uint64
    floor.benchCopy.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32,
                                ctypes.c_uint32]
    floor.benchDumpStats.argtypes = [ctypes.c_char_p]


def rainbow(strip, n):
    # A frame with every bit pattern in it, so that no transport gets an easy
    # all-zero body.
    for i in range(n):
        strip.setPixelColor(i, (i * 7) & 255, (i * 13 + 85) & 255, (i * 29 + 170) & 255)


def timed_loop(method):
    """A run that calls the bound `method` `frames` times."""
    def run(frames):
        call = method
        r = range(frames)
        start = floor.benchNowNs()
        for _ in r:
            call()
        return floor.benchNowNs() - start
    return run


def make_show(case):
    n = case["n"]
    if case.get("pins"):
        strip = glowrail.Tessivo_GlowRail(n, case["pins"][0], case["pins"][1])
    else:
        strip = glowrail.Tessivo_GlowRail(n)
    rainbow(strip, n)
    if case.get("scaled"):
        strip.setBrightness(127)
    strip.begin()
    return strip, timed_loop(strip.show)


def make_noop(case):
    strip = glowrail.Tessivo_GlowRail(case["n"])
    return strip, timed_loop(strip.numPixels)


def make_pixels(case):
    """A round is the update loop over 144 LEDs, one call per LED: the
    strip's setPixelColor, its floor (a no-op method of the bench's own that
    takes the same arguments the same way), or strip[i] = (r, g, b)."""
    n = case["n"]
    strip = glowrail.Tessivo_GlowRail(n)
    if case["call"] == "item":
        def run(frames):
            leds = strip
            start = floor.benchNowNs()
            for _ in range(frames):
                for i in range(n):
                    leds[i] = (10, 20, 30)
            return floor.benchNowNs() - start
        return strip, run
    if case["call"] == "noop":
        import glowbench_noop
        method = glowbench_noop.noop
    else:
        method = strip.setPixelColor

    def run(frames):
        set = method
        start = floor.benchNowNs()
        for _ in range(frames):
            for i in range(n):
                set(i, 10, 20, 30)
        return floor.benchNowNs() - start
    return strip, run


def make_bulk(case):
    """A round is one assignment of n LEDs' packed RGB to a whole slice: of
    the strip, or of a bytearray of the same bytes, the least a slice
    assignment of those bytes costs."""
    n = case["n"]
    rgb = bytes(bytearray((i * 7) & 255 for i in range(3 * n)))
    target = bytearray(3 * n) if case["into"] == "bytearray" else glowrail.Tessivo_GlowRail(n)

    def run(frames):
        into = target
        start = floor.benchNowNs()
        for _ in range(frames):
            into[:] = rgb
        return floor.benchNowNs() - start
    return (target, rgb), run


def make_replay(case):
    fd = floor.benchSpiOpen(case.get("speed_hz", 8000000))
    if fd < 0:
        raise RuntimeError("the floor cannot open /dev/spidev0.0")
    body = ctypes.create_string_buffer(max(1, 4 * case["n"]))
    words = case["plan"]
    plan = (ctypes.c_uint32 * len(words))(*words)

    def run(frames):
        if floor.benchSpiLoadPlan(plan, len(words), body, len(body)) != 0:
            raise RuntimeError("bad request plan %r" % (words,))
        return floor.benchSpiReplay(fd, frames)
    return (fd, body, plan), run


def slot_buffers(n):
    return (ctypes.create_string_buffer(b"\xff\x10\x80\xfe" * n),
            ctypes.create_string_buffer(4 * n))


def make_scale(case):
    n = case["n"]
    src, dst = slot_buffers(n)

    def run(frames):
        return floor.benchScale(dst, src, n, 128, frames)
    return (src, dst), run


def make_copy(case):
    n = case["n"]
    src, dst = slot_buffers(n)

    def run(frames):
        return floor.benchCopy(dst, src, n, frames)
    return (src, dst), run


makers = {"show": make_show, "noop": make_noop, "replay": make_replay, "scale": make_scale,
          "copy": make_copy, "pixels": make_pixels, "bulk": make_bulk}


def prepare(cases):
    prepared = []
    for case in cases:
        keep, run = makers[case["kind"]](case)
        run(2)  # first frames allocate and fall back; measure the steady state
        prepared.append((case, keep, run))
    return prepared


def frames_for(run, sample_ns):
    frames = 1
    while True:
        took = run(frames)
        if took >= sample_ns or frames >= 1 << 24:
            return max(1, int(frames * float(sample_ns) / max(took, 1)))
        frames *= 4 if took * 16 < sample_ns else 2


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def time_cases(job, prepared):
    sample_ns = int(job.get("sample_ms", 20) * 1e6)
    plan = [(case, run, frames_for(run, sample_ns)) for case, _, run in prepared]
    per_frame = dict((case["name"], []) for case, _, _ in prepared)
    for round_no in range(job.get("rounds", 7)):
        # Rotate the order so that no case always runs right after another.
        shift = round_no % len(plan)
        for case, run, frames in plan[shift:] + plan[:shift]:
            per_frame[case["name"]].append(run(frames) / float(frames))
    return dict((name, {"best_ns": min(v), "median_ns": median(v), "samples": len(v)})
                for name, v in per_frame.items())


def callgrind_cases(job, prepared):
    n = job.get("frames", 200)
    # The first calls through ctypes bind symbols and build converters; keep
    # them out of every sample.
    for _ in range(2):
        floor.benchZeroStats()
        floor.benchDumpStats(b"warm-up")
    for case, _, run in prepared:
        for frames in (n, 2 * n):
            name = ("%s:%d" % (case["name"], frames)).encode("ascii")  # outside the count
            floor.benchZeroStats()
            run(frames)
            floor.benchDumpStats(name)
    return {"frames": n}


def glowsim_counters():
    # The simulator's running totals, when it exports them.
    lib = ctypes.CDLL(os.environ["GLOWSIM_LIB"])
    try:
        read = lib.glowsim_counter
    except AttributeError:
        return None
    read.restype = ctypes.c_ulonglong
    read.argtypes = [ctypes.c_char_p]
    return lambda name: int(read(name.encode("ascii")))


def count_cases(job):
    counter = glowsim_counters()
    names = job.get("counters", [])
    results = {}
    for case in job["cases"]:
        keep, run = makers[case["kind"]](case)
        snap = lambda: dict((k, counter(k)) for k in names) if counter else None
        before = snap()
        run(1)
        after_first = snap()
        run(job["frames"])
        after_all = snap()
        results[case["name"]] = {"before": before, "after_first": after_first,
                                 "after_all": after_all, "frames": job["frames"]}
        del keep
    return results


def main():
    with open(sys.argv[1]) as f:
        job = json.load(f)
    load_floor(job["floor_lib"])
    gc.disable()
    if job["mode"] == "count":
        result = count_cases(job)
    else:
        prepared = prepare(job["cases"])
        if job["mode"] == "time":
            result = time_cases(job, prepared)
        elif job["mode"] == "callgrind":
            result = callgrind_cases(job, prepared)
        else:
            for _, _, run in prepared:
                run(job["frames"])
            result = {}
    with open(job["out"], "w") as f:
        json.dump(result, f)


if __name__ == "__main__":
    main()
