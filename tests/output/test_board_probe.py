"""Where the GPIO block is mapped from: the device tree where there is one,
else the kernel command line; and the boards a GPIO strip is refused on."""

import errno
import os
import struct
import unittest

from wire import COLOURS, named, run

HIGH, LOW = 0x3F200000, 0x20200000
PI4 = 0xFE200000
PI4_HIGH_PERIPHERAL = 0x47E200000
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


GPIOMEM_ABSENT = "open:/dev/gpiomem=ENOENT"


class BoardTest(unittest.TestCase):
    """The boards, as their current firmware and device tree present them."""

    SNIPPET = """
        strip = glowrail.Tessivo_GlowRail(3, 4, 5)
        for i, (r, g, b) in enumerate(%r):
            strip.setPixelColor(i, r, g, b)
        try:
            strip.begin()
        except EnvironmentError as error:
            emit([error.errno, str(error)])
        strip.show()
        strip.close()
        del strip
    """ % COLOURS
    TRACE = ["calls", "regs", "frames"]

    # (board, where its GPIO block lies)
    DRIVEN = [("pi1", LOW), ("pi2", HIGH), ("pi2-oldfw", HIGH), ("pi3", HIGH), ("zero2", HIGH),
              ("pi4", PI4), ("pi4-highperi", PI4_HIGH_PERIPHERAL)]

    def check_lit(self, result, device, offset, what):
        self.assertIsNone(result.exception, what)
        self.assertEqual(result.values, [], what)
        self.assertEqual([(m["device"], m["offset"]) for m in named(result, "mmap")],
                         [(device, offset)], what)
        self.assertEqual(result.errors, [], what)
        self.assertEqual(result.leds, COLOURS, what)
        # The device tree is read before a device opens; the command line,
        # which no longer tells these boards apart, is not read at all.
        paths = opened_paths(result)
        self.assertNotIn("/proc/cmdline", paths, what)
        self.assertLess(paths.index("/proc/device-tree/soc/ranges"), paths.index(device), what)

    def test_a_user_in_the_gpio_group_lights_the_strip_through_gpiomem(self):
        for board, _ in self.DRIVEN:
            result = run(self.SNIPPET, board=board, groups="gpio", pins="4,5", trace=self.TRACE)
            self.check_lit(result, "/dev/gpiomem", 0, board)
            self.assertNotIn("/dev/mem", opened_paths(result), board)

    def test_without_gpiomem_root_maps_the_block_where_the_device_tree_puts_it(self):
        # 0x4_7E200000, past what a 32-bit offset holds, on the Pi 4 in
        # high-peripheral mode.
        for board, address in self.DRIVEN:
            result = run(self.SNIPPET, board=board, pins="4,5", trace=self.TRACE,
                         faults=GPIOMEM_ABSENT)
            self.check_lit(result, "/dev/mem", address, board)

    def test_spi_strips_light_on_every_board(self):
        for board, _ in self.DRIVEN + [("pi5", None)]:
            result = run("""
                strip = glowrail.Tessivo_GlowRail(3)
                strip.begin()
                for i, (r, g, b) in enumerate(%r):
                    strip.setPixelColor(i, r, g, b)
                strip.show()
            """ % COLOURS, board=board, groups="spi")
            self.assertIsNone(result.exception, board)
            self.assertEqual(result.kernel_log, [], board)
            self.assertEqual(result.leds, COLOURS, board)

    def test_without_a_device_tree_the_command_line_decides(self):
        # Old firmware names the Pi 2's size; current firmware names none that
        # tells a Pi 3 from a Pi 1, and through /dev/mem the block is mapped
        # where the Pi 3 has RAM: the writes would land in some page of
        # memory. /dev/gpiomem maps the block whatever the command line says.
        for board, faults, device, address, lights in [
                ("pi1", GPIOMEM_ABSENT, "/dev/mem", LOW, True),
                ("pi2-oldfw", GPIOMEM_ABSENT, "/dev/mem", HIGH, True),
                ("pi3", GPIOMEM_ABSENT, "/dev/mem", LOW, False),
                ("pi3", None, "/dev/gpiomem", 0, True)]:
            what = (board, device)
            result = run(self.SNIPPET, board=board, device_tree=False, pins="4,5",
                         trace=self.TRACE, faults=faults)
            self.assertIsNone(result.exception, what)
            self.assertEqual([(m["device"], m["offset"]) for m in named(result, "mmap")],
                             [(device, address)], what)
            paths = opened_paths(result)
            self.assertLess(paths.index(device), paths.index("/proc/cmdline"), what)
            if lights:
                self.assertEqual(result.errors, [], what)
                self.assertEqual(result.leds, COLOURS, what)
            else:
                self.assertEqual([(e["kind"], e["offset"]) for e in result.errors],
                                 [("ram_mapped", address)], what)
                self.assertEqual(result.frames, [], what)


def cells(*values):
    return struct.pack(">%dI" % len(values), *values)


PI3_RANGES = cells(0x7e000000, 0x3f000000, 0x01000000, 0x40000000, 0x40000000, 0x1000)
PI4_RANGES = cells(0x7e000000, 0, 0xfe000000, 0x01800000, 0x7c000000, 0, 0xfc000000, 0x02000000)


class SocRangesTest(unittest.TestCase):
    """The GPIO block's bus address 0x7e200000 through the soc node's ranges,
    with the cell counts of the board's tree: one parent cell on the Pi 1 to
    3, two on the Pi 4."""

    # (what, board, the ranges, where the block is mapped, or what ENODEV's
    # message names of what was read)
    CASES = [
        ("a one-cell parent", "pi3", PI3_RANGES, HIGH),
        ("a two-cell parent", "pi4", PI4_RANGES, PI4),
        ("a two-cell parent above 4 GB", "pi4-highperi", cells(0x7c000000, 4, 0x7c000000, 0x04000000),
         PI4_HIGH_PERIPHERAL),
        ("the block in a later range", "pi1",
         cells(0x40000000, 0x40000000, 0x1000, 0x7e000000, 0x20000000, 0x02000000), LOW),
        ("the block in the second of two-cell ranges", "pi4",
         cells(0x40000000, 0, 0xff800000, 0x00800000, 0x7e000000, 0, 0xfe000000, 0x01800000), PI4),
        ("no range holds it", "pi3", cells(0x7e000000, 0x3f000000, 0x00200000),
         "no range of /proc/device-tree/soc/ranges (<0x7e000000 0x3f000000 0x00200000>) holds "
         "the GPIO block's bus address 0x7e200000"),
        ("a truncated file", "pi4", PI4_RANGES[:10],
         "/proc/device-tree/soc/ranges holds 10 bytes (<0x7e000000 0x00000000> and 2 bytes "
         "more), not whole ranges of 4 cells"),
        ("two-cell ranges in a tree of one cell", "pi3", PI4_RANGES[:16] * 3,
         "maps the GPIO block's bus address 0x7e200000 to 0x200000, where no Raspberry Pi 1 to 4 "
         "has it"),
        ("the Pi 5's, whose pins are not there", "pi4", cells(0x7c000000, 0x10, 0x7c000000,
                                                               0x04000000),
         "to 0x107e200000, where no Raspberry Pi 1 to 4 has it"),
        ("an empty one maps the bus as it is", "pi3", b"", "to 0x7e200000, where"),
    ]

    def test_the_ranges_place_the_block_or_refuse_the_board(self):
        for what, board, ranges, expected in self.CASES:
            result = run(BoardTest.SNIPPET, board=board, soc_ranges=ranges, pins="4,5",
                         trace=BoardTest.TRACE, faults=GPIOMEM_ABSENT)
            self.assertIsNone(result.exception, what)
            if not isinstance(expected, str):
                self.assertEqual([m["offset"] for m in named(result, "mmap")], [expected], what)
                self.assertEqual(result.leds, COLOURS, what)
                continue
            [[code, message]] = result.values
            self.assertEqual(code, errno.ENODEV, what)
            self.assertIn(expected, message, what)
            self.assertIn("GPIO 10 and 11", message, what)
            # Nothing opened, mapped or touched, and nothing sent by show().
            opened = opened_paths(result)
            self.assertEqual([p for p in opened if p.startswith("/dev/")], [], what)
            self.assertEqual((named(result, "mmap"), result.regs, result.frames), ([], [], []),
                             what)

    def test_a_cell_count_that_cannot_be_read_refuses_the_board(self):
        for path, fault, expected in [
                ("/proc/device-tree/#address-cells", "ENOENT", "cannot be read"),
                ("/proc/device-tree/soc/#size-cells", "EACCES", "cannot be read")]:
            result = run(BoardTest.SNIPPET, board="pi4", faults="open:%s=%s" % (path, fault))
            [[code, message]] = result.values
            self.assertEqual(code, errno.ENODEV, path)
            self.assertIn("%s %s (%s)" % (path, expected, os.strerror(getattr(errno, fault))),
                          message)


if __name__ == "__main__":
    unittest.main()
