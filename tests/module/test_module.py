"""Module glowrail itself: its names, and its functions called without a strip."""

import unittest

import glowrail
from glowrail import Tessivo_GlowRail

METHODS = ["begin", "clear", "setBrightness", "setPixelColor", "show", "Color",
           "getPixelColor", "numPixels", "getBrightness", "getPixels", "close"]

# Arguments each function would accept on a strip.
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


class Names(unittest.TestCase):
    def test_the_module_offers_every_method_and_the_type(self):
        for name in METHODS + ["Tessivo_GlowRail"]:
            self.assertTrue(callable(getattr(glowrail, name, None)), name)

    def test_the_strip_type_has_every_method(self):
        strip = Tessivo_GlowRail(1)
        for name in METHODS:
            self.assertTrue(callable(getattr(strip, name, None)), name)


class FunctionsWithoutAStrip(unittest.TestCase):
    def test_every_function_but_color_needs_a_strip(self):
        for name, args in CALLS_WITHOUT_A_STRIP:
            with self.assertRaises(TypeError) as raised:
                getattr(glowrail, name)(*args)
            message = str(raised.exception)
            self.assertIn("glowrail.%s() needs a strip" % name, message)
            self.assertIn("Tessivo_GlowRail", message)

    def test_color_works_without_a_strip(self):
        self.assertEqual(glowrail.Color(1, 2, 3), 66051)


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
        for name in METHODS:
            self.assertRaises(TypeError, getattr(Tessivo_GlowRail, name), None)


if __name__ == "__main__":
    unittest.main()
