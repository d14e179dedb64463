"""Every way the SPI device can fail is reported, and the strip lives on."""

import errno
import unittest

from pixel_buffer import frame_block_bytes
from wire import (COLOURS, WireTest, cycled, dimmed, end_bytes, named, rainbow, run, sent_messages, slots,
                  spi_frame)

SPI = "/dev/spidev0.0"
# No memory for the dimmed copy of a strip of 10 LEDs.
NO_COPY = "malloc:%d=ENOMEM" % frame_block_bytes(10)
NO_COPY_OF_13 = "malloc:%d=ENOMEM" % frame_block_bytes(13)


class DeviceSettingsTest(unittest.TestCase):
    def test_mode_and_rate_requests_may_fail_unnoticed(self):
        result = run("""
            strip = glowrail.Tessivo_GlowRail(1, 0)
            strip.begin()
            strip.setPixelColor(0, 1, 2, 3)
            strip.show()
        """, faults="ioctl:WR_MODE=EINVAL;ioctl:WR_MAX_SPEED_HZ=EINVAL")
        self.assertIsNone(result.exception)
        self.assertEqual([i["result"] for i in named(result, "ioctl")], [-1, -1])
        self.assertEqual(result.leds, [(1, 2, 3)])


class RefusedFrameTest(unittest.TestCase):
    """A frame the device refuses raises; the next frame goes out as usual."""

    # (faults injected before the failing show, brightness, errno show reports);
    # the white LED 9 then shows 255 at brightness 255, else the brightness.
    CASES = [
        ("ioctl:MESSAGE=EIO", 255, errno.EIO),
        ("ioctl:MESSAGE=ENODEV", 100, errno.ENODEV),
        # No memory for the scaled copy: the frame is streamed, and a write fails.
        (NO_COPY + ";write=EIO@3", 100, errno.EIO),
        (NO_COPY + ";write=short@5", 100, errno.EIO),
    ]

    def test_a_refused_frame_raises_and_the_strip_stays_usable(self):
        for faults, brightness, code in self.CASES:
            result = run("""
                strip = glowrail.Tessivo_GlowRail(10)
                strip.setBrightness(%d)
                strip.begin()
                strip.setPixelColor(9, 255, 255, 255)
                fault(%r)
                try:
                    strip.show()
                except IOError as error:
                    emit([error.errno, error.filename])
                flush()
                strip.show()
            """ % (brightness, faults))
            self.assertIsNone(result.exception, faults)
            self.assertEqual(result.values, [[code, SPI]], faults)
            self.assertEqual(len(sent_messages(result)), 1, faults)
            self.assertEqual(result.leds[9], (brightness,) * 3, faults)

    def test_a_failed_write_stops_the_streamed_frame(self):
        result = run("""
            strip = glowrail.Tessivo_GlowRail(10)
            strip.setBrightness(100)
            strip.begin()
            fault("%s;write=EIO@6")
            try:
                strip.show()
            except IOError:
                pass
        """ % NO_COPY)
        self.assertEqual([w["result"] for w in result.writes], [1, 1, 1, 1, 4, -1])


class MidFrameFailureTest(WireTest):
    """A frame that fails part-way has put its first LEDs on the wire; the
    next show() sends a whole frame, and every LED shows it."""

    OLD = COLOURS[:1]
    NEW = COLOURS[1:]

    # (road, LEDs, brightness, faults from the start and from the failing
    # frame on, the bytes that reached the wire before it): 1,100 LEDs go in
    # two requests, the first holding the first 4,096 bytes of the frame, its
    # start frame and 1,023 LEDs; a dimmed frame with no memory for its copy
    # goes in one write per LED.
    ROADS = [
        ("pieces", 1100, 255, "", "ioctl:MESSAGE=EIO@2", 4 + 4 * 1023),
        ("writes", 13, 100, NO_COPY_OF_13 + "@1+", "write=EIO@7", 4 + 4 * 2),
        ("short write", 13, 100, NO_COPY_OF_13 + "@1+", "write=short@7", 4 + 4 * 2 + 2),
    ]

    def test_the_next_frame_is_sent_whole(self):
        for road, leds, brightness, before, during, reached in self.ROADS:
            old, new = cycled(self.OLD, leds), cycled(self.NEW, leds)
            # The colours' lists are made before the malloc fault: on a
            # 32-bit build a list of n items asks for as many bytes as the
            # scaled copy of n LEDs.
            result = run("""
                old, new = %r, %r
                strip = glowrail.Tessivo_GlowRail(%d)
                strip.setBrightness(%d)
                strip.begin()
                def show(colours):
                    for i, (r, g, b) in enumerate(colours):
                        strip.setPixelColor(i, r, g, b)
                    strip.show()
                    flush()
                if %r:
                    fault(%r)
                show(old)
                fault(%r)
                try:
                    show(new)
                except IOError as error:
                    emit(error.errno)
                    flush()
                emit(len(strip))
                show(new)
            """ % (old, new, leds, brightness, before, before, during), spi_align=64)
            self.assertIsNone(result.exception, (road, result.exception, result.stderr))
            self.assertEqual(result.values, [errno.EIO, leds], road)
            old_frame = spi_frame(slots(dimmed(old, brightness)), end_bytes(leds))
            new_frame = spi_frame(slots(dimmed(new, brightness)), end_bytes(leds))
            self.assertWire(result, [old_frame, new_frame[:reached], new_frame], road)
            after_failure, after_next = [[tuple(led[:3]) for led in frame["leds"]]
                                         for frame in result.frames[1:]]
            # The LEDs the failed frame reached show it, the rest the frame before.
            shown = len([1 for led, colour in zip(after_failure, dimmed(new, brightness))
                         if led == colour])
            self.assertTrue(0 < shown <= (reached - 4) // 4, (road, shown))
            self.assertEqual(after_failure, dimmed(new, brightness)[:shown] +
                             dimmed(old, brightness)[shown:], road)
            self.assertEqual(after_next, dimmed(new, brightness), road)


class ReferenceTest(unittest.TestCase):
    def test_failing_calls_hold_no_references(self):
        result = run("""
            import sys
            unopened = glowrail.Tessivo_GlowRail(4)
            refusing = glowrail.Tessivo_GlowRail(4)
            refusing.begin()
            fault("open:/dev/spidev0.0=EACCES@1+;ioctl:MESSAGE=EIO@1+")
            def calls():
                for call in (unopened.begin, refusing.show, lambda: refusing.show(7),
                             lambda: refusing.show("abcd")):
                    try:
                        call()
                    except (IOError, TypeError):
                        pass
            def growth():
                calls()
                before = sys.gettotalrefcount()
                for _ in range(100):
                    calls()
                return sys.gettotalrefcount() - before
            emit(growth() if hasattr(sys, "gettotalrefcount") else 0)
        """)
        self.assertIsNone(result.exception)
        self.assertLessEqual(result.values[0], 10)


if __name__ == "__main__":
    unittest.main()
