"""The record between the program and glowsim: nothing lost or cut, whatever
the program's processes do, in the order the wire saw it, and as a file that
--replay shows again."""
import os
import sys
import unittest

from glowsim_support import TempDir, glowsim, glowsim_program

# The parent shows one frame, then 20 children show 20 frames each of 1,000
# LEDs: each frame's record line is far longer than a pipe takes at once.
# LED 0 tells the child, LED 1 its frame.
FORKED_WRITERS = """
import os, time, glowrail
strip = glowrail.Tessivo_GlowRail(1000)
strip.begin()
strip.show()
children = []
for child in range(1, 21):
    pid = os.fork()
    if pid == 0:
        for k in range(1, 21):
            strip.setPixelColor(0, child, 0, 0)
            strip.setPixelColor(1, k, 0, 0)
            strip.show()
            time.sleep(0.0001)
        os._exit(0)
    children.append(pid)
for pid in children:
    os.waitpid(pid, 0)
"""

# Parent and child take turns, each waiting for the other: the wire sees
# frames 1 to 6 in order.
TAKING_TURNS = """
import os, sys, time, glowrail
strip = glowrail.Tessivo_GlowRail(1)
strip.begin()
def show(n):
    strip.setPixelColor(0, n, 0, 0)
    strip.show()
    time.sleep(0.0001)
for n in (1, 3, 5):
    show(n)
    pid = os.fork()
    if pid == 0:
        show(n + 1)
        os._exit(0)
    os.waitpid(pid, 0)
"""

# What a program may do to its descriptors and its processes: close every
# descriptor it did not open itself, start another program that does the
# same, and become another program. Each part shows a frame of its own.
CLOSES_AND_EXECS = """
import os, subprocess, sys, time, glowrail
SHOW = "import glowrail, time\\ns = glowrail.Tessivo_GlowRail(1)\\ns.begin()\\n" \\
       "s.setPixelColor(0, %d, 0, 0)\\ns.show()\\ntime.sleep(0.0001)\\n"
exec(SHOW % 1)
os.closerange(3, 4096)
with open(sys.argv[1], "w") as f:
    f.write("the program's own\\n")
exec(SHOW % 2)
subprocess.check_call([sys.executable, "-c", SHOW % 3], close_fds=True)
os.execv(sys.executable, [sys.executable, "-c", SHOW % 4])
"""


def red_of(frame_line, led=0):
    """The red byte of an LED of a frame line, "frame N: rrggbb ...\"."""
    return int(frame_line.split(": ")[1].split()[led][:2], 16)


class RecordTest(unittest.TestCase):
    def test_many_writers_of_long_frames_lose_none(self):
        # Once as it comes, once with every write of the record cut short.
        for faults in (None, "record=short@1+"):
            env = {"GLOWSIM_FAULTS": faults} if faults else {}
            run = glowsim_program(FORKED_WRITERS, env=env)
            self.assertEqual(run.returncode, 0, (faults, run.stderr))
            self.assertEqual(run.stderr, "", faults)
            frames = run.frame_lines()
            self.assertEqual(len(frames), 1 + 20 * 20, faults)
            # Each child's frames in the order it showed them.
            by_child = {}
            for line in frames[1:]:
                by_child.setdefault(red_of(line, 0), []).append(red_of(line, 1))
            self.assertEqual(by_child, dict((c, list(range(1, 21))) for c in range(1, 21)),
                             faults)

    def test_frames_of_several_processes_come_in_the_order_of_the_wire(self):
        run = glowsim_program(TAKING_TURNS)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual([red_of(line) for line in run.frame_lines()], [1, 2, 3, 4, 5, 6])

    def test_the_record_outlives_the_programs_closes_and_execs(self):
        with TempDir() as tmp:
            own = tmp.file("u6.txt")
            run = glowsim_program(CLOSES_AND_EXECS, script_args=[own])
            self.assertEqual(run.returncode, 0, run.stderr)
            with open(own) as f:
                self.assertEqual(f.read(), "the program's own\n")
        self.assertEqual([red_of(line) for line in run.frame_lines()], [1, 2, 3, 4])
        self.assertEqual(run.stderr, "")

    def test_a_record_replays_to_the_same_frames(self):
        with TempDir() as tmp:
            record = tmp.file("run.jsonl")
            live = glowsim_program(TAKING_TURNS, ["--record", record])
            replay = glowsim(["--replay", record])
        self.assertEqual(live.returncode, 0, live.stderr)
        self.assertEqual(replay.returncode, 0, replay.stderr)
        self.assertEqual(replay.frame_lines(), live.frame_lines())
        self.assertEqual(len(replay.frame_lines()), 6)


if __name__ == "__main__":
    unittest.main()
