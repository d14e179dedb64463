"""What glowsim shows: the live strip's escapes, and the text it prints when
its output is no terminal."""
import errno
import os
import pty
import re
import subprocess
import sys
import time
import unittest

from glowsim_support import TempDir, command, environment, glowsim, glowsim_program, text

# Three LEDs through a raw buffer, so that the third can carry a 5-bit
# brightness of its own: red at full, one dark, blue at brightness 16. On the
# wire each LED is 0xE0|brightness, then blue, red, green (the default order).
THREE_LEDS = """
import glowrail
strip = glowrail.Tessivo_GlowRail(3)
strip.begin()
strip.show(bytearray([0xFF, 0x00, 0xFF, 0x00,  0xFF, 0, 0, 0,  0xF0, 0xFF, 0x00, 0x00]))
strip.close()
"""

BLOCK = u"\u2588\u2588"
DOT = u"\u00b7 "


def run_on_a_terminal(cmd, env):
    """What a command writes to a pseudo-terminal as its stdout."""
    master, slave = pty.openpty()
    p = subprocess.Popen(cmd, stdout=slave, stderr=subprocess.PIPE, env=env)
    os.close(slave)
    chunks = []
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError as error:  # EIO: the last writer closed the terminal
            if error.errno != errno.EIO:
                raise
            break
        if not chunk:
            break
        chunks.append(chunk)
    os.close(master)
    p.wait()
    return text(b"".join(chunks))


class TerminalView(unittest.TestCase):
    CASES = [
        ("truecolor",
         "\x1b[38;2;255;0;0m" + BLOCK + "\x1b[38;2;78;78;78m" + DOT + "\x1b[38;2;0;0;132m" + BLOCK +
         "\x1b[0m\x1b[K\n"),
        ("256",
         "\x1b[38;5;196m" + BLOCK + "\x1b[38;5;239m" + DOT + "\x1b[38;5;18m" + BLOCK +
         "\x1b[0m\x1b[K\n"),
    ]

    def test_three_led_frame_escapes(self):
        for view, row in self.CASES:
            run = glowsim_program(THREE_LEDS, ["--view", view])
            self.assertEqual(run.returncode, 0, run.stderr)
            out = run.stdout
            self.assertTrue(out.startswith("\x1b[?25l" + row), (view, out))
            self.assertTrue(out.endswith("\x1b[?25h"), (view, out))
            # Redrawn in place: cursor up over the strip and the status line,
            # never a screen clear.
            self.assertIn("\r\x1b[2A" + row, out)
            self.assertNotIn("\x1b[2J", out)
            last_status = out.split(row)[-1]
            self.assertIn("frame 1", last_status)
            self.assertIn("spi0 at 8 MHz", last_status)
            self.assertIn("3 LEDs", last_status)
            self.assertIn("exit 0", last_status)

    def test_each_strip_has_its_rows_and_its_status_line(self):
        run = glowsim_program("""
            import glowrail
            near = glowrail.Tessivo_GlowRail(2, chip_select=True)
            far = glowrail.Tessivo_GlowRail(3, spi_device=1, chip_select=True)
            with near, far:
                near.fill((255, 0, 0))
                far.fill((0, 0, 255))
                near.show()
                far.show()
            """, ["--view", "truecolor", "--strip", "spi0-ce0", "--strip", "spi0-ce1"])
        self.assertEqual(run.returncode, 0, run.stderr)
        # The last redraw: up over both strips' rows and status lines.
        region = run.stdout.split("\r\x1b[4A")[-1].split("\n")
        self.assertEqual(region[0], "\x1b[38;2;255;0;0m" + BLOCK * 2 + "\x1b[0m\x1b[K")
        self.assertIn("spi0-ce0 at 8 MHz", region[1])
        self.assertNotIn("exit", region[1])
        self.assertEqual(region[2], "\x1b[38;2;0;0;255m" + BLOCK * 3 + "\x1b[0m\x1b[K")
        self.assertIn("spi0-ce1 at 8 MHz", region[3])
        self.assertIn("exit 0", region[3])

    def test_program_output_goes_above_the_strip(self):
        run = glowsim_program("""
            import time, glowrail
            strip = glowrail.Tessivo_GlowRail(1)
            strip.begin()
            strip.show()
            time.sleep(0.001)
            print("between frames")
            strip.setPixelColor(0, 255, 0, 0)
            strip.show()
            """, ["--view", "truecolor"])
        out = run.stdout
        # The strip (one row) and the status line are erased, the line goes
        # where they were, and they are drawn again below it.
        erase_and_print = "\r\x1b[2A\x1b[Jbetween frames\n"
        self.assertIn(erase_and_print, out)
        # The output and the record come through pipes of their own, so the
        # strip drawn below the line may already show the second frame.
        after = out.split(erase_and_print)[1]
        self.assertTrue(re.match(u"\x1b\\[38;2;(78;78;78m\u00b7 |255;0;0m\u2588)", after),
                        after)
        self.assertIn("frame ", after.split("\n")[1])

    def test_on_a_terminal_colorterm_picks_the_colours(self):
        cases = [("truecolor", "\x1b[38;2;255;0;0m"), ("24bit", "\x1b[38;2;255;0;0m"),
                 ("", "\x1b[38;5;196m")]
        for colorterm, escape in cases:
            with TempDir() as tmp:
                script = tmp.file("three.py", THREE_LEDS)
                out = run_on_a_terminal(command([], script), environment({"COLORTERM": colorterm}))
            self.assertIn("\x1b[?25l" + escape + BLOCK, out, colorterm)

    def test_no_terminal_means_text_whatever_colorterm_says(self):
        # A pipe is no terminal; the automatic choice there is text.
        run = glowsim_program(THREE_LEDS, [], env={"COLORTERM": "truecolor"})
        self.assertEqual(run.frame_lines(), ["frame 1: ff0000 000000 0000ff/16"])
        self.assertNotIn("\x1b[", run.stdout)

    def test_status_line_fits_a_narrow_terminal(self):
        # The frame and the exit status stay; the rest is shortened or left
        # out. One column stays free, so that the line never wraps.
        for columns in [20, 24, 40, 80]:
            run = glowsim_program(THREE_LEDS, ["--view", "256"], env={"COLUMNS": str(columns)})
            self.assertEqual(run.returncode, 0, run.stderr)
            lines = [re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", line)
                     for line in run.stdout.replace("\r", "\n").split("\n")]
            statuses = [line for line in lines if re.match(r"^(frame |#)1", line)]
            self.assertTrue(statuses, (columns, lines))
            for line in lines:
                self.assertLess(len(line), columns, (columns, line))
            self.assertTrue(statuses[-1].endswith(u"exit 0"), (columns, statuses[-1]))
        self.assertIn(u"spi0 at 8 MHz", statuses[-1])

    def test_long_strip_wraps_in_even_rows(self):
        run = glowsim_program("""
            import glowrail
            strip = glowrail.Tessivo_GlowRail(60)
            strip.begin()
            strip.setPixelColor(0, 255, 255, 255)
            strip.show()
            """, ["--view", "truecolor"], env={"COLUMNS": "100"})
        first_draw = run.stdout.split("\r")[0]
        rows = first_draw.split("\n")[:-2]  # the status line and what follows it
        self.assertEqual(len(rows), 2)
        for row in rows:
            cells = row.count(BLOCK) + row.count(DOT)
            self.assertEqual(cells, 30, repr(row))


class TextSummary(unittest.TestCase):
    PROGRAM = """
        import time, glowrail
        strip = glowrail.Tessivo_GlowRail(3)
        strip.begin()
        for colour in [(255, 0, 0), (0, 255, 0), (0, 0, 255), (1, 2, 3)]:
            strip.setPixelColor(1, *colour)
            strip.show()
            time.sleep(0.001)
        print("done")
        strip.close()
        """

    def test_one_line_per_frame(self):
        run = glowsim_program(self.PROGRAM)
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = run.stdout.splitlines()
        self.assertEqual(lines[:5], [
            "frame 1: 000000 ff0000 000000",
            "frame 2: 000000 00ff00 000000",
            "frame 3: 000000 0000ff 000000",
            "frame 4: 000000 010203 000000",
            "done",
        ])
        self.assertTrue(re.match(u"glowsim: frame 4, [0-9.]+ fps, spi0 at 8 MHz, 17 \u00b5s on the "
                                 u"wire, 3 LEDs, exit 0$", lines[5]), lines[5])
        self.assertEqual(len(lines), 6)

    def test_a_file_gets_each_frame_line_as_the_frame_comes(self):
        with TempDir() as tmp:
            go, out_path = tmp.file("go"), tmp.file("out.txt")
            script = tmp.file("wait.py", """
                import os, time, glowrail
                strip = glowrail.Tessivo_GlowRail(1)
                strip.begin()
                strip.setPixelColor(0, 255, 0, 0)
                strip.show()
                while not os.path.exists(%r):
                    time.sleep(0.01)
                strip.close()
                """ % go)
            with open(out_path, "w") as out:
                p = subprocess.Popen(command([], script), stdout=out, stderr=subprocess.PIPE,
                                     env=environment())
            # The program goes on only once the line is in the file; the
            # deadline is a safety net, not a measure.
            deadline = time.time() + 120
            while "frame 1: ff0000\n" not in open(out_path).read() and time.time() < deadline:
                time.sleep(0.01)
            written = open(out_path).read()
            open(go, "w").close()
            p.communicate()
        self.assertEqual(written, "frame 1: ff0000\n")
        self.assertEqual(p.returncode, 0)

    def test_a_bit_banged_clock_rate_is_the_simulators(self):
        run = glowsim_program("""
            import glowrail
            strip = glowrail.Tessivo_GlowRail(3, 23, 24)
            strip.begin()
            strip.show()
            strip.close()
            """)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertTrue(re.search(r", gpio23,24 at [0-9.]+ [kM]?Hz in the simulator, ",
                                  run.closing_line()), run.closing_line())

    def test_every_nth_frame(self):
        run = glowsim_program(self.PROGRAM, ["--every", "3"])
        self.assertEqual(run.frame_lines(), ["frame 1: 000000 ff0000 000000",
                                             "frame 4: 000000 010203 000000"])

    @staticmethod
    def record(tmp, program):
        """A record of `program` on the simulator's default strip."""
        record = tmp.file("run.jsonl")
        env = environment({"GLOWSIM_RECORD": record, "LD_PRELOAD": os.environ["GLOWSIM_LIB"]})
        subprocess.check_call([sys.executable, tmp.file("p.py", program)],
                              env=env, stdout=open(os.devnull, "w"))
        return record

    def test_replay_of_a_record_shows_the_same(self):
        # A record of the simulator's own, and one glowsim wrote of its run.
        with TempDir() as tmp:
            recorded = tmp.file("glowsim.jsonl")
            live = glowsim_program(self.PROGRAM, ["--record", recorded])
            for record in (self.record(tmp, self.PROGRAM), recorded):
                replay = glowsim(["--replay", record])
                self.assertEqual(replay.returncode, 0, replay.stderr)
                self.assertEqual(replay.frame_lines(), live.frame_lines())
                # A replay has no time of its own: no rate.
                self.assertNotIn("fps", replay.closing_line())
                self.assertTrue(replay.closing_line().endswith(", exit 0"), replay.stdout)
                self.assertEqual(replay.stderr, "")

    def test_replay_shows_the_strip_the_options_describe(self):
        # Five LEDs of distinct channels, so that a colour order shows.
        program = """
            import time, glowrail
            strip = glowrail.Tessivo_GlowRail(5)
            strip.begin()
            for step in range(2):
                for i in range(5):
                    strip.setPixelColor(i, 10 * i + step, 100 + i, 200 + i)
                strip.show()
                time.sleep(0.001)
            strip.close()
            """
        with TempDir() as tmp:
            record = self.record(tmp, program)
            for args in [["--leds", "2", "--order", "rgb"], ["--leds", "7"], ["--order", "gbr"]]:
                live = glowsim_program(program, args)
                replay = glowsim(["--replay", record] + args)
                self.assertEqual(replay.returncode, 0, (args, replay.stderr))
                self.assertEqual(len(replay.frame_lines()), 2)
                self.assertEqual(replay.frame_lines(), live.frame_lines(), args)
                # The warning that LEDs ran off a short strip's end, too.
                self.assertEqual(replay.stderr, live.stderr, args)
            first = glowsim(["--replay", record, "--frames", "1"])
            self.assertEqual(first.frame_lines(),
                             glowsim(["--replay", record]).frame_lines()[:1])

    def test_replay_reports_a_damaged_record_and_goes_on(self):
        # Cut short, not an object, trailing text: unreadable. A field of the
        # wrong type reads as its default and the rest of the line still counts.
        with TempDir() as tmp:
            record = tmp.file("run.jsonl", '''\
                {"ev":"frame","n":1,"transport":"spi","leds":[[1,2,3,31]],"latched":[0]}
                {"ev":"frame","n":2,"transport":
                {"ev":"frame","n":3,"transport":"spi","leds":[[4,5,6,31]],"latched":[0]}
                [{"ev":"frame","n":4,"transport":"spi","leds":[[9,9,9,31]]}]
                {"ev":"frame","n":5,"transport":"spi","leds":[[9,9,9,31]]} and more
                {"ev":"frame","n":6,"transport":"spi","leds":[[7,"8",9,31]],"latched":"all"}
                ''')
            replay = glowsim(["--replay", record])
        self.assertEqual(replay.frame_lines(),
                         ["frame 1: 010203", "frame 3: 040506", "frame 6: 070009"])
        self.assertEqual(replay.stderr.splitlines(), [
            'glowsim: warning: 3 record line(s) could not be read, the first: '
            '{"ev":"frame","n":2,"transport":'])


if __name__ == "__main__":
    unittest.main()
