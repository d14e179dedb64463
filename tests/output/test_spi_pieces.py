"""Frames against spidev's buffer: one request when the frame fits, else pieces.

spidev refuses a request (EMSGSIZE) whose transmit transfers, each rounded up
to the kernel's DMA alignment, add up to more than its bufsiz. The alignment is
32 bytes on ARMv6 kernels, 64 on 32-bit ARMv7 ones and 128 on 64-bit ones.
"""

import errno
import unittest

from wire import (COLOURS, WireTest, cycled, dimmed, end_bytes, named, rainbow, requests_by_frame,
                  run, slots, spi_frame)

BUFSIZ_FILE = "/sys/module/spidev/parameters/bufsiz"


def aligned(length, alignment):
    return (length + alignment - 1) // alignment * alignment


def fits_one_request(frame_parts, alignment, bufsiz):
    """The kernel's rule, for a frame of these transfer lengths in one request."""
    return sum(aligned(length, alignment) for length in frame_parts) <= bufsiz


# Each road runs twice, on a strip of its own: (what, LEDs, brightness, the
# colours set, a caller buffer's LED colours or None, the colours shown).
ROADS = [
    ("144 LEDs", 144, 255, rainbow(144), None, rainbow(144)),
    ("1000 LEDs", 1000, 255, rainbow(1000), None, rainbow(1000)),
    ("2000 LEDs, dimmed", 2000, 100, cycled(COLOURS, 2000), None,
     dimmed(cycled(COLOURS, 2000), 100)),
    ("no LEDs", 0, 255, [], None, []),
    ("a caller buffer", 30, 255, [], rainbow(30)[::-1], rainbow(30)[::-1]),
    ("a long caller buffer on no LEDs", 0, 255, [], rainbow(1250), rainbow(1250)),
]

ROADS_SNIPPET = """
    for n, brightness, colours, data in %r:
        strip = glowrail.Tessivo_GlowRail(n)
        strip.begin()
        for i, (r, g, b) in enumerate(colours):
            strip.setPixelColor(i, r, g, b)
        strip.setBrightness(brightness)
        for _ in range(2):
            if data is None:
                strip.show()
            else:
                strip.show(bytearray(data))
            flush()
        strip.close()
"""


def road_frame(leds, brightness, colours, data):
    """The frame of a road, and its transfer lengths in wire order: the
    strip's own frame, dimmed or not, lies in one block, while a caller's
    buffer has the start and end frames apart from it."""
    if data is None:
        body = slots(dimmed(colours, brightness))
        frame = spi_frame(body, end_bytes(leds))
        return frame, [len(frame)] if leds else [4]
    length = leds or len(data) // 4
    return spi_frame(data, end_bytes(length)), [4, len(data), end_bytes(length)]


class RoadsTest(WireTest):
    ALIGNMENTS = [32, 64, 128]
    BUFSIZES = [4096, 3000]

    def test_every_road_puts_exactly_its_frame_on_the_wire(self):
        snippet = ROADS_SNIPPET % [(leds, brightness, colours, slots(data) if data else None)
                                   for _, leds, brightness, colours, data, _ in ROADS]
        for alignment in self.ALIGNMENTS:
            for bufsiz in self.BUFSIZES:
                result = run(snippet, spi_align=alignment, spi_bufsiz=bufsiz)
                self.check_roads(result, alignment, bufsiz)

    def check_roads(self, result, alignment, bufsiz):
        self.assertIsNone(result.exception, (alignment, bufsiz))
        frames, sent = [], iter(requests_by_frame(result))
        shown = iter(result.frames)
        for what, leds, brightness, colours, data, colours_shown in ROADS:
            case = (what, alignment, bufsiz)
            frame, parts = road_frame(leds, brightness, colours,
                                      slots(data) if data else None)
            frames += [frame, frame]
            first, second = next(sent), next(sent)
            if fits_one_request([p for p in parts if p], alignment, bufsiz):
                self.assertEqual([[m["result"] >= 0 for m in show] for show in (first, second)],
                                 [[True], [True]], case)
            else:
                # One refused request on the first frame; the strip goes in
                # pieces from then on.
                self.assertEqual([m["errno"] for m in first[:1]], [errno.EMSGSIZE], case)
                self.assertEqual([m["result"] >= 0 for m in first[1:] + second],
                                 [True] * (len(first) - 1 + len(second)), case)
                self.assertEqual(len(first) - 1, len(second), case)
                self.assertGreater(len(second), 1, case)
            for _ in range(2):
                self.assertEqual([tuple(led[:3]) for led in next(shown)["leds"][:len(colours_shown)]],
                                 colours_shown, case)
        self.assertWire(result, frames, (alignment, bufsiz))

    # Requests a frame takes once the strip knows its plan, with the default
    # bufsiz: (LEDs, alignment, requests). 1,007 LEDs fill 4,095 bytes; 1,008
    # need 4,099.
    REQUESTS = [(144, 32, 1), (144, 64, 1), (144, 128, 1),
                (1000, 32, 1), (1000, 64, 1), (1000, 128, 1),
                (1007, 128, 1), (1008, 32, 2), (1008, 128, 2)]

    def test_requests_per_frame(self):
        for leds, alignment, requests in self.REQUESTS:
            result = run("""
                strip = glowrail.Tessivo_GlowRail(%d)
                strip.begin()
                for _ in range(3):
                    strip.show()
                    flush()
            """ % leds, spi_align=alignment)
            self.assertIsNone(result.exception)
            self.assertEqual([len([m for m in show if m["result"] >= 0])
                              for show in requests_by_frame(result)][1:], [requests] * 2,
                             (leds, alignment))


class PiecePlanTest(WireTest):
    SNIPPET = """
        strip = glowrail.Tessivo_GlowRail(%d)
        strip.begin()
        for i, (r, g, b) in enumerate(%r):
            strip.setPixelColor(i, r, g, b)
        for _ in range(2):
            strip.show()
            flush()
    """

    def shows(self, leds, **settings):
        result = run(self.SNIPPET % (leds, rainbow(leds)), leds=leds, **settings)
        self.assertIsNone(result.exception, settings)
        frame = spi_frame(slots(rainbow(leds)), end_bytes(leds))
        self.assertWire(result, [frame, frame], settings)
        self.assertEqual(result.leds, rainbow(leds), settings)
        return result

    def test_the_plan_is_kept_per_descriptor(self):
        result = run("""
            strip = glowrail.Tessivo_GlowRail(1100)
            for _ in range(2):
                strip.begin()
                for _ in range(3):
                    strip.show()
                    flush()
                strip.close()
        """, spi_align=64)
        refused = [len([m for m in show if m["result"] < 0]) for show in requests_by_frame(result)]
        self.assertEqual(refused, [1, 0, 0] * 2)
        # spidev's bufsiz is read once, when a frame first does not fit.
        self.assertEqual(len([e for e in named(result, "fopen") if e["path"] == BUFSIZ_FILE]), 1)

    def test_other_buffers(self):
        # bufsiz 1000 and 200 are no multiple of any alignment; without the
        # parameter file, 4096 is taken.
        for settings in [dict(spi_bufsiz=1000, spi_align=128),
                         dict(spi_bufsiz=200, spi_align=128),
                         dict(spi_align=128, faults="fopen:%s=ENOENT" % BUFSIZ_FILE)]:
            self.shows(2000, **settings)

    def test_a_long_end_frame(self):
        # 10,000 LEDs need a 625-byte end frame: as one request where spidev's
        # buffer is large, in pieces where it is not.
        one = self.shows(10000, spi_bufsiz=65536, spi_align=128)
        self.assertEqual([len(show) for show in requests_by_frame(one)], [1, 1])
        pieces = self.shows(10000, spi_align=128)
        self.assertEqual([m["result"] >= 0 for m in requests_by_frame(pieces)[1]],
                         [True] * len(requests_by_frame(pieces)[1]))

    # Kernels whose buffer is smaller than the 4096 bytes taken when the
    # parameter cannot be read: (bufsiz, alignment).
    UNREAD_BUFSIZ = [(1000, 128), (200, 32), (64, 64)]

    def test_an_unreadable_bufsiz_smaller_than_assumed(self):
        for bufsiz, alignment in self.UNREAD_BUFSIZ:
            case = (bufsiz, alignment)
            # assertWire: every byte of both frames reached the wire once, in
            # order, so each refused piece went out whole after it.
            result = self.shows(300, spi_bufsiz=bufsiz, spi_align=alignment,
                                faults="fopen:%s=ENOENT" % BUFSIZ_FILE)
            first, second = requests_by_frame(result)
            refused = [m["errno"] for m in first if m["result"] < 0]
            self.assertGreater(len(refused), 1, case)
            self.assertEqual(refused, [errno.EMSGSIZE] * len(refused), case)
            # The budget that went through is kept: the next frame has no
            # refusal.
            self.assertEqual([m["result"] >= 0 for m in second], [True] * len(second), case)
            self.assertGreater(len(second), 1, case)

    def test_a_buffer_below_the_alignment(self):
        # A bufsiz of 100 holds transfers of 64 bytes at an alignment of 32 or
        # 64; at 128 no transfer fits, not even one LED frame's: the budget is
        # halved from 100 down to 4 bytes (100, 50, 25, 12, 6, 4) on the first
        # frame, which then fails, and the next frame tries that last budget
        # alone.
        self.shows(30, spi_bufsiz=100, spi_align=64)
        result = run("""
            strip = glowrail.Tessivo_GlowRail(30)
            strip.begin()
            for _ in range(2):
                try:
                    strip.show()
                except IOError as error:
                    emit([error.errno, error.filename])
                flush()
        """, spi_bufsiz=100, spi_align=128)
        self.assertIsNone(result.exception)
        self.assertEqual(result.values, [[errno.EMSGSIZE, "/dev/spidev0.0"]] * 2)
        self.assertEqual([m["result"] for m in result.messages], [-1] * 8)
        self.assertEqual(result.wire_bytes(), bytearray())


if __name__ == "__main__":
    unittest.main()
