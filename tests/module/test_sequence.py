"""A strip as a Python sequence of its LEDs' colours: len, strip[i] and
slices read and assigned, iteration, fill(), and the (red, green, blue) form
of setPixelColor. Judged by the pixel buffer (getPixels): each LED's bytes
are 0xFF, then the colours at the strip's offsets."""

import array
import itertools
import sys
import unittest

from argument_kinds import IndexOnly
from glowrail import Tessivo_GlowRail
from pixel_buffer import FRESH_LED, led_bytes

try:
    import numpy
except ImportError:
    numpy = None

PY3 = sys.version_info[0] >= 3

# One colour in every form a single LED takes, and what LED 0 then holds
# with order="rgb" (bytes 0xFF, red, green, blue) and read back as a tuple.
COLOUR_FORMS = [
    (0x102030, "ff102030", (0x10, 0x20, 0x30)),
    (0, "ff000000", (0, 0, 0)),
    (0xFFFFFF, "ffffffff", (255, 255, 255)),
    (True, "ff000001", (0, 0, 1)),
    (5 + 2 ** 64 - 2 ** 64, "ff000005", (0, 0, 5)),  # a long in Python 2
    (IndexOnly(0x0000FF), "ff0000ff", (0, 0, 255)),
    ((1, 2, 3), "ff010203", (1, 2, 3)),
    ([255, 0, 128], "ffff0080", (255, 0, 128)),
    ((IndexOnly(9), True, 2 ** 64 - 2 ** 64), "ff090100", (9, 1, 0)),
    (bytearray(b"\x04\x05\x06"), "ff040506", (4, 5, 6)),
    (array.array("B", [7, 8, 9]), "ff070809", (7, 8, 9)),
]

# A colour refused by strip[i] = colour, fill() and setPixelColor(i, colour)
# alike, with what the message must name. A sequence stands for the
# sequence form of setPixelColor; the ints there are packed colours of its own.
REFUSED_COLOURS = [
    (0x1000000, ValueError, "must be from 0 to 0xFFFFFF"),
    (-1, ValueError, "must be from 0 to 0xFFFFFF"),
    (2 ** 100, ValueError, "must be from 0 to 0xFFFFFF"),
    (1.0, TypeError, "must be an int 0xRRGGBB or a sequence of three ints (red, green, blue), "
     "not float"),
    ("red", TypeError, "not str"),
    (u"abc", TypeError, "not "),  # three characters are no three channels
    (None, TypeError, "not NoneType"),
    ({}, TypeError, "not dict"),
    ((1, 2), TypeError, "must have 3 channels (red, green, blue), not 2"),
    ([1, 2, 3, 4], TypeError, "must have 3 channels (red, green, blue), not 4"),
    ((), TypeError, "must have 3 channels (red, green, blue), not 0"),
    ((256, 0, 0), ValueError, "red must be from 0 to 255"),
    ((0, -1, 0), ValueError, "green must be from 0 to 255"),
    ((0, 0, 2 ** 70), ValueError, "blue must be from 0 to 255"),
    ((0, 1.5, 0), TypeError, "green must be an integer, not float"),
    (("1", 2, 3), TypeError, "red must be an integer, not str"),
]


def setPixelColor_takes_it(colour):
    """Whether setPixelColor(i, colour) reads colour by the rules above: a
    sequence, that is; an int there is a packed colour of the older form."""
    return isinstance(colour, (tuple, list))


class Length(unittest.TestCase):
    def test_len_is_the_led_count(self):
        for leds in (0, 1, 60, 1000):
            self.assertEqual(len(Tessivo_GlowRail(leds)), leds)
        self.assertEqual(len(Tessivo_GlowRail(3, 23, 24)), 3)


class Reading(unittest.TestCase):
    def test_an_led_reads_as_red_green_blue_whatever_the_order(self):
        for order in ("brg", "rgb", "GRB", "bgr"):
            strip = Tessivo_GlowRail(3, order=order)
            strip.setPixelColor(1, 0x112233)
            self.assertEqual(strip[1], (0x11, 0x22, 0x33), order)
            self.assertEqual([type(c) for c in strip[1]], [int] * 3, order)
            self.assertEqual(strip[0], (0, 0, 0), order)

    def test_indices_count_from_the_end_when_negative(self):
        strip = Tessivo_GlowRail(3)
        for i in range(3):
            strip.setPixelColor(i, i + 1, 0, 0)
        cases = [(0, 1), (2, 3), (-1, 3), (-3, 1), (True, 2), (IndexOnly(-2), 2),
                 (2 ** 64 - 2 ** 64, 1)]
        for index, red in cases:
            self.assertEqual(strip[index], (red, 0, 0), index)

    def test_an_index_outside_the_strip_is_an_index_error(self):
        cases = [(3, 3), (-4, 3), (2 ** 32, 3), (2 ** 32 + 1, 3), (-2 ** 63 + 1, 3),
                 (2 ** 100, 3), (0, 0), (-1, 0)]
        for index, leds in cases:
            strip = Tessivo_GlowRail(leds)
            with self.assertRaises(IndexError) as raised:
                strip[index]
            self.assertIn("LED index %d is outside the strip" % index, str(raised.exception))
            with self.assertRaises(IndexError):
                strip[index] = 0
            self.assertEqual(led_bytes(strip) if leds else None, [FRESH_LED] * leds or None)

    def test_indices_are_integers_or_slices(self):
        strip = Tessivo_GlowRail(3)
        for key in (1.0, "1", None, (1, 2)):
            with self.assertRaises(TypeError) as raised:
                strip[key]
            self.assertIn("LED indices must be integers or slices", str(raised.exception))
            self.assertRaises(TypeError, strip.__setitem__, key, 0)

    def test_iteration_yields_the_tuples(self):
        strip = Tessivo_GlowRail(3)
        strip.setPixelColor(2, 0x010203)
        self.assertEqual(list(strip), [(0, 0, 0), (0, 0, 0), (1, 2, 3)])
        self.assertEqual(list(reversed(strip)), [(1, 2, 3), (0, 0, 0), (0, 0, 0)])
        self.assertTrue((1, 2, 3) in strip)
        self.assertEqual(list(Tessivo_GlowRail()), [])


class AssigningOneLed(unittest.TestCase):
    def test_every_colour_form(self):
        for colour, led0, read_back in COLOUR_FORMS:
            strip = Tessivo_GlowRail(2, order="rgb")
            strip[0] = colour
            self.assertEqual(led_bytes(strip), [led0, FRESH_LED], repr(colour))
            self.assertEqual(strip[0], read_back, repr(colour))
            strip[-1] = colour
            self.assertEqual(strip[1], read_back, repr(colour))

    def test_indices_at_the_edges(self):
        # An index of one digit of the interpreter's (below 2**30) is read
        # inline, any other by the general reader; both name the same LED.
        class Int(int):
            pass
        for index, led in [(-4, 0), (3, 3), (Int(1), 1), (True, 1), (-Int(2), 2)]:
            strip = Tessivo_GlowRail(4)
            strip[index] = (1, 2, 3)
            self.assertEqual(strip[led], (1, 2, 3), index)
            self.assertEqual([strip[i] for i in range(4)].count((0, 0, 0)), 3, index)
        for index in (4, -5, 2 ** 30 - 1, 2 ** 30, -2 ** 30, 2 ** 64):
            strip = Tessivo_GlowRail(4)
            with self.assertRaises(IndexError):
                strip[index] = (1, 2, 3)
            self.assertEqual(led_bytes(strip), [FRESH_LED] * 4, index)

    def test_the_colour_order_places_the_bytes(self):
        strip = Tessivo_GlowRail(1)  # bytes 0xFF, blue, red, green
        strip[0] = (0x11, 0x22, 0x33)
        self.assertEqual(led_bytes(strip), ["ff331122"])

    def test_refused_colours_change_nothing(self):
        for colour, error, message in REFUSED_COLOURS:
            strip = Tessivo_GlowRail(2)
            strip.setPixelColor(0, 0x445566)
            before = strip.getPixels()
            with self.assertRaises(error) as raised:
                strip[0] = colour
            self.assertIn(message, str(raised.exception), repr(colour))
            self.assertIn("colour of LED 0", str(raised.exception), repr(colour))
            self.assertEqual(strip.getPixels(), before, repr(colour))

    def test_leds_cannot_be_deleted(self):
        strip = Tessivo_GlowRail(3)
        strip[1] = 0xFFFFFF
        for key in (0, -1, slice(0, 2), slice(None)):
            with self.assertRaises(TypeError) as raised:
                del strip[key]
            self.assertIn("cannot be deleted", str(raised.exception))
        self.assertEqual(len(strip), 3)
        self.assertEqual(strip[1], (255, 255, 255))


class Slices(unittest.TestCase):
    def setUp(self):
        self.strip = Tessivo_GlowRail(5, order="rgb")
        for i in range(5):
            self.strip[i] = (i, 10 * i, 100 + i)
        self.leds = [(i, 10 * i, 100 + i) for i in range(5)]

    def test_a_slice_reads_as_a_list_of_tuples(self):
        for piece in [slice(None), slice(1, 3), slice(-2, None), slice(None, None, 2),
                      slice(None, None, -1), slice(4, 0, -2), slice(3, 1), slice(-100, 100),
                      slice(100, None), slice(IndexOnly(1), IndexOnly(4))]:
            self.assertEqual(self.strip[piece], self.leds[piece], piece)

    def test_a_slice_takes_packed_rgb_from_any_buffer_of_bytes(self):
        packed = [
            b"\x01\x02\x03\x04\x05\x06",
            bytearray(b"\x01\x02\x03\x04\x05\x06"),
            memoryview(b"\x01\x02\x03\x04\x05\x06"),
        ]
        if PY3:  # the buffer protocol of 2.7's array and memoryview has less
            packed += [
                array.array("B", [1, 2, 3, 4, 5, 6]),
                memoryview(b"\x01\x02\x03\x04\x05\x06").cast("B", (2, 3)),
                # Every other byte of a longer buffer: not contiguous, read in order.
                memoryview(b"\x01\xee\x02\xee\x03\xee\x04\xee\x05\xee\x06\xee")[::2],
            ]
        for rgb in packed:
            self.setUp()
            self.strip[1:3] = rgb
            self.assertEqual(list(self.strip), self.leds[:1] + [(1, 2, 3), (4, 5, 6)]
                             + self.leds[3:], repr(rgb))

    def test_long_runs_in_every_colour_order(self):
        # Long enough for the vector kernels, and of no whole number of
        # vectors: the same bytes as LED by LED, and the LEDs around the run
        # keep their colours. "rgr" puts two colours on one byte.
        colours = [((7 * i) & 255, (7 * i + 1) & 255, (7 * i + 2) & 255) for i in range(37)]
        rgb = bytearray(c for colour in colours for c in colour)
        for order in ("rgb", "rbg", "grb", "gbr", "brg", "bgr", "rgr"):
            strip, one_by_one = Tessivo_GlowRail(40, order=order), Tessivo_GlowRail(40, order=order)
            for each in (strip, one_by_one):
                each.fill(0x0A0B0C)
            strip[2:39] = rgb
            for i, colour in enumerate(colours):
                one_by_one.setPixelColor(2 + i, colour)
            self.assertEqual(strip.getPixels(), one_by_one.getPixels(), order)
            if order != "rgr":
                self.assertEqual(list(strip), [(10, 11, 12)] * 2 + colours + [(10, 11, 12)],
                                 order)

    def test_an_extended_slice_takes_its_leds_in_its_order(self):
        self.strip[::-2] = b"\x01\x02\x03\x04\x05\x06\x07\x08\x09"
        self.assertEqual(list(self.strip), [(7, 8, 9), self.leds[1], (4, 5, 6), self.leds[3],
                                            (1, 2, 3)])

    @unittest.skipIf(numpy is None, "needs numpy")
    def test_a_numpy_array_of_uint8_rows(self):
        rgb = numpy.zeros((5, 3), numpy.uint8)
        rgb[:, 0] = 255
        rgb[2] = (1, 2, 3)
        self.strip[:] = rgb
        self.assertEqual(list(self.strip), [(255, 0, 0)] * 2 + [(1, 2, 3)] + [(255, 0, 0)] * 2)
        self.strip[:] = rgb[:, ::-1]  # a view whose channels run backwards
        self.assertEqual(self.strip[2], (3, 2, 1))
        self.strip[:2] = numpy.array([0x010203, 0x040506], numpy.uint32)  # packed colours
        self.assertEqual(self.strip[:2], [(1, 2, 3), (4, 5, 6)])

    def test_a_slice_takes_an_iterable_of_colours(self):
        cases = [
            (slice(1, 3), [0x010203, (4, 5, 6)], [(1, 2, 3), (4, 5, 6)]),
            (slice(None, None, 2), ((7, 8, 9) for _ in range(3)), [(7, 8, 9)] * 3),
            (slice(3, 0, -1), [[1, 1, 1], (2, 2, 2), 0x030303], [(1, 1, 1), (2, 2, 2),
                                                                (3, 3, 3)]),
            (slice(0, 0), [], []),
            (slice(4, 5), iter([(9, 9, 9)]), [(9, 9, 9)]),
            (slice(0, 2), array.array("i", [0xFF0000, 0x00FF00]), [(255, 0, 0), (0, 255, 0)]),
        ]
        for piece, colours, expected in cases:
            self.setUp()
            self.strip[piece] = colours
            self.assertEqual(self.strip[piece], expected, piece)
            untouched = [i for i in range(5) if i not in range(5)[piece]]
            self.assertEqual([self.strip[i] for i in untouched],
                             [self.leds[i] for i in untouched], piece)

    def test_a_slice_of_another_length_changes_nothing(self):
        cases = [
            (slice(1, 3), b"\x01\x02\x03", ValueError,
             "a slice of 2 LEDs takes 6 bytes of packed RGB (3 per LED: red, green, blue), "
             "not 3"),
            (slice(None), bytearray(16), ValueError, "takes 15 bytes of packed RGB"),
            (slice(0, 0), b"\x01\x02\x03", ValueError, "a slice of 0 LEDs takes 0 bytes"),
            (slice(1, 3), [1], ValueError, "a slice of 2 LEDs takes 2 colours, not 1"),
            (slice(1, 3), [1, 2, 3], ValueError, "a slice of 2 LEDs takes 2 colours, not more"),
            (slice(None, None, 2), itertools.count(), ValueError, "takes 3 colours, not more"),
            (slice(1, 3), [1, (1, 2)], TypeError, "colour of LED 2 must have 3 channels"),
            (slice(None, None, -1), [1, 2 ** 24], ValueError,
             "colour of LED 3 must be from 0 to 0xFFFFFF"),
            (slice(1, 3), 5, TypeError, "a slice of LEDs takes packed RGB"),
            (slice(1, 3), None, TypeError, "an iterable of colours, not NoneType"),
            (slice(None, None, 0), [], ValueError, "slice step cannot be zero"),
        ]
        for piece, value, error, message in cases:
            before = self.strip.getPixels()
            with self.assertRaises(error) as raised:
                self.strip[piece] = value
            self.assertIn(message, str(raised.exception), (piece, value))
            self.assertEqual(self.strip.getPixels(), before, (piece, value))

    def test_a_strip_of_no_leds_has_only_empty_slices(self):
        strip = Tessivo_GlowRail()
        self.assertEqual(strip[:], [])
        strip[:] = b""
        strip[:] = []
        self.assertRaises(ValueError, strip.__setitem__, slice(None), [0])


class Fill(unittest.TestCase):
    def test_every_colour_form_fills_every_led(self):
        for colour, led, read_back in COLOUR_FORMS:
            strip = Tessivo_GlowRail(3, order="rgb")
            strip.setBrightness(9)
            self.assertIsNone(strip.fill(colour))
            self.assertEqual(led_bytes(strip), [led] * 3, repr(colour))
            self.assertEqual(list(strip), [read_back] * 3, repr(colour))
            self.assertEqual(strip.getBrightness(), 9)

    def test_refused_colours_change_nothing(self):
        for colour, error, message in REFUSED_COLOURS:
            strip = Tessivo_GlowRail(2)
            strip.fill(0x445566)
            with self.assertRaises(error) as raised:
                strip.fill(colour)
            self.assertIn("fill(): color", str(raised.exception), repr(colour))
            self.assertIn(message, str(raised.exception), repr(colour))
            self.assertEqual(list(strip), [(0x44, 0x55, 0x66)] * 2, repr(colour))

    def test_fill_takes_one_colour(self):
        strip = Tessivo_GlowRail(2)
        for args in [(), (1, 2, 3), (1, 2)]:
            self.assertRaises(TypeError, strip.fill, *args)

    def test_a_strip_of_no_leds(self):
        strip = Tessivo_GlowRail()
        strip.fill(0xFFFFFF)
        self.assertIsNone(strip.getPixels())


class SetPixelColorTakesRedGreenBlue(unittest.TestCase):
    def test_the_sequence_form_beside_the_others(self):
        for colour, led0, read_back in COLOUR_FORMS:
            if not setPixelColor_takes_it(colour):
                continue
            strip = Tessivo_GlowRail(2, order="rgb")
            self.assertIsNone(strip.setPixelColor(0, colour))
            self.assertEqual(led_bytes(strip), [led0, FRESH_LED], repr(colour))
            self.assertEqual(strip.getPixelColor(0), read_back[0] << 16 | read_back[1] << 8 |
                             read_back[2])

    def test_an_index_outside_the_strip_is_ignored_as_before(self):
        for index in (2, -1, 2 ** 40, -2 ** 70):
            strip = Tessivo_GlowRail(2)
            self.assertIsNone(strip.setPixelColor(index, (1, 2, 3)), index)
            self.assertEqual(led_bytes(strip), [FRESH_LED] * 2, index)

    def test_a_refused_sequence_changes_nothing(self):
        for colour, error, message in REFUSED_COLOURS:
            if not setPixelColor_takes_it(colour):
                continue
            strip = Tessivo_GlowRail(2)
            strip.setPixelColor(1, 0x445566)
            before = strip.getPixels()
            with self.assertRaises(error) as raised:
                strip.setPixelColor(0, colour)
            self.assertIn("setPixelColor(): color", str(raised.exception), repr(colour))
            self.assertIn(message, str(raised.exception), repr(colour))
            self.assertEqual(strip.getPixels(), before, repr(colour))
        # An index that is no integer is refused as before, colour or not.
        with self.assertRaises(TypeError) as raised:
            Tessivo_GlowRail(2).setPixelColor(0.0, (1, 2, 3))
        self.assertIn("LED index must be an integer, not float", str(raised.exception))


if __name__ == "__main__":
    unittest.main()
