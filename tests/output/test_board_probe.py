"""The kernel command line decides where the GPIO block is mapped from."""

import unittest

from wire import named, run

HIGH, LOW = 0x3F200000, 0x20200000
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

    def test_canned_boards_and_a_missing_command_line(self):
        for settings, address in [(dict(board="pi1"), LOW), (dict(board="pi2"), HIGH),
                                  (dict(cmdline=None), LOW)]:
            self.assertEqual(self.mapped_address(**settings), address, settings)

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


if __name__ == "__main__":
    unittest.main()
