"""The type stubs, module/glowrail-stubs: mypy.stubtest finds them true to
the module; pip installs them into a venv as a PEP 561 stub-only package; and
mypy, reading that install, passes the examples and every form of every call,
and fails each wrong use. Python 3 only, with the host's mypy."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

SOURCE_DIR = os.environ.get(
    "GLOWRAIL_SOURCE_DIR",
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
STUBS = os.path.join(SOURCE_DIR, "module", "glowrail-stubs", "__init__.pyi")
ALLOWLIST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stubtest_allowlist.txt")
EXAMPLES = os.path.join(SOURCE_DIR, "examples")
# What pip needs of the source to build and install the distribution.
DISTRIBUTION = ["setup.py", "pyproject.toml", "MANIFEST.in", "README.md", "LICENSE",
                "CHANGELOG.md", "module", "output"]

# Every form the README gives, which the stubs must take.
RIGHT_USES = """
    import glowrail

    strips = [
        glowrail.Tessivo_GlowRail(),
        glowrail.Tessivo_GlowRail(60),
        glowrail.Tessivo_GlowRail(60, 4000000),
        glowrail.Tessivo_GlowRail(60, 23, 24),
        glowrail.Tessivo_GlowRail(leds=60, spi_speed_hz=4000000, order="rgb"),
        glowrail.Tessivo_GlowRail(60, data_pin=23, clock_pin=24),
        glowrail.Tessivo_GlowRail(60, 23, 24, order="grb"),
        glowrail.Tessivo_GlowRail(60, spi_bus=1),
        glowrail.Tessivo_GlowRail(60, 4000000, spi_device=1, chip_select=True, order="rgb"),
        glowrail.Tessivo_GlowRail(60, gamma=2.2),
        glowrail.Tessivo_GlowRail(60, 4000000, gamma=2),
        glowrail.Tessivo_GlowRail(60, data_pin=23, clock_pin=24, gamma=None),
    ]
    with glowrail.Tessivo_GlowRail(60) as strip:
        strip.setPixelColor(0, glowrail.Color(255, 0, 0))
        strip.setPixelColor(1, (0, 255, 0))
        strip.setPixelColor(2, 0, 0, 255)
        strip[3] = 0xFF8000
        strip[-1] = (1, 2, 3)
        strip[4:6] = [0x010203, (4, 5, 6)]
        strip[::2] = bytes(3 * 30)
        strip[:] = bytearray(180)
        strip.fill(0)
        red, green, blue = strip[0]
        total: int = sum(sum(colour) for colour in strip[1:3]) + len(strip)
        for r, g, b in strip:
            total += r + g + b
        strip.setBrightness(64)
        strip.show()
        strip.show(bytearray(4 * 60))
        pixels = strip.getPixels()
        size: int = 0 if pixels is None else len(pixels)
        packed: int = strip.getPixelColor(0) + strip.numPixels() + strip.getBrightness()
    strips[0].begin()
    strips[0].clear()
    strips[0].close()
    version: str = glowrail.__version__
"""

# Each wrong use, with what mypy must say of its line.
WRONG_USES = [
    ("strip.setPixelColor(0, 1, 2)", 'No overload variant of "setPixelColor"'),
    ("strip.setPixelColor(0, 'red')", 'Argument 2 to "setPixelColor"'),
    ("strip[0] = 'red'", "Incompatible types in assignment"),
    ("strip[0] = 1.5", 'No overload variant of "__setitem__"'),
    ("strip[0:2] = 5", 'No overload variant of "__setitem__"'),
    ("strip.fill(1.5)", 'Argument 1 to "fill"'),
    ("strip.fill(1, 2, 3)", 'Too many arguments for "fill"'),
    ("strip.show('abc')", 'No overload variant of "show"'),
    ("strip.show(b'', b'')", 'No overload variant of "show"'),
    ("glowrail.show()", 'Module has no attribute "show"'),
    ("glowrail.Tessivo_GlowRail(60, order=3)", 'No overload variant of "Tessivo_GlowRail"'),
    ("glowrail.Tessivo_GlowRail(60, oder='rgb')", 'No overload variant of "Tessivo_GlowRail"'),
    ("glowrail.Tessivo_GlowRail(60, gamma='2.2')", 'No overload variant of "Tessivo_GlowRail"'),
    ("glowrail.Tessivo_GlowRail(60, 23, clock_pin=24)",
     'No overload variant of "Tessivo_GlowRail"'),
    ("glowrail.Tessivo_GlowRail(60, 1, 2, 3)", 'No overload variant of "Tessivo_GlowRail"'),
    ("glowrail.Tessivo_GlowRail(60, 23, 24, spi_bus=1)",
     'No overload variant of "Tessivo_GlowRail"'),
    ("glowrail.Tessivo_GlowRail(60, chip_select='yes')",
     'No overload variant of "Tessivo_GlowRail"'),
    ("red, green = strip[0]", "Too many values to unpack"),
    ("name: str = strip.numPixels()", "Incompatible types in assignment"),
    ("strip.getPixels().hex()", 'Item "None" of "Optional[bytes]" has no attribute "hex"'),
    ("class Mine(glowrail.Tessivo_GlowRail): pass", 'Cannot inherit from final class'),
]

ERROR_LINE = re.compile(r"^[^:]+:(\d+): error: (.*)$")


def run(command, **kwargs):
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               universal_newlines=True, **kwargs)
    output = process.communicate()[0]
    return process.returncode, output


def environment(**settings):
    """This process's environment without the build's PYTHONPATH, through
    which the venv's interpreter would find the development build."""
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)
    env.pop("MYPYPATH", None)
    env.update(settings)
    return env


def copy_distribution(target):
    os.makedirs(target)
    for name in DISTRIBUTION:
        source = os.path.join(SOURCE_DIR, name)
        if os.path.isdir(source):
            shutil.copytree(source, os.path.join(target, name),
                            ignore=shutil.ignore_patterns("__pycache__", "*.so", "*.o"))
        elif os.path.exists(source):
            shutil.copy(source, target)


def require_mypy():
    """mypy for the interpreter under test. The system's Python 3 has it
    (tools/install-deps installs python3-mypy); another one, such as an
    interpreter from a sysroot, may not, and then has nothing to check with."""
    if run([sys.executable, "-c", "import mypy.stubtest"])[0] == 0:
        return
    if os.path.realpath(sys.executable).startswith("/usr/bin/"):
        raise AssertionError("%s has no mypy: tools/install-deps installs python3-mypy" %
                             sys.executable)
    raise unittest.SkipTest("no mypy for %s" % sys.executable)


@unittest.skipIf(sys.version_info[0] < 3, "type stubs are for Python 3")
@unittest.skipIf(os.environ.get("GLOWRAIL_TEST_LAUNCHER"), "mypy runs on the host's Python")
class Stubs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_mypy()
        cls.scratch = tempfile.mkdtemp(prefix="glowrail-stubs-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def path(self, *names):
        return os.path.join(self.scratch, *names)

    def test_stubtest_finds_them_true_to_the_module(self):
        # The built module of this interpreter, from the build's PYTHONPATH,
        # against the stubs as a plain stub file on MYPYPATH.
        stub_dir = self.path("stubtest")
        os.makedirs(stub_dir)
        shutil.copy(STUBS, os.path.join(stub_dir, "glowrail.pyi"))
        status, output = run([sys.executable, "-m", "mypy.stubtest", "glowrail",
                              "--allowlist", ALLOWLIST],
                             env=dict(os.environ, MYPYPATH=stub_dir), cwd=stub_dir)
        self.assertEqual(status, 0, output)


@unittest.skipIf(sys.version_info[0] < 3, "type stubs are for Python 3")
@unittest.skipIf(os.environ.get("GLOWRAIL_TEST_LAUNCHER"), "mypy runs on the host's Python")
class AVenvInstall(unittest.TestCase):
    """As a user installs glowrail on a board without a package index:
    a venv that sees the system's setuptools, and pip from the source."""

    @classmethod
    def setUpClass(cls):
        require_mypy()
        cls.scratch = tempfile.mkdtemp(prefix="glowrail-venv-")
        source = os.path.join(cls.scratch, "source")
        copy_distribution(source)
        cls.venv = os.path.join(cls.scratch, "venv")
        cls.python = os.path.join(cls.venv, "bin", "python")
        for command in ([sys.executable, "-m", "venv", "--system-site-packages", cls.venv],
                        [cls.python, "-m", "pip", "install", "-q", "--no-build-isolation",
                         "--no-index", source]):
            status, output = run(command, env=environment(), cwd=cls.scratch)
            if status != 0:
                shutil.rmtree(cls.scratch)
                raise AssertionError("%s failed (%d):\n%s" % (" ".join(command), status, output))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def mypy(self, *paths):
        """mypy's errors as (line, text) pairs, and its whole output."""
        status, output = run([sys.executable, "-m", "mypy", "--check-untyped-defs",
                              "--python-executable", self.python,
                              "--cache-dir", os.path.join(self.scratch, "mypy-cache")]
                             + list(paths), env=environment(), cwd=self.scratch)
        errors = [(int(m.group(1)), m.group(2))
                  for m in map(ERROR_LINE.match, output.splitlines()) if m]
        self.assertEqual(status != 0, bool(errors), output)
        return errors, output

    def write(self, name, text):
        path = os.path.join(self.scratch, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_the_install_ships_the_stub_package(self):
        status, output = run([self.python, "-c",
                              "import glowrail, sysconfig; print(glowrail.__file__); "
                              "print(sysconfig.get_paths()['purelib'])"], env=environment())
        self.assertEqual(status, 0, output)
        module, site = output.splitlines()
        self.assertTrue(module.startswith(self.venv), module)
        with open(os.path.join(site, "glowrail-stubs", "__init__.pyi")) as installed:
            with open(STUBS) as source:
                self.assertEqual(installed.read(), source.read())

    def test_the_examples_and_every_form_pass(self):
        examples = sorted(os.path.join(EXAMPLES, name) for name in os.listdir(EXAMPLES)
                          if name.endswith(".py"))
        errors, output = self.mypy(self.write("right_uses.py", textwrap.dedent(RIGHT_USES)),
                                   *examples)
        self.assertEqual(errors, [], output)
        self.assertIn("Success: no issues found in %d source files" % (len(examples) + 1),
                      output)

    def test_each_wrong_use_fails(self):
        lines = ["import glowrail", "strip = glowrail.Tessivo_GlowRail(60)"]
        first = len(lines) + 1
        lines += [use for use, _ in WRONG_USES]
        errors, output = self.mypy(self.write("wrong_uses.py", "\n".join(lines) + "\n"))
        self.assertEqual(sorted(set(line for line, _ in errors)),
                         list(range(first, first + len(WRONG_USES))), output)
        for line, (use, message) in enumerate(WRONG_USES, first):
            said = " ".join(text for number, text in errors if number == line)
            self.assertIn(message, said, use)


if __name__ == "__main__":
    unittest.main()
