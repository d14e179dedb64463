"""Every example runs under glowsim, shows frames, and on the Ctrl-C that
stops it clears the strip and exits 0."""
import os
import unittest

from glowsim_support import EXAMPLES, glowsim


class Examples(unittest.TestCase):
    CASES = [
        ("strandtest.py", "spi0"),
        ("rainbow.py", "spi0"),
        ("rawbuffer.py", "spi0"),
        ("bitbang.py", "gpio23,24"),
        ("gamma.py", "spi0"),
    ]

    def test_examples_run_and_stop_cleanly(self):
        self.assertEqual(sorted(n for n in os.listdir(EXAMPLES) if n.endswith(".py")),
                         sorted(name for name, _ in self.CASES))
        for name, strip in self.CASES:
            run = glowsim(["--frames", "5"], os.path.join(EXAMPLES, name), ["8"])
            self.assertEqual(run.returncode, 0, (name, run.stderr))
            self.assertEqual(run.stderr, "", name)
            frames = run.frame_lines()
            self.assertGreaterEqual(len(frames), 6, name)
            lit = [f for f in frames[:-1] if f.split(":")[1].strip("0 ")]
            self.assertTrue(lit, (name, "no LED ever lit"))
            self.assertEqual(frames[-1].split(": ")[1], " ".join(["000000"] * 8), name)
            self.assertIn(", %s at " % strip, run.closing_line())
            self.assertIn(", 8 LEDs, exit 0", run.closing_line())

    def test_led_count_on_the_command_line(self):
        for name, _ in self.CASES:
            run = glowsim(["--frames", "1"], os.path.join(EXAMPLES, name), ["nine"])
            self.assertEqual(run.returncode, 1, name)
            self.assertIn("usage: %s [LEDS]" % name, run.stderr)


if __name__ == "__main__":
    unittest.main()
