"""Where the GPIO block is mapped from: the device tree where there is one,
else the kernel command line; and the boards a GPIO strip is refused on."""

import errno
import unittest

from wire import COLOURS, named, run

HIGH, LOW = 0x3F200000, 0x20200000
PI4 = 0xFE200000
DEVICE_TREE = ("/proc/device-tree/soc/ranges", "/proc/device-tree/compatible")
PI2 = ("dma.dmachans=0x7f35 bcm2709.boardrev=0xa02082 bcm2709.serial=0x1 "
       "vc_mem.mem_base=0x3ec00000 vc_mem.mem_size=0x3f000000 console=ttyAMA0,115200")


class BoardProbeTest(unittest.TestCase):
    # (what the case shows, /proc/cmdline, expected block address)
    CASES = [
        ("Pi 2/3 firmware", PI2, HIGH),
        ("boardrev 2 decides low", "bcm2708.boardrev=2 mem_size=0x1f000000\n", LOW),
        ("boardrev 3 decides low", "boardrev=0x3\nvc_mem.mem_size=0x3f000000\n", LOW),
        ("mem_size is tested first", "boardrev=2 vc_mem.mem_size=0x3f000000\n", HIGH),
        ("either order in a line", "vc_mem.mem_size=0x3f000000 boardrev=3\n", HIGH),
        ("boardrev 4 decides nothing", "boardrev=4\nvc_mem.mem_size=0x3f000000\n", HIGH),
        ("a boardrev that does not convert", "boardrev=zz\nmem_size=0x3f000000\n", HIGH),
        ("upper-case prefix and digits", "mem_size=0X3F000000", HIGH),
        ("no prefix", "mem_size=3f000000", HIGH),
        ("blanks before the value", "mem_size= 0x3f000000", HIGH),
        ("a key that ends in mem_size=", "foomem_size=0x3f000000", HIGH),
        ("another size", "mem_size=0x1f000000 boardrev=0xa02082", LOW),
        ("only the first mem_size counts", "mem_size=0x1 mem_size=0x3f000000", LOW),
        ("nothing to go by", "console=tty1 root=/dev/mmcblk0p2", LOW),
        ("empty", "", LOW),
        ("a long line is read in pieces", "x" * 1500 + " mem_size=0x3f000000", HIGH),
        ("boardrev in an earlier piece wins",
         "boardrev=2 " + "x" * 1100 + " mem_size=0x3f000000", LOW),
        ("a key cut by a piece boundary is lost", "x" * 1019 + "mem_size=0x3f000000", LOW),
        ("the same key whole in the next piece", "x" * 1023 + "mem_size=0x3f000000", HIGH),
    ]

    SNIPPET = """
        strip = glowrail.Tessivo_GlowRail(1, 4, 5)
        strip.begin()
    """

    def mapped_address(self, **settings):
        result = run(self.SNIPPET, **settings)
        self.assertIsNone(result.exception, settings)
        [mapping] = named(result, "mmap")
        self.assertEqual((mapping["length"], mapping["prot"], mapping["flags"]), (4096, 3, 1))
        return mapping["offset"]

    def test_command_lines(self):
        for what, cmdline, address in self.CASES:
            self.assertEqual(self.mapped_address(cmdline=cmdline), address, what)

    def test_a_missing_command_line(self):
        self.assertEqual(self.mapped_address(cmdline=None), LOW)

    def test_the_command_line_is_read_once_after_dev_mem_opens(self):
        result = run("""
            strips = [glowrail.Tessivo_GlowRail(1, 4, 5), glowrail.Tessivo_GlowRail(1, 6, 7)]
            for strip in strips + strips:
                strip.begin()
        """)
        opened = [(e["ev"], e["path"]) for e in result.events
                  if e["ev"] in ("open", "openat", "fopen")
                  and e["path"] in ("/dev/mem", "/proc/cmdline")]
        self.assertEqual([path for ev, path in opened], ["/dev/mem", "/proc/cmdline"])
        self.assertEqual(len(named(result, "mmap")), 1)



def opened_paths(result):
    return [e["path"] for e in result.events if e["ev"] in ("open", "openat", "fopen")]


class BoardTest(unittest.TestCase):
    """The six boards, as their current firmware and device tree present them."""

    SNIPPET = """
        strip = glowrail.Tessivo_GlowRail(3, 4, 5)
        for i, (r, g, b) in enumerate(%r):
            strip.setPixelColor(i, r, g, b)
        try:
            strip.begin()
        except OSError as error:
            emit([error.errno, str(error)])
        strip.show()
        strip.close()
        del strip
    """ % COLOURS
    TRACE = ["calls", "regs", "frames"]

    # (board, where its GPIO block lies)
    DRIVEN = [("pi1", LOW), ("pi2", HIGH), ("pi2-oldfw", HIGH), ("pi3", HIGH), ("zero2", HIGH),
              ("pi4", PI4)]

    def test_the_device_tree_places_the_block(self):
        for board, address in self.DRIVEN:
            result = run(self.SNIPPET, board=board, pins="4,5", trace=self.TRACE)
            self.assertIsNone(result.exception, board)
            self.assertEqual(result.values, [], board)
            self.assertEqual([m["offset"] for m in named(result, "mmap")], [address], board)
            self.assertEqual(result.errors, [], board)
            self.assertEqual(result.leds, COLOURS, board)
            # The device tree is read before /dev/mem opens; the command line,
            # which no longer tells these boards apart, is not read at all.
            paths = opened_paths(result)
            self.assertNotIn("/proc/cmdline", paths, board)
            self.assertLess(paths.index("/proc/device-tree/soc/ranges"), paths.index("/dev/mem"),
                            board)

    def check_refused(self, result, names, what):
        self.assertIsNone(result.exception, what)
        [[code, message]] = result.values
        self.assertEqual(code, errno.ENODEV, what)
        self.assertIn(names, message, what)
        self.assertIn("GPIO 10 and 11", message, what)
        # Nothing opened, mapped or touched, and nothing sent by show().
        self.assertNotIn("/dev/mem", opened_paths(result), what)
        self.assertEqual((named(result, "mmap"), result.regs, result.frames), ([], [], []), what)

    def test_a_pi_5_refuses_gpio_strips_by_its_soc(self):
        result = run(self.SNIPPET, board="pi5", trace=self.TRACE)
        self.check_refused(result, "brcm,bcm2712", "pi5")

    def test_an_unknown_peripheral_base_refuses_gpio_strips(self):
        # The Pi 5 without its compatible file: its peripheral base, which is
        # none of the known ones, refuses the strip.
        result = run(self.SNIPPET, board="pi5", trace=self.TRACE,
                     faults="open:/proc/device-tree/compatible=ENOENT")
        self.check_refused(result, "peripherals at 0x", "pi5, base only")

    def test_spi_strips_light_on_every_board(self):
        for board, _ in self.DRIVEN + [("pi5", None)]:
            result = run("""
                strip = glowrail.Tessivo_GlowRail(3)
                strip.begin()
                for i, (r, g, b) in enumerate(%r):
                    strip.setPixelColor(i, r, g, b)
                strip.show()
            """ % COLOURS, board=board)
            self.assertIsNone(result.exception, board)
            self.assertEqual(result.kernel_log, [], board)
            self.assertEqual(result.leds, COLOURS, board)

    def test_without_a_device_tree_the_command_line_decides(self):
        # Old firmware names the Pi 2's size; current firmware names none that
        # tells a Pi 3 from a Pi 1, and the block is mapped where the Pi 3 has
        # RAM: the writes would land in some page of memory.
        for board, address, lights in [("pi1", LOW, True), ("pi2-oldfw", HIGH, True),
                                       ("pi3", LOW, False)]:
            result = run(self.SNIPPET, board=board, device_tree=False, pins="4,5",
                         trace=self.TRACE)
            self.assertIsNone(result.exception, board)
            self.assertEqual([m["offset"] for m in named(result, "mmap")], [address], board)
            self.assertIn("/proc/cmdline", opened_paths(result), board)
            if lights:
                self.assertEqual(result.errors, [], board)
                self.assertEqual(result.leds, COLOURS, board)
            else:
                self.assertEqual([(e["kind"], e["offset"]) for e in result.errors],
                                 [("ram_mapped", address)], board)
                self.assertEqual(result.frames, [], board)


if __name__ == "__main__":
    unittest.main()
