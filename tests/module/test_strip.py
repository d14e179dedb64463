"""Making a strip: the positional forms, the colour order, the LED count's
limits, and what __new__ and __init__ leave in the pixel buffer."""

import resource
import unittest

from glowrail import Tessivo_GlowRail
from pixel_buffer import FRESH_LED, led_bytes

RED, GREEN, BLUE = 0x11, 0x22, 0x33
PROBE = RED << 16 | GREEN << 8 | BLUE


class PositionalForms(unittest.TestCase):
    def test_forms_that_construct(self):
        cases = [
            ((), 0),
            ((3,), 3),
            ((30, 4000000), 30),
            ((30, 10, 11), 30),
            ((30, 11, 10), 30),
            ((30, 10, 12), 30),
            ((30, 0, 255), 30),
            # "I" keeps the low 32 bits of any integer.
            ((2 ** 32 + 5,), 5),
            ((5L,), 5),
        ]
        for args, leds in cases:
            strip = Tessivo_GlowRail(*args)
            self.assertEqual(strip.numPixels(), leds, args)

    def test_no_leds_means_no_buffer(self):
        for args in [(), (0,), (0, 10, 12)]:
            self.assertIsNone(Tessivo_GlowRail(*args).getPixels(), args)

    def test_every_led_starts_as_ff_and_no_colour(self):
        self.assertEqual(led_bytes(Tessivo_GlowRail(3)), [FRESH_LED] * 3)

    def test_rejected_arguments(self):
        cases = [
            ((1, 2, 3, 4), TypeError, "takes 0 to 3 positional arguments (4 given)"),
            ((1, 2, 3, 4, 5), TypeError, "takes 0 to 3 positional arguments (5 given)"),
            (("30",), TypeError, ""),
            ((3.0,), TypeError, ""),
            ((None,), TypeError, ""),
            ((30, "fast"), TypeError, ""),
            ((30, 10, 256), OverflowError, ""),
            ((30, 256, 11), OverflowError, ""),
            ((30, -1, 11), OverflowError, ""),
            ((30, 10, -1), OverflowError, ""),
        ]
        for args, error, message in cases:
            with self.assertRaises(error) as raised:
                Tessivo_GlowRail(*args)
            self.assertIn(message, str(raised.exception), args)

    def test_led_count_must_fit_a_32_bit_buffer_size(self):
        for count in (2 ** 30, 2 ** 31, 2 ** 32 - 1, -1):
            with self.assertRaises(ValueError) as raised:
                Tessivo_GlowRail(count)
            self.assertIn("LED count must be below 1073741824", str(raised.exception))

    def test_keywords_never_stand_in_for_positional_arguments(self):
        self.assertEqual(Tessivo_GlowRail(30, count=5).numPixels(), 30)
        self.assertEqual(Tessivo_GlowRail(count=5).numPixels(), 0)


class AllocationFailure(unittest.TestCase):
    def test_a_buffer_that_cannot_be_had_raises_memory_error(self):
        # A ceiling on the address space makes the 4 GiB buffer of the largest
        # strip impossible, whatever the machine's memory and overcommit.
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        ceiling = self.address_space_in_use() + (512 << 20)
        if hard != resource.RLIM_INFINITY and hard < ceiling:
            self.skipTest("address-space limit already below what the test needs")
        resource.setrlimit(resource.RLIMIT_AS, (ceiling, hard))
        try:
            with self.assertRaises(MemoryError):
                Tessivo_GlowRail(2 ** 30 - 1)
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        self.assertEqual(Tessivo_GlowRail(2).numPixels(), 2)

    @staticmethod
    def address_space_in_use():
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmSize:"):
                    return int(line.split()[1]) * 1024
        raise AssertionError("no VmSize in /proc/self/status")


class ColourOrder(unittest.TestCase):
    """LED 0 is set to red 0x11, green 0x22, blue 0x33; LED 1 must stay fresh."""

    def assertOrderGives(self, order, led0, read_back=PROBE):
        strip = Tessivo_GlowRail(2, order=order)
        strip.setPixelColor(0, PROBE)
        self.assertEqual(led_bytes(strip), [led0, FRESH_LED], repr(order))
        self.assertEqual(strip.getPixelColor(0), read_back, repr(order))

    def test_offsets_from_the_order_string(self):
        cases = [
            ("brg", "ff331122"),  # the default order
            ("rgb", "ff112233"),
            ("GRB", "ff221133"),
            ("bgr", "ff332211"),
            ("gBr", "ff223311"),
            (u"rgb", "ff112233"),
            # Only the first occurrence counts.
            ("rgbr", "ff112233"),
            ("rbgr", "ff113322"),
        ]
        for order, led0 in cases:
            self.assertOrderGives(order, led0)

    def test_missing_letters_keep_their_defaults(self):
        cases = [
            ("", "ff331122", PROBE),
            ("xyz", "ff331122", PROBE),
            # Reading stops at the first zero byte.
            ("\x00rgb", "ff331122", PROBE),
            # Red 1, green 2, blue stays 1 and, written last, wins that byte.
            ("rg", "ff332200", 0x332233),
            ("g\x00rb", "ff331100", 0x113333),
            # Other characters take places too.
            ("gxr", "ff330011", 0x113333),
        ]
        for order, led0, read_back in cases:
            self.assertOrderGives(order, led0, read_back)

    def test_order_works_with_every_positional_form(self):
        for args in [(), (2,), (2, 4000000), (2, 10, 12), (2, 10, 11)]:
            strip = Tessivo_GlowRail(*args, order="rgb")
            strip.setPixelColor(0, PROBE)
            if args:
                self.assertEqual(led_bytes(strip)[0], "ff112233", args)

    def test_the_callers_string_is_left_as_it_was(self):
        order = "".join(["G", "R", "B"])  # not the interned literal below
        Tessivo_GlowRail(2, order=order)
        self.assertEqual(order, "GRB")

    def test_a_letter_past_the_third_character_is_rejected(self):
        cases = [
            ("rgxb", "'b' stands at character 4"),
            ("xxxR", "'R' stands at character 4"),
            ("rb    g", "'g' stands at character 7"),
            ("abcr", "'r' stands at character 4"),
        ]
        for order, message in cases:
            with self.assertRaises(ValueError) as raised:
                Tessivo_GlowRail(2, order=order)
            self.assertIn(message, str(raised.exception), order)

    def test_an_order_that_is_not_a_string_is_rejected(self):
        for order in (5, None, ["r", "g", "b"], bytearray("rgb")):
            with self.assertRaises(TypeError) as raised:
                Tessivo_GlowRail(2, order=order)
            self.assertIn("order must be a string", str(raised.exception), repr(order))

    def test_an_order_the_default_encoding_cannot_convert_is_rejected(self):
        with self.assertRaises(UnicodeError):
            Tessivo_GlowRail(2, order=u"r\xe9gb")


class LifeCycle(unittest.TestCase):
    def test_the_type_cannot_be_subclassed(self):
        with self.assertRaises(TypeError):
            type("Derived", (Tessivo_GlowRail,), {})

    def test_strips_take_no_attributes(self):
        with self.assertRaises(AttributeError):
            Tessivo_GlowRail(1).ledCount = 5

    def test_init_again_resets_the_colours_and_nothing_else(self):
        strip = Tessivo_GlowRail(3, order="rgb")
        for i in range(3):
            strip.setPixelColor(i, 0xFFFFFF)
        strip.setBrightness(7)
        strip.__init__(1, 2, 3, 4, order="bgr")  # its arguments are ignored
        self.assertEqual(led_bytes(strip), [FRESH_LED] * 3)
        self.assertEqual(strip.getBrightness(), 7)
        self.assertEqual(strip.numPixels(), 3)
        strip.setPixelColor(0, PROBE)
        self.assertEqual(led_bytes(strip)[0], "ff112233")

    def test_new_alone_resets_the_buffer(self):
        # A freed buffer of the same size, every byte set, is what malloc is
        # most likely to hand out next: without the reset its bytes would show.
        leds = 64
        for _ in range(3):
            used = Tessivo_GlowRail(leds, order="rgb")
            for i in range(leds):
                used.setPixelColor(i, 0xFFFFFF)
            del used
            strip = Tessivo_GlowRail.__new__(Tessivo_GlowRail, leds)
            self.assertEqual(led_bytes(strip), [FRESH_LED] * leds)

    def test_new_applies_the_form_and_order(self):
        strip = Tessivo_GlowRail.__new__(Tessivo_GlowRail, 2, order="rgb")
        strip.setPixelColor(1, PROBE)
        self.assertEqual(led_bytes(strip), [FRESH_LED, "ff112233"])

    def test_new_rejects_what_the_constructor_rejects(self):
        with self.assertRaises(TypeError):
            Tessivo_GlowRail.__new__(Tessivo_GlowRail, 1, 2, 3, 4)
        with self.assertRaises(ValueError):
            Tessivo_GlowRail.__new__(Tessivo_GlowRail, -1)


if __name__ == "__main__":
    unittest.main()
