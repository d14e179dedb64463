"""The pixel and colour methods: what they leave in the pixel buffer and
what they read back."""

import unittest

import glowrail
from argument_kinds import IndexOnly, IntOnly
from glowrail import Tessivo_GlowRail
from pixel_buffer import FRESH_LED, led_bytes


class SetAndGetPixelColor(unittest.TestCase):
    """Default order: an LED's bytes read 0xFF, blue, red, green."""

    def test_writes_and_reads_back(self):
        cases = [
            ((0, 1056816), ["ff301020", FRESH_LED], 1056816),
            ((1, 0xFF0000), [FRESH_LED, "ff00ff00"], 0xFF0000),
            ((1, 0xFFFFFF), [FRESH_LED, "ffffffff"], 0xFFFFFF),
            # Bits 24 to 31 of a packed colour are ignored.
            ((0, 0x12345678), ["ff783456", FRESH_LED], 0x345678),
            ((0, 2 ** 32 - 1), ["ffffffff", FRESH_LED], 0xFFFFFF),
            ((0, 1, 2, 3), ["ff030102", FRESH_LED], 0x010203),
            ((1, 255, 0, 128), [FRESH_LED, "ff80ff00"], 0xFF0080),
            # Integers of every kind that Python 2 has: int, long, bool, __index__.
            ((1 + 2 ** 64 - 2 ** 64, 0x10203 + 2 ** 64 - 2 ** 64), [FRESH_LED, "ff030102"],
             0x010203),
            ((True, True), [FRESH_LED, "ff010000"], 1),
            ((IndexOnly(1), IndexOnly(0xFF)), [FRESH_LED, "ffff0000"], 0xFF),
        ]
        for args, leds, read_back in cases:
            strip = Tessivo_GlowRail(2)
            self.assertIsNone(strip.setPixelColor(*args))
            self.assertEqual(led_bytes(strip), leds, args)
            self.assertEqual(strip.getPixelColor(args[0]), read_back, args)

    def test_a_later_colour_replaces_the_earlier_one(self):
        strip = Tessivo_GlowRail(1)
        strip.setPixelColor(0, 0xFFFFFF)
        strip.setPixelColor(0, 0x010203)
        self.assertEqual(strip.getPixelColor(0), 0x010203)

    def test_indexes_outside_the_strip_are_ignored_and_read_zero(self):
        # Kept to their low 32 bits, 2**32 would name LED 0, 2**32 + 1 LED 1
        # and -2**63 + 1 LED 1 too; each names no LED.
        for index in (2, 3, 2 ** 31, 2 ** 32 - 1, -1, 2 ** 32, 2 ** 32 + 1, 2 ** 64, 2 ** 200,
                      -2 ** 32, -2 ** 63 + 1, -2 ** 64 + 1, -2 ** 200, IndexOnly(2 ** 32)):
            strip = Tessivo_GlowRail(2)
            self.assertIsNone(strip.setPixelColor(index, 0xFFFFFF), index)
            self.assertIsNone(strip.setPixelColor(index, 1, 2, 3), index)
            self.assertEqual(led_bytes(strip), [FRESH_LED] * 2, index)
            self.assertEqual(strip.getPixelColor(index), 0, index)

    def test_a_strip_of_no_leds_ignores_every_index(self):
        strip = Tessivo_GlowRail()
        self.assertIsNone(strip.setPixelColor(0, 0xFFFFFF))
        self.assertEqual(strip.getPixelColor(0), 0)

    def test_rejected_calls_change_nothing(self):
        cases = [
            ((), TypeError, "(index, red, green, blue) (0 given)"),
            ((0,), TypeError, "(index, red, green, blue) (1 given)"),
            ((0, 1, 2), TypeError, "(index, red, green, blue) (3 given)"),
            ((0, 1, 2, 3, 4), TypeError, "(index, red, green, blue) (5 given)"),
            (("0", 1), TypeError, ""),
            ((0, 1.5), TypeError, ""),
            ((0, None, 2, 3), TypeError, ""),
            ((0, 1, 2, 256), OverflowError, ""),
            ((0, 256, 2, 3), OverflowError, ""),
            ((0, -1, 2, 3), OverflowError, ""),
            # A colour outside 32 bits would otherwise wrap: 2**32 + 0x445566
            # to 0x445566, -1 to white.
            ((0, 2 ** 32), OverflowError, "setPixelColor(): color must be from 0 to 4294967295"),
            ((0, 2 ** 32 + 0x445566), OverflowError, "color must be from 0 to 4294967295"),
            ((0, -1), OverflowError, "color must be from 0 to 4294967295"),
            ((0, -2 ** 100), OverflowError, "color must be from 0 to 4294967295"),
            ((2 ** 40, 2 ** 32), OverflowError, "color must be from 0 to 4294967295"),
            ((0, 1.0), TypeError, "setPixelColor(): color must be an integer, not float"),
            ((0, IntOnly(1)), TypeError, "color must be an integer, not IntOnly"),
            ((0.0, 1), TypeError, "LED index must be an integer, not float"),
            ((IntOnly(0), 1), TypeError, "LED index must be an integer, not IntOnly"),
            ((None, 1, 2, 3), TypeError, "LED index must be an integer, not NoneType"),
        ]
        for args, error, message in cases:
            strip = Tessivo_GlowRail(2)
            strip.setPixelColor(1, 0x445566)
            before = strip.getPixels()
            with self.assertRaises(error) as raised:
                strip.setPixelColor(*args)
            self.assertIn(message, str(raised.exception), args)
            self.assertEqual(strip.getPixels(), before, args)

    def test_a_wrong_count_names_the_accepted_forms(self):
        with self.assertRaises(TypeError) as raised:
            Tessivo_GlowRail(1).setPixelColor(0)
        message = str(raised.exception)
        self.assertIn("(index, color)", message)
        self.assertIn("(index, red, green, blue)", message)

    def test_get_pixel_color_rejects_bad_arguments(self):
        strip = Tessivo_GlowRail(1)
        for args in [(), (0, 1), ("0",), (None,), (0.0,), (IntOnly(0),)]:
            self.assertRaises(TypeError, strip.getPixelColor, *args)



class Int(int):
    """An int of a subclass, which no quick read of an exact int may take."""


class IntsAtTheEdges(unittest.TestCase):
    """An int is read inline where it is one digit of the interpreter's
    (below 2**30), and by the interpreter's own readers otherwise; at every
    edge between them, and at the edges of each range, the call does the same."""

    # (index, the LED of 4 it names or None)
    INDEXES = [(0, 0), (3, 3), (4, None), (-1, None), (2 ** 30 - 1, None), (2 ** 30, None),
               (-2 ** 30 + 1, None), (-2 ** 30, None), (Int(2), 2), (True, 1)]

    def test_every_form_names_the_same_led(self):
        for index, led in self.INDEXES:
            for args in [(index, 1, 2, 3), (index, 0x010203), (index, (1, 2, 3))]:
                strip = Tessivo_GlowRail(4)
                strip.setPixelColor(*args)
                expected = [FRESH_LED] * 4
                if led is not None:
                    expected[led] = "ff030102"
                self.assertEqual(led_bytes(strip), expected, args)
                self.assertEqual(strip.getPixelColor(index), 0x010203 if led is not None else 0,
                                 args)

    # (channel, the byte it gives, or the OverflowError's words)
    CHANNELS = [(0, 0), (255, 255), (Int(7), 7), (True, 1),
                (256, "unsigned byte integer is greater than maximum"),
                (2 ** 30, "unsigned byte integer is greater than maximum"),
                (-1, "unsigned byte integer is less than minimum"),
                (-2 ** 30, "unsigned byte integer is less than minimum")]

    def test_channels_and_brightness(self):
        for channel, result in self.CHANNELS:
            strip = Tessivo_GlowRail(1)
            calls = [lambda: strip.setPixelColor(0, channel, 0, channel),
                     lambda: glowrail.Color(0, channel, 0), lambda: strip.setBrightness(channel)]
            for call in calls:
                if isinstance(result, str):
                    with self.assertRaises(OverflowError) as raised:
                        call()
                    self.assertEqual(str(raised.exception), result, channel)
                else:
                    call()
            if not isinstance(result, str):
                self.assertEqual(led_bytes(strip), ["ff%02x%02x00" % (result, result)], channel)
                self.assertEqual(glowrail.Color(0, channel, 0), result << 8, channel)
                self.assertEqual(strip.getBrightness(), result, channel)

    # (packed colour, the colour kept, 24 bits)
    PACKED = [(0, 0), (0xFFFFFF, 0xFFFFFF), (0x1000000, 0), (2 ** 30 - 1, 0xFFFFFF), (2 ** 30, 0),
              (2 ** 32 - 1, 0xFFFFFF), (Int(0x102030), 0x102030), (True, 1)]

    def test_packed_colours(self):
        for packed, kept in self.PACKED:
            strip = Tessivo_GlowRail(1)
            strip.setPixelColor(0, packed)
            self.assertEqual(strip.getPixelColor(0), kept, packed)


class Clear(unittest.TestCase):
    def test_clears_every_colour_byte_and_keeps_the_ff(self):
        for order in (None, "rgb", "rg"):
            kwargs = {} if order is None else {"order": order}
            strip = Tessivo_GlowRail(4, **kwargs)
            for i in range(4):
                strip.setPixelColor(i, 0xFFFFFF)
            strip.setBrightness(9)
            self.assertIsNone(strip.clear())
            self.assertEqual(led_bytes(strip), [FRESH_LED] * 4, order)
            self.assertEqual([strip.getPixelColor(i) for i in range(4)], [0] * 4)
            self.assertEqual(strip.getBrightness(), 9)

    def test_clears_a_strip_of_no_leds(self):
        strip = Tessivo_GlowRail()
        self.assertIsNone(strip.clear())
        self.assertIsNone(strip.getPixels())


class Color(unittest.TestCase):
    def test_packs_red_green_blue(self):
        cases = [
            ((1, 2, 3), 66051),
            ((255, 128, 0), 16744448),
            ((0, 0, 0), 0),
            ((255, 255, 255), 0xFFFFFF),
            ((0, 0, 255), 0xFF),
        ]
        strip = Tessivo_GlowRail(1)
        for args, packed in cases:
            self.assertEqual(glowrail.Color(*args), packed, args)
            self.assertEqual(strip.Color(*args), packed, args)
            self.assertEqual(Tessivo_GlowRail().Color(*args), packed, args)

    def test_rejects_channels_outside_a_byte_and_bad_counts(self):
        cases = [
            ((256, 0, 0), OverflowError),
            ((0, 256, 0), OverflowError),
            ((0, 0, -1), OverflowError),
            ((1, 2), TypeError),
            ((1, 2, 3, 4), TypeError),
            (("1", 2, 3), TypeError),
        ]
        for args, error in cases:
            self.assertRaises(error, glowrail.Color, *args)
            self.assertRaises(error, Tessivo_GlowRail(1).Color, *args)


class Brightness(unittest.TestCase):
    def test_a_new_strip_reads_full_brightness(self):
        self.assertEqual(Tessivo_GlowRail(1).getBrightness(), 255)
        self.assertEqual(Tessivo_GlowRail().getBrightness(), 255)

    def test_every_value_reads_back(self):
        strip = Tessivo_GlowRail(1)
        for value in range(256):
            self.assertIsNone(strip.setBrightness(value))
            self.assertEqual(strip.getBrightness(), value)

    def test_rejected_values_keep_the_brightness(self):
        strip = Tessivo_GlowRail(1)
        strip.setBrightness(40)
        for args, error in [((256,), OverflowError), ((-1,), OverflowError),
                            (("50",), TypeError), ((), TypeError), ((1, 2), TypeError)]:
            self.assertRaises(error, strip.setBrightness, *args)
            self.assertEqual(strip.getBrightness(), 40, args)

    def test_the_stored_colours_are_never_scaled(self):
        strip = Tessivo_GlowRail(1)
        strip.setPixelColor(0, 0x804020)
        for brightness in (0, 1, 128):
            strip.setBrightness(brightness)
            self.assertEqual(led_bytes(strip), ["ff208040"], brightness)
            self.assertEqual(strip.getPixelColor(0), 0x804020, brightness)


class GetPixels(unittest.TestCase):
    def test_get_pixels_copies_the_whole_buffer(self):
        strip = Tessivo_GlowRail(2)
        strip.setPixelColor(1, 255, 0, 0)
        copy = strip.getPixels()
        self.assertEqual(copy, b"\xff\x00\x00\x00\xff\x00\xff\x00")
        strip.setPixelColor(1, 0, 0, 255)
        self.assertEqual(copy, b"\xff\x00\x00\x00\xff\x00\xff\x00")
        self.assertEqual(strip.getPixels(), b"\xff\x00\x00\x00\xff\xff\x00\x00")

    def test_get_pixels_of_a_long_strip(self):
        strip = Tessivo_GlowRail(1000)
        strip.setPixelColor(999, 0x010203)
        data = strip.getPixels()
        self.assertEqual(len(data), 4000)
        self.assertEqual(data[-4:], b"\xff\x03\x01\x02")
        self.assertEqual(data[:-4], b"\xff\x00\x00\x00" * 999)


if __name__ == "__main__":
    unittest.main()
