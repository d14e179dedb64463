"""Module glowrail itself: its functions called without a strip, the
calling conventions every method keeps, the help text and (in Python 3) the
text signatures."""

import pydoc
import sys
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
# The methods that are the type's alone, never module functions.
TYPE_ONLY = ["fill", "__enter__", "__exit__"]


class HelpText(unittest.TestCase):
    """help() is the manual at hand on a board: every name says its forms,
    its result and what it raises."""

    def test_every_method_opens_with_its_forms_and_result(self):
        for name in set(METHODS + TYPE_ONLY):
            doc = getattr(Tessivo_GlowRail, name).__doc__
            self.assertTrue(doc and doc.startswith(name + "("), name)
            first_paragraph = doc.split("\n\n")[0]
            self.assertTrue(all(" -> " in line for line in first_paragraph.splitlines()), name)
            # The text signature is Python 3's alone and never shows as text.
            self.assertNotIn("\n--\n", doc, name)
            if name in METHODS:
                # The module's functions are the same, and say the same.
                self.assertEqual(getattr(glowrail, name).__doc__, doc, name)

    def test_methods_that_can_fail_say_what_they_raise(self):
        for name in ["begin", "setBrightness", "setPixelColor", "show", "Color",
                     "getPixelColor"]:
            self.assertIn("Raises ", getattr(Tessivo_GlowRail, name).__doc__, name)
        self.assertIn("2 or 4 arguments", Tessivo_GlowRail.setPixelColor.__doc__)
        self.assertIn("two or more arguments", Tessivo_GlowRail.show.__doc__)
        # A frame the device fails part-way has sent its first LEDs: show()
        # must not promise that nothing was sent, and says what follows.
        show = " ".join(Tessivo_GlowRail.show.__doc__.split())
        self.assertNotIn("A refused call sends nothing", show)
        for text in ["fails part-way", "the LEDs it reached show the new colours, the rest keep "
                     "the old ones", "The next show() sends a whole frame"]:
            self.assertIn(text, show)

    def test_the_type_reads_as_a_short_manual(self):
        manual = pydoc.plain(pydoc.render_doc(Tessivo_GlowRail))
        for text in ["Tessivo_GlowRail(leds=0)", "Tessivo_GlowRail(leds, spi_speed_hz)",
                     "Tessivo_GlowRail(leds, data_pin, clock_pin)", "order=", "gamma,",
                     "leds, spi_speed_hz, data_pin and clock_pin", "RuntimeWarning",
                     "spi_bus", "spi_device", "chip_select=True",
                     "cannot be copied or pickled", "Raises TypeError", "Example:",
                     "strip.show()", "len(strip)", "strip[i] = color", "fill(color)",
                     "with glowrail.Tessivo_GlowRail(30, order='rgb') as strip:",
                     "strip.setPixelColor(0, glowrail.Color(255, 0, 0))", "IndexError"]:
            self.assertIn(text, manual)
        for name in set(METHODS):
            self.assertIn(getattr(Tessivo_GlowRail, name).__doc__.splitlines()[0], manual)

    def test_the_module_says_where_to_start(self):
        self.assertIn("Tessivo_GlowRail", glowrail.__doc__)
        self.assertIn("help(glowrail.Tessivo_GlowRail)", glowrail.__doc__)

    def test_the_module_offers_the_methods_and_nothing_of_the_type_alone(self):
        public = sorted(name for name in dir(glowrail) if not name.startswith("_"))
        self.assertEqual(public, sorted(set(METHODS) | set(["Tessivo_GlowRail"])))
        for name in TYPE_ONLY + ["__reduce_ex__", "__reduce__"]:
            self.assertNotIn(name, vars(glowrail))
            self.assertTrue(callable(getattr(Tessivo_GlowRail, name)), name)


@unittest.skipIf(sys.version_info[0] < 3, "text signatures are Python 3's")
class TextSignatures(unittest.TestCase):
    """inspect.signature() reads every method, and each form of a call binds
    to its signature: the forms as the README gives them."""

    FORMS = [
        (Tessivo_GlowRail, [(), (60,), (60, 4000000), (60, 23, 24)],
         [{"order": "rgb"}, {"leds": 60, "spi_speed_hz": 4000000},
          {"leds": 60, "data_pin": 23, "clock_pin": 24},
          {"spi_bus": 1, "spi_device": 2, "chip_select": True}, {"leds": 60, "gamma": 2.2}]),
        ("setPixelColor", [(0, 0xFF0000), (0, (255, 0, 0)), (0, 255, 0, 0)], []),
        ("show", [(), (b"\xff\x00\x00\x00",)], []),
        ("fill", [(0,), ((1, 2, 3),)], []),
        ("__exit__", [(None, None, None)], []),
        ("__reduce_ex__", [(2,)], []),
        ("Color", [(1, 2, 3)], []),
        ("getPixelColor", [(0,)], []),
        ("setBrightness", [(5,)], []),
    ] + [(name, [()], []) for name in ["begin", "clear", "numPixels", "getBrightness",
                                         "getPixels", "close", "__enter__", "__reduce__"]]

    def test_every_form_binds(self):
        import inspect
        strip = Tessivo_GlowRail(1)
        for target, positional, keywords in self.FORMS:
            call = getattr(strip, target) if isinstance(target, str) else target
            signature = inspect.signature(call)
            for args in positional:
                signature.bind(*args)
            for kwargs in keywords:
                signature.bind(**kwargs)
        # Bound to the module, as to a strip, Color's self is left out.
        self.assertEqual(str(inspect.signature(glowrail.Color)), "(red, green, blue, /)")

    def test_every_method_of_the_type_has_one(self):
        import inspect
        for name in set(METHODS + TYPE_ONLY + ["__reduce__", "__reduce_ex__"]):
            parameters = list(inspect.signature(getattr(Tessivo_GlowRail, name)).parameters)
            self.assertEqual(parameters[0], "self", name)


if __name__ == "__main__":
    unittest.main()
