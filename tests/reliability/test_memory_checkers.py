"""The memory checkers' suppression files hide the interpreter's own doings
and nothing else.

A suppression that names too much would make the sanitizer and valgrind runs
pass while the module leaks or writes out of bounds. So a tiny C extension
that loses a block and overruns one on purpose (built here, not the module)
must still be reported with the repo's suppressions in place, and the
interpreter's ordinary work must not be.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("GLOWRAIL_SOURCE_DIR",
                            os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BUILD_DIR = os.environ["GLOWRAIL_BUILD_DIR"]
# The suppressions are for the distributions' plain interpreters: the one
# under test, or under an emulator (an ARM build, whose emulated
# interpreter neither checker can run) the host system's one of the same
# version, where it has one.
EMULATED = bool(os.environ.get("GLOWRAIL_TEST_LAUNCHER"))
VERSION = "%d.%d" % sys.version_info[:2]
# Its headers, under its prefix wherever that is (a sysroot's interpreter was
# built for /usr), and that prefix.
DESCRIBE = ("import sys, sysconfig; v = sysconfig.get_config_var; i, p = v('INCLUDEPY'), "
            "v('prefix'); sys.stdout.write((sys.prefix + i[len(p):] if i.startswith(p + '/') "
            "else i) + '\\n' + sys.prefix)")
LOST_BYTES = 1234
OVERRUN_BLOCK = 8

LEAKY_SOURCE = r"""
#include <Python.h>
#include <stdlib.h>
#include <string.h>

/* volatile, so that the compiler cannot drop the allocation as dead */
static char *volatile lastBlock;

static PyObject *lose(PyObject *self, PyObject *args) {
    unsigned size;
    if (!PyArg_ParseTuple(args, "I", &size)) return NULL;
    lastBlock = malloc(size);
    lastBlock = NULL;
    Py_RETURN_NONE;
}

/* memset through libc, which both checkers watch, one byte past the block */
static PyObject *overrun(PyObject *self, PyObject *args) {
    unsigned size;
    if (!PyArg_ParseTuple(args, "I", &size)) return NULL;
    char *block = malloc(size);
    if (block == NULL) return PyErr_NoMemory();
    memset(block, 0, size + 1);
    lastBlock = block; /* published, so that the writes are not dead */
    free(lastBlock);
    lastBlock = NULL;
    Py_RETURN_NONE;
}

static PyMethodDef methods[] = {
    {"lose", lose, METH_VARARGS, NULL},
    {"overrun", overrun, METH_VARARGS, NULL},
    {NULL, NULL, 0, NULL},
};

#if PY_MAJOR_VERSION >= 3
static struct PyModuleDef definition = {PyModuleDef_HEAD_INIT, "leaky", NULL, -1, methods};
PyMODINIT_FUNC PyInit_leaky(void) { return PyModule_Create(&definition); }
#else
PyMODINIT_FUNC initleaky(void) { Py_InitModule("leaky", methods); }
#endif
"""

# The interpreter's own work: imports, a test run, a child process, ctypes,
# threads, big and small objects; the leak checkers must stay silent on it.
INTERPRETER_WORK = """
import ctypes, json, subprocess, threading, unittest
try:
    from StringIO import StringIO
except ImportError:
    from io import StringIO
import leaky
class Case(unittest.TestCase):
    def test(self):
        self.assertEqual(json.loads(json.dumps({"a": [1, u"\\xe9"]})), {"a": [1, u"\\xe9"]})
        with self.assertRaises(ValueError):
            int("x")
unittest.TextTestRunner(stream=StringIO()).run(
    unittest.TestLoader().loadTestsFromTestCase(Case))
subprocess.check_call(["/bin/true"])
t = threading.Thread(target=lambda: None); t.start(); t.join()
ctypes.create_string_buffer(100); data = [bytearray(5000) for _ in range(100)]
"""
EXTENSION_LEAK = INTERPRETER_WORK + "leaky.lose(%d)\n" % LOST_BYTES
EXTENSION_OVERRUN = INTERPRETER_WORK + "leaky.overrun(%d)\n" % OVERRUN_BLOCK

# (case, code, what the sanitizers must say, what valgrind must say); None: silence.
CASES = [
    ("the interpreter's own work", INTERPRETER_WORK, None, None),
    ("an extension's lost block", EXTENSION_LEAK,
     ["Direct leak of %d byte(s)" % LOST_BYTES, "in lose",
      # nothing but the one block: the interpreter's leftovers stay hidden
      "SUMMARY: AddressSanitizer: %d byte(s) leaked in 1 allocation(s)" % LOST_BYTES],
     ["%s bytes in 1 blocks are definitely lost" % format(LOST_BYTES, ","), "lose (in "]),
    ("an extension's write past a block", EXTENSION_OVERRUN,
     ["ERROR: AddressSanitizer: heap-buffer-overflow", "in overrun"],
     ["Invalid write of size 1", "overrun (in ",
      "0 bytes after a block of size %d alloc'd" % OVERRUN_BLOCK]),
]


def compiler_environment():
    """Without the sanitizer runtime this process may have been started with:
    the compiler's own leftovers are none of our business."""
    env = dict(os.environ)
    env.pop("LD_PRELOAD", None)
    return env


def sanitizer_environment():
    """The sanitizer build's environment, as CMake expanded it into the build,
    with the runtime of the host's compiler: the interpreter is the host's."""
    env = {}
    with open(os.path.join(BUILD_DIR, "sanitizer-environment")) as f:
        for line in f:
            name, value = line.rstrip("\n").split("=", 1)
            if name.endswith("_OPTIONS"):
                # The reports of these children are the test's to read, on stderr.
                value = ":".join(o for o in value.split(":") if not o.startswith("log_path="))
                env[name] = value
    runtime = subprocess.check_output(["g++", "-print-file-name=libasan.so"],
                                      env=compiler_environment()).strip().decode()
    env["LD_PRELOAD"] = runtime
    return env


def have(program):
    return any(os.access(os.path.join(d, program), os.X_OK)
               for d in os.environ.get("PATH", "/usr/bin").split(os.pathsep))


def interpreter_to_check():
    """The interpreter the checkers run, its headers and its prefix; None
    where the host has none of the version under test."""
    command = ["/usr/bin/python" + VERSION if EMULATED else sys.executable, "-c", DESCRIBE]
    try:
        found = subprocess.check_output(command, env=compiler_environment())
    except (OSError, subprocess.CalledProcessError):
        # The emulator shows the emulated system's files in the host's
        # place, so only starting the host's interpreter tells it is there.
        if EMULATED:
            return None
        raise
    include, prefix = found.decode().split("\n")
    return command[0], include, prefix


@unittest.skipIf(os.environ.get("GLOWRAIL_DEBUG_INTERPRETER"),
                 "checks the plain interpreter's suppressions; its own test run covers them")
class MemoryCheckers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        found = interpreter_to_check()
        if found is None:
            raise unittest.SkipTest("the host has no python%s for the checkers to run" % VERSION)
        cls.python, include, cls.prefix = found
        cls.workdir = tempfile.mkdtemp(prefix="glowrail-leaky-")
        source = os.path.join(cls.workdir, "leaky.c")
        with open(source, "w") as f:
            f.write(LEAKY_SOURCE)
        # A sysroot's pyconfig.h includes its platform's one from there, after
        # every header of the host's.
        subprocess.check_call(["gcc", "-shared", "-fPIC", "-O2", "-fno-omit-frame-pointer",
                               "-isystem", include, "-idirafter",
                               os.path.join(cls.prefix, "include"), source, "-o",
                               os.path.join(cls.workdir, "leaky.so")], env=compiler_environment())

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.workdir)

    def run_python(self, code, prefix=(), extra_env=None):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "PYTHONPATH": self.workdir}
        env.update(extra_env or {})
        child = subprocess.Popen(list(prefix) + [self.python, "-c", code], env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = child.communicate()
        return child.returncode, err.decode("utf-8", "replace")

    def check(self, name, status, err, expected, failure_status=None):
        if expected is None:
            self.assertEqual((status, err), (0, ""), name)
            return
        if failure_status is None:
            self.assertNotEqual(status, 0, name)
        else:
            self.assertEqual(status, failure_status, name)
        for text in expected:
            self.assertIn(text, err, "%s: %r not reported in:\n%s" % (name, text, err))

    def test_the_sanitizers_report_the_extension_and_only_that(self):
        env = sanitizer_environment()
        for name, code, sanitizers, _ in CASES:
            status, err = self.run_python(code, extra_env=env)
            self.check(name, status, err, sanitizers)

    @unittest.skipUnless(have("valgrind"), "valgrind is not installed")
    def test_valgrind_reports_the_extension_and_only_that(self):
        if self.prefix != "/usr":
            # Run through a sysroot's own loader, whose symbols valgrind
            # needs from that system's debug files.
            self.skipTest("valgrind follows only the host's own interpreters")
        valgrind = ["valgrind", "--quiet", "--leak-check=full", "--show-leak-kinds=definite",
                    "--errors-for-leak-kinds=definite", "--error-exitcode=99",
                    "--suppressions=" + os.path.join(SOURCE_DIR, "tools", "valgrind-python.supp")]
        for name, code, _, reports in CASES:
            status, err = self.run_python(code, prefix=valgrind)
            self.check(name, status, err, reports, failure_status=99)

if __name__ == "__main__":
    unittest.main()
