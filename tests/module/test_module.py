"""Module glowrail itself: its functions called without a strip, and the
calling conventions every method keeps."""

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


if __name__ == "__main__":
    unittest.main()
