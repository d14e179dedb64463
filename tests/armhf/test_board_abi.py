"""What a 32-bit ARM board needs of the module beyond its Python interface.

- The built file installs on Debian 11 (and the board OSes built on it): it
  asks the dynamic linker for no glibc, libstdc++ or libgcc symbol version
  newer than Debian 11 ships.
- Its SPI requests carry the kernel's numbers, which encode their 32-byte
  transfer records (one for the strip's own frame, three for a caller's
  buffer), and each record's 64-bit buffer field holds a 32-bit address with
  the upper half 0. A 64-bit kernel running 32-bit programs reads
  all 64 bits, so stale or sign-extended upper bits would fault on such boards.
- Built for ARMv6 (as Raspberry Pi OS builds, so that it runs on a Pi 1 or
  Zero), it holds no instruction beyond ARMv6 in ARM state with VFPv2.

The same file runs in the host build, where the cases that only mean something
on the board say so and are skipped.
"""

import glob
import os
import platform
import re
import shlex
import subprocess
import sys
import textwrap
import unittest

import glowrail
import glowsim_harness

# The module's one export, which the interpreter calls.
INIT_FUNCTION = "initglowrail" if sys.version_info[0] < 3 else "PyInit_glowrail"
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
SPI_IOC_MESSAGE_1 = 0x40206B00
SPI_IOC_MESSAGE_3 = 0x40606B00


def required_versions(path):
    """(library prefix, version tuple) for every version the file needs."""
    listing = subprocess.check_output(["readelf", "-V", "-W", path], universal_newlines=True)
    needed = re.findall(r"Name: ([A-Z]+)_([0-9][0-9.]*)", listing)
    return sorted(set((prefix, tuple(int(n) for n in number.split(".")))
                      for prefix, number in needed))


class SymbolVersions(unittest.TestCase):
    @unittest.skipUnless(ON_ARM, NOT_THE_BOARD_BUILD)
    def test_no_symbol_version_newer_than_debian_11(self):
        # The file this interpreter loaded: glowrail.so under python2.7, say,
        # or glowrail.cpython-311d-arm-linux-gnueabihf.so under python3.11-dbg.
        path = glowrail.__file__
        versions = required_versions(path)
        self.assertTrue(versions, "%s asks for no versioned symbols at all" % path)
        too_new = ["%s_%s" % (prefix, ".".join(map(str, version)))
                   for prefix, version in versions
                   if prefix not in DEBIAN_11_NEWEST or version > DEBIAN_11_NEWEST[prefix]]
        self.assertEqual(too_new, [], "%s needs versions Debian 11 lacks" % path)


# What the build was asked to target (cross/armhf.cmake): armv7 or armv6.
ARM_ARCH = os.environ.get("GLOWRAIL_ARM_ARCH", "armv7")
# The attributes the compiler records in each object of the module.
EXPECTED_ATTRIBUTES = {
    "armv7": {"Tag_CPU_arch": "v7", "Tag_THUMB_ISA_use": "Thumb-2", "Tag_FP_arch": "VFPv3-D16"},
    "armv6": {"Tag_CPU_arch": "v6KZ", "Tag_THUMB_ISA_use": "Thumb-1", "Tag_FP_arch": "VFPv2"},
}

# Instructions an ARMv6 core lacks: ARMv6T2 and ARMv7 data processing,
# barriers and divides (ARMv6 has them as coprocessor operations only), and
# the Thumb-2 ones, which a file in ARM state must not hold anyway.
BEYOND_ARMV6 = re.compile(r"^(movw|movt|ubfx|sbfx|bfi|bfc|rbit|mls|dmb|dsb|isb|udiv|sdiv|pli|"
                          r"ldrht|strht|ldrsbt|ldrsht|cbz|cbnz|tbb|tbh|it[te]{0,3})")
# VFPv3 and NEON: d16 to d31, the q registers, immediate moves and
# fixed-point conversions, and the NEON data types.
BEYOND_VFPV2 = re.compile(r"\bd(1[6-9]|2[0-9]|3[01])\b|\bq[0-9]+\b")
VFP_IMMEDIATE = re.compile(r"^v(mov|cvt)\S*\s.*#")
# (VFPv2 knows .f32 and .f64, and .s32 and .u32 in conversions only.)
NEON_MNEMONIC = re.compile(r"^(?!vcvt)v\w+\.(i8|i16|i32|i64|[su]8|[su]16|[su]32|[su]64|p8)\b|"
                           r"^v(ld|st)[1-4]\b|^v(dup|zip|uzp|trn|ext|tbl|tbx)\b")
# The brightness kernels built for NEON, which the module chooses only where
# the kernel reports the CPU has it (getauxval(AT_HWCAP)): SIMD is theirs
# alone, and every other instruction in them is still ARMv6's.
RUNTIME_NEON_FUNCTION = re.compile(r"Neon")


def build_tool(name):
    """A tool of the cross toolchain that links the module, as setup.py does."""
    command = shlex.split(os.environ["LDSHARED"])
    return [command[0][:-len("g++")] + name] if name != "g++" else command


def start_file_symbols():
    """The functions the toolchain's start files add to every shared object.

    They are the toolchain's, not the module's: a board's own compiler links
    its ARMv6 ones, where the cross compiler links Debian's ARMv7 ones."""
    names = set()
    for start_file in ("crti.o", "crtbeginS.o", "crtendS.o", "crtn.o"):
        path = subprocess.check_output(build_tool("g++") + ["-print-file-name=" + start_file],
                                       universal_newlines=True).strip()
        listing = subprocess.check_output(build_tool("nm") + [path], universal_newlines=True)
        names.update(line.split()[-1] for line in listing.splitlines()
                     if len(line.split()) == 3 and line.split()[1] in "tT")
    return names


def module_objects():
    """The object files the build links into the modules: every interpreter's
    module/ sources and the transports they share."""
    build = os.path.join(os.environ["GLOWRAIL_BUILD_DIR"], "module", "CMakeFiles")
    return sorted(glob.glob(os.path.join(build, "*.dir", "*.o")) +
                  glob.glob(os.path.join(build, "glowrail_output.dir", "*", "output", "*.o")))


def attributes(path):
    listing = subprocess.check_output(["readelf", "-A", path], universal_newlines=True)
    return dict(re.findall(r"^\s*(Tag_\w+): (.*)$", listing, re.M))


def disassembly_by_function(path):
    """{function: [(mnemonic, operands)]} of every function in `path`."""
    listing = subprocess.check_output(build_tool("objdump") + ["-d", path],
                                      universal_newlines=True)
    functions, function = {}, None
    for line in listing.splitlines():
        header = re.match(r"^[0-9a-f]+ <([^>@]+)(@plt)?>:$", line)
        if header:
            function = header.group(1)
            functions.setdefault(function, [])
            continue
        fields = line.split("\t")
        if function and len(fields) >= 3 and re.match(r"^\s*[0-9a-f]+:$", fields[0]):
            operands = fields[3] if len(fields) > 3 else ""
            operands = re.split(r"[;@]", operands)[0]
            functions[function].append((fields[2].strip(), operands.strip()))
    return functions


class InstructionSet(unittest.TestCase):
    @unittest.skipUnless(ON_ARM, NOT_THE_BOARD_BUILD)
    def test_the_module_is_built_for_the_asked_architecture(self):
        objects = module_objects()
        self.assertIn("glowrail.cpp.o", [os.path.basename(path) for path in objects])
        self.assertIn("spi.cpp.o", [os.path.basename(path) for path in objects])
        expected = EXPECTED_ATTRIBUTES[ARM_ARCH]
        for path in objects:
            found = attributes(path)
            self.assertEqual(dict((tag, found.get(tag)) for tag in expected), expected, path)

    @unittest.skipUnless(ON_ARM and ARM_ARCH == "armv6", "not the ARMv6 build")
    def test_no_instruction_beyond_armv6(self):
        functions = disassembly_by_function(glowrail.__file__)
        ours = set(functions) - start_file_symbols() - set(["_init", "_fini", ".plt"])
        self.assertIn(INIT_FUNCTION, ours)
        beyond = []
        for function in sorted(ours):
            simd_allowed = RUNTIME_NEON_FUNCTION.search(function) is not None
            for mnemonic, operands in functions[function]:
                simd = (BEYOND_VFPV2.search(operands) or NEON_MNEMONIC.match(mnemonic) or
                        VFP_IMMEDIATE.match(mnemonic + " " + operands))
                if (BEYOND_ARMV6.match(mnemonic) or mnemonic.endswith((".w", ".n")) or
                        (simd and not simd_allowed)):
                    beyond.append("%s: %s %s" % (function, mnemonic, operands))
        self.assertEqual(beyond, [])
        self.assertEqual(self.thumb_functions(ours), [])

    def thumb_functions(self, functions):
        """Those of `functions` that lie in Thumb code, by the mapping symbols."""
        symbols = subprocess.check_output(["readelf", "-s", "-W", glowrail.__file__],
                                          universal_newlines=True)
        marks, starts = [], {}
        for line in symbols.splitlines():
            fields = line.split()
            if len(fields) == 8 and fields[3] in ("NOTYPE", "FUNC"):
                address = int(fields[1], 16)
                if fields[7].startswith(("$a", "$t", "$d")):
                    marks.append((address, fields[7][:2]))
                elif fields[3] == "FUNC" and fields[7] in functions:
                    starts[fields[7]] = address & ~1
        marks.sort()
        thumb = []
        for name, start in sorted(starts.items()):
            state = [mark for address, mark in marks if address <= start]
            if state and state[-1] == "$t":
                thumb.append(name)
        return thumb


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
body[:] = b"\\xff\\x01\\x02\\x03\\xff\\x04\\x05\\x06"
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
        # 0x20 in SPI_IOC_MESSAGE(1) is one record of 32 bytes, 0x60 three.
        self.assertEqual(requests, [("ioctl", "WR_MODE", SPI_IOC_WR_MODE),
                                    ("ioctl", "WR_MAX_SPEED_HZ", SPI_IOC_WR_MAX_SPEED_HZ),
                                    ("message", None, SPI_IOC_MESSAGE_1),
                                    ("message", None, SPI_IOC_MESSAGE_3)])

    @unittest.skipUnless(ON_ARM, "on a 64-bit host the address fills the whole field")
    def test_buffer_addresses_leave_the_upper_half_zero(self):
        result = self.run_high_buffer_frames()
        [address] = result.values
        self.assertGreaterEqual(address, 0x80000000, "the buffer did not land high")
        pixel_frame, caller_frame = result.messages
        for message, transfers in ((pixel_frame, 1), (caller_frame, 3)):
            self.assertEqual([(t["tx_buf"], t["tx_buf_upper"], t["rx_buf_upper"])
                              for t in message["transfers"]],
                             [(True, 0, 0)] * transfers)
        # The kernel takes the lower half as the address: the caller's bytes went out.
        self.assertEqual(caller_frame["transfers"][1]["tx"], "ff010203ff040506")
        self.assertEqual(result.leds, [(2, 3, 1), (5, 6, 4)])


if __name__ == "__main__":
    unittest.main()
