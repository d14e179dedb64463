"""The shared object as the interpreter and the dynamic linker see it, from
the development build and from setup.py: soname libglowrail.so, the init
function its only export (initglowrail in Python 2.7, PyInit_glowrail in
3.x), no executable stack; and the one version they all carry."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import glowrail

# The interpreter running this test, as a new process; under an emulator (the
# armhf build under qemu-arm) through the emulator's runner.
INTERPRETER = os.environ.get("GLOWRAIL_TEST_LAUNCHER", "").split() + [sys.executable]

SOURCE_DIR = os.environ.get(
    "GLOWRAIL_SOURCE_DIR",
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))

INIT_FUNCTION = "initglowrail" if sys.version_info[0] < 3 else "PyInit_glowrail"


def run(command, **kwargs):
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               universal_newlines=True, **kwargs)
    output = process.communicate()[0]
    if process.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s" % (" ".join(command), process.returncode,
                                                       output))
    return output


def defined_dynamic_symbols(path):
    lines = run(["nm", "-D", "--defined-only", path]).splitlines()
    return sorted(line.split()[-1] for line in lines if line.strip())


def soname(path):
    match = re.search(r"\(SONAME\)\s+Library soname: \[(.*)\]", run(["readelf", "-d", path]))
    return match.group(1) if match else None


def stack_flags(path):
    for line in run(["readelf", "-lW", path]).splitlines():
        if line.split()[:1] == ["GNU_STACK"]:
            return line.split()[-2]
    return None


class SharedObjectChecks(object):
    def assertIsTheModule(self, path):
        self.assertEqual(defined_dynamic_symbols(path), [INIT_FUNCTION], path)
        self.assertEqual(soname(path), "libglowrail.so", path)
        self.assertEqual(stack_flags(path), "RW", path)


class DevelopmentBuild(unittest.TestCase, SharedObjectChecks):
    def test_the_loaded_module(self):
        # glowrail.so under python2.7, glowrail_d.so under python2.7-dbg,
        # glowrail.cpython-311-<platform>.so under python3.11 and so on.
        self.assertIsTheModule(glowrail.__file__)


class BoardInstall(unittest.TestCase, SharedObjectChecks):
    """What `sudo python2.7 setup.py install` puts on a board, and in 3.x the
    same setup.py's build that pip runs."""

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="glowrail-setup-")

    def tearDown(self):
        shutil.rmtree(self.scratch)

    def install(self):
        run(INTERPRETER + [os.path.join(SOURCE_DIR, "setup.py"), "-q",
             "build", "--build-base", os.path.join(self.scratch, "build"),
             "install", "--root", os.path.join(self.scratch, "root")],
            cwd=self.scratch)
        name = os.path.basename(glowrail.__file__)
        found = [os.path.join(d, name)
                 for d, _, files in os.walk(os.path.join(self.scratch, "root")) if name in files]
        self.assertEqual(len(found), 1, found)
        return found[0]

    def test_setup_py_installs_the_same_shared_object(self):
        installed = self.install()
        self.assertIsTheModule(installed)
        # Imported from where it was installed, by a fresh interpreter.
        program = ("import binascii, glowrail; print(glowrail.__file__); "
                   "print(binascii.hexlify(glowrail.Tessivo_GlowRail(2).getPixels()).decode())")
        environment = dict(os.environ, PYTHONPATH=os.path.dirname(installed))
        output = run(INTERPRETER + ["-c", program], env=environment).splitlines()
        self.assertEqual(output, [installed, "ff000000ff000000"])


def source_text(name):
    with open(os.path.join(SOURCE_DIR, name)) as f:
        return f.read()


class ReleaseVersion(unittest.TestCase):
    """module/build.cfg's version line is the release everywhere a user or
    a package tool reads one."""

    def setUp(self):
        [self.version] = re.findall(r"^version\s*=\s*(\S+)\s*$", source_text("module/build.cfg"),
                                    re.M)

    def test_the_module_reports_it(self):
        self.assertEqual(glowrail.__version__, self.version)

    def test_setup_py_packages_it(self):
        output = run(INTERPRETER + [os.path.join(SOURCE_DIR, "setup.py"), "--version"],
                     cwd=SOURCE_DIR)
        self.assertEqual(output.split()[-1], self.version)

    def test_the_readme_and_the_changelog_name_it(self):
        self.assertIn("`glowrail.__version__ == '%s'`" % self.version, source_text("README.md"))
        releases = re.findall(r"^## (\S+)", source_text("CHANGELOG.md"), re.M)
        self.assertEqual(releases[0], self.version)


if __name__ == "__main__":
    unittest.main()
