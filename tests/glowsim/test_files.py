"""The files glowsim writes about a run: the PNG timeline, and the VCD of the
clock and data lines, read back with an independent SPI decoder."""
import binascii
import os
import unittest

from glowsim_support import TempDir, environment, glowsim, read_png, sigrok_spi_bytes

# Prints the frame body the module sent, as the program itself knows it, so
# that the expected wire bytes come from the program and not from glowsim.
ONE_FRAME = """
import binascii, glowrail
strip = glowrail.Tessivo_GlowRail(%(args)s)
strip.begin()
for i in range(%(leds)d):
    strip.setPixelColor(i, (i * 37) & 255, (i * 91 + 7) & 255, (255 - i * 13) & 255)
strip.show()
print(binascii.hexlify(strip.getPixels()).decode())
strip.close()
"""


class WireTrace(unittest.TestCase):
    CASES = [
        # (transport, constructor arguments, LEDs, end-frame bytes)
        ("spi", "5", 5, 1),
        ("spi at 1 MHz", "17, 1000000", 17, 2),
        # 16 bit-banged LEDs end with 8 pulses: the frame is whole bytes.
        ("gpio", "16, 23, 24", 16, 1),
    ]

    def test_vcd_decodes_to_the_frame_bytes(self):
        for name, args, leds, end_bytes in self.CASES:
            with TempDir() as tmp:
                script = tmp.file("frame.py", ONE_FRAME % {"args": args, "leds": leds})
                vcd = tmp.file("wire.vcd")
                run = glowsim(["--vcd", vcd], script)
                self.assertEqual(run.returncode, 0, (name, run.stderr))
                printed = [line for line in run.stdout.splitlines()
                           if not line.startswith(("frame", "glowsim"))]
                body = bytearray(binascii.unhexlify(printed[0]))
                expected = bytearray(4) + body + bytearray(end_bytes)
                self.assertEqual(binascii.hexlify(sigrok_spi_bytes(vcd)),
                                 binascii.hexlify(expected), name)

    def test_cs_line_frames_bit_banged_frames_on_byte_boundaries(self):
        # 3 LEDs bit-banged end with 2 pulses: 130 bits a frame. Decoded with
        # the cs line, each frame starts on a byte again.
        with TempDir() as tmp:
            script = tmp.file("frames.py", """
                import binascii, time, glowrail
                strip = glowrail.Tessivo_GlowRail(3, 23, 24)
                strip.begin()
                for k in range(3):
                    strip.setPixelColor(k, 0x10 + k, 0x20, 0x30)
                    strip.show()
                    print(binascii.hexlify(strip.getPixels()).decode())
                    time.sleep(0.001)
                strip.close()
                """)
            vcd = tmp.file("wire.vcd")
            run = glowsim(["--vcd", vcd], script)
            self.assertEqual(run.returncode, 0, run.stderr)
            bodies = [line for line in run.stdout.splitlines()
                      if not line.startswith(("frame", "glowsim"))]
            expected = "".join("00000000" + body for body in bodies)
            self.assertEqual(binascii.hexlify(sigrok_spi_bytes(vcd, framed=True)).decode(),
                             expected)

    # Writes to the SPI device without setting its rate: they go at the
    # device's own, 1 MHz as GLOWSIM_SPI_MAX_HZ gives it (in hex, as the
    # simulator reads it).
    RAW_WRITES = """
import os
fd = os.open("/dev/spidev0.0", os.O_RDWR)
os.write(fd, bytearray(4) + bytearray([0xFF, 1, 2, 3]) + bytearray(1))
os.close(fd)
"""

    @staticmethod
    def rising_edges(vcd):
        rising, now = [], 0
        for line in open(vcd):
            if line.startswith("#"):
                now = int(line[1:])
            elif line.strip() == "1!":
                rising.append(now)
        return rising

    def test_the_clock_rate_is_the_records_live_and_replayed(self):
        with TempDir() as tmp:
            script = tmp.file("raw.py", self.RAW_WRITES)
            record, live_vcd, replay_vcd = (tmp.file(n) for n in ("run.jsonl", "live.vcd",
                                                                  "replay.vcd"))
            live = glowsim(["--vcd", live_vcd, "--record", record], script,
                           env={"GLOWSIM_SPI_MAX_HZ": "0x0F4240"})
            self.assertEqual(live.returncode, 0, live.stderr)
            # A replay in a shell that says otherwise still goes by the record.
            replay = glowsim(["--replay", record, "--vcd", replay_vcd],
                             env={"GLOWSIM_SPI_MAX_HZ": "2000000"})
            self.assertEqual(replay.returncode, 0, replay.stderr)
            for vcd in (live_vcd, replay_vcd):
                rising = self.rising_edges(vcd)
                self.assertEqual(len(rising), 9 * 8, vcd)
                self.assertEqual(set(b - a for a, b in zip(rising, rising[1:])), set([1000]), vcd)

    def test_spi_frame_is_timed_by_its_clock_rate(self):
        with TempDir() as tmp:
            script = tmp.file("frame.py", ONE_FRAME % {"args": "2, 1000000", "leds": 2})
            vcd = tmp.file("wire.vcd")
            run = glowsim(["--vcd", vcd], script)
            self.assertEqual(run.returncode, 0, run.stderr)
            rising = []
            now = 0
            for line in open(vcd):
                if line.startswith("#"):
                    now = int(line[1:])
                elif line.strip() == "1!":
                    rising.append(now)
            # 4 + 8 + 1 bytes at 1 MHz: one rising edge every 1000 ns.
            self.assertEqual(len(rising), 13 * 8)
            self.assertEqual(set(b - a for a, b in zip(rising, rising[1:])), set([1000]))


class Timeline(unittest.TestCase):
    def test_png_has_a_row_per_frame_and_a_column_per_led(self):
        with TempDir() as tmp:
            script = tmp.file("frames.py", """
                import time, glowrail
                strip = glowrail.Tessivo_GlowRail(4)
                strip.begin()
                for step in range(3):
                    strip.clear()
                    strip.setPixelColor(step, 255, 128, 0)
                    strip.setPixelColor(3, 0, 0, 255 - step)
                    strip.show()
                    time.sleep(0.001)
                strip.setBrightness(127)
                strip.show()
                time.sleep(0.001)
                # 0xE0 | level, then blue, red, green: blue 255 at level 16,
                # red 248 at level 1, and white at level 0.
                strip.show(bytearray([0xF0, 255, 0, 0,  0xE1, 0, 248, 0,  0xFF, 0, 0, 0,
                                      0xE0, 255, 255, 255]))
                strip.close()
                """)
            png = tmp.file("run.png")
            run = glowsim(["--png", png, "--png-scale", "1"], script)
            self.assertEqual(run.returncode, 0, run.stderr)
            width, height, rows = read_png(png)
        self.assertEqual((width, height), (4, 5))
        dark, amber = (0, 0, 0), (255, 128, 0)
        self.assertEqual(rows[0], [amber, dark, dark, (0, 0, 255)])
        self.assertEqual(rows[1], [dark, amber, dark, (0, 0, 254)])
        self.assertEqual(rows[2], [dark, dark, amber, (0, 0, 253)])
        # Brightness 127 scales each colour byte v to (128 * v) >> 8.
        self.assertEqual(rows[3], [dark, dark, (127, 64, 0), (0, 0, 126)])
        # Each LED gives its light, level/31 * byte/255 of full.
        self.assertEqual(rows[4], [(0, 0, 132), (8, 0, 0), dark, dark])

    def test_several_strips_stand_side_by_side(self):
        # Each row is a frame of one strip, with the others as they last
        # showed; two dark LEDs part the strips, in the order they first lit.
        with TempDir() as tmp:
            script = tmp.file("two.py", """
                import glowrail
                near = glowrail.Tessivo_GlowRail(1, chip_select=True)
                far = glowrail.Tessivo_GlowRail(2, spi_device=1, chip_select=True)
                with near, far:
                    far.fill((0, 0, 255))
                    far.show()
                    near.fill((255, 0, 0))
                    near.show()
                """)
            png = tmp.file("run.png")
            run = glowsim(["--png", png, "--png-scale", "1", "--strip", "spi0-ce0",
                           "--strip", "spi0-ce1"], script)
            self.assertEqual(run.returncode, 0, run.stderr)
            width, height, rows = read_png(png)
        dark, red, blue = (0, 0, 0), (255, 0, 0), (0, 0, 255)
        self.assertEqual((width, height), (5, 2))
        self.assertEqual(rows, [[blue, blue, dark, dark, dark], [blue, blue, dark, dark, red]])

    # Red, then after a pause green: two frames, the second the last.
    TWO_FRAMES = """
        import time, glowrail
        strip = glowrail.Tessivo_GlowRail(2)
        strip.begin()
        strip.setPixelColor(1, 255, 0, 0)
        strip.show()
        time.sleep(0.5)
        strip.setPixelColor(1, 0, 255, 0)
        strip.show()
        strip.close()
        """

    def picture(self, args):
        with TempDir() as tmp:
            png = tmp.file("run.png")
            run = glowsim(["--png", png] + args, tmp.file("two.py", self.TWO_FRAMES))
            self.assertEqual(run.returncode, 0, run.stderr)
            return read_png(png)

    def test_each_led_is_a_square_of_the_scale(self):
        red, green, dark, seam = (255, 0, 0), (0, 255, 0), (0, 0, 0), (28, 28, 28)
        # The default makes a 60-LED strip 600 pixels wide; a seam of grey
        # parts neighbours from a scale of 4 up.
        for args, scale, cell in [([], 10, [dark] * 9 + [seam]),
                                  (["--png-scale", "3"], 3, [dark] * 3)]:
            width, height, rows = self.picture(args)
            self.assertEqual((width, height), (2 * scale, 2 * scale), args)
            for y in range(height):
                colour = red if y < scale else green
                lit = [colour] * (scale - 1) + [seam if scale >= 4 else colour]
                self.assertEqual(rows[y], cell + lit, (args, y))

    def test_time_rows_repeat_a_frame_for_as_long_as_it_shows(self):
        width, height, rows = self.picture(["--png-scale", "1", "--png-rows", "time"])
        # A row every 1/30 s: the red frame shows for some 15 of them. Rows
        # stand for time, so only their order is certain: red, then green to
        # the end, which is the last frame.
        colours = [row[1] for row in rows]
        reds = colours.count((255, 0, 0))
        self.assertGreaterEqual(reds, 3, colours)
        self.assertEqual(colours, [(255, 0, 0)] * reds + [(0, 255, 0)] * (height - reds))
        self.assertGreaterEqual(height - reds, 1)

    def test_no_frame_no_picture(self):
        with TempDir() as tmp:
            script = tmp.file("nothing.py", "import glowrail\n")
            png = tmp.file("run.png")
            run = glowsim(["--png", png], script)
            self.assertFalse(os.path.exists(png))
        self.assertEqual(run.returncode, 0)
        self.assertIn("no picture written", run.stderr)


if __name__ == "__main__":
    unittest.main()
