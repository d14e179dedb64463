"""The shared object's interface to the system: one export, its SONAME, and a
stack that is never executable.

Every build of the module is checked: glowrail.so and glowrail_d.so, plain or
instrumented with sanitizers, since each links differently.
"""

import os
import re
import subprocess
import unittest

BUILD_DIR = os.environ.get("GLOWRAIL_BUILD_DIR", "")
MODULES = ["glowrail.so", "glowrail_d.so"]


def tool_output(*command):
    return subprocess.check_output(command, stderr=subprocess.STDOUT)


def built_modules():
    found = []
    for name in MODULES:
        path = os.path.join(BUILD_DIR, "python", name)
        if os.path.exists(path):
            found.append(path)
    return found


class SharedObjectInterface(unittest.TestCase):
    def setUp(self):
        self.modules = built_modules()
        self.assertTrue(self.modules, "no module built under %r" % BUILD_DIR)

    def test_only_the_init_function_is_exported(self):
        for path in self.modules:
            listing = tool_output("nm", "-D", "--defined-only", path)
            exported = [line.split()[-1] for line in listing.splitlines() if line.strip()]
            self.assertEqual(exported, ["initglowrail"], path)

    def test_soname_is_libglowrail(self):
        for path in self.modules:
            dynamic = tool_output("readelf", "-d", "-W", path)
            sonames = re.findall(r"\(SONAME\)\s+Library soname: \[([^\]]*)\]", dynamic)
            self.assertEqual(sonames, ["libglowrail.so"], path)

    def test_stack_is_not_executable(self):
        # Without a GNU_STACK header the loader assumes an executable stack,
        # and loading such an object makes the whole interpreter's stack
        # executable; so the header must be there, and without E.
        for path in self.modules:
            headers = tool_output("readelf", "-l", "-W", path)
            stacks = [line.split() for line in headers.splitlines()
                      if line.split()[:1] == ["GNU_STACK"]]
            self.assertEqual(len(stacks), 1, "%s has no GNU_STACK header" % path)
            # Type, offset, three addresses and sizes, then the flags, then the alignment.
            flags = "".join(stacks[0][6:-1])
            self.assertEqual(flags, "RW", "%s: stack flags %r" % (path, flags))


if __name__ == "__main__":
    unittest.main()
