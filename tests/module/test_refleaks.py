"""Every entry point, on its success and its error paths, holds no reference
it should have dropped. Meaningful under a debug interpreter (python2.7-dbg,
python3-dbg); elsewhere each call is made once."""

import copy
import mmap
import operator
import pickle
import sys
import unittest
import warnings

import glowrail
from argument_kinds import IndexOnly, IntOnly
from glowrail import Tessivo_GlowRail
from refcheck import assert_no_refleak


def construct(*args, **kwargs):
    return Tessivo_GlowRail(*args, **kwargs)


def construct_recorded(shown, *args, **kwargs):
    """Python 3 records every warning shown (2.7 only the first from one
    line); the record is the test's to hold, not the module's."""
    try:
        return construct(*args, **kwargs)
    finally:
        if shown is not None:
            del shown[:]


def construct_through_new(*args, **kwargs):
    return Tessivo_GlowRail.__new__(Tessivo_GlowRail, *args, **kwargs)


def said_show_before_begin(strip):
    """The strip, once it has warned that a show() before begin() sends
    nothing: the warning is shown once per strip, and not here."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        strip.show()
    return strip


def construct_and_use(leds, **kwargs):
    strip = said_show_before_begin(Tessivo_GlowRail(leds, **kwargs))
    strip.setPixelColor(0, 0xFFFFFF)
    strip.setBrightness(3)
    strip.show()
    return strip.getPixels()


class ConstructionHoldsNothing(unittest.TestCase):
    def test_forms_that_construct(self):
        cases = [(), (3,), (3, 4000000), (3, 10, 11), (3, 10, 12)]
        for args in cases:
            assert_no_refleak(self, construct, *args)
            assert_no_refleak(self, construct_through_new, *args)

    def test_keywords(self):
        for kwargs in [{"order": "grb"}, {"order": u"grb"}, {"order": ""}, {"count": 5},
                       {"gamma": 2.2}, {"gamma": None}, {"gamma": 3}]:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")  # count=: see test_warnings_shown_ignored_and_raised
                assert_no_refleak(self, lambda: construct(3, **kwargs))

    def test_rejected_constructions(self):
        cases = [
            ((1, 2, 3, 4), {}),
            (("3",), {}),
            ((3, 10, 256), {}),
            ((2 ** 30,), {}),
            ((-1,), {}),
            ((3,), {"order": 5}),
            ((3,), {"order": "xxxr"}),
            ((3,), {"order": u"r\xe9"}),
            ((2 ** 32 + 5,), {}),
            ((2 ** 100,), {}),
            ((-2 ** 100,), {}),
            ((3.0,), {}),
            ((IntOnly(3),), {}),
            ((3, 2 ** 32), {}),
            ((3, 10, 2 ** 64), {}),
            ((3,), {"leds": 3}),
            ((3, 4, 5), {"spi_speed_hz": 1}),
            ((), {"leds": 3, "data_pin": 4}),
            ((), {"leds": -1}),
            ((3,), {"order": "r\x00\x00\x00bg"}),
            ((3,), {"order": u"rg\x00b"}),
            ((3,), {"gamma": "2.2"}),
            ((3,), {"gamma": True}),
            ((3,), {"gamma": float("nan")}),
            ((3,), {"gamma": 0.5}),
            ((3,), {"gamma": 10 ** 400}),
            ((3,), {"gamma": 2.2j}),
        ]
        for args, kwargs in cases:
            assert_no_refleak(self, lambda: construct(*args, **kwargs))
            assert_no_refleak(self, lambda: construct_through_new(*args, **kwargs))

    def test_keyword_forms(self):
        for kwargs in [{"leds": 3}, {"leds": 3, "spi_speed_hz": 4000000},
                       {"leds": 3, "data_pin": 4, "clock_pin": 5}, {"leds": IndexOnly(3)}]:
            assert_no_refleak(self, lambda: construct(**kwargs))
            assert_no_refleak(self, lambda: construct_through_new(**kwargs))

    def test_warnings_shown_ignored_and_raised(self):
        cases = [{"oder": "rgb"}, {"count": 5, "order": "rgb", "x": None}, {"order": "rg"}]
        for action in ["ignore", "always", "error"]:
            for kwargs in cases:
                with warnings.catch_warnings(record=action == "always") as shown:
                    warnings.simplefilter(action)
                    assert_no_refleak(self, lambda: construct_recorded(shown, 3, **kwargs))

    def test_a_used_strip_is_released_whole(self):
        assert_no_refleak(self, construct_and_use, 8)
        assert_no_refleak(self, lambda: construct_and_use(8, gamma=2.2))

    def test_warnings_of_a_rate_that_is_a_pin_and_refused_pins(self):
        for action in ["ignore", "error"]:
            with warnings.catch_warnings():
                warnings.simplefilter(action)
                assert_no_refleak(self, construct, 3, 18)
        for args, kwargs in [((3, 5, 5), {}), ((3, 23), {"clock_pin": 24}),
                             ((3, 23.0), {"data_pin": 4, "clock_pin": 5})]:
            assert_no_refleak(self, lambda: construct(*args, **kwargs))


class MethodsHoldNothing(unittest.TestCase):
    def setUp(self):
        self.strip = said_show_before_begin(Tessivo_GlowRail(4, order="rgb"))
        self.empty = Tessivo_GlowRail()

    def test_successful_calls(self):
        strip = self.strip
        cases = [
            (strip.clear,),
            (strip.setBrightness, 7),
            (strip.setPixelColor, 1, 0x123456),
            (strip.setPixelColor, 1, 1, 2, 3),
            (strip.setPixelColor, 99, 1),
            (strip.getPixelColor, 1),
            (strip.getPixelColor, 99),
            (strip.Color, 1, 2, 3),
            (glowrail.Color, 1, 2, 3),
            (strip.numPixels,),
            (strip.getBrightness,),
            (strip.getPixels,),
            (self.empty.getPixels,),
            (strip.__init__,),
            # Without begin there is no output: nothing to send, nothing to release.
            (strip.show,),
            (strip.show, b"\xff\x01\x02\x03"),
            (strip.show, bytearray(b"\xff\x01\x02\x03")),
            (strip.show, memoryview(b"\xff\x01\x02\x03")),
            (strip.close,),
        ]
        for case in cases:
            assert_no_refleak(self, *case)

    def test_rejected_calls(self):
        strip = self.strip
        cases = [
            (strip.setPixelColor, 0),
            (strip.setPixelColor, 0, 1, 2, 256),
            (strip.setPixelColor, "0", 1),
            (strip.setPixelColor, 0, 1, 2),
            (strip.getPixelColor, "0"),
            (strip.getPixelColor,),
            (strip.Color, 256, 0, 0),
            (glowrail.Color, 1, 2),
            (strip.setBrightness, 256),
            (strip.setBrightness,),
            (strip.clear, 1),
            (strip.getPixels, 1),
            (strip.setPixelColor, 0, 2 ** 32),
            (strip.setPixelColor, 0, -1),
            (strip.setPixelColor, 0.0, 1),
            (strip.setPixelColor, IntOnly(0), 1, 2, 3),
            (strip.getPixelColor, 1.0),
            (strip.show, 1, 2),
            (strip.show, None, None, None),
            (strip.show, 5),
            (copy.copy, strip),
            (copy.deepcopy, strip),
            (strip.__reduce__,),
            (strip.__reduce_ex__, 2),
        ] + [(pickle.dumps, strip, protocol) for protocol in range(pickle.HIGHEST_PROTOCOL + 1)]
        for case in cases:
            assert_no_refleak(self, *case)

    def test_indexes_outside_the_strip(self):
        strip = self.strip
        for index in [2 ** 32, 2 ** 32 + 1, -2 ** 63 + 2, 2 ** 200, -2 ** 200, IndexOnly(2 ** 40)]:
            assert_no_refleak(self, strip.setPixelColor, index, 0xFFFFFF)
            assert_no_refleak(self, strip.setPixelColor, index, 1, 2, 3)
            assert_no_refleak(self, strip.getPixelColor, index)

    @unittest.skipIf(sys.maxsize < 2 ** 32, "no buffer of 4 GiB on a 32-bit machine")
    def test_a_body_of_4_gib(self):
        try:
            body = mmap.mmap(-1, 2 ** 32)
        except (EnvironmentError, OverflowError, ValueError):
            self.skipTest("no 4 GiB mapping to be had here")
        try:
            assert_no_refleak(self, self.strip.show, body)
        finally:
            body.close()

    def test_the_sequence_protocol(self):
        strip = self.strip
        cases = [
            (len, strip),
            (list, strip),
            (repr, strip),
            (repr, Tessivo_GlowRail(2, 23, 24)),
            (repr, Tessivo_GlowRail(2, gamma=2.2)),
            (operator.getitem, strip, 1),
            (operator.getitem, strip, -1),
            (operator.getitem, strip, slice(None, None, -2)),
            (operator.setitem, strip, 0, 0x010203),
            (operator.setitem, strip, IndexOnly(-1), [1, 2, 3]),
            (operator.setitem, strip, slice(1, 3), b"\x01\x02\x03\x04\x05\x06"),
            (operator.setitem, strip, slice(1, 3), memoryview(b"\x01\x02\x03\x04\x05\x06")),
            (operator.setitem, strip, slice(None), [(1, 2, 3), 5, [6, 7, 8], 9]),
            (operator.setitem, strip, slice(None, None, 2), (c for c in (1, 2))),
            (strip.fill, (1, 2, 3)),
            (strip.fill, 0),
            (strip.setPixelColor, 0, (1, 2, 3)),
            (strip.setPixelColor, 99, [1, 2, 3]),
        ]
        for case in cases:
            assert_no_refleak(self, *case)

    def test_the_sequence_protocols_refusals(self):
        strip = self.strip
        cases = [
            (operator.getitem, strip, 4),
            (operator.getitem, strip, 2 ** 100),
            (operator.getitem, strip, "0"),
            (operator.setitem, strip, 4, 0),
            (operator.setitem, strip, 0, 2 ** 24),
            (operator.setitem, strip, 0, (1, 2)),
            (operator.setitem, strip, 0, (1, 2, 256)),
            (operator.setitem, strip, 0, (1, 2.0, 3)),
            (operator.setitem, strip, 0, "red"),
            (operator.setitem, strip, slice(1, 3), b"\x01"),
            (operator.setitem, strip, slice(1, 3), [1, 2, 3]),
            (operator.setitem, strip, slice(1, 3), [1]),
            (operator.setitem, strip, slice(1, 3), [1, None]),
            (operator.setitem, strip, slice(1, 3), 5),
            (operator.setitem, strip, slice(None, None, 0), []),
            (operator.delitem, strip, 0),
            (strip.fill, 1.5),
            (strip.fill, [1, 2, 3, 4]),
            (strip.setPixelColor, 0, (1, 2, -1)),
            (strip.setPixelColor, None, (1, 2, 3)),
        ]
        for case in cases:
            assert_no_refleak(self, *case)

    def test_with_blocks_that_cannot_begin(self):
        # Pins past 31 are refused before any device is touched.
        strip = Tessivo_GlowRail(2, 40, 41)

        def enter_and_fail():
            with strip:
                pass

        assert_no_refleak(self, enter_and_fail)
        assert_no_refleak(self, strip.__exit__, None, None, None)
        assert_no_refleak(self, strip.__exit__, None)
        # Opened ones run in the fuzzer's rounds under the simulator.

    def test_show_before_begin_warns(self):
        for action in ["ignore", "error"]:
            with warnings.catch_warnings():
                warnings.simplefilter(action)
                assert_no_refleak(self, lambda: Tessivo_GlowRail(2).show())
                assert_no_refleak(self, lambda: Tessivo_GlowRail(2).show(b"\xff\0\0\0"))

    def test_module_functions_without_a_strip(self):
        cases = [
            (glowrail.begin,),
            (glowrail.clear,),
            (glowrail.setBrightness, 5),
            (glowrail.setPixelColor, 0, 1),
            (glowrail.show,),
            (glowrail.getPixelColor, 0),
            (glowrail.numPixels,),
            (glowrail.getBrightness,),
            (glowrail.getPixels,),
            (glowrail.close,),
        ]
        for case in cases:
            assert_no_refleak(self, *case)


class TheCheckItself(unittest.TestCase):
    def test_a_leak_is_caught(self):
        import refcheck
        if not refcheck.counts_references():
            self.skipTest("counting references needs a debug interpreter")
        hoard = []
        with self.assertRaises(AssertionError):
            assert_no_refleak(self, lambda: hoard.append(object()))


if __name__ == "__main__":
    unittest.main()
