"""Builds and installs glowrail on a board:

    python3 -m pip install .             (in a venv; or: python3 -m pip wheel .)
    sudo python2.7 setup.py install      (or: sudo pip install . where pip exists)

It builds with setuptools where the interpreter has it (pip always brings
it), else with Python 2.7's own distutils. The sources and flags come from
module/build.cfg, the same file the CMake build reads, so that both give the
same shared object: soname libglowrail.so, the init function its only export.
Only the warnings are not errors here: a board's compiler may be newer than
ours, and a warning of its own must not fail the install.
"""

import glob
import io
import os
import shlex
import shutil
import sys
import tempfile

try:
    from setuptools import Extension, setup
    from setuptools.command.build_ext import build_ext
    from setuptools.command.egg_info import egg_info
    from setuptools.command.sdist import sdist

    HAVE_SETUPTOOLS = True
except ImportError:
    from distutils.core import Extension, setup
    from distutils.command.build_ext import build_ext
    from distutils.command.sdist import sdist

    HAVE_SETUPTOOLS = False
# After setuptools, which stands in for distutils where Python has none (3.12 on).
from distutils import sysconfig

ROOT = os.path.dirname(os.path.abspath(__file__))
BUILD_CFG = os.path.join(ROOT, "module", "build.cfg")
README = os.path.join(ROOT, "README.md")

CLASSIFIERS = [
    "License :: OSI Approved :: MIT License",
    "Operating System :: POSIX :: Linux",
    "Programming Language :: C++",
    "Programming Language :: Python :: 2",
    "Programming Language :: Python :: 2.7",
    "Programming Language :: Python :: 3",
    "Programming Language :: Python :: 3.9",
    "Programming Language :: Python :: 3.10",
    "Programming Language :: Python :: 3.11",
    "Programming Language :: Python :: 3.12",
    "Programming Language :: Python :: 3.13",
    "Programming Language :: Python :: Implementation :: CPython",
    "Topic :: System :: Hardware",
]


def read_build_cfg(path):
    """Every "key = words" line appends its words to cfg[key]; also returns
    the keys in the order the file first gives them."""
    cfg, keys = {}, []
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#") or "=" not in line:
                continue
            key, words = line.split("=", 1)
            key = key.strip()
            words = words.replace("{root}", ROOT)
            if key not in cfg:
                keys.append(key)
            cfg.setdefault(key, []).extend(shlex.split(words))
    return cfg, keys


def under_debug_interpreter():
    return hasattr(sys, "gettotalrefcount")


def interpreter_words():
    """What build.cfg's <words>_compile_flags keys choose by."""
    words = set(["python%d" % sys.version_info[0]])
    if under_debug_interpreter():
        words.add("debug")
    return words


def compile_flags(cfg, keys, words):
    """compile_flags, then each <words>_compile_flags whose words are all in `words`."""
    flags = list(cfg.get("compile_flags", []))
    suffix = "_compile_flags"
    for key in keys:
        if key.endswith(suffix) and key != "compile_flags":
            if set(key[: -len(suffix)].split("_")) <= words:
                flags += cfg[key]
    return flags


def without_warnings_as_errors(flags):
    return [f for f in flags
            if f != "-Werror" and not f.startswith("-Werror=") and f != "-pedantic-errors"]


def read_text(path):
    """The file's text: bytes for Python 2.7's distutils, which writes them as
    they are, and str in Python 3."""
    with io.open(path, encoding="utf-8") as f:
        text = f.read()
    return text.encode("utf-8") if sys.version_info[0] < 3 else text


def summary(readme):
    """The README's first sentence after its title, on one line."""
    paragraphs = [p for p in readme.split("\n\n") if p.strip() and not p.startswith("#")]
    sentence = " ".join(paragraphs[0].split()).split(". ")[0]
    return sentence.rstrip(".") + "."


class BuildExt(build_ext):
    """build_ext with the interpreter's headers as system headers.

    g++ in C++17 mode rejects the `register` in the Python 2.7 headers, which
    -isystem forgives; distutils would hand them over with -I. A debug
    interpreter's headers lose Py_DEBUG under -isystem, so they keep -I (as in
    the CMake build, with build.cfg's flags for them).
    """

    def finalize_options(self):
        build_ext.finalize_options(self)
        python_includes = set(
            [sysconfig.get_python_inc(), sysconfig.get_python_inc(plat_specific=1)])
        self.include_dirs = [d for d in self.include_dirs if d not in python_includes]
        self.python_include_flags = []
        for include in sorted(python_includes):
            if under_debug_interpreter():
                self.python_include_flags += ["-I" + include]
            else:
                self.python_include_flags += ["-isystem", include]

    def build_extensions(self):
        # A C-only warning flag from the interpreter's own build, which g++
        # warns about for every C++ source.
        for name in ("compiler_so", "compiler"):
            command = getattr(self.compiler, name, None)
            if command:
                setattr(self.compiler, name, [w for w in command if w != "-Wstrict-prototypes"])
        for extension in self.extensions:
            extension.extra_compile_args = self.python_include_flags + extension.extra_compile_args
        build_ext.build_extensions(self)


class SDist(sdist):
    """sdist that leaves no MANIFEST behind: distutils writes the file list it
    made from MANIFEST.in next to setup.py, and nothing reads it again."""

    def finalize_options(self):
        self.manifest_dir = None
        if self.manifest is None and not HAVE_SETUPTOOLS:
            self.manifest_dir = tempfile.mkdtemp(prefix="glowrail-sdist-")
            self.manifest = os.path.join(self.manifest_dir, "MANIFEST")
        sdist.finalize_options(self)

    def run(self):
        try:
            sdist.run(self)
        finally:
            if self.manifest_dir:
                shutil.rmtree(self.manifest_dir)

    def get_file_list(self):
        if not HAVE_SETUPTOOLS:
            # distutils' own walk of the tree stops at the first broken link,
            # and a cross build's sysroot has some; this one passes them by.
            self.filelist.findall = self.find_files
        sdist.get_file_list(self)

    def find_files(self, top=os.curdir):
        found = []
        for parent, _, names in os.walk(top):
            paths = [os.path.normpath(os.path.join(parent, name)) for name in names]
            found += [path for path in paths if os.path.isfile(path)]
        self.filelist.set_allfiles(found)


commands = {"build_ext": BuildExt, "sdist": SDist}

if HAVE_SETUPTOOLS:

    class EggInfo(egg_info):
        """egg_info that writes the package's metadata into the build
        directory, not into the source tree (where two builds at once, under
        two interpreters, would write the same files), unless an sdist or a
        develop install wants it next to setup.py."""

        def finalize_options(self):
            wanted_here = set(["sdist", "develop"]) & set(self.distribution.commands)
            if self.egg_base is None and not wanted_here:
                self.egg_base = self.get_finalized_command("build").build_base
                if not os.path.isdir(self.egg_base):
                    os.makedirs(self.egg_base)
            egg_info.finalize_options(self)

    commands["egg_info"] = EggInfo


CFG, CFG_KEYS = read_build_cfg(BUILD_CFG)
LONG_DESCRIPTION = read_text(README)
VERSION = CFG["version"][0]

# distutils wants source paths relative to the setup script's directory.
os.chdir(ROOT)

options = {}
if sys.version_info[0] >= 3:
    # The type stubs, as the PEP 561 stub-only package type checkers look
    # for beside a module that is one shared object.
    options.update(
        packages=["glowrail-stubs"],
        package_dir={"glowrail-stubs": os.path.join("module", "glowrail-stubs")},
        package_data={"glowrail-stubs": ["__init__.pyi"]},
    )
if HAVE_SETUPTOOLS:
    options.update(
        long_description_content_type="text/markdown",
        python_requires=">=2.7, " + ", ".join("!=3.%d.*" % minor for minor in range(9)),
        zip_safe=False,
    )

setup(
    name="glowrail",
    version=VERSION,
    description=summary(LONG_DESCRIPTION),
    long_description=LONG_DESCRIPTION,
    license="MIT",
    platforms=["Linux"],
    classifiers=CLASSIFIERS,
    ext_modules=[
        Extension(
            "glowrail",
            sources=CFG["sources"] + CFG["output_sources"],
            include_dirs=CFG.get("include_dirs", []),
            # glowrail.__version__, as the CMake build defines it.
            define_macros=[("GLOWRAIL_VERSION", '"%s"' % VERSION)],
            extra_compile_args=without_warnings_as_errors(
                compile_flags(CFG, CFG_KEYS, interpreter_words())),
            extra_link_args=CFG.get("link_flags", []),
            depends=[BUILD_CFG, os.path.join("module", "glowrail.map")]
            + glob.glob(os.path.join("module", "*.h")) + glob.glob(os.path.join("output", "*.h")),
            language="c++",
        )
    ],
    cmdclass=commands,
    **options
)
