"""Other threads run while a frame is on the wire: show() lets the GIL go for
the SPI request and the bit-banged loop, a call of another thread on the same
strip waits for the frame to end, and a strip on another device sends
meanwhile. Judged by events, never by time: the simulator holds a frame's
request (the hold fault) until the snippet releases it, and each test waits
for what it needs to see before it does."""

import os
import textwrap
import unittest

from glowsim_harness import Scenario

# Under valgrind the register pages are plain memory (valgrind_suite.py):
# no register access to hold, and no pulses to judge a GPIO frame by.
REGISTERS_TRACED = os.environ.get("GLOWRAIL_TEST_REGS_UNTRACED") != "1"

# Where a frame is held, by transport: its SPI request, or the first access
# of the GPIO registers its bit-banged loop makes.
HOLDS = {"spi": "ioctl:MESSAGE=hold@1", "gpio": "reg=hold@1"}
PINS = (23, 24)
# The boards a transport's frames are held on: a GPIO strip's through the
# BCM2835 block's registers, and through RP1's on the Pi 5.
BOARDS = {"spi": (None,), "gpio": (None, "pi5")}

# Run by every snippet: the two strips, one on each device, with colours of
# their own, and a call watched from a thread of its own.
PRELUDE = """
import sys, threading

strips = {"spi": glowrail.Tessivo_GlowRail(3), "gpio": glowrail.Tessivo_GlowRail(2, 23, 24)}
for strip in strips.values():
    strip.begin()
strips["spi"][:] = [(1, 2, 3), (4, 5, 6), (7, 8, 9)]
strips["gpio"][:] = [(10, 11, 12), (13, 14, 15)]

def in_thread(target, *args):
    thread = threading.Thread(target=target, args=args)
    thread.start()
    return thread

class Watched(object):
    '''A call made in a thread of its own, watched by the profiler, which
    sees it enter its C function and return from it.'''

    def __init__(self, call, *args):
        self.call, self.args, self.returned = call, args, False
        self.entered = threading.Lock()
        self.entered.acquire()
        self.thread = in_thread(self._run)

    def _watch(self, frame, event, arg):
        if arg is self.call and event == "c_call":
            self.entered.release()
        elif arg is self.call and event == "c_return":
            self.returned = True

    def _run(self):
        sys.setprofile(self._watch)
        try:
            self.call(*self.args)
        finally:
            sys.setprofile(None)

    def waits(self):
        '''Once it has entered: whether it waits there without the GIL. A
        call that went its way at once would have held the GIL until it
        returned, so that this thread could not have looked before.'''
        self.entered.acquire()
        return not self.returned
"""


TIMEOUT = 60


def run(snippet, board=None, **settings):
    if board is not None:
        settings["board"] = board
    settings.setdefault("timeout", TIMEOUT)
    settings.setdefault("trace", ["calls", "spi", "frames"])
    return Scenario(pins=PINS, **settings).run(textwrap.dedent(PRELUDE) +
                                              textwrap.dedent(snippet))


def check_ran_through(test, result, case):
    """The snippet ended by itself: one that the harness had to stop had a
    thread that waited for ever (the GIL kept through a held frame, say)."""
    if result.returncode == -9:
        test.fail("%s: stopped after %d s, with a thread waiting for ever" % (case, TIMEOUT))
    test.assertEqual((result.returncode, result.exception), (0, None),
                     "%s: %s" % (case, result.stderr[-2000:]))


def colours(frame):
    return [tuple(led[:3]) for led in frame["leds"]]


COLOURS = {"spi": [(1, 2, 3), (4, 5, 6), (7, 8, 9)], "gpio": [(10, 11, 12), (13, 14, 15)]}
# Python work of a known amount, and its known result.
WORK = 20000
WORK_RESULT = sum(i * i for i in range(WORK))


class OtherThreadsRun(unittest.TestCase):
    SNIPPET = """
        held_strip, other = strips[%(held)r], strips[%(other)r]
        fault(%(hold)r)
        frame = in_thread(held_strip.show)
        wait_held()
        worked = threading.Event()
        def work():
            total = 0
            for i in range(%(work)d):
                total += i * i
            emit(total)
            other.show()
            worked.set()
        worker = in_thread(work)
        worked.wait()
        emit(held())
        flush()  # the other strip's frame ends before the held one goes on
        release()
        frame.join()
        worker.join()
    """

    def test_while_a_frame_is_held_another_thread_works_and_sends_on_the_other_device(self):
        for held, other, board in (("spi", "gpio", None), ("gpio", "spi", None),
                                   ("gpio", "spi", "pi5")):
            if held == "gpio" and not REGISTERS_TRACED:
                continue
            result = run(self.SNIPPET % dict(held=held, other=other, hold=HOLDS[held], work=WORK),
                         board=board)
            case = "%s held on %s" % (held, board or "the default board")
            check_ran_through(self, result, case)
            # The work was done, and the other strip's frame sent, while the
            # held frame was still held.
            self.assertEqual(result.values, [WORK_RESULT, 1], case)
            frames = [(f["transport"], colours(f)) for f in result.frames]
            expected = [(other, COLOURS[other]), (held, COLOURS[held])]
            if not REGISTERS_TRACED:
                expected = [f for f in expected if f[0] != "gpio"]
            self.assertEqual([(t, c[:len(COLOURS[t])]) for t, c in frames], expected, case)
            [message] = result.messages
            self.assertEqual(message.get("held", False), held == "spi", case)


class StripsOnTwoSpiDevices(unittest.TestCase):
    """Two strips on bus 0, each on a device of its own and behind a gate on
    that device's CE line: while one strip's request is held, the other's
    goes out, each with its own transfer records."""

    SNIPPET = """
        import threading
        near = glowrail.Tessivo_GlowRail(3, chip_select=True)
        far = glowrail.Tessivo_GlowRail(2, spi_device=1, chip_select=True)
        near[:] = %r
        far[:] = %r
        near.begin()
        far.begin()
        fault("ioctl:MESSAGE=hold@1")
        frame = threading.Thread(target=near.show)
        frame.start()
        wait_held()
        far.show()
        flush()
        emit(held())
        release()
        frame.join()
    """

    NEAR, FAR = COLOURS["spi"], COLOURS["gpio"]

    def test_a_strip_on_another_spi_device_sends_while_a_frame_is_held(self):
        result = Scenario(timeout=TIMEOUT, strips=["spi0-ce0:leds=3", "spi0-ce1:leds=2"]).run(
            textwrap.dedent(self.SNIPPET % (self.NEAR, self.FAR)))
        check_ran_through(self, result, "spidev0.0 held")
        self.assertEqual(result.values, [1])
        self.assertEqual([(m["device"], m.get("held", False)) for m in result.messages],
                         [("/dev/spidev0.1", False), ("/dev/spidev0.0", True)])
        self.assertEqual([(f["strip"], colours(f)) for f in result.frames],
                         [("spi0-ce1", self.FAR), ("spi0-ce0", self.NEAR)])


class ACallOnTheSameStripWaits(unittest.TestCase):
    """A call of another thread on a strip whose frame is on the wire waits,
    without the GIL, until the frame is done; the frame goes out as it was,
    and the call has its way after it."""

    SNIPPET = """
        import operator
        strip = strips[%(transport)r]
        fault(%(hold)r)
        frame = in_thread(strip.show)
        wait_held()
        watched = Watched(%(call)s)
        emit(watched.waits())
        release()
        frame.join()
        watched.thread.join()
        flush()
        strip.show()
    """

    OLD = {"spi": COLOURS["spi"], "gpio": COLOURS["gpio"]}
    NINES = (9, 9, 9)

    # (the call, the transports, the colours the next frame shows, or None
    # for a strip closed by it). A second show() sends a caller's buffer, so
    # that its frame tells from the held one on the wire.
    CALLS = [
        ("strip.setPixelColor, 0, 9, 9, 9", ("spi", "gpio"), lambda old: [(9, 9, 9)] + old[1:]),
        ("operator.setitem, strip, 1, (9, 9, 9)", ("spi",),
         lambda old: old[:1] + [(9, 9, 9)] + old[2:]),
        ("operator.setitem, strip, slice(None), bytearray(b'\\x09' * 3 * len(strip))", ("spi",),
         lambda old: [(9, 9, 9)] * len(old)),
        ("strip.fill, (9, 9, 9)", ("spi",), lambda old: [(9, 9, 9)] * len(old)),
        ("strip.clear", ("spi",), lambda old: [(0, 0, 0)] * len(old)),
        # 127 halves every channel: (128 * v) >> 8.
        ("strip.setBrightness, 127", ("spi", "gpio"), lambda old: [
            tuple(c // 2 for c in colour) for colour in old]),
        ("strip.show, bytearray(b'\\xff\\x09\\x09\\x09' * len(strip))", ("spi", "gpio"),
         lambda old: old),
        ("strip.begin", ("spi",), lambda old: old),
        ("strip.close", ("spi", "gpio"), None),
    ]

    def test_each_call_waits_for_the_frame_and_has_its_way_after_it(self):
        for call, transports, after in self.CALLS:
            for transport, board in [(t, b) for t in transports for b in BOARDS[t]]:
                if transport == "gpio" and not REGISTERS_TRACED:
                    continue
                case = "%s on %s (%s)" % (call, transport, board or "the default board")
                result = run(self.SNIPPET % dict(transport=transport, hold=HOLDS[transport],
                                                 call=call), board=board)
                check_ran_through(self, result, case)
                self.assertEqual(result.values, [True], case)
                old = self.OLD[transport]
                frames = [colours(f)[:len(old)] for f in result.frames if
                          f["transport"] == transport]
                # The held frame as it was; then the call's own frame, if it
                # was show(), and the next one.
                shown = [old] + ([[self.NINES] * len(old)] if call.startswith("strip.show")
                                 else [])
                if after is not None:
                    shown.append(after(old))
                self.assertEqual(frames, shown, case)
                if transport == "spi":
                    self.check_descriptor_order(result, call, case)

    def check_descriptor_order(self, result, call, case):
        """The frame's request came before what begin() and close() do to
        the descriptor."""
        events = [(e["ev"], e.get("fd", e.get("result"))) for e in result.snippet_events
                  if e["ev"] == "message" or e["ev"] in ("open", "close") and
                  e.get("path", "/dev/spidev0.0") == "/dev/spidev0.0" and
                  e.get("fd", e.get("result", -1)) >= 0]
        held = [i for i, e in enumerate(result.snippet_events) if e.get("held")]
        first_message = [e for e in events if e[0] == "message"][0]
        self.assertEqual(len(held), 1, case)
        after = events[events.index(first_message) + 1:]
        if call == "strip.close":
            self.assertEqual(after, [("close", first_message[1])], case)
        elif call == "strip.begin":
            self.assertEqual([e[0] for e in after], ["open", "close", "message"], case)
            self.assertEqual(after[1][1], first_message[1], case)


class AForkDuringAFrame(unittest.TestCase):
    """A child forked while another thread's frame is on the wire has no such
    thread: its copy of the strip has no frame to wait for, and the child's
    calls on it go their way at once (a close lets go of none of the
    parent's pins)."""

    SNIPPET = """
        import os, signal
        strip = strips[%(transport)r]
        fault(%(hold)r)
        frame = in_thread(strip.show)
        wait_held()
        pid = os.fork()
        if pid == 0:
            # A child that waits for ever is ended by the alarm, and its
            # status tells; the harness could not stop it.
            signal.alarm(%(timeout)d)
            strip.setPixelColor(0, 9, 9, 9)
            strip.close()
            os._exit(0)
        emit(os.waitpid(pid, 0)[1])
        release()
        frame.join()
    """

    def test_the_childs_calls_on_the_strip_do_not_wait_for_the_parents_frame(self):
        for transport in ("spi", "gpio"):
            if transport == "gpio" and not REGISTERS_TRACED:
                continue
            result = run(self.SNIPPET % dict(transport=transport, hold=HOLDS[transport],
                                             timeout=TIMEOUT // 2))
            check_ran_through(self, result, "fork during a %s frame" % transport)
            self.assertEqual(result.values, [0], transport)
            frames = [colours(f) for f in result.frames if f["transport"] == transport]
            self.assertEqual(frames, [COLOURS[transport]], transport)


class ReferencesStayFlat(unittest.TestCase):
    def test_a_frame_on_the_wire_while_another_thread_works_holds_no_reference(self):
        result = run("""
            import unittest
            from refcheck import assert_no_refleak

            class Check(unittest.TestCase):
                def runTest(self):
                    pass

            spi, gpio = strips["spi"], strips["gpio"]
            def frame_while_another_works():
                fault("ioctl:MESSAGE=hold@1")
                frame = in_thread(spi.show)
                wait_held()
                waiting = Watched(spi.setPixelColor, 0, 9, 9, 9)
                waiting.waits()
                gpio.show()
                gpio[0] = (1, 2, 3)
                release()
                frame.join()
                waiting.thread.join()
                clear_faults()
                flush()
            assert_no_refleak(Check(), frame_while_another_works)
            emit("checked")
        """, trace=[])
        check_ran_through(self, result, "rounds of held frames")
        self.assertEqual(result.values, ["checked"])


if __name__ == "__main__":
    unittest.main()
