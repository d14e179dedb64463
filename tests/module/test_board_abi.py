"""What an ARM board needs of the module beyond its Python interface, on
32-bit (armhf) and 64-bit (arm64) Raspberry Pi OS alike.

- The built file is the board's kind of object (ELF32 ARM, ELF64 AArch64),
  loads no library beyond the C and C++ runtimes (and the dynamic loader,
  which holds the stack protector's canary on AArch64) and has no text
  relocations, which a hardened system refuses to load.
- It installs on the oldest release the build serves: it asks the dynamic
  linker for no glibc, libstdc++ or libgcc symbol version newer than Debian 11
  ships (the armhf build, for Raspberry Pi OS Bullseye and later) or Debian 12
  (the arm64 build: Bookworm and Trixie).
- Its SPI requests carry the kernel's numbers, which encode their 32-byte
  transfer records (one for the strip's own frame, three for a caller's
  buffer). On 32-bit ARM each record's 64-bit buffer field holds a 32-bit
  address with the upper half 0: a 64-bit kernel running 32-bit programs reads
  all 64 bits, so stale or sign-extended upper bits would fault on such boards.
- Built for ARMv6 (as Raspberry Pi OS builds, so that it runs on a Pi 1 or
  Zero), it holds no instruction beyond ARMv6 in ARM state with VFPv2.

The same file runs in the host build, where the cases that only mean something
on the board say so and are skipped. (module/test_abi checks the exports.)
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
# "armv7l" and the like under qemu-arm and on 32-bit boards, "aarch64" on 64-bit ones.
MACHINE = platform.machine()
ON_AARCH64 = MACHINE == "aarch64"
ON_32_BIT_ARM = MACHINE.startswith("arm")
ON_ARM = ON_32_BIT_ARM or ON_AARCH64
NOT_THE_BOARD_BUILD = ("the host build links against the host's libraries; the board builds "
                       "are the armhf and arm64 ones (./dev test-armhf, ./dev test-arm64)")

# Each board build: the object it makes, its dynamic loader, and the newest
# version of each library's symbols in the oldest release it serves.
BOARD_BUILDS = {
    "armhf": {
        "elf": ("ELF32", "ARM"),
        "loader": "ld-linux-armhf.so.3",
        # Debian 11: glibc 2.31, GCC 10's libstdc++ and libgcc_s.
        "newest": {"GLIBC": (2, 31), "GLIBCXX": (3, 4, 28), "CXXABI": (1, 3, 12),
                   "GCC": (7, 0, 0)},
    },
    "arm64": {
        "elf": ("ELF64", "AArch64"),
        "loader": "ld-linux-aarch64.so.1",
        # Debian 12: glibc 2.36, GCC 12's libstdc++ and its libgcc_s.
        "newest": {"GLIBC": (2, 36), "GLIBCXX": (3, 4, 30), "CXXABI": (1, 3, 13),
                   "GCC": (11, 0)},
    },
}
BOARD = BOARD_BUILDS["arm64" if ON_AARCH64 else "armhf"]
# What the module may load on either board: the C and C++ runtimes, and the C
# library's maths (the gamma tables' powers), which every board has with it.
RUNTIME_LIBRARIES = ["libc.so.6", "libm.so.6", "libstdc++.so.6"]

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


def dynamic_section(path):
    return subprocess.check_output(["readelf", "-d", "-W", path], universal_newlines=True)


class TheBoardsObject(unittest.TestCase):
    # The file this interpreter loaded: glowrail.so under python2.7, say, or
    # glowrail.cpython-313-aarch64-linux-gnu.so under python3.13.
    path = glowrail.__file__

    @unittest.skipUnless(ON_ARM, NOT_THE_BOARD_BUILD)
    def test_an_object_of_the_boards_machine(self):
        header = subprocess.check_output(["readelf", "-h", self.path], universal_newlines=True)
        fields = dict(re.findall(r"^\s*(Class|Machine):\s*(.*?)\s*$", header, re.M))
        self.assertEqual((fields["Class"], fields["Machine"]), BOARD["elf"])

    @unittest.skipUnless(ON_ARM, NOT_THE_BOARD_BUILD)
    def test_no_library_beyond_the_runtimes(self):
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", dynamic_section(self.path))
        self.assertIn("libc.so.6", needed)
        self.assertEqual(sorted(set(needed) - set(RUNTIME_LIBRARIES + [BOARD["loader"]])), [])

    def test_no_text_relocations(self):
        # DT_TEXTREL, or the TEXTREL flag in DT_FLAGS.
        self.assertNotIn("TEXTREL", dynamic_section(self.path))

    @unittest.skipUnless(ON_ARM, NOT_THE_BOARD_BUILD)
    def test_no_symbol_version_newer_than_the_oldest_release(self):
        versions = required_versions(self.path)
        self.assertTrue(versions, "%s asks for no versioned symbols at all" % self.path)
        newest = BOARD["newest"]
        too_new = ["%s_%s" % (prefix, ".".join(map(str, version)))
                   for prefix, version in versions
                   if prefix not in newest or version > newest[prefix]]
        self.assertEqual(too_new, [], "%s needs versions its release lacks" % self.path)


# What the 32-bit build was asked to target (cross/armhf.cmake): armv7 or armv6.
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
    @unittest.skipUnless(ON_32_BIT_ARM, "the architecture attributes are 32-bit ARM's")
    def test_the_module_is_built_for_the_asked_architecture(self):
        objects = module_objects()
        self.assertIn("glowrail.cpp.o", [os.path.basename(path) for path in objects])
        self.assertIn("spi.cpp.o", [os.path.basename(path) for path in objects])
        expected = EXPECTED_ATTRIBUTES[ARM_ARCH]
        for path in objects:
            found = attributes(path)
            self.assertEqual(dict((tag, found.get(tag)) for tag in expected), expected, path)

    @unittest.skipUnless(ON_32_BIT_ARM and ARM_ARCH == "armv6", "not the ARMv6 build")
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

    @unittest.skipUnless(ON_32_BIT_ARM, "in a 64-bit process the address fills the whole field")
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
