"""Which device a GPIO strip reaches its registers through: /dev/gpiomem,
which Raspberry Pi OS gives the gpio group, and /dev/mem only where
/dev/gpiomem is absent or refused; and what begin says when neither opens."""

import errno
import os
import sys
import unittest

from wire import COLOURS, named, run

BEGIN = """
    strip = glowrail.Tessivo_GlowRail(3, 4, 5)
    for i, (r, g, b) in enumerate(%r):
        strip.setPixelColor(i, r, g, b)
    try:
        strip.begin()
    except EnvironmentError as error:
        emit([error.errno, error.filename, str(error), type(error).__name__])
    strip.show()
""" % COLOURS

# The class begin raises for an errno: Python 3 picks OSError's subclass.
if sys.version_info[0] < 3:
    RAISED = {errno.EACCES: "IOError", errno.ENOENT: "IOError", errno.EBUSY: "IOError"}
else:
    RAISED = {errno.EACCES: "PermissionError", errno.ENOENT: "FileNotFoundError",
              errno.EBUSY: "OSError"}

GPIOMEM, MEM = "/dev/gpiomem", "/dev/mem"
HINT = "Can't open /dev/mem (try 'sudo')\n"


def devices_opened(result):
    return [(e["path"], e["errno"]) for e in named(result, "open") if e["path"].startswith("/dev/")]


class DeviceChoiceTest(unittest.TestCase):
    # (what, settings on a Pi 3, the devices begin opens and the errno of
    # each, the device mapped or None)
    LIT = [
        ("root", {}, [(GPIOMEM, 0)], GPIOMEM),
        ("a user in the gpio group", dict(groups="gpio"), [(GPIOMEM, 0)], GPIOMEM),
        ("in the gpio and spi groups", dict(groups="gpio,spi"), [(GPIOMEM, 0)], GPIOMEM),
        ("root, without gpiomem", dict(faults="open:/dev/gpiomem=ENOENT"),
         [(GPIOMEM, errno.ENOENT), (MEM, 0)], MEM),
        ("root, refused gpiomem", dict(faults="open:/dev/gpiomem=EACCES"),
         [(GPIOMEM, errno.EACCES), (MEM, 0)], MEM),
        ("root, gpiomem not permitted", dict(faults="open:/dev/gpiomem=EPERM"),
         [(GPIOMEM, errno.EPERM), (MEM, 0)], MEM),
    ]

    def test_gpiomem_first_and_dev_mem_only_where_it_is_absent_or_refused(self):
        for what, settings, opened, mapped in self.LIT:
            result = run(BEGIN, board="pi3", pins="4,5", **settings)
            self.assertIsNone(result.exception, what)
            self.assertEqual((result.values, result.stdout), ([], ""), what)
            self.assertEqual(devices_opened(result), opened, what)
            [mapping] = named(result, "mmap")
            self.assertEqual((mapping["device"], mapping["offset"], mapping["length"]),
                             (mapped, 0 if mapped == GPIOMEM else 0x3F200000, 4096), what)
            self.assertEqual(result.leds, COLOURS, what)

    # (what, settings on a Pi 3, the devices begin opens and the errno of
    # each, the errno raised, the words that name each device's error)
    REFUSED = [
        ("a user in no group", dict(no_root=True), [(GPIOMEM, errno.EACCES), (MEM, errno.EACCES)],
         errno.EACCES, "Permission denied on /dev/gpiomem and /dev/mem"),
        ("a user in the spi group only", dict(groups="spi"),
         [(GPIOMEM, errno.EACCES), (MEM, errno.EACCES)], errno.EACCES,
         "Permission denied on /dev/gpiomem and /dev/mem"),
        ("no gpiomem, and no root", dict(no_root=True, faults="open:/dev/gpiomem=ENOENT"),
         [(GPIOMEM, errno.ENOENT), (MEM, errno.EACCES)], errno.EACCES,
         "No such file or directory on /dev/gpiomem, Permission denied on /dev/mem"),
        ("refused gpiomem, no /dev/mem", dict(no_root=True, faults="open:/dev/mem=ENOENT"),
         [(GPIOMEM, errno.EACCES), (MEM, errno.ENOENT)], errno.ENOENT,
         "Permission denied on /dev/gpiomem, No such file or directory on /dev/mem"),
        ("neither exists", dict(faults="open:/dev/gpiomem=ENOENT;open:/dev/mem=ENOENT"),
         [(GPIOMEM, errno.ENOENT), (MEM, errno.ENOENT)], errno.ENOENT,
         "No such file or directory on /dev/gpiomem and /dev/mem"),
    ]

    def test_when_neither_opens_the_error_names_both_and_what_to_do(self):
        for what, settings, opened, code, reasons in self.REFUSED:
            result = run(BEGIN, board="pi3", trace=["calls", "regs", "frames"], **settings)
            self.assertIsNone(result.exception, what)
            [[raised, filename, message, kind]] = result.values
            self.assertEqual((raised, filename, kind), (code, MEM, RAISED[code]), what)
            self.assertIn(reasons, message, what)
            self.assertIn("join the gpio group", message, what)
            self.assertIn("or run as root", message, what)
            self.assertEqual(result.stdout, HINT, what)
            self.assertEqual(devices_opened(result), opened, what)
            self.assertEqual((named(result, "mmap"), result.regs, result.frames), ([], [], []),
                             what)

    def test_another_failure_of_gpiomem_is_reported_as_it_is(self):
        result = run(BEGIN, board="pi3", faults="open:/dev/gpiomem=EBUSY")
        [[raised, filename, message, kind]] = result.values
        self.assertEqual((raised, filename, kind), (errno.EBUSY, GPIOMEM, RAISED[errno.EBUSY]))
        self.assertIn(os.strerror(errno.EBUSY), message)
        self.assertEqual(result.stdout, "Can't open /dev/gpiomem (try 'sudo')\n")
        self.assertEqual(devices_opened(result), [(GPIOMEM, errno.EBUSY)])


if __name__ == "__main__":
    unittest.main()
