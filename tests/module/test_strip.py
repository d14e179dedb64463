"""Making a strip: the positional forms and their keywords, the colour order,
the LED count's limits, what __new__ and __init__ leave in the pixel buffer,
and why a strip cannot be copied."""

import copy
import decimal
import fractions
import pickle
import resource
import sys
import unittest
import warnings

from argument_kinds import IndexOnly, IntOnly, quietly
from glowrail import Tessivo_GlowRail
from pixel_buffer import FRESH_LED, led_bytes

try:
    import cPickle
    PICKLERS = [pickle, cPickle]
except ImportError:
    PICKLERS = [pickle]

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
            ((5 + 2 ** 64 - 2 ** 64,), 5),  # a long in Python 2
            ((True,), 1),
            ((IndexOnly(7),), 7),
            ((3, 2 ** 32 - 1), 3),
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
            (("30",), TypeError, "the LED count must be an integer, not str"),
            ((3.0,), TypeError, "the LED count must be an integer, not float"),
            ((IntOnly(3),), TypeError, "the LED count must be an integer, not IntOnly"),
            ((None,), TypeError, "not NoneType"),
            ((30, "fast"), TypeError, "spi_speed_hz must be an integer, not str"),
            ((30, 4e6), TypeError, "spi_speed_hz must be an integer, not float"),
            ((30, 10, 256), OverflowError, "clock_pin must be from 0 to 255"),
            ((30, 256, 11), OverflowError, "data_pin must be from 0 to 255"),
            ((30, -1, 11), OverflowError, "data_pin must be from 0 to 255"),
            ((30, 10, -1), OverflowError, "clock_pin must be from 0 to 255"),
            ((30, 10, 2 ** 64 + 11), OverflowError, "clock_pin must be from 0 to 255"),
            ((30, 10.0, 11), TypeError, "data_pin must be an integer, not float"),
        ]
        for args, error, message in cases:
            with self.assertRaises(error) as raised:
                Tessivo_GlowRail(*args)
            self.assertIn(message, str(raised.exception), args)

    def test_integers_are_read_whole_never_modulo_2_to_the_32(self):
        """Each value would pass for a small one if only its low 32 bits
        counted: 2**32 + 5 LEDs for 5, a rate of 2**32 + 4000000 for 4 MHz."""
        cases = [
            ((2 ** 32 + 5,), ValueError, "the LED count must be from 0 to 1073741823"),
            ((2 ** 64 + 5,), ValueError, "the LED count must be from 0 to 1073741823"),
            ((2 ** 100,), ValueError, "the LED count must be from 0 to 1073741823"),
            ((-2 ** 32 + 5,), ValueError, "the LED count must be from 0 to 1073741823"),
            ((-2 ** 100,), ValueError, "the LED count must be from 0 to 1073741823"),
            ((3, 2 ** 32 + 4000000), OverflowError, "spi_speed_hz must be from 0 to 4294967295"),
            ((3, -1), OverflowError, "spi_speed_hz must be from 0 to 4294967295"),
            ((3, -2 ** 70), OverflowError, "spi_speed_hz must be from 0 to 4294967295"),
        ]
        for args, error, message in cases:
            with self.assertRaises(error) as raised:
                Tessivo_GlowRail(*args)
            self.assertIn(message, str(raised.exception), args)

    def test_led_count_must_fit_a_32_bit_buffer_size(self):
        for count in (2 ** 30, 2 ** 31, 2 ** 32 - 1, -1):
            with self.assertRaises(ValueError) as raised:
                Tessivo_GlowRail(count)
            self.assertIn("LED count must be from 0 to 1073741823", str(raised.exception))


class Keywords(unittest.TestCase):
    """leds, spi_speed_hz, data_pin and clock_pin mean what their positions
    mean; a strip's settings show in what it does, so they are judged by
    numPixels() here and by the wire in test_arguments_on_the_wire."""

    def test_keywords_stand_for_the_positional_arguments(self):
        cases = [
            ((), {"leds": 30}, 30),
            ((), {"leds": 0}, 0),
            ((30,), {"spi_speed_hz": 4000000}, 30),
            ((), {"leds": 30, "spi_speed_hz": 4000000}, 30),
            ((), {"spi_speed_hz": 4000000}, 0),
            ((30,), {"data_pin": 23, "clock_pin": 24}, 30),
            ((), {"leds": 2, "data_pin": 23, "clock_pin": 24}, 2),
            ((), {"leds": 2, "data_pin": 10, "clock_pin": 11, "order": "rgb"}, 2),
            ((), {u"leds": 4}, 4),
            ((30,), {"spi_bus": 1, "spi_device": 2, "chip_select": True}, 30),
            ((30, 4000000), {"spi_bus": 32767, "spi_device": 255}, 30),
            ((), {"spi_device": IndexOnly(1), "chip_select": 0}, 0),
        ]
        for args, kwargs, leds in cases:
            strip, warned = quietly(Tessivo_GlowRail, *args, **kwargs)
            self.assertEqual(strip.numPixels(), leds, (args, kwargs))
            self.assertEqual(warned, [], (args, kwargs))
            strip = Tessivo_GlowRail.__new__(Tessivo_GlowRail, *args, **kwargs)
            self.assertEqual(strip.numPixels(), leds, (args, kwargs))

    def test_keywords_that_make_no_form_are_refused(self):
        cases = [
            ((30,), {"leds": 30}, "got leds twice: as argument 1 and as a keyword"),
            ((30, 4000000), {"spi_speed_hz": 1}, "got spi_speed_hz twice: as argument 2"),
            ((30, 5, 6), {"data_pin": 5}, "got data_pin twice: as argument 2"),
            ((30, 5, 6), {"clock_pin": 6}, "got clock_pin twice: as argument 3"),
            ((30,), {"spi_speed_hz": 1, "data_pin": 5, "clock_pin": 6},
             "Tessivo_GlowRail(): spi_speed_hz is the SPI device's rate, and data_pin and "
             "clock_pin make a GPIO strip: give one or the other"),
            ((30, 5, 6), {"spi_speed_hz": 4000000}, "spi_speed_hz is the SPI device's"),
            ((), {"spi_speed_hz": 1, "data_pin": 5, "clock_pin": 6}, "give one or the other"),
            ((30,), {"data_pin": 5}, "data_pin and clock_pin go together"),
            ((30,), {"clock_pin": 6}, "data_pin and clock_pin go together"),
            ((), {"leds": -1}, "the LED count must be from 0 to 1073741823"),
            ((), {"leds": 3.0}, "the LED count must be an integer, not float"),
            ((), {"leds": 3, "data_pin": 5, "clock_pin": 256}, "clock_pin must be from 0 to 255"),
            ((), {"spi_speed_hz": 2 ** 32}, "spi_speed_hz must be from 0 to 4294967295"),
            ((30, 5, 6), {"spi_bus": 1}, "Tessivo_GlowRail(): spi_bus chooses the SPI device, "
             "and data_pin and clock_pin make a GPIO strip: give one or the other"),
            ((30,), {"spi_device": 1, "data_pin": 5, "clock_pin": 6},
             "spi_device chooses the SPI device"),
            ((30, 10, 11), {"chip_select": True}, "chip_select is a setting of the SPI device"),
            ((30,), {"spi_bus": 32768}, "spi_bus must be from 0 to 32767"),
            ((30,), {"spi_bus": -1}, "spi_bus must be from 0 to 32767"),
            ((30,), {"spi_bus": 2 ** 64 + 1}, "spi_bus must be from 0 to 32767"),
            ((30,), {"spi_device": 256}, "spi_device must be from 0 to 255"),
            ((30,), {"spi_bus": 1.0}, "spi_bus must be an integer, not float"),
            ((30,), {"spi_device": "1"}, "spi_device must be an integer, not str"),
            ((30,), {"chip_select": "yes"}, "chip_select must be True or False, not str"),
            ((30,), {"chip_select": None}, "chip_select must be True or False, not NoneType"),
            ((30,), {"chip_select": 2}, "chip_select must be True or False (or 1 or 0), not 2"),
        ]
        for args, kwargs, message in cases:
            for make in (Tessivo_GlowRail, lambda *a, **k: Tessivo_GlowRail.__new__(
                    Tessivo_GlowRail, *a, **k)):
                with warnings.catch_warnings():
                    warnings.simplefilter("error")  # a refusal warns of nothing
                    with self.assertRaises((TypeError, ValueError, OverflowError)) as raised:
                        make(*args, **kwargs)
                self.assertIn(message, str(raised.exception), (args, kwargs))

    def test_a_positional_rate_with_pins_is_blamed_on_the_position(self):
        """(3, 23, clock_pin=24) meant pins 23 and 24; the caller never wrote
        spi_speed_hz, and must be told what became of the 23."""
        cases = [
            ((3, 23), {"clock_pin": 24}, "the positional 23 was read as the SPI rate, which "
             "cannot go with clock_pin: "),
            ((3, 23), {"data_pin": 24}, "cannot go with data_pin: "),
            ((30, 4000000), {"data_pin": 5, "clock_pin": 6},
             "the positional 4000000 was read as the SPI rate, which cannot go with data_pin "
             "and clock_pin: "),
            ((3, 23.0), {"clock_pin": 24}, "the positional 23.0 was read as the SPI rate"),
        ]
        for args, kwargs, message in cases:
            with self.assertRaises(TypeError) as raised:
                Tessivo_GlowRail(*args, **kwargs)
            text = str(raised.exception)
            self.assertIn(message, text, (args, kwargs))
            self.assertIn("(leds, data_pin, clock_pin), or both by name", text)
            self.assertNotIn("spi_speed_hz", text, (args, kwargs))

    def test_a_keyword_given_twice_is_refused_by_the_call_itself(self):
        with self.assertRaises(TypeError):
            Tessivo_GlowRail(leds=3, **{"leds": 4})

    def test_unknown_keywords_are_ignored_with_a_warning_naming_them(self):
        cases = [
            ((30,), {"oder": "rgb"}, 30, "['oder']"),
            ((30,), {"count": 5}, 30, "['count']"),
            ((), {"count": 5}, 0, "['count']"),
            ((), {"leds": 3, "speed": 1, "colour": 2, "order": "rgb"}, 3, "['colour', 'speed']"),
        ]
        for args, kwargs, leds, names in cases:
            strip, warned = quietly(Tessivo_GlowRail, *args, **kwargs)
            self.assertEqual(strip.numPixels(), leds, kwargs)
            self.assertEqual(len(warned), 1, warned)
            self.assertIn("ignores the unknown keyword arguments %s" % names, warned[0])
            self.assertIn("leds, spi_speed_hz, spi_bus, spi_device, chip_select, data_pin, "
                          "clock_pin, order and gamma", warned[0])

    def test_a_warning_made_an_error_fails_the_construction(self):
        for args, kwargs in [((30,), {"oder": "rgb"}), ((30,), {"order": "rg"}), ((30, 18), {})]:
            with warnings.catch_warnings():
                warnings.simplefilter("error", RuntimeWarning)
                with self.assertRaises(RuntimeWarning):
                    Tessivo_GlowRail(*args, **kwargs)

    def test_the_warning_points_at_the_callers_line(self):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            Tessivo_GlowRail(3, oder="rgb")
        self.assertEqual([w.filename for w in caught], [__file__.replace(".pyc", ".py")])


class NoSilentMistakes(unittest.TestCase):
    """Strips that were made as asked but cannot be what was meant."""

    def test_a_low_positional_rate_warns_that_it_is_a_rate(self):
        # Tessivo_GlowRail(60, 18) is a pin habit: it makes an 18 Hz strip.
        cases = [
            ((60, 18), {}, 1),
            ((60, 1), {}, 1),
            ((60, 9999), {"order": "rgb"}, 1),
            ((60, 10000), {}, 0),
            ((60, 8000000), {}, 0),
            ((60, 0), {}, 0),  # the device's own rate
            ((60,), {"spi_speed_hz": 18}, 0),  # by name, so meant
            ((), {"leds": 60, "spi_speed_hz": 5}, 0),
            ((60, 18, 19), {}, 0),
        ]
        for args, kwargs, warnings_expected in cases:
            strip, warned = quietly(Tessivo_GlowRail, *args, **kwargs)
            self.assertEqual(len(strip), 60, args)
            self.assertEqual(len(warned), warnings_expected, (args, kwargs, warned))
            for text in warned:
                self.assertIn("the second positional argument is the SPI rate, so this strip "
                              "clocks its LEDs at %d Hz" % args[1], text)
                self.assertIn("data_pin", text)
                self.assertIn("clock_pin", text)

    def test_one_pin_for_both_lines_is_refused(self):
        for args, kwargs in [((30, 5, 5), {}), ((30,), {"data_pin": 7, "clock_pin": 7}),
                             ((30, 10, 10), {}), ((30, 0, 0), {}), ((0, 254, 254), {})]:
            with self.assertRaises(ValueError) as raised:
                Tessivo_GlowRail(*args, **kwargs)
            self.assertIn("data_pin and clock_pin are both", str(raised.exception))
            self.assertIn("a GPIO strip needs two pins", str(raised.exception))
        # 255 is no pin: it means the SPI device, as the defaults do.
        self.assertIn("/dev/spidev0.0", repr(Tessivo_GlowRail(30, 255, 255)))


class Repr(unittest.TestCase):
    def test_names_the_leds_the_output_and_whether_it_is_open(self):
        cases = [
            ((60,), "<glowrail.Tessivo_GlowRail: 60 LEDs on /dev/spidev0.0 at 8000000 Hz, "
             "closed>"),
            ((60, {"spi_bus": 1}), "<glowrail.Tessivo_GlowRail: 60 LEDs on /dev/spidev1.0 at "
             "8000000 Hz, closed>"),
            ((60, 0, {"spi_device": 1, "chip_select": True}), "<glowrail.Tessivo_GlowRail: 60 "
             "LEDs on /dev/spidev0.1 driving CE1 at the device's own rate, closed>"),
            ((60, {"spi_bus": 1, "spi_device": 2, "chip_select": False}),
             "<glowrail.Tessivo_GlowRail: 60 LEDs on /dev/spidev1.2 at 8000000 Hz, closed>"),
            ((1, 4000000), "<glowrail.Tessivo_GlowRail: 1 LED on /dev/spidev0.0 at 4000000 Hz, "
             "closed>"),
            ((0, 0), "<glowrail.Tessivo_GlowRail: 0 LEDs on /dev/spidev0.0 at the device's own "
             "rate, closed>"),
            ((30, 23, 24), "<glowrail.Tessivo_GlowRail: 30 LEDs on GPIO 23 (data) and GPIO 24 "
             "(clock), closed>"),
            ((30, 10, 11), "<glowrail.Tessivo_GlowRail: 30 LEDs on /dev/spidev0.0 at 8000000 Hz, "
             "closed>"),
        ]
        for args, text in cases:
            kwargs = args[-1] if isinstance(args[-1], dict) else {}
            positional = args[:-1] if kwargs else args
            self.assertEqual(repr(Tessivo_GlowRail(*positional, **kwargs)), text)
        # An open strip says so: tests/module/test_conventions_on_the_wire.py.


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
            # qemu-user takes the limit and applies none of it, which would
            # have the strip's 4 GiB filled in.
            if resource.getrlimit(resource.RLIMIT_AS)[0] != ceiling:
                self.skipTest("the address-space limit does not hold here (under qemu-user)")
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
            ("b", "ff331122", PROBE),
            ("BRG", "ff331122", PROBE),
        ]
        for order, led0, read_back in cases:
            _, warned = quietly(self.assertOrderGives, order, led0, read_back)
            self.assertEqual(warned, [], order)

    def test_two_colours_on_one_byte_keep_working_but_warn(self):
        cases = [
            # Red 1, green 2, blue stays 1 and, written last, wins that byte.
            ("rg", "ff332200", 0x332233, "red and blue on the same byte (byte 1"),
            ("r", "ff330022", 0x332233, "red and blue on the same byte (byte 1"),
            ("g", "ff331100", 0x113333, "green and blue on the same byte (byte 1"),
            # Other characters take places too.
            ("gxr", "ff330011", 0x113333, "green and blue on the same byte (byte 1"),
            ("xgb", "ff002233", 0x222233, "red and green on the same byte (byte 2"),
        ]
        for order, led0, read_back, message in cases:
            _, warned = quietly(self.assertOrderGives, order, led0, read_back)
            self.assertEqual(len(warned), 1, (order, warned))
            self.assertIn(message, warned[0], order)
            self.assertIn("give all three letters", warned[0], order)

    def test_an_order_with_a_nul_is_rejected(self):
        # Cut at the NUL, r\0\0\0bg would have put red and blue on one byte.
        for order in ["r\x00\x00\x00bg", "\x00rgb", "g\x00rb", "rgb\x00", u"rg\x00b"]:
            with self.assertRaises(ValueError) as raised:
                Tessivo_GlowRail(2, order=order)
            self.assertIn("order must not contain a NUL character", str(raised.exception))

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
        not_strings = [5, None, ["r", "g", "b"], bytearray(b"rgb")]
        if sys.version_info[0] >= 3:
            not_strings.append(b"rgb")  # bytes are not text there
        for order in not_strings:
            with self.assertRaises(TypeError) as raised:
                Tessivo_GlowRail(2, order=order)
            self.assertIn("order must be a string", str(raised.exception), repr(order))

    def test_an_order_the_default_encoding_cannot_convert_is_rejected(self):
        with self.assertRaises(UnicodeError):
            Tessivo_GlowRail(2, order=u"r\xe9gb")


class Gamma(unittest.TestCase):
    """The gamma keyword is taken and refused here; what it sends is judged
    on the wire, in tests/output/test_gamma_frames.py."""

    def test_numbers_of_the_range_and_none_are_taken(self):
        cases = [(1.0, ", gamma 1.0"), (2.2, ", gamma 2.2"), (3, ", gamma 3.0"),
                 (decimal.Decimal("2.5"), ", gamma 2.5"), (fractions.Fraction(9, 4), ", gamma 2.25"),
                 (None, "")]
        for gamma, shown in cases:
            for args in [(3,), (3, 4000000), (3, 23, 24)]:
                strip, warned = quietly(Tessivo_GlowRail, *args, gamma=gamma)
                self.assertEqual(warned, [], gamma)
                self.assertTrue(repr(strip).endswith("%s, closed>" % shown), (gamma, repr(strip)))
                # The pixels are stored as given, whatever the gamma.
                strip.setPixelColor(0, PROBE)
                self.assertEqual(led_bytes(strip)[0], "ff331122", gamma)

    def test_other_values_are_refused_naming_the_keyword(self):
        kinds = "Tessivo_GlowRail(): gamma must be a number from 1.0 to 3.0, such as 2.2, or " \
                "None, not "
        values = "Tessivo_GlowRail(): gamma must be from 1.0 to 3.0 (2.2 suits most strips), not "
        cases = [
            ("2.2", TypeError, kinds + "str"),
            (True, TypeError, kinds + "bool"),
            ([2.2], TypeError, kinds + "list"),
            (2.2j, TypeError, kinds + "complex"),
            (IntOnly(2), TypeError, kinds + "IntOnly"),
            (0.99, ValueError, values + "0.99"),
            (3.0001, ValueError, values + "3.0001"),
            (0, ValueError, values + "0"),
            (-2.2, ValueError, values + "-2.2"),
            (float("nan"), ValueError, values + "nan"),
            (float("inf"), ValueError, values + "inf"),
            (10 ** 400, ValueError, values + "1000"),
        ]
        for gamma, error, message in cases:
            for make in (Tessivo_GlowRail, lambda *a, **k: Tessivo_GlowRail.__new__(
                    Tessivo_GlowRail, *a, **k)):
                with warnings.catch_warnings():
                    warnings.simplefilter("error")
                    with self.assertRaises(error) as raised:
                        make(3, gamma=gamma)
                self.assertIn(message, str(raised.exception), repr(gamma))

    def test_the_gamma_is_the_constructions_alone(self):
        strip = Tessivo_GlowRail(3, gamma=2.2)
        strip.__init__(3, gamma=1.0)
        self.assertIn(", gamma 2.2, closed>", repr(strip))
        with self.assertRaises(AttributeError):
            strip.gamma = 1.0


class LifeCycle(unittest.TestCase):
    def test_a_strip_owns_a_device_and_is_never_copied_or_pickled(self):
        # Protocol 2 would otherwise rebuild a fresh strip of 0 LEDs.
        strip = Tessivo_GlowRail(3, 10, 12)
        strip.setPixelColor(0, 0xFFFFFF)
        refusals = [copy.copy, copy.deepcopy, lambda s: copy.deepcopy([s])]
        for pickler in PICKLERS:
            for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
                refusals.append(lambda s, p=pickler, n=protocol: p.dumps(s, n))
        refusals += [lambda s: s.__reduce__(), lambda s: s.__reduce_ex__(2)]
        for refuse in refusals:
            with self.assertRaises(TypeError) as raised:
                refuse(strip)
            self.assertIn("cannot pickle or copy a Tessivo_GlowRail: it owns a device",
                          str(raised.exception))
        self.assertEqual(led_bytes(strip), ["ffffffff", FRESH_LED, FRESH_LED])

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
