# The results as Markdown: the targets, one table per section, and the
# rewrite of the results between the markers in bench/README.md.
import datetime
import os
import platform

from cases import BULK_LEDS, GPIO_LEDS, PIXEL_LOOP_LEDS, PYTHON3_SPI_SIZES, SPI_SIZES
from jobs import HERE, Failed, cpu_count
from kernels import AARCH64_CORE, ARM_CORES, GAMMA_ARM_CORE
from kernels import SIZES as KERNEL_SIZES

README = os.path.join(HERE, "README.md")
BEGIN_MARK = "<!-- bench results: begin (written by bench/run.py) -->"
END_MARK = "<!-- bench results: end -->"

SCALED_TARGET_LEDS = 1000
UNSCALED_TARGET = 1.3
SCALED_TARGET = 1.5
# Instructions per LED of the scaling: x86-64 and armhf with NEON, armhf
# without (a 32-bit SWAR loop), and aarch64 (Advanced SIMD, twice NEON's width).
SCALING_TARGET = 4.5
SCALING_TARGET_NO_NEON = 14
SCALING_TARGET_AARCH64 = 2.5
# Instructions per LED of the gamma kernels: the one an x86-64 with AVX2
# chooses, and SSE2 and the plain loop.
GAMMA_TARGET_AVX2 = 16
GAMMA_TARGET = 24
# A traced register access against a bare signal round trip.
TRACED_ACCESS_TARGET = 1.5
# The update loop under Python 3: setPixelColor(i, r, g, b) against a no-op
# call of the same arguments, and within a count of its own; strip[i] =
# (r, g, b) against the same floor; packed RGB into a whole strip per LED.
SET_PIXEL_TARGET = 1.25
SET_PIXEL_INSTRUCTIONS = 650
ITEM_TARGET = 1.5
BULK_INSTRUCTIONS_PER_LED = 10
# Requests per frame of an unscaled 1,000-LED frame, at every alignment.
REQUEST_TARGET_LEDS = 1000
# Decoding has to keep up with a 144-LED strip at 30 frames per second and
# leave the other half of every frame period to the user's program and the view.
LIVE_VIEW_FPS = 30
DECODE_FLOOR_FPS = 2 * LIVE_VIEW_FPS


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


def spi_floor(spi, n, body=None):
    """The floor of show() at n LEDs, (ns, instructions) per frame: its device
    requests issued bare plus a no-op call, and for a scaled frame the body's
    bytes made once more: `body` "copy" (a memcpy, the floor) or "scale" (the
    plain C++ scaling loop)."""
    t, instr = spi["time"], spi["instr"]
    parts = ["floor-spi:%d" % n, "noop"] + (["%s:%d" % (body, n)] if body else [])
    return sum(t[p]["best_ns"] for p in parts), sum(instr[p] for p in parts)


def scaling_per_led(spi, n):
    """What scaling adds to show() per LED, (ns, instructions)."""
    t, instr = spi["time"], spi["instr"]
    return ((t["spi-scaled:%d" % n]["best_ns"] - t["spi:%d" % n]["best_ns"]) / n,
            (instr["spi-scaled:%d" % n] - instr["spi:%d" % n]) / n)


def spi_table(spi):
    t, instr = spi["time"], spi["instr"]
    best = lambda name: t[name]["best_ns"]
    lines = [
        "| n | road | time/frame | floor | ratio | instr/frame | floor instr | ratio "
        "| beyond the requests | ratio to the loop floor | target |",
        "|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---|"]
    for n in SPI_SIZES:
        messages, refused = spi["plans"][str(n)][1], spi["plans"][str(n)][2]
        floor_t, floor_i = spi_floor(spi, n)
        road = "1 message" if messages == 1 else "%d requests (%d refused)" % (messages, refused)
        un_t, un_i = best("spi:%d" % n), instr["spi:%d" % n]
        requests_i = instr["floor-spi:%d" % n]
        lines.append("| %d | unscaled, %s | %s | %s | %.2f | %d | %d | %.2f | %d |  | <= %.1f: %s |" % (
            n, road, fmt_ns(un_t), fmt_ns(floor_t), un_t / floor_t, un_i, floor_i,
            un_i / floor_i, un_i - requests_i, UNSCALED_TARGET,
            verdict(max(un_t / floor_t, un_i / floor_i), UNSCALED_TARGET)))
        sc_floor_t, sc_floor_i = spi_floor(spi, n, "copy")
        loop_floor_t, loop_floor_i = spi_floor(spi, n, "scale")
        sc_t, sc_i = best("spi-scaled:%d" % n), instr["spi-scaled:%d" % n]
        target = ("<= %.1f: %s" % (SCALED_TARGET, verdict(max(sc_t / sc_floor_t, sc_i / sc_floor_i),
                                                           SCALED_TARGET))
                  if n == SCALED_TARGET_LEDS else "")
        lines.append("| %d | scaled | %s | %s | %.2f | %d | %d | %.2f | %d | %.2f, %.2f | %s |" % (
            n, fmt_ns(sc_t), fmt_ns(sc_floor_t), sc_t / sc_floor_t, sc_i, sc_floor_i,
            sc_i / sc_floor_i, sc_i - requests_i, sc_t / loop_floor_t, sc_i / loop_floor_i,
            target))
    lines.append("")
    lines.append("Floor: the same device requests issued from a C++ loop in the same process "
                 "(`floor-spi`), plus one call of a no-op method (`numPixels()`, %s, %d instr). "
                 "Scaled floor: that plus a `memcpy` of the same bytes, the least a scaled body "
                 "costs. The loop floor puts a plain C++ loop scaling 3 bytes per LED in the "
                 "memcpy's place; its ratios are in time and in instructions." % (
                     fmt_ns(best("noop")), instr["noop"]))
    lines.append("")
    lines.append("| n | extra for scaling, per LED | memcpy of the body, per LED "
                 "| C++ scaling loop, per LED | target |")
    lines.append("|---:|---:|---:|---:|---|")
    for n in SPI_SIZES[1:]:
        extra_t, extra_i = scaling_per_led(spi, n)
        copy_t, copy_i = best("copy:%d" % n) / n, instr["copy:%d" % n] / n
        loop_t, loop_i = best("scale:%d" % n) / n, instr["scale:%d" % n] / n
        lines.append("| %d | %.2f ns, %.2f instr | %.2f ns, %.2f instr | %.2f ns, %.1f instr "
                     "| <= %.1f instr: %s |" % (
                         n, extra_t, extra_i, copy_t, copy_i, loop_t, loop_i, SCALING_TARGET,
                         verdict(extra_i, SCALING_TARGET)))
    own = lambda n: instr["spi:%d" % n] - instr["floor-spi:%d" % n]

    def requests_of(n):
        messages = spi["plans"][str(n)][1]
        return "in one message" if messages == 1 else "in %d requests" % messages
    lines.append("")
    lines.append("Beyond the requests: instructions of show() less those of its device requests "
                 "issued bare, i.e. the interpreter's call and the module's own work. Unscaled it "
                 "stays flat: %d at 1 LED, %d at 1000 (%s). The whole frame grows "
                 "from 1 to 1000 LEDs by %.2fx in instructions and %.2fx in time, as its floor "
                 "does (%.2fx): that growth is the simulator's copy of the body, which stands in "
                 "for the kernel's." % (
                     own(1), own(1000), requests_of(1000), instr["spi:1000"] / instr["spi:1"],
                     best("spi:1000") / best("spi:1"),
                     (instr["floor-spi:1000"] + instr["noop"]) /
                     (instr["floor-spi:1"] + instr["noop"])))
    return lines


def python3_table(spi3, spi=None):
    """Unscaled show() under Python 3 against its own floor, beside the same
    frame's ratios under python2.7 (section 1) when that was measured."""
    t, instr = spi3["time"], spi3["instr"]
    lines = ["| n | time/frame | floor | ratio | instr/frame | floor instr | ratio "
             "| beyond the requests | python2.7 ratios | target |",
             "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|"]
    for n in PYTHON3_SPI_SIZES:
        floor_t, floor_i = spi_floor(spi3, n)
        show_t, show_i = t["spi:%d" % n]["best_ns"], instr["spi:%d" % n]
        beside = ""
        if spi:
            py2_floor_t, py2_floor_i = spi_floor(spi, n)
            beside = "%.2f, %.2f" % (spi["time"]["spi:%d" % n]["best_ns"] / py2_floor_t,
                                     spi["instr"]["spi:%d" % n] / py2_floor_i)
        lines.append("| %d | %s | %s | %.2f | %d | %d | %.2f | %d | %s | <= %.1f: %s |" % (
            n, fmt_ns(show_t), fmt_ns(floor_t), show_t / floor_t, show_i, floor_i,
            show_i / floor_i, show_i - instr["floor-spi:%d" % n], beside, UNSCALED_TARGET,
            verdict(max(show_t / floor_t, show_i / floor_i), UNSCALED_TARGET)))
    lines.append("")
    lines.append("As section 1, in python3 processes: the floor is the same device requests "
                 "issued bare from C++ plus one call of Python 3's no-op method (`numPixels()`, "
                 "%s, %d instr), all in the one process." % (
                     fmt_ns(t["noop"]["best_ns"]), instr["noop"]))
    return lines


def per_call(pixels, name, per):
    """(ns, instructions) per call or per LED of a case of section 8."""
    return pixels["time"][name]["best_ns"] / per, pixels["instr"][name] / per


def pixel_figures(pixels):
    floor = per_call(pixels, "pixels-noop", PIXEL_LOOP_LEDS)
    rows = [("setPixelColor(i, 10, 20, 30)", per_call(pixels, "pixels-set", PIXEL_LOOP_LEDS),
             floor, SET_PIXEL_TARGET),
            ("strip[i] = (10, 20, 30)", per_call(pixels, "pixels-item", PIXEL_LOOP_LEDS), floor,
             ITEM_TARGET)]
    bulk = (per_call(pixels, "bulk-strip:%d" % BULK_LEDS, BULK_LEDS),
            per_call(pixels, "bulk-bytearray:%d" % BULK_LEDS, BULK_LEDS))
    return rows, bulk


def pixels_table(pixels):
    rows, (bulk, bulk_floor) = pixel_figures(pixels)
    lines = ["| per call, in the loop | time | floor | ratio | instr | floor instr | ratio "
             "| target |",
             "|---|---:|---:|---:|---:|---:|---:|---|"]
    for what, (t, i), (floor_t, floor_i), target in rows:
        limit = "<= %.2fx" % target
        ok = i / floor_i <= target
        if what.startswith("setPixelColor"):
            limit += " and <= %d instr" % SET_PIXEL_INSTRUCTIONS
            ok = ok and i <= SET_PIXEL_INSTRUCTIONS
        lines.append("| `%s` | %.1f ns | %.1f ns | %.2f | %.1f | %.1f | %.2f | %s: %s |" % (
            what, t, floor_t, t / floor_t, i, floor_i, i / floor_i, limit,
            "met" if ok else "**missed**"))
    lines.append("")
    lines.append("The loop, under python3: `for i in range(%d): set(i, 10, 20, 30)` with the "
                 "bound method in a local, and `for i in range(%d): leds[i] = (10, 20, 30)` with "
                 "the strip in a local; each figure is one turn of the loop. The floor is the "
                 "same loop calling a no-op method of the bench's own (`noop.cpp`) that takes "
                 "the same arguments as the pixel methods do, with no tuple (METH_FASTCALL)."
                 % (PIXEL_LOOP_LEDS, PIXEL_LOOP_LEDS))
    lines.append("")
    lines.append("| per LED, %d LEDs | time | floor | ratio | instr | floor instr | ratio "
                 "| target |" % BULK_LEDS)
    lines.append("|---|---:|---:|---:|---:|---:|---:|---|")
    lines.append("| `strip[:] = rgb` | %.2f ns | %.2f ns | %.2f | %.2f | %.2f | %.2f "
                 "| <= %d instr: %s |" % (
                     bulk[0], bulk_floor[0], bulk[0] / bulk_floor[0], bulk[1], bulk_floor[1],
                     bulk[1] / bulk_floor[1], BULK_INSTRUCTIONS_PER_LED,
                     verdict(bulk[1], BULK_INSTRUCTIONS_PER_LED)))
    lines.append("")
    lines.append("`rgb` is %d bytes of packed RGB, 3 per LED, assigned to the whole of a strip "
                 "in its default colour order (bytes 0xFF, blue, red, green), the assignment's "
                 "own cost included. The floor is the same statement copying the same bytes "
                 "into a bytearray of their length, which moves them without reordering."
                 % (3 * BULK_LEDS))
    return lines


def counts_table(counts):
    rows = counts["rows"]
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
    lines.append("")
    lines.extend(requests_table(counts["requests"]))
    return lines


def requests_table(rows):
    lines = ["| LEDs | alignment | requests/frame | first frame after begin() | of them refused |",
             "|---:|---:|---:|---:|---:|"]
    for r in rows:
        lines.append("| %d | %d | %s | %s | %d |" % (
            r["n"], r["alignment"], fmt_count(r["requests"], 4), fmt_count(r["first_frame"], 4),
            r["first_refused"]))
    lines.append("")
    lines.append("Requests per frame with spidev's default bufsiz of 4,096 bytes, where the kernel "
                 "counts each transfer rounded up to its alignment (a strip's own frame is one "
                 "transfer, its start frame, LED frames and end frame in one block; `show(buffer)` "
                 "sends three, the start frame, the body and the end frame): "
                 "32 bytes on ARMv6 kernels (Pi 1, Zero), 64 on 32-bit ARMv7 ones (Pi 2, 3, "
                 "Zero 2), 128 on 64-bit ones (Pi 4, 5 by default). A frame that does not fit is "
                 "refused once; the strip then sends every frame in pieces planned for an "
                 "alignment of 128, which fit any of them.")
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


def gpio_floor_fps(tracer):
    """Frames per second of a 144-LED GPIO frame whose every register access
    costs one bare signal round trip on top of the frame itself."""
    return 1e9 / (tracer["untraced_frame_ns"] + tracer["accesses"] * tracer["signal_ns"])


def decoding_table(decoding):
    rows = decoding["rows"]
    tracer = decoding.get("tracer")
    lines = ["| transport | LEDs | frames/s through the preload | floor | check "
             "| frames/s, strip model alone |",
             "|---|---:|---:|---:|---|---:|"]
    for r in rows:
        floor, check = "", ""
        if r["n"] == 144 and r["transport"] == "spi":
            floor = "%d" % DECODE_FLOOR_FPS
            check = "above" if r["fps"] >= DECODE_FLOOR_FPS else "**below**"
        elif r["n"] == GPIO_LEDS and r["transport"] == "gpio" and tracer:
            floor = "%.1f" % gpio_floor_fps(tracer)
            check = "within %.1fx: %s" % (TRACED_ACCESS_TARGET, verdict(
                gpio_floor_fps(tracer) / r["fps"], TRACED_ACCESS_TARGET))
        lines.append("| %s | %d | %.1f | %s | %s | %.1f |" % (
            r["transport"], r["n"], r["fps"], floor, check, r.get("model_fps", 0)))
    lines.append("")
    lines.append("Through the preload: show() in python2.7 with decoding on and a record of "
                 "frames (to /dev/null); on GPIO every register access goes through the tracer. "
                 "Strip model alone: `decode.cpp` feeding the same frames straight to "
                 "glowsim_strip, as bytes (SPI) or one clock edge at a time (GPIO). SPI floor: %d "
                 "frames/s, twice a %d fps live view of 144 LEDs, so that decoding takes at most "
                 "half of every frame's time. GPIO floor: the frame untraced plus one bare "
                 "signal round trip per register access, the least a tracer that catches every "
                 "access with a signal can cost." % (DECODE_FLOOR_FPS, LIVE_VIEW_FPS))
    if tracer:
        lines.append("")
        lines.append("A traced %d-LED GPIO frame makes %d register accesses and takes %.2f ms, "
                     "against %.2f ms with the page untraced: %.2f us per traced access. A bare "
                     "signal round trip (`signal.cpp`: SIGSEGV sent to oneself, an empty "
                     "handler, measured before and after the frames) takes %.2f us here, so a "
                     "traced access costs %.2fx that; a page fault whose handler steps past the "
                     "load takes %.2f us." % (
                         GPIO_LEDS, tracer["accesses"], tracer["traced_frame_ns"] / 1e6,
                         tracer["untraced_frame_ns"] / 1e6, tracer["access_ns"] / 1e3,
                         tracer["signal_ns"] / 1e3, tracer["access_ns"] / tracer["signal_ns"],
                         tracer.get("fault_ns", 0) / 1e3))
    if decoding.get("sim_bench"):
        lines.append("")
        lines.append("The simulator's own check (`bench/sim/simbench.cpp`), in the same run:")
        lines.append("")
        lines.extend("    " + line for line in decoding["sim_bench"])
    return lines


def kernel_target(row):
    if row["build"] == "armhf" and row["kernel"] != "neon":
        return SCALING_TARGET_NO_NEON
    if row["build"] == "aarch64":
        return SCALING_TARGET_AARCH64
    return SCALING_TARGET


def per_led_table(rows, target_of):
    """A kernel's instructions per LED at each size, a row per build and kernel."""
    lines = ["| build | core | kernel | instr/LED at %s | target |" % " | ".join(
                 "%d" % n for n in KERNEL_SIZES),
             "|---|---|---|%s---|" % ("---:|" * len(KERNEL_SIZES))]
    for r in rows:
        figures = [r["per_led"][str(n)] for n in KERNEL_SIZES]
        lines.append("| %s | %s | %s%s | %s | <= %s: %s |" % (
            r["build"], r["core"], r["kernel"], " (chosen)" if r["asked"] == "chosen" else "",
            " | ".join("%.2f" % f for f in figures), fmt_count(target_of(r), 1),
            verdict(max(figures), target_of(r))))
    return lines


def not_measured(results, builds):
    lines = []
    for build in builds:
        if results.get(build + "_error"):
            lines.append("")
            lines.append("%s not measured: %s" % (build, results[build + "_error"]))
    return lines


def kernels_table(kernels):
    lines = per_led_table(kernels["rows"], kernel_target)
    lines.append("")
    lines.append("The kernels alone (`scale.cpp`, built from output/scale.cpp as the module "
                 "is), scaling a body N and 2N times in a process of their own; the difference "
                 "is N frames and nothing else. x86-64: callgrind. armhf: qemu-arm running the "
                 "armhf build with one instruction per translated block and block chaining off "
                 "(`-singlestep -d exec,nochain`), so that its log has one line per instruction "
                 "run; like callgrind's, the count repeats exactly. The armhf cores: %s. "
                 "aarch64: qemu-aarch64 running the arm64 build in the same way, on %s (a Pi "
                 "4's core)." % (", ".join("%s %s" % core for core in ARM_CORES), AARCH64_CORE))
    return lines + not_measured(kernels, ("armhf", "aarch64"))


def gamma_target(row):
    return GAMMA_TARGET_AVX2 if row["kernel"] == "avx2" else GAMMA_TARGET


def gamma_table(gamma):
    lines = per_led_table(gamma["rows"], gamma_target)
    lines.append("")
    lines.append("The gamma kernels alone (`gamma.cpp`, built from output/gamma.cpp as the module "
                 "is), at gamma 2.2 and brightness 128, counted as in section 5: N and 2N frames "
                 "in a process of their own, by callgrind here and by qemu-arm on %s for the "
                 "armhf build, whose one kernel is the plain loop." % GAMMA_ARM_CORE)
    rebuilds = gamma.get("rebuilds", {})
    if rebuilds:
        lines.append("")
        lines.append("A new brightness rebuilds the strip's rows once, before its next frame: "
                     "at most %s (brightness 254 to 255 and back, every level holding nearly "
                     "every colour byte)." % " and ".join(
                         "%d instructions on %s" % (rebuilds[b], b)
                         for b in sorted(rebuilds, reverse=True)))
    return lines + not_measured(gamma, ("armhf",))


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
        sc_floor_t, sc_floor_i = spi_floor(spi, n, "copy")
        sc_t = t["spi-scaled:%d" % n]["best_ns"] / sc_floor_t
        sc_i = instr["spi-scaled:%d" % n] / sc_floor_i
        add("scaled show() at %d LEDs within %.1fx its floor with a memcpy of the body (%.2fx in "
            "time, %.2fx in instructions)" % (n, SCALED_TARGET, sc_t, sc_i),
            max(sc_t, sc_i) <= SCALED_TARGET)
        in_show = max(scaling_per_led(spi, n)[1] for n in KERNEL_SIZES)
        add("x86-64 scaling in show() at most %.1f instructions per LED at %s LEDs (worst %.2f)" % (
            SCALING_TARGET, ", ".join("%d" % n for n in KERNEL_SIZES), in_show),
            in_show <= SCALING_TARGET)
    spi3 = results.get("python3")
    if spi3:
        worst_t = max(spi3["time"]["spi:%d" % n]["best_ns"] / spi_floor(spi3, n)[0]
                      for n in PYTHON3_SPI_SIZES)
        worst_i = max(spi3["instr"]["spi:%d" % n] / spi_floor(spi3, n)[1]
                      for n in PYTHON3_SPI_SIZES)
        add("Python 3: unscaled show() within %.1fx its floor at %s LEDs (worst %.2fx in time, "
            "%.2fx in instructions)" % (
                UNSCALED_TARGET, " and ".join("%d" % n for n in PYTHON3_SPI_SIZES), worst_t,
                worst_i), max(worst_t, worst_i) <= UNSCALED_TARGET)
    counts = results.get("counts")
    if counts:
        counts = counts["rows"]
        steady = [r["allocs_steady"] for r in counts if r["allocs_steady"] is not None]
        add("0 allocations per frame in the steady state (worst %s)" % (
            fmt_count(max(steady), 4) if steady else "n/a"), bool(steady) and max(steady) == 0)
        spi144 = [r for r in counts if r["case"] in ("spi:144", "spi-scaled:144")]
        add("SPI: 1 request per frame (%s)" % ", ".join(
            "%s %s" % (r["case"], fmt_count(r["requests"], 4)) for r in spi144),
            all(r["requests"] == 1 for r in spi144))
        long_frames = [r for r in results["counts"]["requests"] if r["n"] == REQUEST_TARGET_LEDS]
        add("SPI: 1 request per unscaled frame of %d LEDs at every alignment (%s)" % (
            REQUEST_TARGET_LEDS, ", ".join("%d: %s" % (r["alignment"], fmt_count(r["requests"], 4))
                                            for r in long_frames)),
            bool(long_frames) and all(r["requests"] == 1 for r in long_frames))
        gpio = [r for r in counts if r["case"].startswith("gpio")]
        add("GPIO: 0 system calls per frame (device calls %s, real %s)" % (
            fmt_count(max(r["calls"] for r in gpio), 4),
            fmt_count(max(sum(r["syscall_names"].values()) for r in gpio), 4)),
            all(r["calls"] == 0 and not r["syscall_names"] for r in gpio))
    decoding = results.get("decoding")
    if decoding:
        for r in decoding["rows"]:
            if r["n"] == 144 and r["transport"] == "spi":
                add("decoding a 144-LED spi frame at %d frames/s or more (%.1f)" % (
                    DECODE_FLOOR_FPS, r["fps"]), r["fps"] >= DECODE_FLOOR_FPS)
        tracer = decoding.get("tracer")
        if tracer:
            ratio = tracer["access_ns"] / tracer["signal_ns"]
            gpio = [r["fps"] for r in decoding["rows"]
                    if r["transport"] == "gpio" and r["n"] == GPIO_LEDS]
            add("a traced register access within %.1fx a bare signal round trip (%.2f us "
                "against %.2f us: %.2fx; %.1f frames/s of %d LEDs against a floor of %.1f)" % (
                    TRACED_ACCESS_TARGET, tracer["access_ns"] / 1e3, tracer["signal_ns"] / 1e3,
                    ratio, gpio[0], GPIO_LEDS, gpio_floor_fps(tracer)),
                ratio <= TRACED_ACCESS_TARGET)
    pixels = results.get("pixels")
    if pixels:
        rows, (bulk, _) = pixel_figures(pixels)
        (_, (_, set_i), (_, floor_i), _), (_, (_, item_i), _, _) = rows
        add("Python 3: setPixelColor(i, r, g, b) within %.2fx a no-op call of the same arguments "
            "and at most %d instructions (%.2fx, %.0f instr)" % (
                SET_PIXEL_TARGET, SET_PIXEL_INSTRUCTIONS, set_i / floor_i, set_i),
            set_i / floor_i <= SET_PIXEL_TARGET and set_i <= SET_PIXEL_INSTRUCTIONS)
        add("Python 3: strip[i] = (r, g, b) within %.1fx the same floor (%.2fx)" % (
            ITEM_TARGET, item_i / floor_i), item_i / floor_i <= ITEM_TARGET)
        add("packed RGB into a whole strip of %d LEDs at most %d instructions per LED, colour "
            "order included (%.2f)" % (BULK_LEDS, BULK_INSTRUCTIONS_PER_LED, bulk[1]),
            bulk[1] <= BULK_INSTRUCTIONS_PER_LED)
    kernels = results.get("kernels")
    if kernels:
        for build, kind, target in (("x86-64", None, SCALING_TARGET),
                                    ("armhf", True, SCALING_TARGET),
                                    ("armhf", False, SCALING_TARGET_NO_NEON),
                                    ("aarch64", None, SCALING_TARGET_AARCH64)):
            rows = [r for r in kernels["rows"] if r["build"] == build and
                    (kind is None or (r["kernel"] == "neon") == kind)]
            what = {None: "every kernel", True: "NEON", False: "without NEON"}[kind]
            if not rows:
                add("%s scaling, %s, at most %s instructions per LED: not measured" % (
                    build, what, fmt_count(target, 1)), False)
                continue
            worst = max(max(r["per_led"].values()) for r in rows)
            add("%s scaling, %s (%s), at most %s instructions per LED at %s LEDs (worst %.2f)" % (
                build, what, ", ".join("%s on %s" % (r["kernel"], r["core"]) for r in rows),
                fmt_count(target, 1), ", ".join("%d" % n for n in KERNEL_SIZES), worst),
                worst <= target)
    gamma = results.get("gamma")
    if gamma:
        for build in ("x86-64", "armhf"):
            rows = [r for r in gamma["rows"] if r["build"] == build]
            if not rows:
                add("%s gamma kernels: not measured" % build, False)
            for target in sorted(set(gamma_target(r) for r in rows)):
                mine = [r for r in rows if gamma_target(r) == target]
                add("%s gamma, %s, at most %d instructions per LED at %s LEDs (worst %s)" % (
                    build, " and ".join("%s%s" % (r["kernel"], " chosen" if r["asked"] == "chosen"
                                               else "") for r in mine),
                    target, ", ".join("%d" % n for n in KERNEL_SIZES),
                    ", ".join("%.2f" % max(r["per_led"].values()) for r in mine)),
                    all(max(r["per_led"].values()) <= target for r in mine))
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
                ("decoding", "The simulator's decoding speed", decoding_table),
                ("kernels", "Scaling kernels alone, instructions per LED", kernels_table),
                ("python3", "SPI show() per frame under Python 3, null device",
                 lambda spi3: python3_table(spi3, results.get("spi"))),
                ("gamma", "Gamma kernels alone, instructions per LED", gamma_table),
                ("pixels", "The update loop under Python 3: per-pixel calls and packed RGB",
                 pixels_table))
    for number, (key, title, table) in enumerate(sections, 1):
        out.append("### %d. %s" % (number, title))
        out.append("")
        if key in results:
            try:
                out.extend(table(results[key]))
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
