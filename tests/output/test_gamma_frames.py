"""Strips with a gamma on the wire: every LED's light, as the record's bytes
and 5-bit level give it, against its target, on every road that sends the
strip's own pixels (SPI through the scaled copy, write by write without one,
bit-banged); a caller's buffer goes out untouched.

The target and the level are worked out here from the rule itself, never
from the module's tables: channel light T = 65535 * (c / 255)**gamma *
(b / 255), the level the smallest L of 1 to 31 with max(T) * 31 <= L * 65535,
and each channel's light L/31 * byte/255 within half a byte step at that
level of T / 65535.
"""

import unittest

from pixel_buffer import frame_block_bytes
from wire import WireTest, run, slots, spi_frame

DATA, CLOCK = 4, 5

GAMMAS = [1.0, 1.8, 2.2, 2.8, 3.0]
# Down and up again, so that rows left over from another brightness show.
BRIGHTNESSES = [255, 128, 20, 1, 0, 200, 254]
# An odd count: the size of the copy, 52 bytes, is none the interpreter
# asks malloc for, so that a fault on it reaches the module alone.
COLOURS = [(0, 0, 0), (255, 255, 255), (1, 1, 1), (30, 30, 30), (255, 128, 10), (1, 255, 128),
           (128, 1, 255), (2, 3, 4), (254, 253, 252), (17, 0, 0), (0, 64, 0), (100, 100, 255),
           (0, 0, 1)]
LEDS = len(COLOURS)

# An exact half, which a rational target can be, may round either way.
TIE = 1e-9

# The frames of one road: a strip per gamma, a frame per brightness. {strip}
# makes the road's strip at `gamma`; {before} runs before each show().
FRAMES = """
    for gamma in %r:
        strip = {strip}
        strip.begin()
        for i, colour in enumerate(%r):
            strip[i] = colour
        for brightness in %r:
            strip.setBrightness(brightness)
            {before}
            strip.show()
            flush()
        strip.close()
""" % (GAMMAS, COLOURS, BRIGHTNESSES)

ROADS = {
    "spi": dict(strip="glowrail.Tessivo_GlowRail(%d, gamma=gamma)" % LEDS, before="pass"),
    "streamed": dict(strip="glowrail.Tessivo_GlowRail(%d, gamma=gamma)" % LEDS,
                     before='fault("malloc:%d=ENOMEM")' % frame_block_bytes(LEDS)),
    "bit-banged": dict(strip="glowrail.Tessivo_GlowRail(%d, %d, %d, gamma=gamma)"
                       % (LEDS, DATA, CLOCK), before="pass"),
}


def target(channel, gamma, brightness):
    return 65535.0 * (channel / 255.0) ** gamma * (brightness / 255.0)


def level_by_the_rule(colour, gamma, brightness):
    most = max(target(c, gamma, brightness) for c in colour)
    return next(level for level in range(1, 32) if most * 31 <= level * 65535.0 or level == 31)


def off_target(led, colour, gamma, brightness):
    """What is wrong with an LED as the record has it ([r, g, b, level])
    for the colour set, or None."""
    level = led[3]
    if level != level_by_the_rule(colour, gamma, brightness):
        return "level %d, the rule's %d" % (level, level_by_the_rule(colour, gamma, brightness))
    half_step = level / 31.0 / 255 / 2
    for name, byte, c in zip("rgb", led[:3], colour):
        light = level / 31.0 * byte / 255
        wanted = target(c, gamma, brightness) / 65535
        if abs(light - wanted) > half_step * (1 + TIE):
            return "%s byte %d gives %r at level %d, target %r" % (name, byte, light, level,
                                                                    wanted)
    return None


def led_frames(leds):
    """The wire bytes of LEDs as the record has them, in the default order:
    0xE0 | level, blue, red, green."""
    data = bytearray()
    for r, g, b, level in leds:
        data += bytearray([0xE0 | level, b, r, g])
    return data


class EveryRoadTest(WireTest):
    def frames_of(self, road):
        settings = {}
        if road == "bit-banged":
            settings = dict(trace=["frames"], pins="%d,%d" % (DATA, CLOCK))
        result = run(FRAMES.format(**ROADS[road]), **settings)
        self.assertIsNone(result.exception, road)
        self.assertEqual(len(result.frames), len(GAMMAS) * len(BRIGHTNESSES), road)
        return result

    def test_each_led_gives_its_target_light_at_the_lowest_level_that_holds_it(self):
        leds_by_road = {}
        for road in sorted(ROADS):
            result = self.frames_of(road)
            frames = iter(result.frames)
            for gamma in GAMMAS:
                for brightness in BRIGHTNESSES:
                    leds = next(frames)["leds"]
                    self.assertEqual(len(leds), LEDS)
                    for i, (led, colour) in enumerate(zip(leds, COLOURS)):
                        self.assertIsNone(off_target(led, colour, gamma, brightness),
                                          (road, gamma, brightness, "LED %d" % i, colour))
            leds_by_road[road] = [frame["leds"] for frame in result.frames]
            if road != "bit-banged":
                # What the LEDs took is what the wire carried, byte for byte.
                self.assertWire(result, [spi_frame(led_frames(leds), 1)
                                         for leds in leds_by_road[road]], road)
            if road == "streamed":
                self.assertEqual(result.messages, [])
        # One rule: the vector kernel of the copy and the LED-by-LED roads agree.
        self.assertEqual(leds_by_road["streamed"], leds_by_road["spi"])
        self.assertEqual(leds_by_road["bit-banged"], leds_by_road["spi"])

    def test_dim_colours_keep_their_steps(self):
        # At brightness 20 scaling alone sends (30, 30, 30) as (2, 2, 2) and
        # turns (12, 12, 12) black; through the level the one keeps six
        # steps and the other one.
        result = run("""
            strip = glowrail.Tessivo_GlowRail(3, gamma=2.2)
            strip.begin()
            strip[:] = [(30, 30, 30), (12, 12, 12), (255, 128, 10)]
            strip.setBrightness(20)
            strip.show()
        """)
        self.assertIsNone(result.exception)
        self.assertEqual(result.frames[-1]["leds"],
                         [[6, 6, 6, 1], [1, 1, 1, 1], [207, 45, 0, 3]])


class CallerBufferTest(WireTest):
    BODY = bytearray([0xFF, 1, 2, 3, 0xE5, 200, 100, 50, 0xE0, 9, 8, 7])

    def test_a_callers_buffer_goes_out_as_given_on_either_transport(self):
        show = """
            strip.setBrightness(20)
            strip.show(%r)
            flush()
            strip.setBrightness(255)
            strip.show(%r)
        """ % (bytes(self.BODY), bytes(self.BODY))
        spi = run("""
            strip = glowrail.Tessivo_GlowRail(3, gamma=2.2)
            strip.begin()
        """, show)
        self.assertIsNone(spi.exception)
        self.assertWire(spi, [spi_frame(self.BODY, 1)] * 2)
        gpio = run("""
            strip = glowrail.Tessivo_GlowRail(3, %d, %d, gamma=2.2)
            strip.begin()
        """ % (DATA, CLOCK), show, trace=["frames"], pins="%d,%d" % (DATA, CLOCK))
        self.assertIsNone(gpio.exception)
        # As the bytes say, in the default order: level, blue, red, green.
        shown = [[2, 3, 1, 31], [100, 50, 200, 5], [8, 7, 9, 0]]
        self.assertEqual([frame["leds"] for frame in gpio.frames], [shown, shown])

    def test_a_strip_of_no_leds_sends_the_start_frame_alone(self):
        result = run("""
            strip = glowrail.Tessivo_GlowRail(0, gamma=2.2)
            strip.begin()
            strip.setBrightness(40)
            strip.show()
            strip.show(b"\\xff\\x01\\x02\\x03")
        """)
        self.assertIsNone(result.exception)
        self.assertWire(result, [spi_frame(b"", 0), spi_frame(b"\xff\x01\x02\x03", 1)])


class WithoutGammaTest(WireTest):
    def test_none_sends_the_bytes_as_stored_or_scaled(self):
        colours = [(255, 128, 1), (30, 30, 30)]
        result = run("""
            strip = glowrail.Tessivo_GlowRail(2, gamma=None)
            strip.begin()
            strip[:] = %r
            strip.show()
            flush()
            strip.setBrightness(20)
            strip.show()
        """ % colours)
        self.assertIsNone(result.exception)
        # (21 * v) >> 8 at brightness 20.
        self.assertWire(result, [spi_frame(slots(colours), 1),
                                 spi_frame(slots([(20, 10, 0), (2, 2, 2)]), 1)])


if __name__ == "__main__":
    unittest.main()
