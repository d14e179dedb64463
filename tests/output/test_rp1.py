"""GPIO strips on the Pi 5, whose header pins are RP1's bank 0, reached
through /dev/gpiomem0: the set-up, the frames and the release, seen in RP1's
registers, and the boards' refusals."""

import errno
import sys
import unittest

from wire import COLOURS, gpio_pulses, named, run, slots

DATA, CLOCK = 4, 5
PINS = 1 << DATA | 1 << CLOCK

# Words of RP1's window: each pin's CTRL and pad; SYS_RIO's OUT and OE; the
# offsets of the aliases that set and clear the bits written.
SET, CLR = 0x2000 // 4, 0x3000 // 4
OUT, OE = 0x10000 // 4, 0x10004 // 4


def ctrl(pin):
    return (8 * pin + 4) // 4


def pad(pin):
    return (0x20000 + 4 + 4 * pin) // 4


# As the simulator's RP1 starts: no function, the pad's output disabled and
# its input off; the set-up routes the pin to SYS_RIO and turns the pad's
# input on and its output-disable off.
NULL_FUNCTION, SYS_RIO = 0x1F, 5
INITIAL_PAD, DRIVING_PAD = 0x96, 0x56

BEGIN_WRITES = [(OUT + CLR, PINS), (ctrl(DATA), SYS_RIO), (ctrl(CLOCK), SYS_RIO),
                (pad(DATA), DRIVING_PAD), (pad(CLOCK), DRIVING_PAD), (OE + SET, PINS)]
RELEASE_WRITES = [(OE + CLR, PINS), (pad(DATA), INITIAL_PAD), (pad(CLOCK), INITIAL_PAD),
                  (ctrl(DATA), NULL_FUNCTION), (ctrl(CLOCK), NULL_FUNCTION)]

NO_PERMISSION = "IOError" if sys.version_info[0] < 3 else "PermissionError"


def writes(events):
    return [(e["word"], e["value"]) for e in events if e.get("ev") == "reg" and e["op"] == "w"]


def pi5(snippet, **settings):
    settings.setdefault("groups", "gpio")
    settings.setdefault("trace", ["calls", "regs", "pulses", "frames"])
    return run(snippet, board="pi5", pins="%d,%d" % (DATA, CLOCK), **settings)


class Rp1StripTest(unittest.TestCase):
    def test_begin_drives_low_then_routes_then_the_pads_then_the_outputs(self):
        result = pi5("""
            strip = glowrail.Tessivo_GlowRail(3, %d, %d)
            strip.begin()
        """ % (DATA, CLOCK))
        self.assertIsNone(result.exception)
        self.assertEqual(writes(result.snippet_events), BEGIN_WRITES)
        [mapping] = named(result, "mmap")
        self.assertEqual((mapping["device"], mapping["offset"], mapping["length"]),
                         ("/dev/gpiomem0", 0, 0x30000))
        # /dev/mem has no road to RP1.
        self.assertNotIn("/dev/mem", [e["path"] for e in named(result, "open")])

    def test_frames_go_through_the_set_and_clear_aliases_and_light_the_strip(self):
        result = pi5("""
            strip = glowrail.Tessivo_GlowRail(3, %d, %d)
            strip.begin()
            for i, (r, g, b) in enumerate(%r):
                strip.setPixelColor(i, r, g, b)
            strip.show()
            flush()
            strip.setBrightness(127)
            strip.show()
        """ % (DATA, CLOCK, COLOURS))
        self.assertIsNone(result.exception)
        frame_writes = writes(result.snippet_events)[len(BEGIN_WRITES):]
        self.assertEqual(set(word for word, value in frame_writes), set([OUT + SET, OUT + CLR]))
        self.assertEqual(set(value for word, value in frame_writes), set([1 << DATA, 1 << CLOCK]))
        self.assertEqual(len(result.frames), 2)
        self.assertEqual(result.frames[0]["leds"], [list(c) + [31] for c in COLOURS])
        self.assertEqual(result.pulses[:len(gpio_pulses(slots(COLOURS), 2))],
                         gpio_pulses(slots(COLOURS), 2))

    def test_release_puts_back_what_begin_changed(self):
        # Begun twice, the strip still puts back what it found the first time.
        for begins in (1, 2):
            result = pi5("""
                strip = glowrail.Tessivo_GlowRail(3, %d, %d)
                for _ in range(%d):
                    strip.begin()
                strip.close()
                strip.close()
                del strip
            """ % (DATA, CLOCK, begins))
            self.assertIsNone(result.exception, begins)
            self.assertEqual(writes(result.events), BEGIN_WRITES * begins + RELEASE_WRITES,
                             begins)

    def test_only_the_strip_that_drives_the_pins_puts_them_back(self):
        result = pi5("""
            owner = glowrail.Tessivo_GlowRail(3, %d, %d)
            other = glowrail.Tessivo_GlowRail(3, %d, %d)
            owner.begin()
            other.close()
            del other
        """ % (DATA, CLOCK, DATA, CLOCK))
        self.assertIsNone(result.exception)
        self.assertEqual(writes(result.snippet_events), BEGIN_WRITES)

    def test_pins_past_the_header_are_refused_before_anything_opens(self):
        for data, clock, named_pin in [(28, 5, "data pin 28"), (4, 31, "clock pin 31")]:
            result = pi5("""
                strip = glowrail.Tessivo_GlowRail(3, %d, %d)
                try:
                    strip.begin()
                except ValueError as error:
                    emit(str(error))
            """ % (data, clock))
            [message] = result.values
            self.assertIn(named_pin, message)
            self.assertIn("pins 0 to 27 on a BCM2712 (Pi 5)", message)
            self.assertEqual([e["path"] for e in named(result, "open")
                              if e["path"].startswith("/dev/")], [])

    # (what, settings, errno, class, words of the message, standard output)
    REFUSED = [
        ("no /dev/gpiomem0", dict(faults="open:/dev/gpiomem0=ENOENT"), errno.ENODEV, "OSError",
         "it is a Pi 5, whose pins are reached through /dev/gpiomem0, and it has no "
         "/dev/gpiomem0", ""),
        ("a user in no group", dict(groups=None, no_root=True), errno.EACCES, NO_PERMISSION,
         "Permission denied on /dev/gpiomem0: join the gpio group",
         "Can't open /dev/gpiomem0 (try 'sudo')\n"),
        ("in the spi group only", dict(groups="spi"), errno.EACCES, NO_PERMISSION,
         "Permission denied on /dev/gpiomem0", "Can't open /dev/gpiomem0 (try 'sudo')\n"),
    ]

    def test_a_pi_5_without_gpiomem0_or_its_rights_has_no_other_road(self):
        for what, settings, code, kind, words, stdout in self.REFUSED:
            result = pi5("""
                strip = glowrail.Tessivo_GlowRail(3, %d, %d)
                try:
                    strip.begin()
                except EnvironmentError as error:
                    emit([error.errno, type(error).__name__, str(error)])
                strip.show()
            """ % (DATA, CLOCK), **settings)
            self.assertIsNone(result.exception, what)
            [[raised, raised_kind, message]] = result.values
            self.assertEqual((raised, raised_kind), (code, kind), what)
            self.assertIn(words, message, what)
            self.assertEqual(result.stdout, stdout, what)
            self.assertEqual([e["path"] for e in named(result, "open")
                              if e["path"].startswith("/dev/")], ["/dev/gpiomem0"], what)
            self.assertEqual((result.regs, result.frames), ([], []), what)


if __name__ == "__main__":
    unittest.main()
