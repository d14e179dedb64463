"""Module glowrail itself: its functions called without a strip, the
calling conventions every method keeps, and the help text."""

import pydoc
import unittest

import glowrail
from glowrail import Tessivo_GlowRail

# Arguments each function would accept on a strip; Color, which needs no strip,
# is tested with the other colour calls.
CALLS_WITHOUT_A_STRIP = [
    ("begin", ()),
    ("clear", ()),
    ("setBrightness", (5,)),
    ("setPixelColor", (0, 0xFFFFFF)),
    ("setPixelColor", (0, 1, 2, 3)),
    ("show", ()),
    ("getPixelColor", (0,)),
    ("numPixels", ()),
    ("getBrightness", ()),
    ("getPixels", ()),
    ("close", ()),
]


class FunctionsWithoutAStrip(unittest.TestCase):
    def test_every_function_but_color_needs_a_strip(self):
        for name, args in CALLS_WITHOUT_A_STRIP:
            with self.assertRaises(TypeError) as raised:
                getattr(glowrail, name)(*args)
            message = str(raised.exception)
            self.assertIn("glowrail.%s() needs a strip" % name, message)
            self.assertIn("Tessivo_GlowRail", message)


class CallingConventions(unittest.TestCase):
    def test_no_argument_methods_take_no_arguments(self):
        strip = Tessivo_GlowRail(1)
        for name in ["begin", "clear", "numPixels", "getBrightness", "getPixels", "close"]:
            self.assertRaises(TypeError, getattr(strip, name), 1)

    def test_no_method_takes_keywords(self):
        strip = Tessivo_GlowRail(1)
        cases = [
            (strip.setBrightness, {"brightness": 3}),
            (strip.setPixelColor, {"index": 0, "color": 1}),
            (strip.getPixelColor, {"index": 0}),
            (strip.Color, {"red": 1, "green": 2, "blue": 3}),
            (glowrail.Color, {"red": 1, "green": 2, "blue": 3}),
            (strip.numPixels, {"x": 1}),
        ]
        for method, kwargs in cases:
            self.assertRaises(TypeError, method, **kwargs)

    def test_methods_refuse_a_self_that_is_not_a_strip(self):
        for name, args in CALLS_WITHOUT_A_STRIP + [("Color", (1, 2, 3))]:
            self.assertRaises(TypeError, getattr(Tessivo_GlowRail, name), None, *args)


METHODS = [name for name, _ in CALLS_WITHOUT_A_STRIP] + ["Color"]


class HelpText(unittest.TestCase):
    """help() is the manual at hand on a board: every name says its forms,
    its result and what it raises."""

    def test_every_method_opens_with_its_forms_and_result(self):
        for name in set(METHODS):
            doc = getattr(Tessivo_GlowRail, name).__doc__
            self.assertTrue(doc and doc.startswith(name + "("), name)
            first_paragraph = doc.split("\n\n")[0]
            self.assertTrue(all(" -> " in line for line in first_paragraph.splitlines()), name)
            # The module's functions are the same, and say the same.
            self.assertEqual(getattr(glowrail, name).__doc__, doc, name)

    def test_methods_that_can_fail_say_what_they_raise(self):
        for name in ["begin", "setBrightness", "setPixelColor", "show", "Color",
                     "getPixelColor"]:
            self.assertIn("Raises ", getattr(Tessivo_GlowRail, name).__doc__, name)
        self.assertIn("2 or 4 arguments", Tessivo_GlowRail.setPixelColor.__doc__)
        self.assertIn("two or more arguments", Tessivo_GlowRail.show.__doc__)

    def test_the_type_reads_as_a_short_manual(self):
        manual = pydoc.plain(pydoc.render_doc(Tessivo_GlowRail))
        for text in ["Tessivo_GlowRail(leds=0)", "Tessivo_GlowRail(leds, spi_speed_hz)",
                     "Tessivo_GlowRail(leds, data_pin, clock_pin)", "order=",
                     "leds, spi_speed_hz, data_pin and clock_pin", "RuntimeWarning",
                     "cannot be copied or pickled", "Raises TypeError", "Example:",
                     "strip.show()"]:
            self.assertIn(text, manual)
        for name in set(METHODS):
            self.assertIn(getattr(Tessivo_GlowRail, name).__doc__.splitlines()[0], manual)

    def test_the_module_says_where_to_start(self):
        self.assertIn("Tessivo_GlowRail", glowrail.__doc__)
        self.assertIn("help(glowrail.Tessivo_GlowRail)", glowrail.__doc__)

    def test_the_module_offers_the_methods_and_nothing_of_the_type_alone(self):
        public = sorted(name for name in dir(glowrail) if not name.startswith("_"))
        self.assertEqual(public, sorted(set(METHODS) | set(["Tessivo_GlowRail"])))
        self.assertNotIn("__reduce_ex__", vars(glowrail))
        self.assertNotIn("__reduce__", vars(glowrail))


if __name__ == "__main__":
    unittest.main()
