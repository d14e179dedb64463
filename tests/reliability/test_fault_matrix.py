"""Every device call against the errors it can really get, as one table.

For each row the simulator fails one call, and the test asks four things:
the right exception with the right errno (and path), nothing half-done (no
descriptor or mapping left behind), the frame right where the call still
succeeds, and the strip usable once the fault is gone.
"""

import errno
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fuzz  # noqa: E402
import fuzz_engine  # noqa: E402
from glowsim_harness import Scenario  # noqa: E402
from pixel_buffer import frame_block_bytes  # noqa: E402

SPI = "/dev/spidev0.0"
MEM = "/dev/mem"
LEDS = 5
# The pixel buffer's size, and the dimmed copy's: 25 bytes, no multiple of 4,
# is no size the interpreter asks malloc for.
NO_BLOCK = "malloc:%d=ENOMEM" % frame_block_bytes(LEDS)
SPI_STRIP = (LEDS,)
GPIO_STRIP = (LEDS, 5, 6)
DIMMED = 100  # brightness for the rows that need a scaled frame
LED0, LED1 = 0x102030, 0x405060
LOW_GPIO_BLOCK = 0x20200000  # where the block is taken to lie when the board is unknown

# What the child does: set a strip up, fail one call, then check the strip
# still works with the fault gone.
SNIPPET = r"""
import os
def descriptors():
    record = os.environ.get("GLOWSIM_RECORD")
    found = set()
    for name in os.listdir("/proc/self/fd"):
        try:
            target = os.readlink("/proc/self/fd/" + name)
        except OSError:
            continue
        if target != record:
            found.add("%%s -> %%s" %% (name, target))
    return found
def outcome(call):
    try:
        call()
    except Exception as e:
        return {"type": type(e).__name__, "errno": getattr(e, "errno", None),
                "filename": getattr(e, "filename", None), "message": str(e)}
    return None
start = descriptors()
strip = glowrail.Tessivo_GlowRail(*%(strip)r)
strip.setPixelColor(0, %(led0)d)
strip.setBrightness(%(brightness)d)
%(prepare)s
before = descriptors()
fault(%(fault)r)
emit(outcome(lambda: %(call)s))
clear_faults()
flush()
emit(sorted(descriptors() - before))
strip.setBrightness(255)
strip.setPixelColor(1, %(led1)d)
strip.begin()
strip.show()
flush()
strip.close()
del strip
emit(sorted(descriptors() - start))
"""


def failure(kind, code, path=None, text=None):
    # The class the interpreter makes of kind and errno: kind itself in
    # Python 2.7; in 3.x, where IOError is OSError, its subclass for the
    # errno (FileNotFoundError for ENOENT).
    made = kind(code, "")
    return {"type": type(made).__name__, "errno": code, "filename": path, "text": text}


OK = None

# (name, strip, prepare, fault, call, expected, what the call's frame shows)
# The frame column: "scaled" = LED 0 at the dimmed brightness; None = no check.
ROWS = [
    # open: the device node is missing, forbidden or taken
    ("open spidev ENOENT", SPI_STRIP, "", "open:%s=ENOENT" % SPI, "strip.begin()",
     failure(IOError, errno.ENOENT, SPI), None),
    ("open spidev EACCES", SPI_STRIP, "", "open:%s=EACCES" % SPI, "strip.begin()",
     failure(IOError, errno.EACCES, SPI), None),
    ("open spidev EBUSY", SPI_STRIP, "", "open:%s=EBUSY" % SPI, "strip.begin()",
     failure(IOError, errno.EBUSY, SPI), None),
    ("open mem ENOENT", GPIO_STRIP, "", "open:%s=ENOENT" % MEM, "strip.begin()",
     failure(IOError, errno.ENOENT, MEM), None),
    ("open mem EACCES", GPIO_STRIP, "", "open:%s=EACCES" % MEM, "strip.begin()",
     failure(IOError, errno.EACCES, MEM), None),
    ("open mem EBUSY", GPIO_STRIP, "", "open:%s=EBUSY" % MEM, "strip.begin()",
     failure(IOError, errno.EBUSY, MEM), None),
    # the mode and rate requests: refused settings leave the device at its own
    ("WR_MODE EINVAL", SPI_STRIP, "", "ioctl:WR_MODE=EINVAL", "strip.begin()", OK, None),
    ("WR_MODE EIO", SPI_STRIP, "", "ioctl:WR_MODE=EIO", "strip.begin()", OK, None),
    ("WR_MAX_SPEED_HZ EINVAL", SPI_STRIP, "", "ioctl:WR_MAX_SPEED_HZ=EINVAL", "strip.begin()",
     OK, None),
    ("WR_MAX_SPEED_HZ EIO", SPI_STRIP, "", "ioctl:WR_MAX_SPEED_HZ=EIO", "strip.begin()", OK,
     None),
    # the frame request
    ("MESSAGE EINVAL", SPI_STRIP, "strip.begin()", "ioctl:MESSAGE=EINVAL", "strip.show()",
     failure(IOError, errno.EINVAL, SPI), None),
    ("MESSAGE EIO", SPI_STRIP, "strip.begin()", "ioctl:MESSAGE=EIO", "strip.show()",
     failure(IOError, errno.EIO, SPI), None),
    ("MESSAGE EMSGSIZE once: sent in pieces", SPI_STRIP, "strip.begin()",
     "ioctl:MESSAGE=EMSGSIZE@1", "strip.show()", OK, "scaled"),
    ("MESSAGE EMSGSIZE always", SPI_STRIP, "strip.begin()", "ioctl:MESSAGE=EMSGSIZE@1+",
     "strip.show()", failure(IOError, errno.EMSGSIZE, SPI), None),
    # writes, on the stream road a scaled frame takes without a scaled buffer
    ("scaled buffer malloc: streamed", SPI_STRIP, "strip.begin()",
     NO_BLOCK, "strip.show()", OK, "scaled"),
    ("write EIO first", SPI_STRIP, "strip.begin()", NO_BLOCK + ";write=EIO",
     "strip.show()", failure(IOError, errno.EIO, SPI), None),
    ("write EIO mid-frame", SPI_STRIP, "strip.begin()",
     NO_BLOCK + ";write=EIO@6", "strip.show()",
     failure(IOError, errno.EIO, SPI), None),
    ("write short", SPI_STRIP, "strip.begin()", NO_BLOCK + ";write=short@5",
     "strip.show()", failure(IOError, errno.EIO, SPI), None),
    # the register block's mapping
    ("mmap EPERM", GPIO_STRIP, "", "mmap=EPERM", "strip.begin()",
     failure(OSError, errno.EPERM, None, "Can't mmap(): " + os.strerror(errno.EPERM)), None),
    ("mmap ENOMEM", GPIO_STRIP, "", "mmap=ENOMEM", "strip.begin()",
     failure(OSError, errno.ENOMEM, None, "Can't mmap(): " + os.strerror(errno.ENOMEM)), None),
    # the kernel command line: unreadable means the older board's address
    ("fopen cmdline ENOENT", GPIO_STRIP, "", "fopen:/proc/cmdline=ENOENT", "strip.begin()",
     OK, None),
    # the pixel buffer at construction
    ("pixel buffer malloc", SPI_STRIP, "", NO_BLOCK,
     "glowrail.Tessivo_GlowRail(%d)" % LEDS, failure(MemoryError, None), None),
    # close: the descriptor is gone either way
    ("close EIO", SPI_STRIP, "strip.begin()", "close=EIO", "strip.close()", OK, None),
]

NEEDS_MALLOC_FAULTS = ("malloc:",)
# Under valgrind the simulator's register pages are plain memory (see
# valgrind_suite.py): GPIO strips then make no pulses the strip could judge.
REGISTERS_TRACED = os.environ.get("GLOWRAIL_TEST_REGS_UNTRACED") != "1"


def scaled(value):
    return (((DIMMED + 1) & 0xFF) * value) >> 8


def colours(packed, scale=None):
    channels = (packed >> 16 & 0xFF, packed >> 8 & 0xFF, packed & 0xFF)
    return tuple(scale(c) for c in channels) if scale else channels


MALLOC_PROBE = r"""
import ctypes
libc = ctypes.CDLL(None)
libc.malloc.restype = ctypes.c_void_p
fault("malloc:12345=ENOMEM@1")
block = libc.malloc(12345)
emit(block is None)
if block is not None:
    libc.free(ctypes.c_void_p(block))
"""


def malloc_faults_reach_the_module():
    """False where an allocation fault cannot be aimed at the module's buffer:
    an allocator that answers malloc before the simulator's, or a 32-bit
    interpreter, which asks malloc for sizes like the buffer's itself."""
    if not fuzz_engine.buffer_sizes_are_the_modules_own():
        return False
    result = Scenario(import_module=False).run(MALLOC_PROBE)
    return result.values == [True]


class FaultMatrix(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.malloc_faults = malloc_faults_reach_the_module()

    def run_row(self, row):
        name, strip, prepare, fault, call, expected, frame = row
        brightness = DIMMED if "show" in call else 255
        result = Scenario(pins=(5, 6), trace=["calls", "spi", "frames"]).run(SNIPPET % dict(
            strip=strip, prepare=prepare, fault=fault, call=call, brightness=brightness,
            led0=LED0, led1=LED1))
        return result

    def check_row(self, row, result):
        name, strip, prepare, fault, call, expected, frame = row
        self.assertEqual((result.returncode, result.exception), (0, None),
                         "%s: %s" % (name, result.stderr[-2000:]))
        self.assertEqual(fuzz.sanitizer_report(result.stderr), [], name)
        got, left_by_failure, left_at_end = result.values
        if expected is None:
            self.assertIsNone(got, name)
        else:
            self.assertIsNotNone(got, "%s: the call succeeded" % name)
            self.assertEqual((got["type"], got["errno"], got["filename"]),
                             (expected["type"], expected["errno"], expected["filename"]), name)
            if expected["text"]:
                self.assertEqual(got["message"], "[Errno %d] %s" % (
                    expected["errno"], expected["text"]), name)
        if fault.startswith("open:"):
            self.assertIn("Can't open %s (try 'sudo')" % fault.split(":")[1].split("=")[0],
                          result.stdout, name)
        # Nothing half-done: a failed call holds no descriptor, and in the end
        # every device opened was closed and the block was mapped at most once.
        if expected is not None or "begin" not in call or strip == GPIO_STRIP:
            self.assertEqual(left_by_failure, [], name)
        self.assertEqual(left_at_end, [], name)
        self.assertEqual(fuzz.device_descriptors_left(result.calls), [], name)
        maps = [e for e in result.calls if e.get("ev") == "mmap" and e.get("errno") == 0]
        self.assertLessEqual(len(maps), 1, name)
        if fault.startswith("fopen:/proc/cmdline"):
            self.assertEqual([m["offset"] for m in maps], [LOW_GPIO_BLOCK], name)
        if strip == GPIO_STRIP and not REGISTERS_TRACED:
            return  # no pulses without the tracer, so no frame to judge
        frames = result.frames
        if frame == "scaled":
            self.assertEqual(frames[0]["leds"][0][:3], list(colours(LED0, scaled)), name)
        # Usable afterwards: the last frame is the strip's own, at full brightness.
        self.assertEqual(result.leds[:2], [colours(LED0), colours(LED1)], name)

    def test_every_device_call_against_its_errors(self):
        skipped, failed = [], []
        for row in ROWS:
            if not self.malloc_faults and any(k in row[3] for k in NEEDS_MALLOC_FAULTS):
                skipped.append(row[0])
                continue
            try:
                self.check_row(row, self.run_row(row))
            except AssertionError as e:
                failed.append("%s: %s" % (row[0], e))
        if skipped:
            sys.stderr.write("\nallocation faults cannot be aimed at the module's buffers "
                             "here; not run: %s\n" % ", ".join(skipped))
        self.assertEqual(failed, [], "\n".join(failed))


if __name__ == "__main__":
    unittest.main()
