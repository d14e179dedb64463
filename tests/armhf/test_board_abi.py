"""What a 32-bit ARM board needs of the module beyond its Python interface.

- The built file installs on Debian 11 (and the board OSes built on it): it
  asks the dynamic linker for no glibc, libstdc++ or libgcc symbol version
  newer than Debian 11 ships.
- Its SPI requests carry the kernel's numbers, which encode three 32-byte
  transfer records, and each record's 64-bit buffer field holds a 32-bit
  address with the upper half 0. A 64-bit kernel running 32-bit programs reads
  all 64 bits, so stale or sign-extended upper bits would fault on such boards.

The same file runs in the host build, where the cases that only mean something
on the board say so and are skipped.
"""

import os
import platform
import re
import subprocess
import textwrap
import unittest

import glowrail
import glowsim_harness

ON_ARM = platform.machine().startswith("arm")
NOT_THE_BOARD_BUILD = ("the host build links against the host's libraries; the board build is "
                       "the armhf one (./dev test-armhf)")

# The newest version of each library's symbols in Debian 11 (glibc 2.31,
# GCC 10's libstdc++ and libgcc_s).
DEBIAN_11_NEWEST = {
    "GLIBC": (2, 31),
    "GLIBCXX": (3, 4, 28),
    "CXXABI": (1, 3, 12),
    "GCC": (7, 0, 0),
}

SPI_IOC_WR_MODE = 0x40016B01
SPI_IOC_WR_MAX_SPEED_HZ = 0x40046B04
SPI_IOC_MESSAGE_3 = 0x40606B00


def required_versions(path):
    """(library prefix, version tuple) for every version the file needs."""
    listing = subprocess.check_output(["readelf", "-V", "-W", path])
    needed = re.findall(r"Name: ([A-Z]+)_([0-9][0-9.]*)", listing)
    return sorted(set((prefix, tuple(int(n) for n in number.split(".")))
                      for prefix, number in needed))


class SymbolVersions(unittest.TestCase):
    @unittest.skipUnless(ON_ARM, NOT_THE_BOARD_BUILD)
    def test_no_symbol_version_newer_than_debian_11(self):
        # glowrail.so under python2.7, glowrail_d.so under python2.7-dbg.
        path = glowrail.__file__
        versions = required_versions(path)
        self.assertTrue(versions, "%s asks for no versioned symbols at all" % path)
        too_new = ["%s_%s" % (prefix, ".".join(map(str, version)))
                   for prefix, version in versions
                   if prefix not in DEBIAN_11_NEWEST or version > DEBIAN_11_NEWEST[prefix]]
        self.assertEqual(too_new, [], "%s needs versions Debian 11 lacks" % path)


# A caller's buffer placed high in the address space, where a sign-extending
# conversion of its address would fill the upper half with ones. (Heap
# addresses under qemu-arm lie below 2 GiB; on a board, libraries and large
# allocations sit near 3 GiB.)
HIGH_BUFFER = """
import ctypes
libc = ctypes.CDLL(None, use_errno=True)
libc.mmap.restype = ctypes.c_void_p
libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int,
                      ctypes.c_int, ctypes.c_long]
PROT_READ_WRITE, MAP_PRIVATE_ANONYMOUS = 3, 0x22
address = libc.mmap(0xB0000000, 4096, PROT_READ_WRITE, MAP_PRIVATE_ANONYMOUS, -1, 0)
emit(address)
body = (ctypes.c_char * 8).from_address(address)
body[:] = "\xff\x01\x02\x03\xff\x04\x05\x06"
strip = glowrail.Tessivo_GlowRail(2)
strip.begin()
strip.show()
strip.show(body)
"""


class SpiRecords(unittest.TestCase):
    def run_high_buffer_frames(self):
        result = glowsim_harness.Scenario(leds=2).run(textwrap.dedent(HIGH_BUFFER))
        self.assertIsNone(result.exception)
        return result

    def test_requests_carry_the_kernels_numbers(self):
        result = self.run_high_buffer_frames()
        requests = [(e["ev"], e.get("name"), e["request"]) for e in result.events
                    if e["ev"] in ("ioctl", "message")]
        # 0x60 in SPI_IOC_MESSAGE(3) is three records of 32 bytes.
        self.assertEqual(requests, [("ioctl", "WR_MODE", SPI_IOC_WR_MODE),
                                    ("ioctl", "WR_MAX_SPEED_HZ", SPI_IOC_WR_MAX_SPEED_HZ),
                                    ("message", None, SPI_IOC_MESSAGE_3),
                                    ("message", None, SPI_IOC_MESSAGE_3)])

    @unittest.skipUnless(ON_ARM, "on a 64-bit host the address fills the whole field")
    def test_buffer_addresses_leave_the_upper_half_zero(self):
        result = self.run_high_buffer_frames()
        [address] = result.values
        self.assertGreaterEqual(address, 0x80000000, "the buffer did not land high")
        pixel_frame, caller_frame = result.messages
        for message in (pixel_frame, caller_frame):
            self.assertEqual([(t["tx_buf"], t["tx_buf_upper"], t["rx_buf_upper"])
                              for t in message["transfers"]],
                             [(True, 0, 0)] * 3)
        # The kernel takes the lower half as the address: the caller's bytes went out.
        self.assertEqual(caller_frame["transfers"][1]["tx"], "ff010203ff040506")
        self.assertEqual(result.leds, [(2, 3, 1), (5, 6, 4)])


if __name__ == "__main__":
    unittest.main()
