"""Python's conventions judged by the simulated board: a with block opens
the strip's device and closes it however the block ends; a show() before any
begin() sends nothing and says so once; repr tells an open strip."""

import os
import textwrap
import unittest

from glowsim_harness import Scenario

SPI = "/dev/spidev0.0"


def run(snippet, **settings):
    return Scenario(**settings).run(textwrap.dedent(snippet))


def device_calls(result, path=SPI):
    """("open", fd) and ("close", fd) of the device, in order."""
    calls, fds = [], set()
    for e in result.calls:
        if e["ev"] == "open" and e.get("path") == path and e["result"] >= 0:
            fds.add(e["result"])
            calls.append(("open", e["result"]))
        elif e["ev"] == "close" and e.get("fd") in fds:
            calls.append(("close", e["fd"]))
    return calls


def snippet_closes(result):
    """Whether every descriptor the snippet opened was closed within it."""
    opened = set()
    for e in result.snippet_events:
        if e.get("ev") == "open" and e.get("path") == SPI and e["result"] >= 0:
            opened.add(e["result"])
        elif e.get("ev") == "close":
            opened.discard(e.get("fd"))
    return not opened


class WithBlock(unittest.TestCase):
    def test_the_block_begins_and_closes_the_strip_however_it_ends(self):
        result = run("""
            class Stop(Exception):
                pass
            strip = glowrail.Tessivo_GlowRail(2)
            with strip as entered:
                emit([entered is strip, repr(strip)])
                strip[0] = (1, 2, 3)
                strip.show()
            emit(repr(strip))
            try:
                with strip:
                    strip[1] = (4, 5, 6)
                    strip.show()
                    raise Stop()
            except Stop:
                emit("the block's exception went on")
            emit(repr(strip))
            def leave_early():
                for _ in range(3):
                    with strip:
                        return
            leave_early()
            emit(repr(strip))
        """)
        self.assertIsNone(result.exception)
        closed = "<glowrail.Tessivo_GlowRail: 2 LEDs on /dev/spidev0.0 at 8000000 Hz, closed>"
        self.assertEqual(result.values, [
            [True, closed.replace("closed>", "open>")], closed, "the block's exception went on",
            closed, closed])
        calls = device_calls(result)
        self.assertEqual([call for call, _ in calls], ["open", "close"] * 3)
        self.assertTrue(snippet_closes(result))
        self.assertEqual(len(result.frames), 2)
        self.assertEqual(result.leds, [(1, 2, 3), (4, 5, 6)])

    def test_a_begin_that_fails_goes_on_and_leaves_nothing_open(self):
        # First a strip that cannot open at all, then one open already whose
        # begin again fails: begin() alone would keep its device, but no
        # __exit__ will come to close it.
        result = run("""
            strip = glowrail.Tessivo_GlowRail(2)
            for attempt in range(2):
                try:
                    with strip:
                        emit("entered")
                except IOError as error:
                    emit([error.errno, error.filename, repr(strip).endswith("closed>")])
                if attempt == 0:
                    clear_faults()
                    strip.begin()
                    fault("open:/dev/spidev0.0=EBUSY")
            strip.show()
        """, faults="open:/dev/spidev0.0=EACCES")
        self.assertIsNone(result.exception)
        self.assertEqual(result.values, [[13, SPI, True], [16, SPI, True]])
        self.assertEqual(result.stdout, "Can't open /dev/spidev0.0 (try 'sudo')\n" * 2)
        self.assertEqual(device_calls(result), [("open", device_calls(result)[0][1]),
                                                ("close", device_calls(result)[0][1])])
        self.assertEqual((result.messages, result.frames), ([], []))

    @unittest.skipIf(os.environ.get("GLOWRAIL_TEST_REGS_UNTRACED") == "1",
                     "judges the pins by traced registers")
    def test_a_gpio_strip_drives_its_pins_only_inside_the_block(self):
        result = run("""
            with glowrail.Tessivo_GlowRail(1, 5, 6) as strip:
                emit(repr(strip))
                strip.fill((9, 8, 7))
                strip.show()
            emit(repr(strip))
        """, pins=(5, 6), trace=["calls", "regs", "frames"])
        self.assertIsNone(result.exception)
        self.assertEqual(result.values, [
            "<glowrail.Tessivo_GlowRail: 1 LED on GPIO 5 (data) and GPIO 6 (clock), open>",
            "<glowrail.Tessivo_GlowRail: 1 LED on GPIO 5 (data) and GPIO 6 (clock), closed>"])
        self.assertEqual(result.leds, [(9, 8, 7)])
        # The last writes of the block's function-select word make both pins
        # inputs again (fields of 3 bits: pin 5 at bit 15, pin 6 at bit 18).
        select = [value for op, word, value in result.regs if op == "w" and word == 0]
        self.assertEqual(select[-1] >> 15 & 0x3F, 0, select)


class ShowBeforeBegin(unittest.TestCase):
    def test_sends_nothing_and_says_so_once_per_strip(self):
        result = run("""
            import warnings
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                strips = [glowrail.Tessivo_GlowRail(2), glowrail.Tessivo_GlowRail(2, 5, 6)]
                for strip in strips:
                    strip.show()
                    strip.show(b"\\xff\\x01\\x02\\x03")
                    strip.show()
                emit([[str(w.message), w.category.__name__, w.lineno] for w in caught])
                strips[0].begin()
                strips[0].show()
                strips[0].close()
                strips[0].show()  # closed on purpose: no word of it
                emit(len(caught))
        """, pins=(5, 6))
        self.assertIsNone(result.exception)
        warned, total = result.values
        self.assertEqual(len(warned), 2, warned)
        for message, category, line in warned:
            self.assertEqual(category, "RuntimeWarning")
            self.assertEqual(message, "show() sent nothing: no begin() has opened the strip's "
                             "output; call begin() first, or use the strip in a with block")
            self.assertEqual(line, 7)  # the caller's first show()
        self.assertEqual(total, 2)
        self.assertEqual(len(result.frames), 1)
        self.assertEqual(len(result.messages), 1)

    def test_a_warning_made_an_error_refuses_the_call_and_no_other(self):
        result = run("""
            import warnings
            warnings.simplefilter("error", RuntimeWarning)
            strip = glowrail.Tessivo_GlowRail(2)
            try:
                strip.show(b"\\xff\\x01\\x02\\x03")
            except RuntimeWarning as warning:
                emit(str(warning))
            strip.show()
            strip.begin()
            strip.show()
        """)
        self.assertIsNone(result.exception)
        self.assertEqual(len(result.values), 1)
        self.assertIn("show() sent nothing", result.values[0])
        self.assertEqual(len(result.messages), 1)


if __name__ == "__main__":
    unittest.main()
