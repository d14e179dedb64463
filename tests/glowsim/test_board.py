"""The simulated board's settings, given as glowsim options, reach the module
as a real board's would."""
import os
import re
import unittest

from glowsim_support import TempDir, glowsim, glowsim_program

BEGIN_WITHOUT_ROOT = """
import glowrail
strip = glowrail.Tessivo_GlowRail(%s)
try:
    strip.begin()
except EnvironmentError as error:
    print type(error).__name__, error.errno, error.filename
"""

RED_FIRST = """
import glowrail
strip = glowrail.Tessivo_GlowRail(%d)
strip.begin()
for i in range(strip.numPixels()):
    strip.setPixelColor(i, 255 if i == 0 else 0, i & 255, 7)
strip.show()
strip.close()
"""


class BoardOptions(unittest.TestCase):
    def test_no_root_makes_begin_fail_as_without_sudo(self):
        for args, device in [("3", "/dev/spidev0.0"), ("3, 23, 24", "/dev/mem")]:
            run = glowsim_program(BEGIN_WITHOUT_ROOT % args, ["--no-root"])
            self.assertEqual(run.returncode, 0, run.stderr)
            lines = run.stdout.splitlines()
            self.assertEqual(lines[:2], ["Can't open %s (try 'sudo')" % device,
                                         "IOError 13 %s" % device])
            self.assertEqual(run.closing_line(), "glowsim: no frame reached the strip, exit 0")

    def test_spi_bufsiz_splits_a_frame_into_several_messages(self):
        # 40 LEDs are a 160-byte body: one message with the default buffer, at
        # least three of at most 64 bytes each with a 64-byte one. The strip
        # shows the same either way.
        expected = None
        for args, requests in [([], ""), (["--spi-bufsiz", "64"], " in 3 messages")]:
            run = glowsim_program(RED_FIRST % 40, args)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertIn("spi at 8 MHz%s," % requests, run.closing_line())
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
        missed = "glowsim: N frames sent to pins the strip does not hang on"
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
            (["--board", "pi3"], "--board"), (["--pins", "23"], "--pins"),
            (["--pins", "5,5"], "--pins"), (["--pins", "40,41"], "--pins"),
            (["--spi-bufsiz", "0"], "--spi-bufsiz"), (["--frames", "0"], "--frames"),
            (["--seconds", "soon"], "--seconds"), (["--view", "colour"], "--view"),
            (["--frobnicate"], "--frobnicate"), (["--png", "/nonexistent/run.png"], "--png"),
            (["--png", "."], "--png"), (["--vcd", "/nonexistent/run.vcd"], "--vcd"),
            (["--png-scale", "0", "--png", "run.png"], "--png-scale"),
            (["--png-scale", "4"], "--png-scale"), (["--png-rows", "sideways"], "--png-rows"),
            (["--python", "/nonexistent/python"], "--python"),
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
                self.assertRegexpMatches(lines[0], "^glowsim: %s[ :]" % option)
                self.assertIn("glowsim --help", lines[0])
                self.assertEqual(run.stdout, "", args)
            # The same program with good options does run.
            self.assertEqual(glowsim(["--png", tmp.file("run.png")], script).returncode, 0)
            self.assertTrue(os.path.exists(ran))

    def test_options_a_replay_cannot_honour_are_refused(self):
        with TempDir() as tmp:
            record = tmp.file("run.jsonl", '{"ev":"exit","status":0}\n')
            for args in [["--pins", "23,24"], ["--board", "pi1"], ["--no-root"],
                         ["--spi-bufsiz", "64"], ["--seconds", "1"], ["--python", "/bin/sh"],
                         ["--png", tmp.file("r.png"), "--png-rows", "time"]]:
                run = glowsim(["--replay", record] + args)
                self.assertEqual(run.returncode, 2, args)
                self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
                self.assertIn("glowsim: " + [a for a in args if a.startswith("--")][-1],
                              run.stderr)

if __name__ == "__main__":
    unittest.main()
