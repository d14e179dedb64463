"""Frames on the SPI device: what each show() puts in its one message."""

import unittest

from wire import COLOURS, cycled, dimmed, hexed, named, run, sent_messages, slots, spi_frame

RAINBOW = """
def rainbow(n):
    return [((i * 7) & 255, (i * 13 + 85) & 255, (i * 29 + 170) & 255) for i in range(n)]
"""


def rainbow(n):
    return [((i * 7) & 255, (i * 13 + 85) & 255, (i * 29 + 170) & 255) for i in range(n)]


class OneFrameTest(unittest.TestCase):
    def test_thirty_leds_red_on_the_first_go_out_as_one_message(self):
        result = run("""
            strip = glowrail.Tessivo_GlowRail(30)
            strip.begin()
            strip.setPixelColor(0, 0xFF0000)
            strip.show()
        """)
        self.assertIsNone(result.exception)
        self.assertEqual([(i["name"], i["value"]) for i in named(result, "ioctl")],
                         [("WR_MODE", 0x40), ("WR_MAX_SPEED_HZ", 8000000)])
        [message] = result.messages
        start, body, end = message["transfers"]
        self.assertEqual([t["len"] for t in (start, body, end)], [4, 120, 2])
        self.assertEqual([t["tx_buf"] for t in (start, body, end)], [False, True, False])
        for transfer in (start, body, end):
            self.assertEqual((transfer["speed_hz"], transfer["bits_per_word"],
                              transfer["cs_change"], transfer["delay_usecs"], transfer["rx_buf"]),
                             (8000000, 8, 0, 0, False))
        self.assertEqual(body["tx"], hexed(slots([(255, 0, 0)] + [(0, 0, 0)] * 29)))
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
        self.assertEqual([[t["len"] for t in m["transfers"]] for m in result.messages],
                         [[4, 4 * n, (n + 15) // 16] for n in counts])
        self.assertEqual([len(m["transfers"][0]["tx"] + m["transfers"][1]["tx"] +
                              m["transfers"][2]["tx"]) // 2 for m in result.messages],
                         [4, 9, 69, 74, 126, 589])
        self.assertEqual([f["bits"] for f in result.frames],
                         [8 * (4 + 4 * n + (n + 15) // 16) for n in counts])

    def test_colour_order_reaches_the_strip(self):
        result = run(RAINBOW, """
            strip = glowrail.Tessivo_GlowRail(50)
            strip.begin()
            for i, (r, g, b) in enumerate(rainbow(50)):
                strip.setPixelColor(i, r, g, b)
            strip.show()
        """)
        self.assertEqual(result.leds, rainbow(50))
        self.assertEqual(sent_messages(result)[0]["transfers"][1]["tx"], hexed(slots(rainbow(50))))


class CallerBufferTest(unittest.TestCase):
    # (LED count, buffer, end-frame bytes)
    CASES = [
        (0, "", 0),
        (0, "\x01" * 10, 1),
        (0, "\xaa\x55" * 34, 2),
        (10, "\xaa\x55" * 34, 1),
        (30, "\x12\x34\x56\x78\x9a", 2),
        (3, "\xff\x01\x02\x03" * 25, 1),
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
        self.assertEqual(len(result.messages), len(self.CASES))
        for (n, data, end), message in zip(self.CASES, result.messages):
            start, body, tail = message["transfers"]
            self.assertEqual((start["len"], body["len"], tail["len"]), (4, len(data), end),
                             (n, data))
            # Never scaled, though brightness is set.
            self.assertEqual(body["tx"], hexed(data), (n, data))

    def test_str_and_buffer_objects_are_accepted(self):
        result = run("""
            strip = glowrail.Tessivo_GlowRail(1)
            strip.begin()
            strip.show("\\xff\\x01\\x02\\x03")
            strip.show(buffer("\\xff\\x04\\x05\\x06"))
        """)
        self.assertEqual([m["transfers"][1]["tx"] for m in result.messages],
                         ["ff010203", "ff040506"])

    def test_an_argument_that_is_no_buffer_sends_nothing(self):
        result = run("""
            strip = glowrail.Tessivo_GlowRail(4)
            strip.begin()
            strip.show(42)
        """)
        self.assertEqual(result.exception["type"], "TypeError")
        self.assertEqual(result.messages, [])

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
        self.assertEqual([m["transfers"][1]["tx"] for m in result.messages],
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
        self.assertEqual([m["transfers"][1]["tx"] for m in result.messages],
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
        self.assertEqual(result.messages[-1]["transfers"][1]["tx"], hexed(slots([(200, 100, 50)])))


class StreamRoadTest(unittest.TestCase):
    """With no memory for the scaled copy, the frame goes out write by write."""

    COUNTS = [0, 1, 16, 17, 100]

    def test_streamed_frames_carry_the_bytes_of_the_scaled_message(self):
        result = run("""
            for n in %r:
                strip = glowrail.Tessivo_GlowRail(n)
                strip.begin()
                for i in range(n):
                    strip.setPixelColor(i, *%r[i %% 3])
                strip.setBrightness(127)
                fault("malloc:%%d=ENOMEM" %% (4 * n))
                strip.show()  # streamed
                flush()
                strip.show()  # the allocation is tried again, and succeeds
                flush()
                strip.close()
        """ % (self.COUNTS, COLOURS))
        self.assertIsNone(result.exception)
        # One message per strip: the other frame went out as plain writes.
        self.assertEqual(len(result.messages), len(self.COUNTS))
        expected = bytearray()
        for n in self.COUNTS:
            frame = spi_frame(slots(dimmed(cycled(COLOURS, n), 127)), (n + 15) // 16)
            expected += frame + frame
        self.assertEqual(hexed(result.wire_bytes()), hexed(expected))

    def test_the_worked_stream_bytes(self):
        result = run("""
            strip = glowrail.Tessivo_GlowRail(1)
            strip.begin()
            strip.setPixelColor(0, 0x80, 0xFF, 0x10)  # slot: ff 10 80 ff
            strip.setBrightness(127)
            fault("malloc:4=ENOMEM")
            strip.show()
        """)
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
            self.assertEqual([t["speed_hz"] for t in message["transfers"]], [rates[index]] * 3)
            self.assertEqual([t["len"] for t in message["transfers"]], [4, 4 * n, (n + 15) // 16])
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
            emit(strip.show("abcd"))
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

    def test_begin_again_closes_the_earlier_descriptor_first(self):
        result = run("""
            strip = glowrail.Tessivo_GlowRail(2)
            strip.begin()
            strip.begin()
            strip.show()
        """)
        calls = [(e["ev"], e["result"] if e["ev"] == "open" else e["fd"]) for e in result.events
                 if e["ev"] == "close" or e["ev"] == "open" and e["path"] == "/dev/spidev0.0"]
        first, second = calls[0][1], calls[2][1]
        # The last close is deallocation's, at exit.
        self.assertEqual(calls, [("open", first), ("close", first), ("open", second),
                                 ("close", second)])
        self.assertEqual(result.messages[0]["fd"], second)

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
            fault("malloc:28=ENOMEM@1+")
            strip.close()
            strip.begin()
            strip.setPixelColor(3, 255, 255, 255)
            strip.show()
        """)
        self.assertIsNone(result.exception)
        self.assertEqual(result.writes, [])
        self.assertEqual(len(result.messages), 2)
        self.assertEqual(result.leds[3], (200, 200, 200))  # 255 at brightness 200


class LongStripTest(unittest.TestCase):
    """spidev refuses a message over its buffer; long strips go in pieces."""

    SNIPPET = """
        strip = glowrail.Tessivo_GlowRail(%d)
        strip.begin()
        for i, (r, g, b) in enumerate(rainbow(%d)):
            strip.setPixelColor(i, r, g, b)
        for _ in range(2):
            strip.show()
            flush()
    """
    BUFSIZ_FILE = "/sys/module/spidev/parameters/bufsiz"

    # (LEDs, the device's bufsiz, faults, the transmit limit every piece keeps to)
    CASES = [
        (2000, None, None, 4096),
        (1025, None, None, 4096),
        (600, 1000, None, 1000),
        (2000, None, "fopen:%s=ENOENT" % BUFSIZ_FILE, 4096),
    ]

    def shows(self, result):
        """The messages of each show: a refused whole frame, then its pieces."""
        frames = []
        for message in result.messages:
            if message["result"] < 0:
                self.assertEqual(message["errno"], 90)  # EMSGSIZE
                frames.append([])
            else:
                frames[-1].append(message)
        return frames

    def test_a_long_strip_goes_out_in_pieces_that_fit_the_device(self):
        for n, bufsiz, faults, limit in self.CASES:
            case = (n, bufsiz, faults)
            settings = dict(leds=n)
            if bufsiz:
                settings["spi_bufsiz"] = bufsiz
            if faults:
                settings["faults"] = faults
            result = run(RAINBOW, self.SNIPPET % (n, n), **settings)
            self.assertIsNone(result.exception, case)
            frame = hexed(spi_frame(slots(rainbow(n)), (n + 15) // 16))
            shows = self.shows(result)
            self.assertEqual(len(shows), 2, case)
            for pieces in shows:
                self.assertGreater(len(pieces), 1, case)
                for piece in pieces:
                    self.assertLessEqual(
                        sum(t["len"] for t in piece["transfers"] if t["tx_buf"]), limit, case)
                first, last = pieces[0]["transfers"][0], pieces[-1]["transfers"][-1]
                self.assertEqual([(t["tx_buf"], t["len"]) for t in (first, last)],
                                 [(False, 4), (False, (n + 15) // 16)], case)
                self.assertEqual("".join(t["tx"] for m in pieces for t in m["transfers"]), frame,
                                 case)
            self.assertEqual(len(result.frames), 2, case)
            self.assertEqual(result.leds, rainbow(n), case)
            # Read once, when a frame first hits the limit.
            self.assertLessEqual(
                len([e for e in named(result, "fopen") if e["path"] == self.BUFSIZ_FILE]), 1, case)

    def test_a_strip_that_fits_the_buffer_stays_one_message(self):
        result = run(RAINBOW, self.SNIPPET % (1024, 1024), leds=1024)
        self.assertEqual([(m["result"] >= 0, len(m["transfers"])) for m in result.messages],
                         [(True, 3)] * 2)
        self.assertEqual(result.leds, rainbow(1024))


if __name__ == "__main__":
    unittest.main()
