"""Bit-banged frames, pulse by pulse, and what the emulated strip makes of them."""

import unittest

from wire import COLOURS, RegisterReplay, cycled, dimmed, gpio_pulses, rainbow, run, slots

DATA, CLOCK = 4, 5
LONG_BUFFER = bytes(bytearray((i * 37) & 255 for i in range(100)))


def gpio_run(snippet, leds, trace=("calls", "regs", "pulses", "frames")):
    """Runs snippet on a begun strip of `leds` LEDs holding COLOURS."""
    set_up = """
        strip = glowrail.Tessivo_GlowRail(%d, %d, %d)
        strip.begin()
        for i, (r, g, b) in enumerate(%r[:%d]):
            strip.setPixelColor(i, r, g, b)
    """ % (leds, DATA, CLOCK, COLOURS, leds)
    return run(set_up, snippet, trace=list(trace), pins="%d,%d" % (DATA, CLOCK))


class FrameTest(unittest.TestCase):
    # (what, LEDs, brightness, the show call, body bits as bytes, end pulses,
    #  colours the strip then shows or None)
    CASES = [
        ("own pixels", 3, 255, "strip.show()", slots(COLOURS), 2, COLOURS),
        ("scaled on the fly", 3, 127, "strip.show()", slots(dimmed(COLOURS, 127)), 2,
         dimmed(COLOURS, 127)),
        ("brightness 0 keeps the leading 0xFF", 3, 0, "strip.show()", slots([(0, 0, 0)] * 3), 2,
         [(0, 0, 0)] * 3),
        ("no LEDs", 0, 255, "strip.show()", b"", 0, None),
        ("no LEDs, scaled", 0, 10, "strip.show()", b"", 0, None),
        ("a caller buffer on no LEDs", 0, 255, "strip.show(b'\\x01' * 10)", b"\x01" * 10, 1,
         None),
        ("an empty caller buffer", 0, 255, "strip.show(b'')", b"", 0, None),
        ("a caller buffer is sent whole and unscaled", 3, 127, "strip.show(%r)" % LONG_BUFFER,
         LONG_BUFFER, 2, None),
        ("a caller buffer's end frame follows the strip", 30, 255,
         "strip.show(b'\\x00\\xff' * 5)", b"\x00\xff" * 5, 15, None),
        ("a caller's leading byte goes as given", 1, 255, "strip.show(b'\\x7f\\x01\\x02\\x03')",
         b"\x7f\x01\x02\x03", 1, None),
    ]

    def test_frames_pulse_by_pulse(self):
        for what, leds, brightness, show, body, end, colours in self.CASES:
            result = gpio_run("""
                strip.setBrightness(%d)
                %s
            """ % (brightness, show), leds=leds)
            self.assertIsNone(result.exception, what)
            self.assertEqual(result.pulses, gpio_pulses(body, end), what)
            registers = RegisterReplay(result.regs, DATA, CLOCK)
            self.assertEqual((registers.level(DATA), registers.level(CLOCK)), (0, 0), what)
            self.assertEqual(registers.data_changes_while_clock_high, 0, what)
            if colours is not None:
                self.assertEqual(result.leds[:len(colours)], colours, what)

    def test_frame_lengths_follow_the_led_count(self):
        counts = [0, 1, 16, 17, 30, 144]
        result = run("""
            for n in %r:
                strip = glowrail.Tessivo_GlowRail(n, %d, %d)
                strip.begin()
                strip.show()
                strip.close()
                flush()
        """ % (counts, DATA, CLOCK), trace=["pulses", "frames"], pins="%d,%d" % (DATA, CLOCK))
        self.assertIsNone(result.exception)
        expected = [32, 65, 552, 585, 1007, 4712]
        self.assertEqual([32 + 32 * n + (n + 1) // 2 for n in counts], expected)
        self.assertEqual([f["bits"] for f in result.frames], expected)
        self.assertEqual(len(result.pulses), sum(expected))

    def test_the_brightness_table(self):
        brightnesses = [255, 254, 128, 1, 0]
        result = gpio_run("""
            for brightness in %r:
                strip.setBrightness(brightness)
                strip.show()
                flush()
        """ % brightnesses, trace=["pulses", "frames"], leds=3)
        expected = []
        for brightness in brightnesses:
            expected += gpio_pulses(slots(dimmed(COLOURS, brightness)), 2)
        self.assertEqual(result.pulses, expected)
        self.assertEqual([f["leds"] for f in result.frames],
                         [[list(c) + [31] for c in dimmed(COLOURS, b)] for b in brightnesses])


class RegisterAccessTest(unittest.TestCase):
    def test_the_tracer_emulates_every_access_the_module_makes(self):
        # A register access in a form the simulator's decoder does not take
        # still reaches the block, but through a single step that costs a
        # second signal: the module's own code must need none.
        result = gpio_run("""
            import ctypes
            counter = ctypes.CDLL(None).glowsim_counter
            counter.restype = ctypes.c_ulonglong
            strip.show()
            strip.setBrightness(100)
            strip.show()
            strip.close()
            emit(counter(b"register_steps"))
        """, leds=3, trace=("regs",))
        self.assertIsNone(result.exception)
        self.assertGreater(len(result.regs), 0)
        self.assertEqual(result.values, [0])


class LongStripTest(unittest.TestCase):
    RAINBOW = rainbow(144)
    # (brightness, colours set, colours the strip then shows): varied bytes
    # unscaled; dimmed, the colours whose bytes wire.DIMMED works out.
    CASES = [
        (255, RAINBOW, RAINBOW),
        (200, cycled(COLOURS, 144), dimmed(cycled(COLOURS, 144), 200)),
    ]

    def test_144_leds_on_either_board(self):
        for board in ("pi1", "pi2"):
            for brightness, colours, shown in self.CASES:
                result = run("""
                    strip = glowrail.Tessivo_GlowRail(144, %d, %d)
                    strip.begin()
                    for i, (r, g, b) in enumerate(%r):
                        strip.setPixelColor(i, r, g, b)
                    strip.setBrightness(%d)
                    strip.show()
                """ % (DATA, CLOCK, colours, brightness), board=board, trace=["frames"])
                self.assertIsNone(result.exception, board)
                self.assertEqual(result.leds, shown, (board, brightness))


if __name__ == "__main__":
    unittest.main()
