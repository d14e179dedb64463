"""The Python harness: what a scenario's settings do in the child, and what
the Result hands back. The snippets here make plain system calls, without the
module."""

import binascii
import errno
import os
import sys
import unittest

from glowsim_harness import Scenario, SimulatorError

SPI_FRAME = "b'\\x00' * 4 + b'\\xff\\x00\\xff\\x00' + b'\\x00'"  # one red LED, end byte

# Python 3 names the kind of failure.
FILE_NOT_FOUND = "IOError" if sys.version_info[0] < 3 else "FileNotFoundError"
MODULE_NOT_FOUND = "ImportError" if sys.version_info[0] < 3 else "ModuleNotFoundError"


def bare(snippet, **settings):
    return Scenario(import_module=False, **settings).run(snippet)


class SettingsTest(unittest.TestCase):
    def test_each_setting_reaches_the_simulator(self):
        show_env = "import os\nemit(dict((k, v) for k, v in os.environ.items() " \
                   "if k.startswith('GLOWSIM_') and k != 'GLOWSIM_LIB' " \
                   "and not k.startswith('GLOWSIM_HARNESS') and k != 'GLOWSIM_RECORD'))"
        result = bare(show_env, leds=30, order="rgb", pins=(4, 5), board="pi1", device_tree=False,
                      soc_ranges=b"\x7e\x00", cmdline=None, spi_bufsiz=64, spi_align=128,
                      spi_max_hz=1000, no_root=True, groups=["gpio", "spi"],
                      faults=["write=EIO", "mmap=ENOMEM"], trace=["calls", "regs"],
                      regs_untraced=True, null_spi=True, env={"GLOWSIM_EXTRA": 7})
        self.assertIsNone(result.exception)
        self.assertEqual(result.values, [{
            "GLOWSIM_LEDS": "30", "GLOWSIM_ORDER": "rgb", "GLOWSIM_PINS": "4,5",
            "GLOWSIM_BOARD": "pi1", "GLOWSIM_DEVICE_TREE": "0", "GLOWSIM_SOC_RANGES": "7e00",
            "GLOWSIM_CMDLINE_MISSING": "1", "GLOWSIM_GROUPS": "gpio,spi",
            "GLOWSIM_SPI_BUFSIZ": "64", "GLOWSIM_SPI_ALIGN": "128",
            "GLOWSIM_SPI_MAX_HZ": "1000", "GLOWSIM_NO_ROOT": "1",
            "GLOWSIM_FAULTS": "write=EIO;mmap=ENOMEM", "GLOWSIM_TRACE": "calls,regs",
            "GLOWSIM_REGS": "untraced", "GLOWSIM_NULL_SPI": "1", "GLOWSIM_EXTRA": "7"}])

    def test_the_callers_simulator_settings_do_not_leak_in(self):
        os.environ["GLOWSIM_LEDS"] = "99"
        try:
            result = bare("import os\nemit(os.environ.get('GLOWSIM_LEDS'))")
        finally:
            del os.environ["GLOWSIM_LEDS"]
        self.assertEqual(result.values, [None])

    def test_an_unknown_setting_is_refused(self):
        with self.assertRaises(SimulatorError) as caught:
            Scenario(led=3)
        self.assertIn("led", str(caught.exception))

    def test_the_child_runs_the_callers_interpreter(self):
        result = bare("import sys\nemit(sys.executable)")
        self.assertEqual(result.values, [sys.executable])


class ResultTest(unittest.TestCase):
    def test_an_escaping_exception_is_reported_not_a_crash(self):
        result = bare("emit(1)\nopen('/no/such/file')\nemit(2)")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.values, [1])
        self.assertEqual(result.exception["type"], FILE_NOT_FOUND)
        self.assertEqual(result.exception["errno"], errno.ENOENT)
        self.assertEqual(result.exception["filename"], "/no/such/file")

    def test_a_missing_module_is_the_snippets_exception(self):
        result = Scenario(env={"PYTHONPATH": "/nonexistent"}).run("emit(1)")
        self.assertEqual(result.exception["type"], MODULE_NOT_FOUND)
        self.assertEqual(result.values, [])

    def test_frames_wire_bytes_and_the_end_of_the_snippet(self):
        result = bare("""
import os
fd = os.open('/dev/spidev0.0', os.O_RDWR)
os.write(fd, %s)
flush()
os.write(fd, %s)
print('done')
""" % (SPI_FRAME, SPI_FRAME.replace("\\xff\\x00\\xff", "\\xff\\xff\\x00")), leds=1)
        self.assertEqual(result.stdout, "done\n")
        self.assertEqual([f["n"] for f in result.frames], [1, 2])
        self.assertEqual(result.leds, [(0, 0, 255)], "the pending frame ends with the snippet")
        self.assertEqual(len(result.writes), 2)
        self.assertEqual(binascii.hexlify(result.wire_bytes()).decode(),
                         "00000000ff00ff0000" + "00000000ffff000000")
        self.assertEqual(result.exit_status, 0)
        self.assertEqual(result.shutdown_events, [{"ev": "exit", "status": 0}])
        self.assertEqual(result.events, result.snippet_events + result.shutdown_events)

    def test_the_kernels_log_its_errors_and_only_shifted_bytes(self):
        result = bare("""
import array, ctypes, fcntl, mmap, os, struct
fd = os.open('/dev/spidev0.0', os.O_RDWR)
body = ctypes.create_string_buffer(b'\\xff\\x01\\x02\\x03', 4)
def transfer(address, length):
    return struct.pack('QQIIHBBBBBB', address, 0, length, 0, 0, 8, 0, 0, 0, 0, 0)
request = 0x40006B00 | (2 * 32) << 16
transfers = array.array('B', transfer(0, 4) + transfer(ctypes.addressof(body), 4))
emit(fcntl.ioctl(fd, request, transfers, True))
mem = os.open('/dev/mem', os.O_RDWR)
mmap.mmap(mem, 4096, offset=0x20200000)
""", board="pi3")
        self.assertIsNone(result.exception)
        self.assertEqual(result.values, [8], "the skipped transfer counts as done")
        self.assertEqual(result.kernel_log, ["spidev spi0.0: Bufferless transfer has length 4"])
        self.assertEqual(binascii.hexlify(bytes(result.wire_bytes())), b"ff010203")
        error, = result.errors
        self.assertEqual((error["kind"], error["offset"]), ("ram_mapped", 0x20200000))

    def test_faults_from_the_snippet(self):
        result = bare("""
import os
fault('open:/dev/spidev0.0=EBUSY')
try:
    os.open('/dev/spidev0.0', os.O_RDWR)
except OSError as e:
    emit(e.errno)
clear_faults()
emit(os.open('/dev/spidev0.0', os.O_RDWR) >= 0)
fault('open=NOT_AN_ERRNO')
""")
        self.assertEqual(result.values, [errno.EBUSY, True])
        self.assertEqual(result.exception["type"], "ValueError")
        self.assertEqual([(c["ev"], c["errno"]) for c in result.calls],
                         [("open", errno.EBUSY), ("open", 0)])

    def test_a_process_that_dies_leaves_what_it_recorded(self):
        result = bare("import os\nos.open('/dev/mem', os.O_RDWR)\nos.abort()")
        self.assertEqual(result.returncode, -6)
        self.assertEqual([c["path"] for c in result.calls], ["/dev/mem"])
        self.assertIsNone(result.exit_status)


if __name__ == "__main__":
    unittest.main()
