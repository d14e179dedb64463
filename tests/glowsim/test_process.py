"""glowsim around the program: exit status, stopping, signals, the program's
own output, and the warnings about what a real strip would show wrongly."""
import os
import signal
import subprocess
import sys
import time
import unittest

from glowsim_support import TempDir, command, environment, glowsim, glowsim_program

# --seconds counts from the first frame, so the program is in its animation
# when it is stopped however slowly its interpreter starts.
RUN_SECONDS = "0.5"

# A KeyboardInterrupt that escapes ends Python 2.7 with status 1; Python 3
# dies of the SIGINT again, as a shell expects of a program stopped by Ctrl-C.
INTERRUPTED = 1 if sys.version_info[0] < 3 else 128 + signal.SIGINT

# Shows frames until stopped; on Ctrl-C it clears the strip, as the examples do.
ANIMATION = """
import sys, time, glowrail
strip = glowrail.Tessivo_GlowRail(2)
strip.begin()
%(setup)s
def animate():
    step = 0
    while True:
        strip.setPixelColor(step %% 2, 255, 255, 255)
        strip.show()
        step += 1
        time.sleep(0.005)
%(run)s
"""
WITH_HANDLER = """
try:
    animate()
except KeyboardInterrupt:
    strip.clear()
    strip.show()
    strip.close()
    print("cleared")
    sys.exit(%d)
"""


def animation(setup="", run="animate()"):
    return ANIMATION % {"setup": setup, "run": run}


class ExitStatus(unittest.TestCase):
    def test_exit_status_is_the_programs(self):
        cases = [
            ("sys.exit(3)", "import sys\nsys.exit(3)\n", [], 3),
            ("an exception escapes", "raise ValueError('no')\n", [], 1),
            ("killed by SIGKILL", "import os\nos.kill(os.getpid(), 9)\n", [], 128 + 9),
            ("stopped after seconds, handles Ctrl-C", animation(run=WITH_HANDLER % 0),
             ["--seconds", RUN_SECONDS], 0),
            ("stopped after frames, handles Ctrl-C", animation(run=WITH_HANDLER % 4),
             ["--frames", "3"], 4),
            ("stopped, no handler: KeyboardInterrupt", animation(), ["--seconds", RUN_SECONDS],
             INTERRUPTED),
            # Deaf to Ctrl-C: after the grace period SIGTERM ends it.
            ("ignores Ctrl-C", animation(setup="import signal\n"
                                         "signal.signal(signal.SIGINT, signal.SIG_IGN)"),
             ["--frames", "1"], 128 + 15),
        ]
        for name, program, args, status in cases:
            run = glowsim_program(program, args)
            self.assertEqual(run.returncode, status, (name, run.stdout[-300:], run.stderr))

    # (what, program, how its end reads, its status): a live run and the
    # replay of its record say and exit the same.
    ENDS = [
        ("an exit", "import sys\nsys.exit(3)\n", "exit 3", 3),
        ("a crash", "import os, signal\nos.kill(os.getpid(), signal.SIGSEGV)\n",
         "killed by SIGSEGV", 128 + signal.SIGSEGV),
        ("SIGKILL", "import os, signal\nos.kill(os.getpid(), signal.SIGKILL)\n",
         "killed by SIGKILL", 128 + signal.SIGKILL),
    ]

    def test_a_replay_ends_as_the_run_it_shows(self):
        for name, program, end, status in self.ENDS:
            with TempDir() as tmp:
                record = tmp.file("run.jsonl")
                live = glowsim_program(program, ["--record", record])
                replay = glowsim(["--replay", record])
            for run in (live, replay):
                self.assertEqual(run.returncode, status, (name, run.stderr))
                self.assertEqual(run.closing_line(),
                                 "glowsim: no frame reached the strip, " + end, name)

    # Records no glowsim run made: the simulator's own exit line stands, and
    # without one (or with a status no process can have) nothing is known.
    RECORDED_ENDS = [
        ('{"ev":"exit","status":4}\n', "exit 4", 4),
        ('{"ev":"frame","n":1,"transport":"spi","leds":[[1,2,3,31]]}\n', "no exit recorded", 1),
        ('{"ev":"exit","status":99999999999}\n', "no exit recorded", 1),
        ('{"ev":"exit","status":2}\n{"ev":"waitpid","status":"x"}\n', "exit 2", 2),
    ]

    def test_a_replay_of_a_record_without_glowsims_end(self):
        for lines, end, status in self.RECORDED_ENDS:
            with TempDir() as tmp:
                replay = glowsim(["--replay", tmp.file("run.jsonl", lines)])
            self.assertEqual(replay.returncode, status, lines)
            self.assertTrue(replay.closing_line().endswith(", " + end), (lines, replay.stdout))

    # One frame, then deaf or stuck: only the escalation can end them.
    QUIET = """
import signal, sys, time, glowrail
%s
strip = glowrail.Tessivo_GlowRail(2)
strip.begin()
strip.show()
try:
    time.sleep(30)
except KeyboardInterrupt:
    time.sleep(30)  # a clean-up that hangs
"""
    QUIET_CASES = [
        ("ignores Ctrl-C", "signal.signal(signal.SIGINT, signal.SIG_IGN)", 128 + 15),
        ("ignores Ctrl-C and SIGTERM", "signal.signal(signal.SIGINT, signal.SIG_IGN)\n"
         "signal.signal(signal.SIGTERM, signal.SIG_IGN)", 128 + 9),
        ("hangs in its clean-up", "", 128 + 15),
    ]

    def test_quiet_program_is_stopped_by_sigterm_then_sigkill(self):
        # At most 1 s after the first frame, 3 s of grace, 3 s more, SIGKILL.
        # The bound is only a safety net for a loaded machine: what matters is
        # that no case sleeps its 30 s and exits 0 by itself.
        with TempDir() as tmp:
            started = time.time()
            runs = [subprocess.Popen(command(["--seconds", "1"],
                                             tmp.file("quiet%d.py" % k, self.QUIET % setup)),
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=environment())
                    for k, (_, setup, _) in enumerate(self.QUIET_CASES)]
            outputs = [p.communicate() for p in runs]
            elapsed = time.time() - started
        for (name, _, status), p, (out, err) in zip(self.QUIET_CASES, runs, outputs):
            self.assertEqual(p.returncode, status, (name, out, err))
            self.assertIn(b"frame 1: 000000 000000", out, name)
        self.assertLess(elapsed, 20)

    def test_seconds_count_from_the_first_frame(self):
        # Ctrl-C half a second after the start would hit the program before
        # its first frame; after the first frame it clears the strip.
        run = glowsim_program(animation(setup="time.sleep(1.5)", run=WITH_HANDLER % 0),
                              ["--seconds", "0.5"])
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("cleared", run.stdout)
        frames = run.frame_lines()
        self.assertGreaterEqual(len(frames), 2)
        self.assertTrue(frames[-1].endswith(": 000000 000000"), frames[-1])

    def test_stopping_lets_the_program_clear_the_strip(self):
        run = glowsim_program(animation(run=WITH_HANDLER % 0), ["--frames", "3"])
        self.assertEqual(run.returncode, 0, run.stderr)
        frames = run.frame_lines()
        self.assertGreaterEqual(len(frames), 4)
        self.assertTrue(frames[-1].endswith(": 000000 000000"), frames[-1])
        self.assertIn("cleared", run.stdout)

    def test_interrupt_sent_to_glowsim_reaches_the_program(self):
        # "ready" comes from inside the try: once it is out, the program's
        # handler is in place, however slowly the interpreter got there.
        with TempDir() as tmp:
            script = tmp.file("wait.py", animation(run=WITH_HANDLER.replace(
                "    animate()", "    print('ready')\n    time.sleep(60)") % 5))
            p = subprocess.Popen(command([], script), stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, env=environment())
            self.assertEqual(p.stdout.readline(), b"ready\n")
            p.send_signal(signal.SIGINT)
            out, err = p.communicate()
        self.assertEqual(p.returncode, 5, err)
        # Passed on once: the handler ran to its end.
        self.assertIn(b"cleared\n", out)

    def test_program_output_passes_through(self):
        run = glowsim_program("""
            import sys
            print("to stdout")
            sys.stderr.write("to stderr\\n")
            """)
        self.assertEqual(run.stdout.splitlines()[0], "to stdout")
        self.assertEqual(run.stderr, "to stderr\n")


class StripWarnings(unittest.TestCase):
    # Each program shows its fault twice: told once, counted twice. The
    # fourth field is the strip's constructor arguments.
    CASES = [
        ("malformed", [], "bytearray([0xFF, 1, 2, 3,  0x9F, 1, 2, 3])", "2",
         "glowsim: warning: frame 1: LED 1: LED frame without its 111 start bits",
         "glowsim: 2 frames with a malformed LED frame"),
        # A strip of 1 LED sends a 1-byte end frame, too short for 40 LEDs.
        ("short end frame", [], "bytearray([0xFF, 1, 2, 3] * 40)", "1",
         "the end frame was too short",
         "glowsim: 2 frames with LEDs left unlatched by a short end frame"),
        ("count longer than the strip", ["--leds", "4"], "bytearray([0xFF, 1, 2, 3] * 6)", "6",
         "glowsim: warning: frame 1: the program sent 6 LEDs to a strip of 4",
         "glowsim: 2 frames with more LEDs than the strip has"),
        # Its place is "gpio" until the program makes its pins outputs.
        ("count longer than a GPIO strip of --strip", ["--strip", "gpio:leds=4"],
         "bytearray([0xFF, 1, 2, 3] * 6)", "6, 23, 24",
         "glowsim: warning: frame 1: the program sent 6 LEDs to a strip of 4",
         "glowsim: 2 frames with more LEDs than the strip has"),
    ]
    PROGRAM = """
import time, glowrail
strip = glowrail.Tessivo_GlowRail(%s)
strip.begin()
for k in range(2):
    strip.show(%s)
    time.sleep(0.001)
strip.close()
"""

    def test_each_kind_told_once_and_counted(self):
        for name, args, body, leds, first, count in self.CASES:
            run = glowsim_program(self.PROGRAM % (leds, body), args)
            self.assertEqual(run.returncode, 0, (name, run.stderr))
            lines = run.stderr.splitlines()
            told = [l for l in lines if first in l]
            self.assertEqual(len(told), 1, (name, run.stderr))
            self.assertIn(count, lines, name)
            self.assertEqual(len(lines), 2, (name, run.stderr))

    def test_a_clean_run_warns_of_nothing(self):
        run = glowsim_program(self.PROGRAM % ("3", "bytearray([0xFF, 1, 2, 3] * 3)"))
        self.assertEqual(run.returncode, 0)
        self.assertEqual(run.stderr, "")


if __name__ == "__main__":
    unittest.main()
