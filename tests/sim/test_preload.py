"""The preload library on its own: a small C++ driver (tests/sim/driver.cpp)
makes device calls and register accesses, and the record and the emulated
strip tell what the board made of them."""

import binascii
import errno
import json
import os
import platform
import re
import signal
import subprocess
import textwrap
import unittest

from glowsim_harness import Scenario

BUILD = os.environ["GLOWRAIL_BUILD_DIR"]
DRIVER = os.path.join(BUILD, "sim", "glowsim_driver")
LIB = os.environ["GLOWSIM_LIB"]
# "armv7l" and the like on 32-bit ARM, "aarch64" on 64-bit ARM.
ON_ARM = platform.machine().startswith(("arm", "aarch64"))
# The ARM builds' binutils, which the host has as the cross toolchain's; a
# board's Debian binutils answer to the target-prefixed name too.
OBJDUMP = ("aarch64-linux-gnu-objdump" if platform.machine() == "aarch64" else
           "arm-linux-gnueabihf-objdump" if ON_ARM else "objdump")
# What runs the driver when the host cannot exec it by itself (under qemu-user).
LAUNCHER = os.environ.get("GLOWRAIL_TEST_LAUNCHER", "").split()

RED, GREEN, BLUE, WHITE = (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)
COLOURS = [RED, GREEN, BLUE, (1, 2, 3), WHITE, (16, 32, 64)]
GPSET0, GPCLR0, GPLEV0 = 7, 10, 13
DATA, CLOCK = 23, 24


def slots_hex(colours):
    """LED frames in the default wire order: 0xFF, blue, red, green."""
    return "".join("ff%02x%02x%02x" % (b, r, g) for r, g, b in colours)


def hexed(data):
    return binascii.hexlify(bytes(data)).decode("ascii")


FD = "fd"  # the reply to an open that gave a descriptor, whatever its number


def drive(steps, **settings):
    """Runs the driver with `steps`; returns (result, one reply per step)."""
    result = Scenario(**settings).run_program([DRIVER] + list(steps))
    replies = [line for line in result.stdout.splitlines() if not line.startswith("text ")]
    for i, (step, reply) in enumerate(zip(steps, replies)):
        if step.split(":")[0] in ("spi-open", "open", "open-rw", "spi-dup", "dup2-over-spi") and \
                reply.startswith("ok "):
            replies[i] = FD
    return result, replies


def spi_frame_steps(colours, end_bytes, speed=8000000):
    return ["spi-open", "ioctl:WR_MODE:0x40", "ioctl:WR_MAX_SPEED_HZ:%d" % speed,
            "msg:%s:%d:%d" % (slots_hex(colours), end_bytes, speed), "flush"]


def gpio_frame_steps(colours, end_pulses):
    return ["gpio-open", "gpio-out:%d,%d" % (DATA, CLOCK),
            "bang:%s:%d" % (slots_hex(colours), end_pulses), "flush"]


def ok(value):
    return "ok %d" % value


def err(code):
    return "err " + errno.errorcode[code]


def colours_of(frame):
    return [tuple(led[:3]) for led in frame["leds"]]


class SpiTest(unittest.TestCase):
    def test_a_message_lights_the_strip(self):
        for n in (1, 3, 6):
            colours = COLOURS[:n]
            end = (n + 15) // 16
            result, replies = drive(spi_frame_steps(colours, end), leds=n)
            self.assertEqual(replies[3], ok(4 + 4 * n + end), n)
            self.assertEqual(result.leds, colours, n)
            frame, = result.frames
            self.assertEqual((frame["transport"], frame["speed_hz"]), ("spi", 8000000))
            self.assertEqual(frame["sent_leds"], n)
            self.assertEqual(frame["bits"], 8 * (4 + 4 * n + end))
            self.assertEqual(frame["wire_ns"], frame["bits"] * 125)
            self.assertEqual((frame["latched"], frame["cut_short"]), (list(range(n)), False))
            message, = result.messages
            self.assertEqual([(t["tx_buf"], t["shifted"]) for t in message["transfers"]],
                             [(True, True)] * 3)
            self.assertEqual(binascii.hexlify(result.wire_bytes()).decode(),
                             "00" * 4 + slots_hex(colours) + "00" * end)

    def test_the_record_names_each_request_and_its_value(self):
        result, replies = drive(["spi-open", "ioctl:WR_MODE:0x40", "ioctl:RD_MODE:0",
                                 "ioctl:WR_MAX_SPEED_HZ:3000000", "ioctl:RD_MAX_SPEED_HZ:0",
                                 "spi-close"])
        self.assertEqual(replies[1:5], [ok(64), ok(64), ok(3000000), ok(3000000)])
        fd = result.calls[0]["result"]
        self.assertEqual([(e["ev"], e.get("name"), e.get("value")) for e in result.calls],
                         [("open", None, None), ("ioctl", "WR_MODE", 64),
                          ("ioctl", "RD_MODE", 64), ("ioctl", "WR_MAX_SPEED_HZ", 3000000),
                          ("ioctl", "RD_MAX_SPEED_HZ", 3000000), ("close", None, None)])
        self.assertEqual(result.calls[0]["path"], "/dev/spidev0.0")
        self.assertEqual(result.calls[1]["request"], 0x40016B01)
        self.assertTrue(all(e.get("fd", fd) == fd for e in result.calls))

    # (what, steps after spi-open, replies to them)
    KERNEL_CHECKS = [
        ("a rate of 0 is refused and the rate stays",
         ["ioctl:WR_MAX_SPEED_HZ:4000000", "ioctl:WR_MAX_SPEED_HZ:0", "ioctl:RD_MAX_SPEED_HZ:0"],
         [ok(4000000), err(errno.EINVAL), ok(4000000)]),
        ("the device starts at its own rate", ["ioctl:RD_MAX_SPEED_HZ:0"], [ok(125000000)]),
        ("bits per word other than 8 are refused",
         ["ioctl:WR_BITS_PER_WORD:9", "ioctl:WR_BITS_PER_WORD:0", "ioctl:RD_BITS_PER_WORD:0"],
         [err(errno.EINVAL), ok(0), ok(8)]),
        ("a transfer's bits_per_word must be 0 or 8", ["bpw:16", "bpw:0", "bpw:8"],
         [err(errno.EINVAL), ok(4), ok(4)]),
        ("unsupported mode bits are refused", ["ioctl:WR_MODE:0x20", "ioctl:RD_MODE:0"],
         [err(errno.EINVAL), ok(0)]),
        ("the controller has no LSB first",
         ["ioctl:WR_LSB_FIRST:1", "ioctl:WR_MODE:0x08", "ioctl:RD_LSB_FIRST:0",
          "ioctl:WR_LSB_FIRST:0"],
         [err(errno.EINVAL), err(errno.EINVAL), ok(0), ok(0)]),
        ("spidev passes on no CS_WORD, nor a bit it does not know",
         ["ioctl:WR_MODE32:0x1000", "ioctl:WR_MODE32:0x80000", "ioctl:RD_MODE32:0"],
         [err(errno.EINVAL), err(errno.EINVAL), ok(0)]),
        ("a wider bus's bits are dropped", ["ioctl:WR_MODE32:0x4141", "ioctl:RD_MODE32:0"],
         [ok(0x4141), ok(0x41)]),
        ("two widths at once, or one with three wires, are refused",
         ["ioctl:WR_MODE32:0x300", "ioctl:WR_MODE32:0x110", "ioctl:RD_MODE32:0"],
         [err(errno.EINVAL), err(errno.EINVAL), ok(0)]),
        ("a byte's mode replaces the whole mode",
         ["ioctl:WR_MODE32:0x41", "ioctl:WR_MODE:0x01", "ioctl:RD_MODE32:0"],
         [ok(0x41), ok(0x01), ok(0x01)]),
        ("SPI1's controller has no clock phase nor three wires, and takes mode 0 with or "
         "without its CE line",
         ["open-rw:/dev/spidev1.0", "ioctl:WR_MODE:0x01", "ioctl:WR_MODE:0x10",
          "ioctl:WR_MODE:0x40", "ioctl:RD_MODE:0", "ioctl:WR_MODE:0x06", "ioctl:WR_MODE:0x00",
          "ioctl:RD_MODE:0"],
         [FD, err(errno.EINVAL), err(errno.EINVAL), ok(0x40), ok(0x40), ok(0x06), ok(0),
          ok(0)]),
        ("an ioctl size that is no multiple of 32", ["rawmsg:33", "rawmsg:0", "rawmsg:64"],
         [err(errno.EINVAL), ok(0), ok(0)]),
        ("transmit total at bufsiz", ["xfer:t64"], [ok(64)]),
        ("transmit total above bufsiz", ["xfer:t65"], [err(errno.EMSGSIZE)]),
        ("a write at bufsiz", ["write:%s" % ("00" * 64)], [ok(64)]),
        ("a write above bufsiz", ["write:%s" % ("00" * 65)], [err(errno.EMSGSIZE)]),
        ("a read above bufsiz", ["read:64", "read:65"], [ok(64), err(errno.EMSGSIZE)]),
    ]

    def test_the_kernel_checks(self):
        for what, steps, expected in self.KERNEL_CHECKS:
            result, replies = drive(["spi-open"] + steps, spi_bufsiz=64, spi="spi0-2cs,spi1-1cs")
            self.assertEqual(replies[1:], expected, what)

    def test_a_refused_message_sends_nothing(self):
        result, replies = drive(["spi-open", "msg:%s:1" % ("ff" * 65), "flush"], spi_bufsiz=64)
        self.assertEqual(replies[1], err(errno.EMSGSIZE))
        message, = result.messages
        self.assertEqual((message["result"], message["errno"]), (-1, errno.EMSGSIZE))
        self.assertEqual([t["tx"] for t in message["transfers"]], ["", "", ""])
        self.assertEqual((result.frames, result.wire_bytes()), ([], bytearray()))

    def test_a_transfer_without_a_buffer_is_skipped_but_counted(self):
        # The SPI core hands the controller only transfers with a buffer; the
        # message's length still counts the rest. A transfer that only
        # receives clocks out zeros.
        body = slots_hex([RED])
        cases = [
            ("no buffers on the start and end frames", "n4,t=%s,n1" % body, 9,
             body, [False, True, False], [4, 1], [(0, 0, 0)]),
            ("receive-only start and end frames", "r4,t=%s,r1" % body, 9,
             "00000000" + body + "00", [True] * 3, [], [RED]),
            ("a bufferless transfer of length 0", "t=00000000,n0,t=%s,t1" % body, 9,
             "00000000" + body + "00", [True] * 4, [], [RED]),
        ]
        for what, transfers, total, wire, shifted, logged, leds in cases:
            result, replies = drive(["spi-open", "xfer:" + transfers, "flush"], leds=1)
            self.assertEqual(replies[1], ok(total), what)
            message, = result.messages
            self.assertEqual([t["shifted"] for t in message["transfers"]], shifted, what)
            self.assertEqual(hexed(result.wire_bytes()), wire, what)
            self.assertEqual(result.kernel_log,
                             ["spidev spi0.0: Bufferless transfer has length %d" % n
                              for n in logged], what)
            self.assertEqual(result.leds, leds, what)
        # The log line follows its message, whatever the trace.
        result, _ = drive(["spi-open", "xfer:n4"], trace=["frames"])
        self.assertEqual([e["ev"] for e in result.events], ["kernel", "exit"])

    def test_a_refused_message_logs_nothing(self):
        result, replies = drive(["spi-open", "xfer:n4,t65"], spi_bufsiz=64)
        self.assertEqual(replies[1], err(errno.EMSGSIZE))
        self.assertEqual([t["shifted"] for t in result.messages[0]["transfers"]], [False] * 2)
        self.assertEqual(result.kernel_log, [])

    # (settings, transfers, reply): spidev adds each buffer's length rounded
    # up to the kernel's alignment to that direction's total, which must fit
    # bufsiz.
    ALIGNMENT = [
        (dict(spi_align=64, spi_bufsiz=128), "t64,t64", ok(128)),
        (dict(spi_align=64, spi_bufsiz=128), "t65,t1", err(errno.EMSGSIZE)),
        (dict(spi_align=64, spi_bufsiz=128), "t1,t1", ok(2)),
        (dict(spi_align=64, spi_bufsiz=128), "t1,t1,t1", err(errno.EMSGSIZE)),
        (dict(spi_align=1, spi_bufsiz=128), "t65,t1,t62", ok(128)),
        (dict(spi_align=32, spi_bufsiz=96), "t33,t33", err(errno.EMSGSIZE)),
        (dict(spi_align=32, spi_bufsiz=96), "t32,t31,t32", ok(95)),
        (dict(spi_align=128, spi_bufsiz=3000), "t2944,t1", err(errno.EMSGSIZE)),
        (dict(spi_align=128, spi_bufsiz=3000), "t2816,t1", ok(2817)),
        (dict(spi_align=128, spi_bufsiz=3000), "t2944", ok(2944)),
        # Rounded up, a whole bufsiz that is no multiple of the alignment
        # no longer fits.
        (dict(spi_align=128, spi_bufsiz=3000), "t2945", err(errno.EMSGSIZE)),
        (dict(spi_align=128, spi_bufsiz=3000), "t3000", err(errno.EMSGSIZE)),
        (dict(spi_align=1, spi_bufsiz=3000), "t3000", ok(3000)),
        # Each direction has its own total; a bufferless transfer needs none.
        (dict(spi_align=64, spi_bufsiz=64), "r64,t64", ok(128)),
        (dict(spi_align=64, spi_bufsiz=64), "b64", ok(64)),
        (dict(spi_align=64, spi_bufsiz=64), "r1,r1", err(errno.EMSGSIZE)),
        (dict(spi_align=64, spi_bufsiz=64), "t64,n5000", ok(5064)),
        # A transfer of length 0 takes no room.
        (dict(spi_align=64, spi_bufsiz=64), "t0,t64,t0", ok(64)),
        # The board's kernel sets the default; the setting overrides it.
        (dict(spi_bufsiz=128), "t1,t1", ok(2)),
        (dict(spi_bufsiz=128), "t1,t1,t1", err(errno.EMSGSIZE)),
        (dict(board="pi1", spi_bufsiz=128), "t1,t1,t1,t1", ok(4)),
        (dict(board="pi1", spi_bufsiz=128), "t1,t1,t1,t1,t1", err(errno.EMSGSIZE)),
        (dict(board="pi3", spi_bufsiz=128), "t1,t1,t1", err(errno.EMSGSIZE)),
        (dict(board="pi4", spi_bufsiz=128), "t1", ok(1)),
        (dict(board="pi4", spi_bufsiz=128), "t1,t1", err(errno.EMSGSIZE)),
        (dict(board="pi5", spi_bufsiz=256), "t1,t1", ok(2)),
        (dict(board="pi4", spi_align=1, spi_bufsiz=128), "t1,t1,t1", ok(3)),
    ]

    def test_each_transfer_is_counted_at_the_kernels_alignment(self):
        for settings, transfers, expected in self.ALIGNMENT:
            result, replies = drive(["spi-open", "xfer:" + transfers], **settings)
            self.assertEqual(replies[1], expected, (settings, transfers))
            refused = expected.startswith("err")
            self.assertEqual(len(result.wire_bytes()),
                             0 if refused else sum(t["len"] for t in result.messages[0]["transfers"]
                                                   if t["tx_buf"] or t["rx_buf"]),
                             (settings, transfers))

    def test_a_transfer_without_rate_goes_at_the_device_rate(self):
        result, _ = drive(["spi-open", "ioctl:WR_MAX_SPEED_HZ:2000000",
                           "msg:%s:1:0" % slots_hex([RED]), "flush"], leds=1)
        self.assertEqual(result.messages[0]["transfers"][1]["speed_hz"], 0)
        self.assertEqual([t["rate_hz"] for t in result.messages[0]["transfers"]], [2000000] * 3)
        frame, = result.frames
        self.assertEqual((frame["speed_hz"], frame["wire_ns"]), (2000000, frame["bits"] * 500))
        self.assertEqual(result.leds, [RED])

    def test_one_frame_across_several_writes_until_the_program_pauses(self):
        steps = ["spi-open", "write:00000000"]
        steps += ["write:" + slots_hex([c]) for c in COLOURS[:3]]
        steps += ["write:00", "sleep", "write:00000000" + slots_hex([BLUE]) + "00", "flush"]
        result, _ = drive(steps, leds=3, spi_max_hz=3000000)
        self.assertEqual(set(w["rate_hz"] for w in result.writes), set([3000000]))
        self.assertEqual(len(result.frames), 2)
        self.assertEqual(colours_of(result.frames[0]), COLOURS[:3])
        self.assertEqual(colours_of(result.frames[1]), [BLUE] + COLOURS[1:3])
        self.assertEqual(result.frames[1]["latched"], [0])

    def test_a_copied_descriptor_is_the_same_device(self):
        result, replies = drive(["spi-open", "ioctl:WR_MAX_SPEED_HZ:2000000", "spi-dup",
                                 "ioctl:RD_MAX_SPEED_HZ:0", "write:00", "dup2-over-spi",
                                 "write:00"])
        self.assertEqual(replies[1:], [ok(2000000), FD, ok(2000000), ok(1), FD, err(errno.EBADF)])
        self.assertEqual(len(result.writes), 1, "a descriptor copied over is no longer the device")
        original, copy = result.calls[0]["result"], result.writes[0]["fd"]
        self.assertEqual([(e["fd"], e["result"]) for e in result.of("dup")],
                         [(original, copy), (0, copy)])

    def test_each_device_answers_only_for_its_own_descriptors(self):
        # /dev/mem's descriptor is no SPI device: its write reaches no wire,
        # it takes no spidev request; spidev's has no mmap.
        result, replies = drive(["open-rw:/dev/mem", "write:00000000ff0000ff00", "read:4",
                                 "ioctl:WR_MODE:0", "flush", "spi-open", "map:4096"], leds=1)
        self.assertEqual(replies, [FD, ok(9), ok(0), err(errno.ENOTTY), ok(0), FD,
                                   err(errno.ENODEV)])
        self.assertEqual((result.frames, result.wire_bytes()), ([], bytearray()))
        self.assertEqual([(e["ev"], e["device"]) for e in result.calls if "device" in e],
                         [("write", "/dev/mem"), ("read", "/dev/mem"), ("ioctl", "/dev/mem"),
                          ("mmap", "/dev/spidev0.0")])

    def test_a_refused_mode_is_in_the_kernel_log_and_the_bytes_go_out_msb_first(self):
        result, replies = drive(["spi-open", "ioctl:WR_LSB_FIRST:1", "ioctl:WR_MODE32:0x141",
                                 "write:00000000ff008000", "flush",
                                 "open-rw:/dev/spidev1.2", "ioctl:WR_MODE:0x01"],
                                leds=1, spi="spi0-2cs,spi1-3cs")
        self.assertEqual(replies[1:3] + replies[6:], [err(errno.EINVAL), ok(0x141),
                                                      err(errno.EINVAL)])
        self.assertEqual(result.kernel_log,
                         ["spidev spi0.0: setup: unsupported mode bits 8",
                          "spidev spi0.0: setup: ignoring unsupported mode bits 100",
                          "spidev spi1.2: setup: unsupported mode bits 1"])
        self.assertEqual(result.leds, [(128, 0, 0)], "0x80 arrives as sent")

    def test_the_colour_order_of_the_strip_is_a_setting(self):
        result, _ = drive(spi_frame_steps([RED], 1), leds=1, order="rgb")
        self.assertEqual(result.leds, [GREEN], "read as r, g, b, the red byte lands on green")
        self.assertEqual(result.frames[0]["order"], "rgb")


class GpioTest(unittest.TestCase):
    def test_the_same_frame_bit_banged_shows_the_same(self):
        for pins in (None, "%d,%d" % (DATA, CLOCK)):
            colours = COLOURS[:5]
            result, replies = drive(gpio_frame_steps(colours, 3), leds=5, pins=pins,
                                    trace=["calls", "pulses", "frames"])
            self.assertEqual(replies, [ok(0)] * 4)
            self.assertEqual(result.leds, colours, pins)
            frame, = result.frames
            self.assertEqual(frame["transport"], "gpio")
            self.assertEqual((frame["bits"], frame["sent_leds"]), (32 + 32 * 5 + 3, 5))
            self.assertEqual(frame["latched"], list(range(5)))
            bits = [int(b) for byte in bytearray.fromhex(slots_hex(colours))
                    for b in format(byte, "08b")]
            self.assertEqual(result.pulses, [0] * 32 + bits + [0] * 3)

    def test_the_pins_event_counts_the_edges_of_every_pin_driven(self):
        # At the pause after a frame: the rising edges of each output pin,
        # the strip's pins or others.
        colours = COLOURS[:3]
        bits = [0] * 32 + [int(b) for byte in bytearray.fromhex(slots_hex(colours))
                           for b in format(byte, "08b")] + [0] * 2
        data_edges = sum(1 for a, b in zip([0] + bits, bits) if (a, b) == (0, 1))
        for pins, strip, frames in [(None, [DATA, CLOCK], 1), ("5,6", [5, 6], 0)]:
            result, _ = drive(gpio_frame_steps(colours, 2), pins=pins, trace=["pins", "frames"])
            event, = result.of("pins")
            self.assertEqual(event, {"ev": "pins", "outputs": [DATA, CLOCK], "strips": [strip],
                                     "rising": [[DATA, data_edges], [CLOCK, len(bits)]]}, pins)
            self.assertEqual(len(result.frames), frames, pins)
            kinds = [e["ev"] for e in result.events if e["ev"] in ("pins", "frame")]
            self.assertEqual(kinds, ["frame"] * frames + ["pins"], pins)

    def test_pulses_stand_in_the_register_sequence(self):
        result, _ = drive(gpio_frame_steps([WHITE], 1), leds=1,
                          trace=["regs", "pulses", "frames"])
        writes = {e["seq"]: e for e in result.of("reg")}
        for pulse in result.of("pulse"):
            made_by = writes[pulse["seq"]]
            self.assertEqual((made_by["op"], made_by["word"], made_by["value"]),
                             ("w", GPSET0, 1 << CLOCK))

    def test_registers_behave_as_the_block_does(self):
        steps = ["gpio-open", "gpio-out:%d,%d" % (DATA, CLOCK), "reg-read:2",
                 "reg-write:%d:%d" % (GPSET0, 1 << DATA | 1 << 3), "reg-read:%d" % GPLEV0,
                 "reg-read:%d" % GPSET0, "reg-read:%d" % GPCLR0,
                 "reg-write:%d:%d" % (GPCLR0, 1 << DATA), "reg-read:%d" % GPLEV0,
                 "reg-write:40:1234", "reg-read:40"]
        result, replies = drive(steps, trace=["regs"])
        self.assertEqual(replies[2:], [
            ok(1 << 9 | 1 << 12),  # GPFSEL2 holds both output fields
            ok(0), ok(1 << DATA),  # only output pins drive a level
            ok(0), ok(0), ok(0), ok(0), ok(0), ok(1234)])
        self.assertIn(("w", GPSET0, 1 << DATA | 1 << 3), result.regs)

    def test_an_instruction_that_reads_and_writes_is_both_accesses(self):
        result, replies = drive(["gpio-open", "reg-write:1:%d" % 0o1000, "reg-or:1:%d" % 0o10,
                                 "reg-read:1"], trace=["regs"])
        self.assertEqual(replies[-1], ok(0o1010))
        self.assertEqual(result.regs, [("w", 1, 0o1000), ("r", 1, 0o1000), ("w", 1, 0o1010),
                                       ("r", 1, 0o1010)])

    def test_dev_mem_open_flags_are_recorded(self):
        result, _ = drive(["gpio-open"])
        opened = result.of("open")[0]
        self.assertEqual((opened["path"], opened["flags"]), ("/dev/mem", os.O_RDWR | os.O_SYNC))

    def test_a_too_short_end_frame_shows_the_lag(self):
        for transport in ("spi", "gpio"):
            n = 6
            first = ["write:00000000" + slots_hex([RED] * n), "flush", "write:00", "flush"]
            if transport == "gpio":
                first = ["bang:%s:0" % slots_hex([RED] * n), "flush", "bang::0", "flush"]
            opening = ["spi-open"] if transport == "spi" else ["gpio-open", "gpio-out:4,5"]
            result, _ = drive(opening + first, leds=n)
            lagging, caught_up = result.frames
            self.assertEqual(colours_of(lagging), [RED] * (n - 1) + [(0, 0, 0)], transport)
            self.assertTrue(lagging["cut_short"], transport)
            self.assertEqual(caught_up["latched"], [n - 1], transport)
            self.assertEqual(colours_of(caught_up), [RED] * n, transport)

    def test_an_access_narrower_than_a_register_is_a_clear_crash(self):
        result, _ = drive(["gpio-open", "reg-bytes"])
        self.assertEqual(result.returncode, -signal.SIGSEGV)
        self.assertIn("8-bit write at GPIO block offset 0x1c", result.stderr)

    def test_other_faults_stay_real_crashes(self):
        result, replies = drive(["gpio-open", "crash"])
        self.assertEqual(replies, [ok(0)])
        if os.environ.get("GLOWRAIL_SANITIZE"):
            # The handler the program had before, AddressSanitizer's, reports it.
            self.assertNotEqual(result.returncode, 0)
            self.assertIn("AddressSanitizer", result.stderr)
        else:
            self.assertEqual(result.returncode, -signal.SIGSEGV)
            self.assertIn("segmentation fault at address 0x10", result.stderr)

    def test_a_trap_of_the_program_stays_its_own(self):
        result, replies = drive(["gpio-open", "trap"])
        self.assertEqual(result.returncode, -signal.SIGTRAP)
        # The ARM tracers take no SIGTRAP: there the trap never meets the simulator.
        if not ON_ARM:
            self.assertIn("not the register tracer's", result.stderr)

    def test_an_untraced_block_is_plain_memory(self):
        result, replies = drive(["gpio-open", "gpio-out:4,5", "reg-read:%d" % GPLEV0],
                                regs_untraced=True, trace=["regs", "frames"])
        self.assertEqual(replies, [ok(0), ok(0), ok(0)])
        self.assertEqual((result.regs, result.frames), ([], []))


# Raspberry Pi OS's device nodes: who may open each (root always; spidev the
# spi group, the gpiomem nodes the gpio group, /dev/mem no group), and on
# which boards they exist.
NODES = ["/dev/spidev0.0", "/dev/mem", "/dev/gpiomem", "/dev/gpiomem0"]
USERS = [("root", {}), ("no root rights", dict(no_root=True)), ("in no group", dict(groups="")),
         ("in gpio", dict(groups="gpio")), ("in spi", dict(groups=["spi"])),
         ("in gpio and spi", dict(groups="spi,gpio"))]
# board: for each user in USERS, what opening each of NODES gives: F a
# descriptor, A EACCES, N ENOENT
OPENS = {
    "pi3": ["FFFN", "AAAN", "AAAN", "AAFN", "FAAN", "FAFN"],
    "pi5": ["FFNF", "AANA", "AANA", "AANF", "FANA", "FANF"],
    None: ["FFNN", "AANN", "AANN", "AANN", "FANN", "FANN"],
}


class DeviceNodeTest(unittest.TestCase):
    def test_each_node_opens_for_its_group_and_root(self):
        answers = {"F": FD, "A": err(errno.EACCES), "N": err(errno.ENOENT)}
        for board, per_user in sorted(OPENS.items(), key=lambda item: item[0] or ""):
            for (user, settings), expected in zip(USERS, per_user):
                _, replies = drive(["open-rw:" + node for node in NODES], board=board, **settings)
                self.assertEqual(replies, [answers[c] for c in expected], (board, user))

    def test_gpiomem_maps_the_block_whatever_the_offset(self):
        for offset in (0, 0x3F200000, 0x12345000):
            steps = ["gpiomem-open:/dev/gpiomem:4096:%#x" % offset] + gpio_frame_steps([RED], 1)[1:]
            result, replies = drive(steps, board="pi3", leds=1, groups="gpio",
                                    trace=["calls", "frames"])
            self.assertEqual(replies, [ok(0)] * 4, offset)
            mmap, = result.of("mmap")
            self.assertEqual((mmap["device"], mmap["offset"]), ("/dev/gpiomem", offset))
            self.assertEqual((result.leds, result.errors), ([RED], []), offset)

    def test_a_gpiomem_mapping_of_another_length_is_refused(self):
        for node, board, window in (("/dev/gpiomem", "pi3", 0x1000),
                                    ("/dev/gpiomem0", "pi5", 0x30000)):
            for length in (window // 2, window - 0x1000, window + 0x1000):
                _, replies = drive(["gpiomem-open:%s:%d" % (node, length)], board=board)
                self.assertEqual(replies, [err(errno.EINVAL)], (node, length))
            _, replies = drive(["gpiomem-open:%s:%d" % (node, window)], board=board)
            self.assertEqual(replies, [ok(0)], node)


# Words of RP1's window: pin 4's STATUS, CTRL and pad, SYS_RIO's OUT, OE and
# SYNC_IN, and the offsets of the aliases that flip, set and clear.
RP1_STATUS4, RP1_CTRL4, RP1_PAD4 = 8 * 4 // 4, (8 * 4 + 4) // 4, (0x20000 + 4 + 4 * 4) // 4
RP1_OUT, RP1_OE, RP1_SYNC_IN = 0x10000 // 4, 0x10004 // 4, 0x10008 // 4
XOR, SET, CLR = 0x1000 // 4, 0x2000 // 4, 0x3000 // 4


def rp1(steps, **settings):
    settings.setdefault("board", "pi5")
    return drive(["gpiomem-open:/dev/gpiomem0:%d" % 0x30000] + steps, **settings)


class Rp1Test(unittest.TestCase):
    def test_the_aliases_flip_set_and_clear_the_bits_written(self):
        result, replies = rp1(["reg-read:%d" % RP1_CTRL4,
                               "reg-write:%d:%d" % (RP1_CTRL4, 0x85), "reg-read:%d" % RP1_CTRL4,
                               "reg-write:%d:%d" % (RP1_CTRL4 + XOR, 0x3), "reg-read:%d" % RP1_CTRL4,
                               "reg-write:%d:%d" % (RP1_CTRL4 + SET, 0x410),
                               "reg-read:%d" % RP1_CTRL4,
                               "reg-write:%d:%d" % (RP1_CTRL4 + CLR, 0x81),
                               "reg-read:%d" % RP1_CTRL4, "reg-read:%d" % (RP1_CTRL4 + SET),
                               "reg-write:%d:%d" % (RP1_OUT + SET, 1 << 4 | 1 << 30),
                               "reg-write:%d:%d" % (RP1_OUT + CLR, 1 << 4),
                               "reg-read:%d" % RP1_OUT], trace=["regs"])
        self.assertEqual(replies[1:], [
            ok(0x1F),  # no function
            ok(0), ok(0x85), ok(0), ok(0x86), ok(0), ok(0x496), ok(0), ok(0x416),
            ok(0x416),  # an alias reads as the register
            ok(0), ok(0), ok(1 << 30)])
        # Each access is the program's own, at the word it used.
        self.assertIn(("w", RP1_CTRL4 + XOR, 0x3), result.regs)

    def test_status_and_sync_in_are_read_only(self):
        _, replies = rp1(["reg-write:%d:%d" % (RP1_STATUS4, 0xFFFF), "reg-read:%d" % RP1_STATUS4,
                          "rp1-out:4,5", "reg-write:%d:%d" % (RP1_OUT + SET, 1 << 4 | 1 << 6),
                          "reg-write:%d:%d" % (RP1_SYNC_IN, 0), "reg-read:%d" % RP1_SYNC_IN])
        # Pin 4 drives high and reads back; pin 6 drives nothing.
        self.assertEqual(replies[1:], [ok(0), ok(0), ok(0), ok(0), ok(0), ok(1 << 4)])

    def test_a_pin_drives_only_set_up_as_pinctrl_does(self):
        for skip, lights in (("", True), ("funcsel", False), ("pad", False), ("oe", False)):
            steps = ["rp1-out:%d,%d:%s" % (DATA, CLOCK, skip), "bang:%s:1" % slots_hex([RED]),
                     "flush"]
            result, replies = rp1(steps, leds=1, groups="gpio", trace=["frames", "pins"])
            self.assertEqual(replies, [ok(0)] * 4, skip)
            self.assertEqual(result.leds, [RED] if lights else [], skip)
            if lights:
                pins, = result.of("pins")
                self.assertEqual((pins["outputs"], pins["strips"]), ([DATA, CLOCK], [[DATA, CLOCK]]))

    def test_the_window_is_the_same_whatever_the_offset(self):
        _, replies = rp1(["reg-write:%d:%d" % (RP1_PAD4, 0x55),
                          "gpiomem-open:/dev/gpiomem0:%d:0x10000" % 0x30000,
                          "reg-read:%d" % RP1_PAD4])
        self.assertEqual(replies[1:], [ok(0), ok(0), ok(0x55)])


def read_cmdline(**settings):
    result, replies = drive(["fopen:/proc/cmdline"], **settings)
    texts = [l[5:] for l in result.stdout.splitlines() if l.startswith("text ")]
    return texts, replies


class SpiBusTest(unittest.TestCase):
    """Each bus has one data and clock wire and its CE lines; its devices are
    those the board's overlays make, and its strips hang behind a gate on a
    CE line or behind none."""

    # (GLOWSIM_SPI, the spidev nodes that open; every other one gives ENOENT)
    OVERLAYS = [
        (None, ["0.0", "0.1"]),
        ("spi0-1cs,spi1-3cs", ["0.0", "1.0", "1.1", "1.2"]),
        ("spi1-2cs", ["1.0", "1.1"]),
        ("off", []),
    ]
    NODES = ["0.0", "0.1", "0.2", "1.0", "1.1", "1.2", "1.3", "2.0"]

    def test_the_devices_are_the_overlays(self):
        for overlays, present in self.OVERLAYS:
            steps = ["open-rw:/dev/spidev" + node for node in self.NODES]
            result, replies = drive(steps, spi=overlays)
            self.assertEqual(result.stderr, "", overlays)
            self.assertEqual(replies, [FD if node in present else err(errno.ENOENT)
                                       for node in self.NODES], overlays)

    def test_a_bad_overlay_list_or_strip_list_keeps_the_default(self):
        cases = [
            (dict(spi="spi2-1cs"), "GLOWSIM_SPI: not off or a list of spi0-1cs, spi0-2cs, "
             "spi1-1cs, spi1-2cs, spi1-3cs: spi2-1cs"),
            (dict(spi="spi0-1cs,spi0-2cs"), "GLOWSIM_SPI: two overlays for SPI0"),
            (dict(strips="spi3"), "GLOWSIM_STRIPS: no such SPI bus: spi3"),
            (dict(strips="spi0-ce2"), "GLOWSIM_STRIPS: expected spi0 or spi0-ce<n>, n from 0 "
             "to 1: spi0-ce2"),
            (dict(strips="spi1;spi1:leds=3"), "GLOWSIM_STRIPS: two strips in one place: spi1"),
            (dict(strips="gpio;gpio"), "GLOWSIM_STRIPS: two strips on the first pins"),
            (dict(strips="gpio5,5"), "GLOWSIM_STRIPS: expected gpio or gpio<data>,<clock>"),
            (dict(strips="spi0:leds=0"), "GLOWSIM_STRIPS: expected leds=N, N from 1 to"),
            (dict(strips="spi0:colour=rgb"), "GLOWSIM_STRIPS: expected leds=N or order=RGB"),
            (dict(strips="spi0;gpio5,6", pins=(23, 24)), "GLOWSIM_PINS is not read where "
             "GLOWSIM_STRIPS names the strips"),
        ]
        for settings, warning in cases:
            result, replies = drive(spi_frame_steps([RED], 1), **settings)
            self.assertIn("glowsim: " + warning, result.stderr, settings)
            self.assertEqual(replies[0], FD, settings)
            if "GLOWSIM_PINS" not in warning:
                self.assertEqual([f["strip"] for f in result.frames], ["spi0"], settings)

    def test_each_device_keeps_its_settings_but_bufsiz_is_one_for_all(self):
        result, replies = drive(["open-rw:/dev/spidev0.0", "ioctl:WR_MODE:0x41",
                                 "open-rw:/dev/spidev0.1", "ioctl:RD_MODE:0",
                                 "open-rw:/dev/spidev0.0", "ioctl:RD_MODE:0",
                                 "open-rw:/dev/spidev1.2", "xfer:t64", "xfer:t65"],
                                spi="spi0-2cs,spi1-3cs", spi_bufsiz=64, spi_align=1)
        self.assertEqual(replies[1:], [ok(0x41), FD, ok(0), FD, ok(0x41), FD, ok(64),
                                       err(errno.EMSGSIZE)])
        self.assertEqual([m["device"] for m in result.messages], ["/dev/spidev1.2"] * 2)

    # Strips on both buses, behind no gate and behind each of bus 0's CE lines.
    STRIPS = ["spi0", "spi0-ce0", "spi0-ce1", "spi1:leds=1"]

    def test_a_gate_passes_what_is_clocked_while_its_ce_line_is_asserted(self):
        # spidev0.0 without its chip select (SPI_NO_CS), spidev0.1 with it,
        # then spidev1.0 with it; a write takes the CE line as a message does.
        steps = ["open-rw:/dev/spidev0.0", "ioctl:WR_MODE:0x40",
                 "msg:%s:1" % slots_hex([RED]), "flush",
                 "open-rw:/dev/spidev0.1", "ioctl:WR_MODE:0",
                 "msg:%s:1" % slots_hex([GREEN]), "flush",
                 "write:00000000%s00" % slots_hex([BLUE]), "flush",
                 "open-rw:/dev/spidev1.0", "ioctl:WR_MODE:0",
                 "msg:%s:1" % slots_hex([WHITE]), "flush"]
        result, _ = drive(steps, spi="spi0-2cs,spi1-1cs", strips=self.STRIPS)
        self.assertIsNone(result.exception)
        shown = [(f["strip"], f["n"], colours_of(f)[0]) for f in result.frames]
        self.assertEqual(shown, [("spi0", 1, RED), ("spi0", 2, GREEN), ("spi0-ce1", 1, GREEN),
                                 ("spi0", 3, BLUE), ("spi0-ce1", 2, BLUE), ("spi1", 1, WHITE)])
        # Each request says where it went: its bus, the CE line asserted
        # during it, and the strips it reached.
        self.assertEqual([(e["ev"], e["bus"], e["ce"], e["strips"]) for e in result.events
                          if e["ev"] in ("message", "write")],
                         [("message", 0, -1, ["spi0"]), ("message", 0, 1, ["spi0", "spi0-ce1"]),
                          ("write", 0, 1, ["spi0", "spi0-ce1"]), ("message", 1, 0, ["spi1"])])

    def test_without_strips_named_each_bus_with_devices_has_one_behind_no_gate(self):
        steps = ["open-rw:/dev/spidev1.1", "ioctl:WR_MODE:0",
                 "msg:%s:1" % slots_hex([RED]), "flush"] + gpio_frame_steps([GREEN], 1)
        result, _ = drive(steps, spi="spi1-3cs", leds=1)
        self.assertEqual([(f["strip"], colours_of(f)) for f in result.frames],
                         [("spi1", [RED]), ("gpio%d,%d" % (DATA, CLOCK), [GREEN])])


class BoardFilesTest(unittest.TestCase):
    cmdline = staticmethod(read_cmdline)

    def test_the_kernel_command_line(self):
        texts, _ = self.cmdline(board="pi1")
        self.assertIn("vc_mem.mem_size=0x20000000", texts[0])
        for board in ("pi2", "pi3", "zero2", "pi4"):
            texts, _ = self.cmdline(board=board)
            self.assertIn("vc_mem.mem_base=0x3ec00000 vc_mem.mem_size=0x40000000", texts[0], board)
        for board in (None, "pi2-oldfw"):
            texts, _ = self.cmdline(board=board)
            self.assertIn("vc_mem.mem_size=0x3f000000", texts[0], board)
        texts, _ = self.cmdline(board="pi1", cmdline="mem_size=0x3F000000 quiet")
        self.assertEqual(texts, ["mem_size=0x3F000000 quiet"])
        texts, replies = self.cmdline(cmdline=None)
        self.assertEqual((texts, replies), ([], [err(errno.ENOENT)]))

    def test_the_spidev_buffer_size(self):
        result, replies = drive(["fopen:/sys/module/spidev/parameters/bufsiz"], spi_bufsiz=160)
        self.assertIn("text 160", result.stdout)
        self.assertEqual(replies, [ok(4)])


def cells_hex(*cells):
    return "".join("%08x" % c for c in cells)


BCM2836_RANGES = cells_hex(0x7e000000, 0x3f000000, 0x01000000, 0x40000000, 0x40000000, 0x1000)

# board: (compatible, /proc/device-tree/soc/ranges in hex), as each board's device tree has them
DEVICE_TREES = {
    "pi1": (b"raspberrypi,model-b-plus\0brcm,bcm2835\0",
            cells_hex(0x7e000000, 0x20000000, 0x02000000)),
    "pi2": (b"raspberrypi,2-model-b\0brcm,bcm2836\0", BCM2836_RANGES),
    "pi2-oldfw": (b"raspberrypi,2-model-b\0brcm,bcm2836\0", BCM2836_RANGES),
    "pi3": (b"raspberrypi,3-model-b\0brcm,bcm2837\0", BCM2836_RANGES),
    "zero2": (b"raspberrypi,model-zero-2-w\0brcm,bcm2837\0", BCM2836_RANGES),
    "pi4": (b"raspberrypi,4-model-b\0brcm,bcm2711\0",
            cells_hex(0x7e000000, 0, 0xfe000000, 0x01800000, 0x7c000000, 0, 0xfc000000,
                      0x02000000, 0x40000000, 0, 0xff800000, 0x00800000)),
    "pi4-highperi": (b"raspberrypi,4-model-b\0brcm,bcm2711\0",
                     cells_hex(0x7c000000, 0x4, 0x7c000000, 0x04000000)),
    "pi5": (b"raspberrypi,5-model-b\0brcm,bcm2712\0",
            cells_hex(0x7c000000, 0x10, 0x7c000000, 0x04000000)),
}

DT_PATHS = ["/proc/device-tree/compatible", "/sys/firmware/devicetree/base/compatible",
            "/proc/device-tree/soc/ranges", "/sys/firmware/devicetree/base/soc/ranges"]
# The root's #address-cells and #size-cells, then soc's, each also under sysfs.
CELL_PATHS = [base + name for name in ("/#address-cells", "/#size-cells", "/soc/#address-cells",
                                       "/soc/#size-cells")
              for base in ("/proc/device-tree", "/sys/firmware/devicetree/base")]
# board: those four counts, as each board's device tree has them
TREE_CELLS = {"pi1": (1, 1, 1, 1), "pi2": (1, 1, 1, 1), "pi2-oldfw": (1, 1, 1, 1),
              "pi3": (1, 1, 1, 1), "zero2": (1, 1, 1, 1), "pi4": (2, 1, 1, 1),
              "pi4-highperi": (2, 1, 1, 1), "pi5": (2, 2, 1, 1)}


class DeviceTreeTest(unittest.TestCase):
    def read_tree(self, **settings):
        result, replies = drive(["hexfile:" + path for path in DT_PATHS], **settings)
        texts = [l[5:] for l in result.stdout.splitlines() if l.startswith("text ")]
        return texts, replies

    def test_each_board_has_its_device_tree(self):
        self.assertEqual(sorted(DEVICE_TREES), sorted(TREE_CELLS))
        for board, (compatible, ranges) in sorted(DEVICE_TREES.items()):
            texts, _ = self.read_tree(board=board)
            compatible_hex = hexed(compatible)
            self.assertEqual(texts, [compatible_hex] * 2 + [ranges] * 2, board)
            result, _ = drive(["hexfile:" + path for path in CELL_PATHS], board=board)
            cells = [l[5:] for l in result.stdout.splitlines() if l.startswith("text ")]
            self.assertEqual(cells, [cells_hex(n) for n in TREE_CELLS[board] for _ in (0, 1)],
                             board)

    def test_the_ranges_a_scenario_gives_stand_in_for_the_boards(self):
        for ranges in (b"\x7e\x00\x00\x00\x3f", b""):
            texts, replies = self.read_tree(board="pi3", soc_ranges=ranges)
            self.assertEqual(texts[2:], [hexed(ranges)] * 2, ranges)
            self.assertEqual(replies[2:], [ok(len(ranges))] * 2, ranges)

    def test_without_a_device_tree_its_files_do_not_exist(self):
        for settings in (dict(), dict(board="pi3", device_tree=False)):
            texts, replies = self.read_tree(**settings)
            self.assertEqual((texts, replies), ([], [err(errno.ENOENT)] * 4), settings)
            result, replies = drive(["hexfile:" + path for path in CELL_PATHS], **settings)
            self.assertEqual(replies, [err(errno.ENOENT)] * 8, settings)
            result, replies = drive(["open:" + DT_PATHS[2]], **settings)
            self.assertEqual(replies, [err(errno.ENOENT)], settings)
        # The board's command line stays.
        texts, _ = read_cmdline(board="pi3", device_tree=False)
        self.assertIn("vc_mem.mem_size=0x40000000", texts[0])


BLOCK, RAM, UNBACKED, UNEMULATED = "block", "ram_mapped", "unbacked_mapped", "unemulated_mapped"

# board (None: none named): what a mapping of /dev/mem at each offset reaches
PHYSICAL_MAPS = {
    None: [(0x20200000, BLOCK), (0x3F200000, BLOCK), (0xFE200000, errno.EINVAL),
           (0x20000000, errno.EINVAL), (0, errno.EINVAL)],
    "pi1": [(0x20200000, BLOCK), (0x00200000, RAM), (0x1FFFF000, RAM), (0x20000000, UNEMULATED),
            (0x21FFF000, UNEMULATED), (0x22000000, UNBACKED), (0x3F200000, UNBACKED)],
    "pi2": [(0x3F200000, BLOCK), (0x20200000, RAM), (0x3EFFF000, RAM), (0x3F000000, UNEMULATED),
            (0x40000000, UNEMULATED), (0x40001000, UNBACKED), (0xFE200000, UNBACKED)],
    "pi2-oldfw": [(0x3F200000, BLOCK), (0x20200000, RAM)],
    "pi3": [(0x3F200000, BLOCK), (0x20200000, RAM), (0xFE200000, UNBACKED)],
    # 512 MB, and nothing between them and the peripherals
    "zero2": [(0x3F200000, BLOCK), (0x1FFFF000, RAM), (0x20200000, UNBACKED)],
    "pi4": [(0xFE200000, BLOCK), (0x20200000, RAM), (0x3F200000, RAM), (0xFBFFF000, RAM),
            (0xFC000000, UNEMULATED), (0xFE000000, UNEMULATED), (0xFF800000, UNEMULATED)],
    # The peripherals moved above 16 GB: where they were is RAM now.
    "pi4-highperi": [(0x47E200000, BLOCK), (0xFE200000, RAM), (0x47C000000, UNEMULATED),
                     (0x480000000, UNBACKED)],
    # Its pins are RP1's, far above 4 GiB: every address a BCM283x program
    # knows is RAM.
    "pi5": [(0x20200000, RAM), (0x3F200000, RAM), (0xFE200000, RAM)],
}


class PhysicalMapTest(unittest.TestCase):
    def test_each_board_maps_its_gpio_block_and_nothing_else(self):
        # None (no board named) first; Python 3 does not order it among names.
        for board, cases in sorted(PHYSICAL_MAPS.items(), key=lambda item: item[0] or ""):
            for offset, reaches in cases:
                what = (board, hex(offset))
                result, replies = drive(["gpio-open:%#x" % offset, "gpio-out:4,5", "flush"],
                                        board=board, trace=["calls", "regs"])
                mmap, = result.of("mmap")
                self.assertEqual(mmap["offset"], offset, what)
                if reaches == BLOCK:
                    self.assertEqual(replies, [ok(0)] * 3, what)
                    self.assertEqual(result.errors, [], what)
                    self.assertIn(("w", 0, 1 << 12 | 1 << 15), result.regs, what)
                elif isinstance(reaches, int):
                    self.assertEqual(replies[0], err(reaches), what)
                    self.assertEqual(result.errors, [], what)
                else:
                    # The kernel maps it; what the program writes there is lost.
                    self.assertEqual(replies, [ok(0)] * 3, what)
                    error, = result.errors
                    self.assertEqual((error["kind"], error["offset"]), (reaches, offset), what)
                    self.assertIn("/dev/mem mapped at %#x, " % offset, error["text"], what)
                    self.assertEqual(result.regs, [], what)

    def test_a_strip_driven_through_ram_stays_dark(self):
        # The old rule's address on a current Pi 3, with the error whatever the trace.
        steps = ["gpio-open:0x20200000"] + gpio_frame_steps([RED], 1)[1:]
        result, replies = drive(steps, board="pi3", leds=1, trace=["frames"])
        self.assertEqual(replies, [ok(0)] * 4)
        self.assertEqual(result.frames, [])
        self.assertEqual(result.errors, [{
            "ev": "error", "kind": RAM, "offset": 0x20200000,
            "text": "/dev/mem mapped at 0x20200000, which is RAM on this board"}])

    def test_a_mapping_off_a_page_boundary_is_refused(self):
        result, replies = drive(["gpio-open:0x3F200004"], board="pi3")
        self.assertEqual((replies, result.errors), ([err(errno.EINVAL)], []))


class FaultTest(unittest.TestCase):
    # (what, settings, steps, replies)
    CASES = [
        ("spidev missing", dict(faults="open:/dev/spidev0.0=ENOENT"), ["spi-open"],
         [err(errno.ENOENT)]),
        ("spidev busy", dict(faults="open:/dev/spidev0.0=EBUSY"), ["spi-open"],
         [err(errno.EBUSY)]),
        ("no root", dict(no_root=True), ["spi-open", "gpio-open"],
         [err(errno.EACCES), err(errno.EACCES)]),
        ("gpiomem refused", dict(board="pi3", faults="open:/dev/gpiomem=EACCES"),
         ["gpiomem-open:/dev/gpiomem"], [err(errno.EACCES)]),
        ("/dev/mem refused", dict(faults="open:/dev/mem=EACCES"), ["gpio-open"],
         [err(errno.EACCES)]),
        ("a chosen request", dict(faults="ioctl:WR_MODE=EIO"),
         ["spi-open", "ioctl:WR_MODE:0x40", "ioctl:WR_MAX_SPEED_HZ:1000000"],
         [FD, err(errno.EIO), ok(1000000)]),
        ("a request by number", dict(faults="ioctl:0x40046B04=EPERM"),
         ["spi-open", "ioctl:WR_MAX_SPEED_HZ:1000000"], [FD, err(errno.EPERM)]),
        ("the second message", dict(faults="ioctl:MESSAGE=EIO@2"),
         ["spi-open"] + ["msg::0"] * 3, [FD, ok(4), err(errno.EIO), ok(4)]),
        ("the second message and later", dict(faults="ioctl:MESSAGE=ETIMEDOUT@2+"),
         ["spi-open"] + ["msg::0"] * 3, [FD, ok(4), err(errno.ETIMEDOUT),
                                         err(errno.ETIMEDOUT)]),
        ("a write", dict(faults="write=EIO"), ["spi-open", "write:00", "write:00"],
         [FD, err(errno.EIO), ok(1)]),
        ("a short write", dict(faults="write=short"), ["spi-open", "write:00000000"],
         [FD, ok(2)]),
        ("a failed close still releases", dict(faults="close=EIO"),
         ["spi-open", "spi-close", "write:00"], [FD, err(errno.EIO), err(errno.EBADF)]),
        ("the mapping", dict(faults="mmap=ENOMEM"), ["gpio-open"], [err(errno.ENOMEM)]),
        ("the nth malloc of a size", dict(faults="malloc:4321=ENOMEM@2"),
         ["malloc:4321", "malloc:4000", "malloc:4321", "malloc:4321"], [ok(1), ok(1), ok(0), ok(1)]),
        ("the command line", dict(faults="fopen:/proc/cmdline=EACCES"), ["fopen:/proc/cmdline"],
         [err(errno.EACCES)]),
        ("an open fault stands for fopen too", dict(faults="open:/proc/cmdline=EIO"),
         ["fopen:/proc/cmdline"], [err(errno.EIO)]),
        ("any file of the program, when named", dict(faults="open:/etc/hostname=EACCES"),
         ["open:/etc/hostname", "open:/etc/passwd"], [err(errno.EACCES), FD]),
        ("added while running", {}, ["spi-open", "fault:write=EIO", "write:00"],
         [FD, ok(0), err(errno.EIO)]),
        ("a bad fault list is refused", {},
         ["fault:write=ENOSUCH", "fault:mmap:x=EIO", "fault:open", "fault:close=short",
          "fault:open=hold", "fault:malloc=hold", "fault:reg=EIO", "fault:reg:7=hold"],
         [err(errno.EINVAL)] * 8),
    ]

    def test_every_fault_can_be_injected(self):
        for what, settings, steps, expected in self.CASES:
            result, replies = drive(steps, **settings)
            self.assertEqual(replies, expected, what)

    def test_failed_calls_are_recorded_with_their_errno(self):
        result, _ = drive(["spi-open", "malloc:777"],
                          faults="open:/dev/spidev0.0=EACCES;malloc:777=ENOMEM")
        opened, failed_malloc = result.calls
        self.assertEqual((opened["result"], opened["errno"]), (-1, errno.EACCES))
        self.assertEqual((failed_malloc["ev"], failed_malloc["size"], failed_malloc["errno"]),
                         ("malloc", 777, errno.ENOMEM))


# Programs whose threads make device calls through ctypes, which lets
# Python's lock go for each.
HELD_PRELUDE = r"""
import ctypes, os, struct, threading
libc = ctypes.CDLL(None, use_errno=True)
SPI_IOC_MESSAGE_1 = 0x40206B00
def message(fd, data):
    # One transfer from data: tx_buf, rx_buf, len, speed_hz, then zeros.
    buf = ctypes.create_string_buffer(data, len(data))
    record = ctypes.create_string_buffer(
        struct.pack("=QQII", ctypes.addressof(buf), 0, len(data), 8000000) + b"\0" * 8, 32)
    return libc.ioctl(fd, SPI_IOC_MESSAGE_1, record)
def in_thread(target, *args):
    thread = threading.Thread(target=target, args=args)
    thread.start()
    return thread
first, second = os.open("/dev/spidev0.0", os.O_RDWR), os.open("/dev/spidev0.0", os.O_RDWR)
"""


class HeldCallsTest(unittest.TestCase):
    """The hold fault: a request waits until the program releases it, and
    the board's lock is free meanwhile, so that the program's other threads
    go on; a request of another thread on the same device waits for it, as
    the kernel's spidev holds the device for the whole of a call."""

    A, B = "00000000ff010203", "00000000ff040506"

    def held(self, snippet, **settings):
        result = Scenario(import_module=False, timeout=60, **settings).run(
            HELD_PRELUDE + textwrap.dedent(snippet))
        self.assertEqual((result.returncode, result.exception), (0, None), result.stderr[-2000:])
        return result

    def test_a_held_request_keeps_neither_the_board_nor_another_device(self):
        result = self.held("""
            fault("ioctl:MESSAGE=hold@1")
            a = in_thread(message, first, bytes(bytearray.fromhex(%r)))
            wait_held()
            b = in_thread(message, second, bytes(bytearray.fromhex(%r)))
            # Calls the board serves, while the request is held.
            emit(held())
            emit(len(open("/proc/cmdline").read()) > 0)
            mem = os.open("/dev/mem", os.O_RDWR)
            emit(libc.ioctl(mem, SPI_IOC_MESSAGE_1, None) == -1 and ctypes.get_errno())
            os.close(mem)
            release()
            a.join()
            b.join()
            emit(held())
        """ % (self.A, self.B))
        self.assertEqual(result.values, [1, True, errno.ENOTTY, 0])
        messages = [(m["fd"], m["transfers"][0]["tx"], m.get("held", False))
                    for m in result.messages]
        fds = [e["result"] for e in result.of("open") if e["path"] == "/dev/spidev0.0"]
        # The other thread's request on the same device came after the held one.
        self.assertEqual(messages, [(fds[0], self.A, True), (fds[1], self.B, False)])
        self.assertEqual(binascii.hexlify(result.wire_bytes()).decode("ascii"), self.A + self.B)
        closes = [e for e in result.calls if e["ev"] == "close"]
        self.assertLess(result.calls.index([e for e in result.calls if e["ev"] == "ioctl"][0]),
                        result.calls.index(closes[0]))

    def test_a_release_frees_the_calls_held_so_far_and_no_later_one(self):
        result = self.held("""
            fault("ioctl:MESSAGE=hold@1+;write=hold@1")
            a = in_thread(message, first, b"\\0\\0\\0\\0\\xff\\x01\\x02\\x03")
            wait_held()
            b = in_thread(os.write, second, b"\\xff\\x04\\x05\\x06")
            wait_held(1)
            release()
            wait_held(1)  # the next one to get the device is held in its turn
            emit(held())
            release()
            a.join()
            b.join()
            c = in_thread(message, first, b"\\0\\0\\0\\0")
            wait_held()
            release()
            c.join()
            emit(held())
        """)
        self.assertEqual(result.values, [1, 0])
        spi = [e for e in result.events if e.get("ev") in ("message", "write")]
        self.assertEqual([(e["ev"], e.get("held", False)) for e in spi],
                         [("message", True), ("write", True), ("message", True)])


# Every wait of the C library a Python program may reach: the interpreter's
# own, and each name by ctypes, with a zero timeout (16 zero bytes are a zero
# timespec or timeval of either time_t). A 32-bit C library since glibc 2.34
# has each also for a 64-bit time_t, the names that programs built with
# _TIME_BITS=64 call (Debian 13's armhf python3.13 among them).
WAITS_SNIPPET = """
import ctypes, fcntl, os, select, time
fd = os.open('/dev/spidev0.0', os.O_RDWR)
RD_MODE = 0x80016B01
zero = ctypes.create_string_buffer(16)
C_WAITS = [
    ('sleep', (0,)), ('usleep', (0,)), ('nanosleep', (zero, None)),
    ('clock_nanosleep', (1, 0, zero, None)), ('select', (0, None, None, None, zero)),
    ('pselect', (0, None, None, None, zero, None)), ('poll', (None, 0, 0)),
    ('ppoll', (None, 0, zero, None)),
    ('__nanosleep64', (zero, None)), ('__clock_nanosleep_time64', (1, 0, zero, None)),
    ('__select64', (0, None, None, None, zero)),
    ('__pselect64', (0, None, None, None, zero, None)), ('__ppoll64', (None, 0, zero, None)),
]
waits = [('time.sleep', lambda: time.sleep(0.001)),
         ('select.select', lambda: select.select([], [], [], 0)),
         ('select.poll', lambda: select.poll().poll(0))]
libc = ctypes.CDLL('libc.so.6')  # what the C library has, the simulator aside
program = ctypes.CDLL(None)  # what the program calls: the simulator's first
for name, args in C_WAITS:
    if hasattr(libc, name):
        waits.append((name, lambda f=getattr(program, name), a=args: f(*a)))
for name, wait in waits:
    os.write(fd, %s)
    wait()
    fcntl.ioctl(fd, RD_MODE, b'\\0')
    emit(name)
""" % ("b'\\x00' * 4 + b'\\xff\\x00\\xff\\x00' + b'\\x00'",)


class WaitsTest(unittest.TestCase):
    def test_every_wait_ends_the_frame_and_every_request_is_seen(self):
        result = Scenario(import_module=False, leds=1).run(WAITS_SNIPPET)
        self.assertIsNone(result.exception)
        waits = result.values
        self.assertIn("clock_nanosleep", waits)
        if "__clock_nanosleep_time64" in waits:
            self.assertEqual(waits[-5:], ["__nanosleep64", "__clock_nanosleep_time64",
                                          "__select64", "__pselect64", "__ppoll64"])
        # Each frame is recorded before the request that follows its wait:
        # the wait ended it. The requests reach the simulator, whichever
        # ioctl the interpreter calls.
        seen = [(e["ev"], e.get("name")) for e in result.snippet_events
                if e["ev"] in ("write", "frame", "ioctl")]
        self.assertEqual(seen, [("write", None), ("frame", None), ("ioctl", "RD_MODE")] *
                         len(waits), waits)


class PassThroughTest(unittest.TestCase):
    def test_other_calls_keep_their_results_and_errno(self):
        result, replies = drive(["open:/nonexistent/file", "open:/etc/passwd"],
                                faults="open:/dev/spidev0.0=EIO")
        self.assertEqual(replies[0], err(errno.ENOENT))
        self.assertEqual(replies[1], FD)
        self.assertEqual(result.calls, [], "the program's own files are not recorded")

    def test_the_shim_never_calls_what_it_overrides(self):
        overridden = ["open", "open64", "openat", "openat64", "__open_2", "__open64_2",
                      "__openat_2", "__openat64_2", "fopen", "fopen64", "close", "close_range",
                      "closefrom", "dup", "dup2", "dup3", "ioctl",
                      "write", "read", "mmap", "mmap64", "malloc", "sleep", "usleep",
                      "nanosleep", "clock_nanosleep", "select", "pselect", "poll", "ppoll",
                      "__nanosleep64", "__clock_nanosleep_time64", "__select64",
                      "__pselect64", "__ppoll64", "__ioctl_time64",
                      "exit", "_exit", "__libc_start_main"]
        listing = subprocess.check_output([OBJDUMP, "-d", "--no-show-raw-insn", LIB],
                                          universal_newlines=True)
        if "Disassembly of section .text" not in listing:
            self.skipTest("this objdump cannot disassemble %s" % LIB)
        # Every reference to a PLT entry, except the entries' own labels.
        calls = set(re.findall(r"<([^@>+]+)@plt>(?!:)", listing))
        self.assertIn("dlsym", calls, "objdump found no calls through the PLT")
        self.assertEqual(sorted(calls & set(overridden)), [])

    def test_the_exit_status_is_recorded(self):
        result, _ = drive(["spi-open"])
        self.assertEqual(result.exit_status, 0)


class RecordTest(unittest.TestCase):
    """The record survives whatever the program closes, forks and execs, and
    every line of it arrives whole however many processes write."""

    # (what, the steps that close or cover every descriptor from 3 up)
    CLOSES = [
        ("close_range", "close-range:3"),
        ("closefrom", "closefrom:3"),
        ("close, one by one", "close-each:3:63"),
        ("dup2 over each", "dup2-each:3:63"),
    ]

    def test_a_close_of_every_descriptor_leaves_the_record_and_ends_the_devices(self):
        for what, closing in self.CLOSES:
            path = os.path.join(os.environ.get("TMPDIR", "/tmp"), "glowsim-u6-%d.txt" % os.getpid())
            try:
                result, replies = drive(["spi-open", closing, "create:%s:68656c6c6f" % path,
                                         "write:00", "spi-open", "write:00ff"])
                if replies[1] == err(errno.ENOSYS):
                    # An older C library (the armhf run's Debian 11) has none.
                    continue
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), b"hello", what)
            finally:
                if os.path.exists(path):
                    os.unlink(path)
            self.assertEqual(replies, [FD, ok(0), ok(5), err(errno.EBADF), FD, ok(2)], what)
            opened = [e["result"] for e in result.of("open")]
            self.assertEqual(len(opened), 2, what)
            if not closing.startswith("dup2"):
                self.assertIn(opened[0], [e["fd"] for e in result.of("close")], what)
            self.assertEqual([(w["fd"], w["tx"]) for w in result.writes], [(opened[1], "00ff")],
                             what)
            self.assertEqual(result.exit_status, 0, what)

    def test_a_fork_ends_the_pending_frame_in_the_parent(self):
        result, replies = drive(["spi-open", "write:00000000" + slots_hex([RED]) + "00", "fork"],
                                leds=1)
        self.assertEqual(replies, [FD, ok(9), ok(0)])
        frame, = result.frames
        self.assertEqual(colours_of(frame), [RED])
        # The child's exit and then the parent's, each recorded once.
        self.assertEqual([e["status"] for e in result.of("exit")], [0, 0])

    def test_every_line_is_whole_when_many_processes_write_short(self):
        # Each write of the record takes half of what is left: every long line
        # takes many, and without a file description and a lock of each
        # process's own, the children's lines would cut into each other.
        result, replies = drive(["spi-open", "children:8", "frames:6:300"],
                                faults="record=short@1+")
        self.assertEqual(replies[0], FD)
        self.assertEqual(replies.count(ok(8)), 1, "the parent's, among its children's")
        self.assertEqual([e for e in result.events if e["ev"] == "unreadable"], [])
        self.assertEqual(len(result.frames), 8 * 6)
        self.assertEqual(set(len(f["leds"]) for f in result.frames), set([300]))
        self.assertEqual(len(result.messages), 8 * 6)
        self.assertEqual(len(result.of("exit")), 9)

    def test_a_socket_reader_gets_a_stream_a_process_numbered_in_one_order(self):
        with SocketReader() as reader:
            env = Scenario(leds=1).environment()
            env["GLOWSIM_RECORD_SOCKET"] = reader.path
            child = subprocess.Popen(LAUNCHER + [DRIVER, "spi-open", "children:3", "frames:4:40"],
                                     env=env, stdout=subprocess.PIPE)
            streams = reader.read_until_exit(child)
        self.assertEqual(child.returncode, 0)
        self.assertEqual(len(streams), 4, "the parent's and each child's")
        numbered = [line for stream in streams for line in stream]
        numbers = sorted(n for n, _ in numbered)
        self.assertEqual(numbers, list(range(1, len(numbered) + 1)))
        for stream in streams:
            self.assertEqual([n for n, _ in stream], sorted(n for n, _ in stream))
        events = [json.loads(text) for _, text in sorted(numbered)]
        self.assertEqual(len([e for e in events if e["ev"] == "frame"]), 3 * 4)
        # The parent waits for its children: its exit comes last.
        self.assertEqual([e["ev"] for e in events][-1], "exit")
        self.assertEqual(events[0]["ev"], "open")


class SocketReader(object):
    """A reader of the record's socket: a Unix socket and its counter file."""

    def __enter__(self):
        import socket
        import tempfile
        self.dir = tempfile.mkdtemp(prefix="glowsim-socket-")
        self.path = os.path.join(self.dir, "record")
        with open(self.path + ".seq", "wb") as f:
            f.write(b"\0" * 4)
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.path)
        self.listener.listen(64)
        return self

    def read_until_exit(self, child):
        """Every stream's lines as (number, text), once the program has exited
        and every stream has ended."""
        import select
        streams, pending = [], {}
        while True:
            ready, _, _ = select.select([self.listener] + list(pending), [], [], 0.05)
            for sock in ready:
                if sock is self.listener:
                    conn, _ = self.listener.accept()
                    pending[conn] = b""
                    continue
                data = sock.recv(65536)
                if data:
                    pending[sock] += data
                    continue
                lines = pending.pop(sock).decode().splitlines()
                streams.append([(int(line.split(" ", 1)[0]), line.split(" ", 1)[1])
                                for line in lines])
                sock.close()
            if not ready and not pending and child.poll() is not None:
                child.communicate()
                return streams

    def __exit__(self, *exc):
        self.listener.close()
        for name in os.listdir(self.dir):
            os.unlink(os.path.join(self.dir, name))
        os.rmdir(self.dir)


if __name__ == "__main__":
    unittest.main()
