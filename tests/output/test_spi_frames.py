"""Frames on the SPI device: what each show() puts in its one message."""

import errno
import sys
import unittest

from pixel_buffer import frame_block_bytes
from wire import (COLOURS, WireTest, cycled, dimmed, end_bytes, frame_body, hexed, named, rainbow,
                  requests_by_frame, run, sent_messages, slots, spi_frame)

class OneFrameTest(WireTest):
    def test_thirty_leds_red_on_the_first_go_out_as_one_transfer(self):
        result = run("""
            strip = glowrail.Tessivo_GlowRail(30)
            strip.begin()
            strip.setPixelColor(0, 0xFF0000)
            strip.show()
        """)
        self.assertIsNone(result.exception)
        self.assertEqual([(i["name"], i["value"]) for i in named(result, "ioctl")],
                         [("WR_MODE", 0x40), ("WR_MAX_SPEED_HZ", 8000000)])
        # The start frame, the LED frames and the end frame lie in one block,
        # so they go as one transfer from one buffer (the kernel skips a
        # transfer without one).
        [message] = result.messages
        [transfer] = message["transfers"]
        self.assertEqual((transfer["len"], transfer["tx_buf"], transfer["shifted"]),
                         (4 + 120 + 2, True, True))
        self.assertEqual((transfer["speed_hz"], transfer["bits_per_word"],
                          transfer["cs_change"], transfer["delay_usecs"], transfer["rx_buf"]),
                         (8000000, 8, 0, 0, False))
        pixels = slots([(255, 0, 0)] + [(0, 0, 0)] * 29)
        self.assertEqual(transfer["tx"], "00000000" + hexed(pixels) + "0000")
        self.assertWire(result, [spi_frame(pixels, 2)])
        self.assertEqual(result.leds, [(255, 0, 0)] + [(0, 0, 0)] * 29)

    def test_frame_lengths_follow_the_led_count(self):
        counts = [0, 1, 16, 17, 30, 144]
        result = run("""
            for n in %r:
                strip = glowrail.Tessivo_GlowRail(n)
                strip.begin()
                strip.show()
                strip.close()
                flush()
        """ % counts)
        self.assertIsNone(result.exception)
        self.assertEqual([len(m) for m in requests_by_frame(result)], [1] * len(counts))
        self.assertWire(result, [spi_frame(slots([(0, 0, 0)] * n), end_bytes(n)) for n in counts])
        self.assertEqual([f["bits"] for f in result.frames],
                         [8 * (4 + 4 * n + end_bytes(n)) for n in counts])

    def test_colour_order_reaches_the_strip(self):
        result = run("""
            strip = glowrail.Tessivo_GlowRail(50)
            strip.begin()
            for i, (r, g, b) in enumerate(%r):
                strip.setPixelColor(i, r, g, b)
            strip.show()
        """ % rainbow(50))
        self.assertEqual(result.leds, rainbow(50))
        self.assertEqual(frame_body(sent_messages(result)[0], 50), hexed(slots(rainbow(50))))


class CallerBufferTest(WireTest):
    # (LED count, buffer, end-frame bytes)
    CASES = [
        (0, b"", 0),
        (0, b"\x01" * 10, 1),
        (0, b"\xaa\x55" * 34, 2),
        (10, b"\xaa\x55" * 34, 1),
        (30, b"\x12\x34\x56\x78\x9a", 2),
        (3, b"\xff\x01\x02\x03" * 25, 1),
    ]

    def test_a_caller_buffer_goes_out_whole_with_the_end_frame_for_its_strip(self):
        result = run("""
            for n, data in %r:
                strip = glowrail.Tessivo_GlowRail(n)
                strip.setBrightness(100)
                strip.begin()
                strip.show(bytearray(data))
                strip.close()
                flush()
        """ % [(n, data) for n, data, _ in self.CASES])
        self.assertIsNone(result.exception)
        self.assertEqual([len(m) for m in requests_by_frame(result)], [1] * len(self.CASES))
        # Never scaled, though brightness is set.
        self.assertWire(result, [spi_frame(data, end)
                                 for n, data, end in self.CASES])

    def test_every_bytes_like_body_is_accepted(self):
        # And in Python 2.7 its buffer objects, and str, which is bytes there.
        result = run("""
            import array, sys
            bodies = [b"\\xff\\x01\\x02\\x03", bytearray(b"\\xff\\x04\\x05\\x06"),
                      memoryview(b"\\xff\\x07\\x08\\x09"), array.array("B", [255, 10, 11, 12])]
            if sys.version_info[0] < 3:
                bodies.append(buffer("\\xff\\x0d\\x0e\\x0f"))
            strip = glowrail.Tessivo_GlowRail(1)
            strip.begin()
            for body in bodies:
                strip.show(body)
        """)
        self.assertIsNone(result.exception)
        expected = ["ff010203", "ff040506", "ff070809", "ff0a0b0c"]
        if sys.version_info[0] < 3:
            expected.append("ff0d0e0f")
        self.assertEqual([m["transfers"][1]["tx"] for m in result.messages], expected)

    def test_an_argument_that_is_no_buffer_sends_nothing(self):
        bodies = ["42"]
        if sys.version_info[0] >= 3:
            bodies.append('"\\xff\\x01\\x02\\x03"')  # text, not bytes
        for body in bodies:
            result = run("""
                strip = glowrail.Tessivo_GlowRail(4)
                strip.begin()
                strip.show(%s)
            """ % body)
            self.assertEqual(result.exception["type"], "TypeError", body)
            self.assertEqual(result.messages, [], body)

    def test_two_or_three_arguments_are_refused_and_send_nothing(self):
        result = run("""
            strip = glowrail.Tessivo_GlowRail(2)
            strip.begin()
            strip.setPixelColor(1, 1, 2, 3)
            for args in [("a", "b"), (1, 2, 3)]:
                try:
                    strip.show(*args)
                except TypeError:
                    emit("refused")
            strip.show()
        """)
        self.assertEqual(result.values, ["refused"] * 2)
        self.assertEqual([frame_body(m, 2) for m in result.messages],
                         [hexed(slots([(0, 0, 0), (1, 2, 3)]))])


class BrightnessTest(unittest.TestCase):
    BRIGHTNESSES = [255, 254, 128, 1, 0]
    COLOURS = COLOURS + [(0, 0, 0)]

    def test_brightness_scales_colours_and_keeps_the_leading_byte(self):
        result = run("""
            strip = glowrail.Tessivo_GlowRail(%d)
            strip.begin()
            for i, (r, g, b) in enumerate(%r):
                strip.setPixelColor(i, r, g, b)
            for brightness in %r:
                strip.setBrightness(brightness)
                strip.show()
                flush()
        """ % (len(self.COLOURS), self.COLOURS, self.BRIGHTNESSES))
        # Dimmed or not, the frame is one transfer.
        self.assertEqual([len(m["transfers"]) for m in result.messages], [1] * 5)
        self.assertEqual([frame_body(m, len(self.COLOURS)) for m in result.messages],
                         [hexed(slots(dimmed(self.COLOURS, b))) for b in self.BRIGHTNESSES])

    def test_scaling_never_changes_the_stored_pixels(self):
        result = run("""
            strip = glowrail.Tessivo_GlowRail(1)
            strip.begin()
            strip.setPixelColor(0, 200, 100, 50)
            strip.setBrightness(10)
            strip.show()
            strip.setBrightness(255)
            strip.show()
        """)
        self.assertEqual(frame_body(result.messages[-1], 1), hexed(slots([(200, 100, 50)])))


class StreamRoadTest(WireTest):
    """With no memory for the scaled copy, the frame goes out write by write.
    (A strip of no LEDs has nothing to scale, and needs no copy.)"""

    COUNTS = [1, 16, 17, 100]

    def test_streamed_frames_carry_the_bytes_of_the_scaled_message(self):
        result = run("""
            for n, block in %r:
                strip = glowrail.Tessivo_GlowRail(n)
                strip.begin()
                for i in range(n):
                    strip.setPixelColor(i, *%r[i %% 3])
                strip.setBrightness(127)
                fault("malloc:%%d=ENOMEM" %% block)
                strip.show()  # streamed
                flush()
                strip.show()  # the allocation is tried again, and succeeds
                flush()
                strip.close()
        """ % ([(n, frame_block_bytes(n)) for n in self.COUNTS], COLOURS))
        self.assertIsNone(result.exception)
        # One message per strip: the other frame went out as plain writes.
        self.assertEqual(len(result.messages), len(self.COUNTS))
        expected = bytearray()
        for n in self.COUNTS:
            frame = spi_frame(slots(dimmed(cycled(COLOURS, n), 127)), (n + 15) // 16)
            expected += frame + frame
        self.assertWire(result, [expected])

    def test_the_worked_stream_bytes(self):
        result = run("""
            strip = glowrail.Tessivo_GlowRail(1)
            strip.begin()
            strip.setPixelColor(0, 0x80, 0xFF, 0x10)  # slot: ff 10 80 ff
            strip.setBrightness(127)
            fault("malloc:%d=ENOMEM")
            strip.show()
        """ % frame_block_bytes(1))
        self.assertEqual(result.messages, [])
        self.assertEqual(hexed(result.wire_bytes()), "00000000" "ff08407f" "00")


class RateTest(unittest.TestCase):
    def test_each_strip_carries_its_own_rate_body_and_end(self):
        rates = [0, 1000000, 32000000]
        result = run("""
            strips = [glowrail.Tessivo_GlowRail(n, rate) for n, rate in %r]
            for strip in strips:
                strip.begin()
            for strip in strips + strips[::-1]:
                strip.show()
                flush()
        """ % [(3 + 17 * i, rate) for i, rate in enumerate(rates)])
        self.assertIsNone(result.exception)
        speeds = [i["value"] for i in named(result, "ioctl") if i["name"] == "WR_MAX_SPEED_HZ"]
        self.assertEqual(speeds, rates)
        opened = [e["result"] for e in named(result, "open") if e["path"] == "/dev/spidev0.0"]
        self.assertEqual(len(set(opened)), 3)
        order = [0, 1, 2, 2, 1, 0]
        for index, message in zip(order, result.messages):
            n = 3 + 17 * index
            self.assertEqual(message["fd"], opened[index])
            self.assertEqual([(t["len"], t["speed_hz"]) for t in message["transfers"]],
                             [(4 + 4 * n + (n + 15) // 16, rates[index])])
        self.assertEqual(len(result.frames), 6)


class LifeCycleTest(unittest.TestCase):
    def test_show_without_an_open_device_sends_nothing(self):
        result = run("""
            strip = glowrail.Tessivo_GlowRail(5)
            emit(strip.show())
            strip.setBrightness(10)
            emit(strip.show())
            strip.begin()
            strip.close()
            emit(strip.show())
            emit(strip.show(b"abcd"))
        """)
        self.assertIsNone(result.exception)
        self.assertEqual(result.values, [None] * 4)
        self.assertEqual((result.messages, result.writes), ([], []))

    def test_close_twice_closes_once(self):
        result = run("""
            strip = glowrail.Tessivo_GlowRail(5)
            strip.close()
            strip.begin()
            emit(strip.close())
            emit(strip.close())
        """)
        [opened] = [e for e in named(result, "open") if e["path"] == "/dev/spidev0.0"]
        self.assertEqual([e["fd"] for e in named(result, "close")], [opened["result"]])
        self.assertEqual(result.values, [None, None])

    def spi_descriptor_calls(self, result):
        return [(e["ev"], e["result"] if e["ev"] == "open" else e["fd"]) for e in result.events
                if e["ev"] == "close" or e["ev"] == "open" and e["path"] == "/dev/spidev0.0"]

    def test_begin_again_closes_the_earlier_descriptor_once_the_new_one_is_open(self):
        result = run("""
            strip = glowrail.Tessivo_GlowRail(2)
            strip.begin()
            strip.begin()
            strip.show()
        """)
        calls = self.spi_descriptor_calls(result)
        first, second = calls[0][1], calls[1][1]
        # The last close is deallocation's, at exit.
        self.assertEqual(calls, [("open", first), ("open", second), ("close", first),
                                 ("close", second)])
        self.assertEqual(result.messages[0]["fd"], second)

    def test_a_refused_begin_keeps_the_working_output(self):
        result = run("""
            strip = glowrail.Tessivo_GlowRail(2)
            strip.begin()
            fault("open:/dev/spidev0.0=EBUSY")
            try:
                strip.begin()
            except IOError as error:
                emit(error.errno)
            strip.setPixelColor(1, 1, 2, 3)
            strip.show()
        """)
        self.assertIsNone(result.exception)
        self.assertEqual(result.values, [errno.EBUSY])
        calls = self.spi_descriptor_calls(result)
        kept = calls[0][1]
        self.assertEqual(calls, [("open", kept), ("open", -1), ("close", kept)])
        self.assertEqual([m["fd"] for m in result.messages], [kept])
        self.assertEqual(result.leds, [(0, 0, 0), (1, 2, 3)])

    def test_deallocation_closes_the_device(self):
        result = run("""
            strip = glowrail.Tessivo_GlowRail(2)
            strip.begin()
            del strip
            emit("gone")
        """)
        [opened] = [e for e in named(result, "open") if e["path"] == "/dev/spidev0.0"]
        self.assertEqual([e["fd"] for e in named(result, "close")], [opened["result"]])

    def test_the_scaled_buffer_outlives_close_and_begin(self):
        # Once the copy exists, no later scaled frame needs an allocation: with
        # every allocation of its size refused, frames still go as messages.
        result = run("""
            strip = glowrail.Tessivo_GlowRail(7)
            strip.setBrightness(200)
            strip.begin()
            strip.show()
            fault("malloc:%d=ENOMEM@1+")
            strip.close()
            strip.begin()
            strip.setPixelColor(3, 255, 255, 255)
            strip.show()
        """ % frame_block_bytes(7))
        self.assertIsNone(result.exception)
        self.assertEqual(result.writes, [])
        self.assertEqual(len(result.messages), 2)
        self.assertEqual(result.leds[3], (200, 200, 200))  # 255 at brightness 200


if __name__ == "__main__":
    unittest.main()
