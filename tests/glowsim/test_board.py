"""The simulated board's settings, given as glowsim options, reach the module
as a real board's would."""
import os
import re
import sys
import unittest

from glowsim_support import BUILD_DIR, TempDir, glowsim, glowsim_program

BEGIN_WITHOUT_ROOT = """
from __future__ import print_function
import glowrail
strip = glowrail.Tessivo_GlowRail(%s)
try:
    strip.begin()
except EnvironmentError as error:
    print(type(error).__name__, error.errno, error.filename)
"""

# Python 3 names the kind of failure.
NO_PERMISSION = "IOError" if sys.version_info[0] < 3 else "PermissionError"

RED_FIRST = """
import glowrail
strip = glowrail.Tessivo_GlowRail(%d)
strip.begin()
for i in range(strip.numPixels()):
    strip.setPixelColor(i, 255 if i == 0 else 0, i & 255, 7)
strip.show()
strip.close()
"""


# Programs that drive the devices as any program may, without the module:
# what each board shows them, and what the kernel makes of their requests.
SHOW_BOARD = """
import binascii
def read(path):
    with open(path, 'rb') as f:
        return f.read()
print(read('/proc/device-tree/compatible').rstrip(b'\\0').replace(b'\\0', b' ').decode())
print(binascii.hexlify(read('/proc/device-tree/soc/ranges')[:12]).decode())
print([w for w in read('/proc/cmdline').decode().split() if w.startswith('vc_mem.mem_size')][0])
"""

SPI_REQUESTS = """
import array, ctypes, errno, fcntl, os, struct, sys
fd = os.open('/dev/spidev0.0', os.O_RDWR)
zeros = ctypes.create_string_buffer(64)
frame = ctypes.create_string_buffer(b'\\xff\\x07\\x00\\xff', 4)
def transfer(buf, length):
    address = 0 if buf is None else ctypes.addressof(buf)
    return struct.pack('QQIIHBBBBBB', address, 0, length, 0, 0, 8, 0, 0, 0, 0, 0)
def message(*transfers):
    request = 0x40006B00 | (32 * len(transfers)) << 16
    try:
        return fcntl.ioctl(fd, request, array.array('B', b''.join(transfers)), True)
    except IOError as error:
        return errno.errorcode[error.errno]
for arg in sys.argv[1:]:
    if arg == 'aligned':  # three transfers of one byte each, from buffers
        print(message(*[transfer(zeros, 1)] * 3))
    elif arg == 'bare':  # the start and the end frame without a buffer
        print(message(transfer(None, 4), transfer(frame, 4), transfer(None, 4)))
"""

MAP_GPIO = """
import mmap, os
fd = os.open('/dev/mem', os.O_RDWR | os.O_SYNC)
for offset in (0x20200000, 0x20200000):
    block = mmap.mmap(fd, 4096, offset=offset)
    block[0x1C:0x20] = b'\\x00\\x00\\x80\\x00'
print('mapped')
"""


def program_lines(run):
    """What the program printed: glowsim's frame lines come in among them."""
    return [l for l in run.stdout.splitlines() if not l.startswith(("frame ", "glowsim: "))]


class Boards(unittest.TestCase):
    def test_every_board_and_the_default(self):
        cases = [
            ([], ["raspberrypi,3-model-b brcm,bcm2837", "7e0000003f00000001000000",
                  "vc_mem.mem_size=0x40000000"]),
            (["--board", "pi1"],
             ["raspberrypi,model-b-plus brcm,bcm2835", "7e0000002000000002000000", "vc_mem.mem_size=0x20000000"]),
            (["--board", "pi2"],
             ["raspberrypi,2-model-b brcm,bcm2836", "7e0000003f00000001000000",
              "vc_mem.mem_size=0x40000000"]),
            (["--board", "pi2-oldfw"],
             ["raspberrypi,2-model-b brcm,bcm2836", "7e0000003f00000001000000",
              "vc_mem.mem_size=0x3f000000"]),
            (["--board", "zero2"],
             ["raspberrypi,model-zero-2-w brcm,bcm2837", "7e0000003f00000001000000",
              "vc_mem.mem_size=0x40000000"]),
            (["--board", "pi4"],
             ["raspberrypi,4-model-b brcm,bcm2711", "7e00000000000000fe000000", "vc_mem.mem_size=0x40000000"]),
            (["--board", "pi4-highperi"],
             ["raspberrypi,4-model-b brcm,bcm2711", "7c000000000000047c000000",
              "vc_mem.mem_size=0x40000000"]),
            (["--board=pi5"],
             ["raspberrypi,5-model-b brcm,bcm2712", "7c000000000000107c000000", "vc_mem.mem_size=0x40000000"]),
        ]
        for args, lines in cases:
            run = glowsim_program(SHOW_BOARD, args)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(program_lines(run), lines, args)

    def test_spi_align_is_the_boards_kernels_unless_given(self):
        # Three one-byte transfers take 3 * 64 bytes of a 128-byte buffer at
        # the default board's alignment, 3 * 1 at an alignment of 1, and
        # 3 * 32 on a Pi 1.
        for args, reply in [([], "EMSGSIZE"), (["--spi-align", "1"], "3"),
                            (["--board", "pi1"], "3"), (["--board", "pi4"], "EMSGSIZE")]:
            run = glowsim_program(SPI_REQUESTS, args + ["--spi-bufsiz", "128"], ["aligned"])
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(program_lines(run), [reply], args)


class BoardWarnings(unittest.TestCase):
    def test_a_bufferless_transfer_is_told_once_and_counted(self):
        run = glowsim_program(SPI_REQUESTS, [], ["bare"] * 3)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(program_lines(run), ["12"] * 3, "each counted as done")
        # (The strip, which never saw a start frame, has its own to say.)
        warnings = [l for l in run.stderr.splitlines() if "warning: kernel" in l]
        self.assertEqual(warnings, [
            "glowsim: warning: kernel: spidev spi0.0: Bufferless transfer has length 4: an SPI "
            "transfer without a transmit buffer puts nothing on the wire"])
        self.assertIn("glowsim: 6 SPI transfers without a buffer, which the kernel skipped",
                      run.stderr.splitlines())

    def test_a_mapping_of_ram_is_told_once_and_counted(self):
        for args, warned in [([], True), (["--board", "pi1"], False)]:
            run = glowsim_program(MAP_GPIO, args)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(program_lines(run), ["mapped"])
            warnings = [l for l in run.stderr.splitlines() if "warning" in l]
            if not warned:
                self.assertEqual(warnings, [], args)
                continue
            self.assertEqual(warnings, [
                "glowsim: warning: /dev/mem mapped at 0x20200000, which is RAM on this board: "
                "the program's register writes land in memory, and no pin moves"])
            self.assertIn("glowsim: 2 mappings of /dev/mem that reached no GPIO block",
                          run.stderr.splitlines())


class BoardOptions(unittest.TestCase):
    def test_no_root_makes_begin_fail_as_without_sudo(self):
        for args, device in [("3", "/dev/spidev0.0"), ("3, 23, 24", "/dev/mem")]:
            run = glowsim_program(BEGIN_WITHOUT_ROOT % args, ["--no-root"])
            self.assertEqual(run.returncode, 0, run.stderr)
            lines = run.stdout.splitlines()
            self.assertEqual(lines[:2], ["Can't open %s (try 'sudo')" % device,
                                         "%s 13 %s" % (NO_PERMISSION, device)])
            self.assertEqual(run.closing_line(), "glowsim: no frame reached the strip, exit 0")

    def test_groups_give_a_user_without_root_its_devices(self):
        spi, gpio = "3", "3, 23, 24"
        refused = "%s 13 %s" % (NO_PERMISSION, "/dev/mem")
        for args, strip, lines in [
                (["--groups", "gpio"], gpio, []),
                (["--groups", "spi"], spi, []),
                (["--groups", "gpio,spi"], gpio, []),
                (["--board", "pi5", "--groups", "gpio"], gpio, []),
                (["--groups", "spi"], gpio, ["Can't open /dev/mem (try 'sudo')", refused]),
                (["--groups", ""], gpio, ["Can't open /dev/mem (try 'sudo')", refused]),
                (["--groups", "gpio"], spi, ["Can't open /dev/spidev0.0 (try 'sudo')",
                                             "%s 13 /dev/spidev0.0" % NO_PERMISSION])]:
            run = glowsim_program(BEGIN_WITHOUT_ROOT % strip + "else:\n    strip.show()\n",
                                  args + ["--pins", "23,24"] if strip == gpio else args)
            self.assertEqual(run.returncode, 0, (args, run.stderr))
            self.assertEqual(program_lines(run), lines, args)
            self.assertEqual(len(run.frame_lines()), 0 if lines else 1, args)

    def test_spi_bufsiz_splits_a_frame_into_several_messages(self):
        # 40 LEDs are a 160-byte body: one message with the default buffer, at
        # least three with a 64-byte one (each transfer takes 64 bytes of it
        # at the default board's alignment). The strip shows the same either way.
        expected = None
        for args, several in [([], False), (["--spi-bufsiz", "64"], True)]:
            run = glowsim_program(RED_FIRST % 40, args)
            self.assertEqual(run.returncode, 0, run.stderr)
            messages = re.search(r"spi0 at 8 MHz(?: in (\d+) messages)?,", run.closing_line())
            self.assertTrue(messages, run.closing_line())
            if several:
                self.assertGreaterEqual(int(messages.group(1)), 3, run.closing_line())
            else:
                self.assertIsNone(messages.group(1), run.closing_line())
            frames = run.frame_lines()
            self.assertEqual(len(frames), 1)
            expected = expected or frames[0]
            self.assertEqual(frames[0], expected)
        self.assertTrue(expected.startswith("frame 1: ff0007 000107 000207"), expected)

    def test_order_and_length_of_the_strip(self):
        cases = [
            # A strip that takes red, green, blue on the wire gets the
            # module's default blue, red, green: each colour lands one
            # channel over.
            (["--order", "rgb"], 2, "frame 1: 07ff00 070001"),
            # A longer strip: the LEDs past the program's count stay dark.
            (["--leds", "4"], 2, "frame 1: ff0007 000107 000000 000000"),
        ]
        for args, leds, expected in cases:
            run = glowsim_program(RED_FIRST % leds, args)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(run.frame_lines(), [expected], args)

    # Shows frames on GPIO 23 (data) and 24 (clock) until stopped, or for
    # far longer than a test may take.
    ON_23_24 = """
import sys, time, glowrail
strip = glowrail.Tessivo_GlowRail(2, 23, 24)
strip.begin()
strip.setPixelColor(0, 255, 0, 7)
try:
    for k in range(100000):
        strip.show()
        time.sleep(0.001)
except KeyboardInterrupt:
    sys.exit(5)
"""

    def test_pins_of_a_bit_banged_strip(self):
        hint = ("glowsim: warning: the program made pins 23 and 24 outputs and toggled them, but "
                "the strip hangs on pins %s (data) and %s (clock): try --pins 23,24")
        # Two, or more if the program shows more before the Ctrl-C reaches it.
        missed = "glowsim: N frames sent to pins no strip hangs on"
        for pins, frame, stderr in [
                ("23,24", "frame 1: ff0007 000000", []),
                # Wired elsewhere: nothing reaches the strip, and the frames
                # that missed it still count for --frames.
                ("5,6", None, [hint % (5, 6), missed]),
                ("23,6", None, [hint % (23, 6), missed]),
                # Data and clock swapped: the strip takes the data's edges
                # for its clock, and sees no LED frame.
                ("24,23", "frame 1:", [hint % (24, 23)]),
                ("6,24", "frame 1:", [hint % (6, 24)])]:
            run = glowsim_program(self.ON_23_24, ["--pins", pins, "--frames", "2"])
            # Stopped: by Ctrl-C after two frames, not at the end of its loop.
            self.assertEqual(run.returncode, 5, (pins, run.stderr))
            told = [re.sub(r"^glowsim: \d+ frames", "glowsim: N frames", line)
                    for line in run.stderr.splitlines()]
            self.assertEqual(told, stderr, pins)
            frames = run.frame_lines()
            self.assertEqual(frames[:1], [frame] if frame else [], pins)

    def test_bad_options_are_refused_before_anything_runs(self):
        # Each: the arguments, and the option the one line must name.
        cases = [
            (["--leds", "-1"], "--leds"), (["--leds", "0"], "--leds"), (["--order", "rgg"], "--order"),
            (["--board", "pi9"], "--board"), (["--board", ""], "--board"),
            (["--spi-align", "3"], "--spi-align"), (["--spi-align", "0"], "--spi-align"),
            (["--spi-align", "8192"], "--spi-align"), (["--pins", "23"], "--pins"),
            (["--pins", "5,5"], "--pins"), (["--pins", "40,41"], "--pins"),
            (["--spi-bufsiz", "0"], "--spi-bufsiz"), (["--frames", "0"], "--frames"),
            (["--seconds", "soon"], "--seconds"), (["--view", "colour"], "--view"),
            (["--frobnicate"], "--frobnicate"), (["--png", "/nonexistent/run.png"], "--png"),
            (["--png", "."], "--png"), (["--vcd", "/nonexistent/run.vcd"], "--vcd"),
            (["--png-scale", "0", "--png", "run.png"], "--png-scale"),
            (["--png-scale", "4"], "--png-scale"), (["--png-rows", "sideways"], "--png-rows"),
            (["--python", "/nonexistent/python"], "--python"), (["--groups", "wheel"], "--groups"),
            (["--groups", "gpio,"], "--groups"),
            (["--strip", "spi2"], "--strip"), (["--strip", "spi0-ce2"], "--strip"),
            (["--strip", "spi0:leds=0"], "--strip"), (["--strip", "pins23,24"], "--strip"),
            (["--strip", "spi0", "--strip", "spi0:leds=3"], "--strip"),
            (["--strip", "gpio", "--strip", "gpio"], "--strip"),
            (["--strip", "spi0", "--pins", "23,24"], "--pins"),
            (["--spi", "spi0"], "--spi"), (["--spi", "spi1-1cs,spi1-3cs"], "--spi"),
        ]
        with TempDir() as tmp:
            ran = tmp.file("ran")
            script = tmp.file("program.py", "open(%r, 'w').close()\n" % ran)
            for args, option in cases:
                run = glowsim(args, script)
                self.assertEqual(run.returncode, 2, args)
                self.assertFalse(os.path.exists(ran), args)
                lines = run.stderr.splitlines()
                self.assertEqual(len(lines), 1, (args, run.stderr))
                self.assertTrue(re.match("glowsim: %s[ :]" % option, lines[0]), lines[0])
                self.assertIn("glowsim --help", lines[0])
                self.assertEqual(run.stdout, "", args)
            # The same program with good options does run.
            self.assertEqual(glowsim(["--png", tmp.file("run.png")], script).returncode, 0)
            self.assertTrue(os.path.exists(ran))

    def test_options_a_replay_cannot_honour_are_refused(self):
        with TempDir() as tmp:
            record = tmp.file("run.jsonl", '{"ev":"exit","status":0}\n')
            for args in [["--pins", "23,24"], ["--board", "pi1"], ["--no-root"], ["--groups", "gpio"],
                         ["--strip", "spi1"], ["--spi", "spi1-1cs"],
                         ["--spi-bufsiz", "64"], ["--seconds", "1"], ["--python", "/bin/sh"],
                         ["--png", tmp.file("r.png"), "--png-rows", "time"]]:
                run = glowsim(["--replay", record] + args)
                self.assertEqual(run.returncode, 2, args)
                self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
                self.assertIn("glowsim: " + [a for a in args if a.startswith("--")][-1],
                              run.stderr)

# A strip on each of bus 0's CE lines, and one on SPI1; the first two drive
# their chip selects, the third does not.
THREE_STRIPS = """
import glowrail
near = glowrail.Tessivo_GlowRail(2, chip_select=True)
far = glowrail.Tessivo_GlowRail(3, spi_device=1, chip_select=True, order="rgb")
other = glowrail.Tessivo_GlowRail(1, spi_bus=1)
with near, far, other:
    near.fill((255, 0, 7))
    far.fill((0, 0, 255))
    other.fill((1, 2, 3))
    for strip in (near, far, other):
        strip.show()
"""


class Strips(unittest.TestCase):
    def test_strips_on_buses_and_gates_each_show_their_own_frames(self):
        run = glowsim_program(THREE_STRIPS, ["--strip", "spi0-ce0", "--strip",
                                             "spi0-ce1:order=rgb", "--strip", "spi1:leds=2"])
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stderr, "")
        self.assertEqual(run.frame_lines(), ["frame 1 on spi0-ce0: ff0007 ff0007",
                                             "frame 1 on spi0-ce1: 0000ff 0000ff 0000ff",
                                             "frame 1 on spi1: 010203 000000"])
        self.assertEqual([l for l in run.stdout.splitlines() if l.startswith("glowsim: ")],
                         [u"glowsim: frame 1, %s at 8 MHz, %d \u00b5s on the wire, %d LEDs, "
                          u"exit 0" % case
                          for case in [("spi0-ce0", 13, 2), ("spi0-ce1", 17, 3), ("spi1", 9, 2)]])

    def test_one_strip_on_spi1_is_as_easy_as_one_on_spi0(self):
        # --strip spi1 is enough: the board gets SPI1's overlay with it.
        run = glowsim_program(RED_FIRST.replace("Tessivo_GlowRail(%d)",
                                                "Tessivo_GlowRail(%d, spi_bus=1)") % 2,
                              ["--strip", "spi1"])
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.frame_lines(), ["frame 1: ff0007 000107"])
        self.assertIn(", spi1 at 8 MHz, ", run.closing_line())

    def test_a_program_that_misses_every_strip_is_told_where_to_hang_one(self):
        # The three strips of THREE_STRIPS go to no strip but the first's.
        run = glowsim_program(THREE_STRIPS, ["--strip", "spi0-ce0", "--spi", "spi0-2cs,spi1-1cs"])
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.frame_lines(), ["frame 1: ff0007 ff0007"])
        self.assertEqual(run.stderr.splitlines(), [
            "glowsim: warning: the program's SPI requests on /dev/spidev0.1 (bus 0, CE1 asserted) "
            "reach no strip: try --strip spi0-ce1",
            "glowsim: 2 SPI requests that reached no strip"])
        # A device the board does not have, as without its overlay.
        run = glowsim_program(RED_FIRST.replace("(%d)", "(%d, spi_bus=1)") % 2)
        self.assertEqual(run.returncode, 1)
        self.assertEqual(run.stderr.splitlines()[0],
                         "glowsim: warning: the board has no /dev/spidev1.0, as a Pi without the "
                         "overlay that makes it: name the overlay with --spi, or hang a strip on "
                         "that bus with --strip")
        self.assertTrue(run.stdout.startswith("Can't open /dev/spidev1.0 (try 'sudo')\n"))


class WhichGlowrail(unittest.TestCase):
    SHOW = "import glowrail\nprint(getattr(glowrail, 'WHICH', 'the build'))\n"

    def test_the_interpreters_own_glowrail_unless_one_is_named(self):
        with TempDir() as tmp:
            own, empty = os.path.join(tmp.path, "own"), os.path.join(tmp.path, "empty")
            for d in (own, empty):
                os.mkdir(d)
            with open(os.path.join(own, "glowrail.py"), "w") as f:
                f.write("WHICH = 'its own'\n")
            built = os.path.join(BUILD_DIR, "python")
            for env, which in [({"PYTHONPATH": own, "GLOWRAIL_PYTHONPATH": None}, "its own"),
                               ({"PYTHONPATH": empty, "GLOWRAIL_PYTHONPATH": None}, "the build"),
                               ({"PYTHONPATH": own, "GLOWRAIL_PYTHONPATH": built}, "the build")]:
                run = glowsim_program(self.SHOW, env=env)
                self.assertEqual(run.returncode, 0, (env, run.stderr))
                self.assertEqual(program_lines(run), [which], env)


if __name__ == "__main__":
    unittest.main()
