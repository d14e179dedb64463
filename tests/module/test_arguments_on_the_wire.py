"""Arguments judged by the wire: the keyword forms reach the device they
name, and a refused show() or an index outside the strip sends nothing."""

import sys
import textwrap
import unittest

from glowsim_harness import Scenario

COLOUR = (0x10, 0x20, 0x30)

# Each is refused and must send nothing. Then indexes that the low 32 bits
# would have turned into LED 0 or 1 or 2 are given full red, which no LED may
# show. The show() at the end proves that the output was open all along.
REFUSED_THEN_ONE_FRAME = """
refused = [
    lambda: strip.show(1, 2),
    lambda: strip.show(b"\\xff\\x01\\x02\\x03", b"\\xff\\x01\\x02\\x03"),
    lambda: strip.show(None, None, None),
    lambda: strip.show(5),
]
for call in refused:
    try:
        call()
        emit("sent")
    except TypeError as error:
        emit(str(error))
for index in (2 ** 32, 2 ** 32 + 1, -2 ** 63 + 2, 2 ** 64, -2 ** 200):
    strip.setPixelColor(index, 0xFF0000)
strip.show()
"""


def run(make_strip, **settings):
    snippet = textwrap.dedent("""
        strip = %s
        strip.begin()
        for i in range(strip.numPixels()):
            strip.setPixelColor(i, *%r)
    """ % (make_strip, COLOUR)) + REFUSED_THEN_ONE_FRAME
    return Scenario(**settings).run(snippet)


class RefusedCallsSendNothing(unittest.TestCase):
    def assertRefusalsWereTypeErrors(self, result):
        self.assertIsNone(result.exception)
        self.assertEqual(len(result.values), 4, result.values)
        for message in result.values[:3]:
            self.assertIn("show() takes no argument (the strip's pixels) or 1 argument", message)
        self.assertNotEqual(result.values[3], "sent")

    def test_on_the_spi_device_made_by_keywords(self):
        result = run("glowrail.Tessivo_GlowRail(leds=3, spi_speed_hz=4000000)")
        self.assertRefusalsWereTypeErrors(result)
        self.assertEqual([(e["name"], e["value"]) for e in result.of("ioctl")],
                         [("WR_MODE", 0x40), ("WR_MAX_SPEED_HZ", 4000000)])
        [message] = result.messages
        self.assertEqual([(t["len"], t["speed_hz"]) for t in message["transfers"]],
                         [(4 + 12 + 1, 4000000)])
        self.assertEqual(result.writes, [])
        self.assertEqual(result.leds, [COLOUR] * 3)

    def test_on_gpio_pins_made_by_keywords(self):
        result = run("glowrail.Tessivo_GlowRail(leds=2, data_pin=4, clock_pin=5)",
                     pins=(4, 5), trace=["calls", "pulses", "frames"])
        self.assertRefusalsWereTypeErrors(result)
        self.assertEqual(result.messages, [])
        # One frame: 32 start pulses, 2 LEDs of 32, one end pulse.
        self.assertEqual(len(result.frames), 1)
        self.assertEqual(len(result.pulses), 32 + 64 + 1)
        self.assertEqual(result.leds, [COLOUR] * 2)


@unittest.skipIf(sys.maxsize < 2 ** 32, "no buffer of 4 GiB on a 32-bit machine")
class BodiesOf4GiB(unittest.TestCase):
    def test_are_refused_before_a_byte_is_sent(self):
        # An anonymous mapping is given pages only when they are touched, and
        # neither the buffer protocol nor the refusal touches them.
        result = Scenario().run("""
import mmap
strip = glowrail.Tessivo_GlowRail(3)
strip.begin()
for length in (2 ** 32, 2 ** 32 + 1, 2 ** 33 + 4):
    try:
        body = mmap.mmap(-1, length)
    except (EnvironmentError, OverflowError, ValueError):
        emit("no mapping")
        continue
    try:
        strip.show(body)
        emit("sent")
    except ValueError as error:
        emit(str(error))
    body.close()
strip.show(b"\\xff\\x01\\x02\\x03")
""")
        self.assertIsNone(result.exception)
        if "no mapping" in result.values:
            self.skipTest("no 4 GiB mapping to be had here (a limit or a memory checker)")
        self.assertEqual(result.values, [
            "show(): a frame body must be shorter than 4 GiB (4294967296 bytes); "
            "this one has %d" % length for length in (2 ** 32, 2 ** 32 + 1, 2 ** 33 + 4)])
        [message] = result.messages
        self.assertEqual([t["len"] for t in message["transfers"]], [4, 4, 1])
        self.assertEqual(result.writes, [])


if __name__ == "__main__":
    unittest.main()
