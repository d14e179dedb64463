"""Setting a GPIO strip's pins up and releasing them, seen in the registers."""

import errno
import os
import unittest

from wire import COLOURS, GPCLR0, GPSET0, RegisterReplay, named, run, written_words

TRACE = ["calls", "regs"]

# Register accesses of the set-up and the release of a strip whose pins both
# have function fields: a read-modify-write per function step (two per pin
# to set up, one to release), and the GPCLR0 write that drives the lines low.
BEGIN_OPS = 4 * 2 + 1
RELEASE_OPS = 2 * 2
# The interpreter deallocates the snippet's strips at exit, and deallocation
# releases their pins as close does: the last accesses of every run.


def gpio_run(snippet, **settings):
    settings.setdefault("trace", TRACE)
    return run(snippet, **settings)


class PinSetUpTest(unittest.TestCase):
    # (data pin, clock pin): fields in two registers, in one register (23 and
    # 24 both in GPFSEL2), at the ends of the drivable range.
    PAIRS = [(4, 5), (23, 24), (9, 10), (31, 0)]

    def test_begin_makes_both_pins_outputs_driven_low(self):
        for data, clock in self.PAIRS:
            result = gpio_run("""
                strip = glowrail.Tessivo_GlowRail(2, %d, %d)
                strip.begin()
            """ % (data, clock))
            self.assertIsNone(result.exception, (data, clock))
            self.assertEqual(len(result.regs), BEGIN_OPS + RELEASE_OPS)
            registers = RegisterReplay(result.regs[:BEGIN_OPS])
            self.assertEqual((registers.field(data), registers.field(clock)), (1, 1),
                             (data, clock))
            others = [p for p in range(60) if p not in (data, clock)]
            self.assertEqual([registers.field(p) for p in others],
                             [registers.initial_field(p) for p in others], (data, clock))
            self.assertEqual((registers.level(data), registers.level(clock)), (0, 0))
            # The only level write names exactly the strip's two pins.
            self.assertEqual([(op, word, value) for op, word, value in result.regs
                              if word in (GPSET0, GPCLR0)],
                             [("w", GPCLR0, (1 << data) | (1 << clock))], (data, clock))
            self.assertEqual(set(written_words(result)) - {data // 10, clock // 10}, {GPCLR0})

    def test_each_function_step_reads_the_register_afresh(self):
        result = gpio_run("""
            strip = glowrail.Tessivo_GlowRail(2, 23, 24)
            strip.begin()
        """)
        select_ops = [op for op, word, value in result.regs if word == 2]
        # Input then output for each pin, then input for each at exit, every
        # step its own read-modify-write.
        self.assertEqual(select_ops, ["r", "w"] * (4 + 2))

    def test_begin_close_begin(self):
        result = gpio_run("""
            strip = glowrail.Tessivo_GlowRail(2, 17, 27)
            strip.begin()
            strip.close()
            strip.show()  # no longer driven: sends nothing
            strip.close()  # released already: touches nothing
            strip.begin()
        """)
        self.assertIsNone(result.exception)
        begin, close = BEGIN_OPS, RELEASE_OPS
        self.assertEqual(len(result.regs), begin + close + begin + close)
        fields = []
        for end in (begin, begin + close, 2 * begin + close):
            registers = RegisterReplay(result.regs[:end])
            fields.append((registers.field(17), registers.field(27)))
        self.assertEqual(fields, [(1, 1), (0, 0), (1, 1)])
        self.assertEqual([word for op, word, value in result.regs[begin:begin + close]],
                         [1, 1, 2, 2])

    def test_two_strips_share_one_mapping_and_each_sets_up_its_pins(self):
        result = gpio_run("""
            a = glowrail.Tessivo_GlowRail(2, 4, 5)
            b = glowrail.Tessivo_GlowRail(2, 6, 7)
            a.begin()
            b.begin()
        """)
        self.assertEqual(len(named(result, "mmap")), 1)
        registers = RegisterReplay(result.regs[:2 * BEGIN_OPS])
        self.assertEqual([registers.field(p) for p in (4, 5, 6, 7)], [1, 1, 1, 1])


class ReleaseTest(unittest.TestCase):
    def test_close_makes_the_pins_inputs_and_drives_no_level(self):
        result = gpio_run("""
            strip = glowrail.Tessivo_GlowRail(2, 23, 24)
            strip.begin()
            strip.show()
            strip.close()
        """)
        last_level_write = max(i for i, (op, word, value) in enumerate(result.regs)
                               if word in (GPSET0, GPCLR0))
        released = result.regs[last_level_write + 1:]
        # close only: deallocation at exit finds the pins released already.
        self.assertEqual([(op, word) for op, word, value in released], [("r", 2), ("w", 2)] * 2)
        registers = RegisterReplay(result.regs)
        self.assertEqual((registers.field(23), registers.field(24)), (0, 0))

    def test_close_before_any_mapping_touches_nothing(self):
        result = gpio_run("""
            strip = glowrail.Tessivo_GlowRail(2, 4, 5)
            strip.close()
            strip.show()
            strip.show(b"abcd")
        """)
        self.assertIsNone(result.exception)
        self.assertEqual((result.regs, named(result, "mmap")), ([], []))
        self.assertNotIn("/dev/mem", [e.get("path") for e in result.events])


class OwnerReleaseTest(unittest.TestCase):
    """Only a strip that drives its pins releases them.

    `owner` drives pins 4 and 5; `other`, made with the pins given, goes through
    `before` (ahead of the owner's begin) and `after`. Nothing `other` does
    after the owner's begin may touch a register: the owner's pins stay
    outputs, and I2C pins 2 and 3 stay as they were.
    """

    REFUSED = "try:\n    other.begin()\nexcept ValueError:\n    pass\n"
    # (what, other's pins, before, after, register accesses of `before`)
    CASES = [
        ("never begun, closed", (4, 5), "", "other.close()", 0),
        ("never begun, deallocated", (4, 5), "", "del other", 0),
        ("never begun, made with the I2C pins", (2, 3), "", "other.close()\ndel other", 0),
        ("its begin refused", (4, 40), "", REFUSED + "other.close()\ndel other", 0),
        ("its begin refused, pins without a field", (60, 255), "", REFUSED + "del other", 0),
        ("closed already", (4, 5), "other.begin()\nother.close()", "other.close()\ndel other",
         BEGIN_OPS + RELEASE_OPS),
    ]

    def test_only_the_owner_releases(self):
        for what, pins, before, after, before_ops in self.CASES:
            result = gpio_run("\n".join([
                "other = glowrail.Tessivo_GlowRail(2, %d, %d)" % pins,
                before,
                "owner = glowrail.Tessivo_GlowRail(2, 4, 5)",
                "owner.begin()",
                after,
            ]))
            self.assertIsNone(result.exception, what)
            snippet_regs = [(e["op"], e["word"], e["value"]) for e in result.snippet_events
                            if e["ev"] == "reg"]
            self.assertEqual(len(snippet_regs), before_ops + BEGIN_OPS, what)
            registers = RegisterReplay(snippet_regs)
            self.assertEqual([registers.field(pin) for pin in (4, 5, 2, 3)], [1, 1, 0, 0], what)
            # At exit only the owner's deallocation releases pins: its own.
            self.assertEqual(len(result.regs), before_ops + BEGIN_OPS + RELEASE_OPS, what)


def snippet_regs(result):
    return [(e["op"], e["word"], e["value"]) for e in result.snippet_events if e["ev"] == "reg"]


class PinSharingTest(unittest.TestCase):
    """Two open strips never share a pin: when one let go of it, the other's
    frames would stop reaching its LEDs while its show() went on succeeding."""

    # (what, the open strip's pins, the second strip's, what EBUSY names)
    CASES = [
        ("the same pins", (4, 5), (4, 5), "data pin 4"),
        ("its data pin the other's clock", (4, 5), (5, 6), "data pin 5"),
        ("its clock pin the other's data", (4, 5), (6, 4), "clock pin 4"),
    ]

    def test_a_pin_another_open_strip_drives_is_refused_and_stays_driven(self):
        for what, first, second, named_pin in self.CASES:
            result = gpio_run("""
                first = glowrail.Tessivo_GlowRail(3, %d, %d)
                first.begin()
                for i, (r, g, b) in enumerate(%r):
                    first.setPixelColor(i, r, g, b)
                second = glowrail.Tessivo_GlowRail(3, %d, %d)
                try:
                    second.begin()
                except OSError as error:
                    emit([error.errno, str(error)])
                second.close()
                del second
                first.show()
                first.close()
                # Let go of, the pins are free for another strip.
                third = glowrail.Tessivo_GlowRail(3, %d, %d)
                third.begin()
            """ % (first + (COLOURS,) + second + second), pins="%d,%d" % first,
                trace=["calls", "regs", "frames"])
            self.assertIsNone(result.exception, what)
            self.assertEqual(len(result.values), 1, what)
            [[code, message]] = result.values
            self.assertEqual(code, errno.EBUSY, what)
            self.assertIn(named_pin, message, what)
            self.assertEqual(result.leds, COLOURS, what)
            registers = RegisterReplay(snippet_regs(result))
            self.assertEqual([registers.field(pin) for pin in second], [1, 1], what)


class ForkTest(unittest.TestCase):
    """After a fork the child holds a copy of the parent's strip, whose pins
    the parent still drives through the same registers."""

    SNIPPET = """
        import os
        strip = glowrail.Tessivo_GlowRail(3, 4, 5)
        strip.begin()
        pid = os.fork()
        if pid == 0:
            %s
            os._exit(0)
        os.waitpid(pid, 0)
        emit("parent")
        strip.close()
    """

    def test_a_child_lets_go_of_none_of_its_parents_pins(self):
        result = gpio_run(self.SNIPPET % "del strip")
        self.assertIsNone(result.exception)
        self.assertEqual(result.values, ["parent"])
        # The parent's begin and its close: no release in the child between.
        self.assertEqual(len(snippet_regs(result)), BEGIN_OPS + RELEASE_OPS)

    def test_a_child_drives_and_lets_go_of_its_own_strips_but_not_its_parents_pins(self):
        result = gpio_run(self.SNIPPET % "\n".join([
            "own = glowrail.Tessivo_GlowRail(3, 6, 7)",
            "            own.begin()",
            "            own.close()",
            "            try:",
            "                glowrail.Tessivo_GlowRail(3, 5, 8).begin()",
            "            except OSError as error:",
            "                emit(error.errno)",
        ]))
        self.assertIsNone(result.exception)
        self.assertEqual(result.values, [errno.EBUSY, "parent"])
        regs = snippet_regs(result)
        self.assertEqual(len(regs), BEGIN_OPS + (BEGIN_OPS + RELEASE_OPS) + RELEASE_OPS)
        registers = RegisterReplay(regs[:2 * BEGIN_OPS + RELEASE_OPS])
        self.assertEqual([registers.field(pin) for pin in (4, 5, 6, 7, 8)], [1, 1, 0, 0, 0])


class MappingFailureTest(unittest.TestCase):
    def test_a_failed_mapping_raises_and_a_later_begin_maps(self):
        result = gpio_run("""
            strip = glowrail.Tessivo_GlowRail(2, 4, 5)
            try:
                strip.begin()
            except OSError as error:
                emit([error.errno, str(error)])
            strip.show()
            strip.begin()
        """, faults="mmap=ENOMEM")
        self.assertIsNone(result.exception)
        [[code, message]] = result.values
        self.assertEqual(code, errno.ENOMEM)
        self.assertIn("Can't mmap()", message)
        self.assertIn(os.strerror(errno.ENOMEM), message)
        self.assertEqual([m["result"] == -1 for m in named(result, "mmap")], [True, False])
        # The descriptor is closed straight after each mapping, failed or not.
        mem_fds = [e["result"] for e in named(result, "open") if e["path"] == "/dev/mem"]
        self.assertEqual(len(mem_fds), 2)
        self.assertEqual([c["fd"] for c in named(result, "close")], mem_fds)
        registers = RegisterReplay(result.regs[:BEGIN_OPS])
        self.assertEqual((registers.field(4), registers.field(5)), (1, 1))


class UndrivablePinTest(unittest.TestCase):
    # (data pin, clock pin, the pin the error names)
    CASES = [(32, 5, "data pin 32"), (5, 40, "clock pin 40"), (5, 255, "clock pin 255"),
             (200, 3, "data pin 200")]

    def test_pins_from_32_up_are_refused_before_anything_is_touched(self):
        for data, clock, named_pin in self.CASES:
            result = gpio_run("""
                strip = glowrail.Tessivo_GlowRail(2, %d, %d)
                try:
                    strip.begin()
                except ValueError as error:
                    emit(str(error))
                strip.show()
            """ % (data, clock))
            self.assertIsNone(result.exception)
            [message] = result.values
            self.assertIn(named_pin, message)
            self.assertEqual((result.regs, named(result, "mmap")), ([], []))
            self.assertNotIn("/dev/mem", [e.get("path") for e in result.events])


if __name__ == "__main__":
    unittest.main()
