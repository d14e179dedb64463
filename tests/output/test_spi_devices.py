"""The SPI device a strip sends through: spi_bus and spi_device choose the
node, chip_select whether its CE line is driven. On the simulated board each
strip hangs on a bus, behind a buffer gated by one CE line or behind none."""

import errno
import unittest

from wire import WireTest, end_bytes, named, rainbow, run, slots, spi_frame

COLOURS_SNIPPET = """
    def light(strip, colours):
        for i, (r, g, b) in enumerate(colours):
            strip[i] = (r, g, b)
        strip.show()
        flush()
"""


class DeviceChoiceTest(WireTest):
    # A strip on each bus's wires, behind no gate.
    STRIPS = ["spi0:leds=3", "spi1:leds=3"]

    # (keywords, the board's overlays, the node begin() opens, the mode it
    # sets: SPI_NO_CS unless chip_select, the strip that lights)
    CASES = [
        ({}, None, "/dev/spidev0.0", 0x40, "spi0"),
        ({"spi_device": 1}, None, "/dev/spidev0.1", 0x40, "spi0"),
        ({"spi_bus": 1}, "spi0-2cs,spi1-1cs", "/dev/spidev1.0", 0x40, "spi1"),
        ({"spi_bus": 1, "spi_device": 2, "chip_select": True}, "spi1-3cs", "/dev/spidev1.2", 0,
         "spi1"),
    ]

    def test_the_keywords_choose_the_node_and_its_bus_lights(self):
        for kwargs, overlays, node, mode, lit in self.CASES:
            case = (kwargs, overlays)
            result = run(COLOURS_SNIPPET, """
                strip = glowrail.Tessivo_GlowRail(3, **%r)
                strip.begin()
                light(strip, %r)
                emit(repr(strip))
            """ % (kwargs, rainbow(3)), spi=overlays, strips=self.STRIPS)
            self.assertIsNone(result.exception, case)
            self.assertEqual([e["path"] for e in named(result, "open")], [node], case)
            self.assertEqual([(i["name"], i["value"]) for i in named(result, "ioctl")],
                             [("WR_MODE", mode), ("WR_MAX_SPEED_HZ", 8000000)], case)
            self.assertEqual([m["device"] for m in result.messages], [node], case)
            self.assertWire(result, [spi_frame(slots(rainbow(3)), end_bytes(3))], case)
            self.assertEqual([f["strip"] for f in result.frames], [lit], case)
            self.assertEqual(result.leds_of(lit), rainbow(3), case)
            self.assertIn(" on %s " % node, result.values[0], case)

    def test_a_node_that_does_not_open_is_named(self):
        # SPI1 without its overlay has no nodes; with it, a user without the
        # rights cannot open them.
        for settings, code in [({}, errno.ENOENT), ({"spi": "spi1-1cs", "no_root": True},
                                                    errno.EACCES)]:
            result = run("""
                strip = glowrail.Tessivo_GlowRail(3, spi_bus=1)
                try:
                    strip.begin()
                except IOError as error:
                    emit([error.errno, error.filename])
            """, **settings)
            self.assertIsNone(result.exception, settings)
            self.assertEqual(result.stdout, "Can't open /dev/spidev1.0 (try 'sudo')\n", settings)
            self.assertEqual(result.values, [[code, "/dev/spidev1.0"]], settings)

    def test_a_refused_frame_names_the_node(self):
        result = run("""
            strip = glowrail.Tessivo_GlowRail(3, spi_bus=1, spi_device=1)
            strip.begin()
            fault("ioctl:MESSAGE=EIO")
            try:
                strip.show()
            except IOError as error:
                emit([error.errno, error.filename])
        """, spi="spi1-2cs")
        self.assertIsNone(result.exception)
        self.assertEqual(result.values, [[errno.EIO, "/dev/spidev1.1"]])


class GatedStripsTest(WireTest):
    """Two strips on bus 0, each behind a buffer gated by a CE line."""

    GATED = ["spi0-ce0:leds=3", "spi0-ce1:leds=1100"]

    def test_each_gated_strip_lights_with_its_own_devices_frames(self):
        # The strip behind CE1 is long enough to go in several requests, each
        # of which asserts CE1 while it is clocked.
        first, second = rainbow(3), rainbow(1100)[::-1]
        result = run(COLOURS_SNIPPET, """
            near = glowrail.Tessivo_GlowRail(3, chip_select=True)
            far = glowrail.Tessivo_GlowRail(1100, spi_device=1, chip_select=True)
            near.begin()
            far.begin()
            light(near, %r)
            light(far, %r)
            light(near, %r)
        """ % (first, second, first[::-1]), strips=self.GATED, spi_align=128)
        self.assertIsNone(result.exception)
        self.assertEqual([(i["device"], i["value"]) for i in named(result, "ioctl")
                          if i["name"] == "WR_MODE"], [("/dev/spidev0.0", 0), ("/dev/spidev0.1", 0)])
        sent = [m for m in result.messages if m["result"] >= 0]
        self.assertGreater(len([m for m in sent if m["device"] == "/dev/spidev0.1"]), 1)
        self.assertEqual(set((m["ce"], tuple(m["strips"])) for m in sent),
                         set([(0, ("spi0-ce0",)), (1, ("spi0-ce1",))]))
        self.assertWire(result, [spi_frame(slots(colours), end_bytes(len(colours)))
                                 for colours in (first, second, first[::-1])])
        self.assertEqual([(f["strip"], f["n"]) for f in result.frames],
                         [("spi0-ce0", 1), ("spi0-ce1", 1), ("spi0-ce0", 2)])
        self.assertEqual(result.leds_of("spi0-ce0"), first[::-1])
        self.assertEqual(result.leds_of("spi0-ce1"), second)

    def test_without_chip_select_every_strip_on_the_bus_takes_every_frame(self):
        # SPI_NO_CS leaves the CE lines alone: the gated buffers never pass,
        # and a strip behind no gate takes both strips' frames.
        result = run(COLOURS_SNIPPET, """
            near = glowrail.Tessivo_GlowRail(3)
            far = glowrail.Tessivo_GlowRail(3, spi_device=1)
            near.begin()
            far.begin()
            light(near, %r)
            light(far, %r)
        """ % (rainbow(3), rainbow(3)[::-1]), strips=self.GATED + ["spi0:leds=3"])
        self.assertIsNone(result.exception)
        self.assertEqual([m["ce"] for m in result.messages], [-1, -1])
        self.assertEqual([f["strip"] for f in result.frames], ["spi0", "spi0"])
        self.assertEqual(result.leds_of("spi0"), rainbow(3)[::-1])


if __name__ == "__main__":
    unittest.main()
