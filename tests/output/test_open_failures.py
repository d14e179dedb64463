"""A device that does not open: the hint, the exception, and a later begin."""

import errno
import unittest

from wire import named, run

# (constructor arguments, the device begin opens last: the one it reports)
SPI = ((3,), "/dev/spidev0.0")
GPIO = ((3, 4, 5), "/dev/mem")
# What begin opens on the board of no name: a GPIO strip tries /dev/gpiomem
# first, which that board has not.
OPENED = {SPI: ["/dev/spidev0.0"], GPIO: ["/dev/gpiomem", "/dev/mem"]}


def hint(path):
    return "Can't open %s (try 'sudo')\n" % path


class OpenFailureTest(unittest.TestCase):
    # (strip, settings, errno begin reports)
    CASES = [
        (SPI, dict(faults="open:/dev/spidev0.0=ENOENT"), errno.ENOENT),
        (SPI, dict(faults="open:/dev/spidev0.0=EBUSY"), errno.EBUSY),
        (SPI, dict(no_root=True), errno.EACCES),
        (GPIO, dict(faults="open:/dev/mem=ENOENT"), errno.ENOENT),
        (GPIO, dict(no_root=True), errno.EACCES),
    ]

    def test_a_device_that_does_not_open_is_reported_with_a_hint(self):
        for strip, settings, code in self.CASES:
            args, path = strip
            case = (path, settings)
            result = run("""
                strip = glowrail.Tessivo_GlowRail%r
                try:
                    strip.begin()
                except IOError as error:
                    emit([error.errno, error.filename])
                strip.show()
                strip.close()
            """ % (args,), trace=["calls", "regs", "frames"], **settings)
            self.assertIsNone(result.exception, case)
            self.assertEqual(result.values, [[code, path]], case)
            self.assertEqual(result.stdout, hint(path), case)
            # Nothing was sent, mapped or closed, and the command line was not
            # read. (A device tree, where there is one, is read before
            # /dev/mem opens, so that a board without a known GPIO block is
            # refused with or without root rights.)
            self.assertEqual((result.messages, result.regs, result.frames), ([], [], []), case)
            self.assertEqual([(e["ev"], e.get("path")) for e in result.calls
                              if not e.get("path", "").startswith("/proc/device-tree/")],
                             [("open", p) for p in OPENED[strip]], case)

    def test_a_later_begin_tries_again(self):
        for args, path in (SPI, GPIO):
            result = run("""
                strip = glowrail.Tessivo_GlowRail%r
                strip.setPixelColor(2, 9, 8, 7)
                try:
                    strip.begin()
                except IOError:
                    pass
                strip.begin()
                strip.show()
            """ % (args,), faults="open:%s=EACCES" % path)
            self.assertIsNone(result.exception, path)
            self.assertEqual([e["result"] >= 0 for e in named(result, "open")
                              if e["path"] == path], [False, True], path)
            self.assertEqual(len(result.frames), 1, path)
            self.assertEqual(result.leds, [(0, 0, 0), (0, 0, 0), (9, 8, 7)], path)

    def test_the_hint_is_out_at_once_and_in_order(self):
        # A killed process flushes nothing: what is not out by then is lost.
        for args, path in (SPI, GPIO):
            result = run("""
                import os, signal
                print("before")
                strip = glowrail.Tessivo_GlowRail%r
                try:
                    strip.begin()
                except IOError:
                    os.kill(os.getpid(), signal.SIGKILL)
            """ % (args,), no_root=True,
                         env={"PYTHONUNBUFFERED": ""})  # stdout into a pipe: fully buffered
            self.assertEqual(result.stdout, "before\n" + hint(path), path)


if __name__ == "__main__":
    unittest.main()
