#!/usr/bin/python2.7
"""Builds and installs glowrail on a board, with Python 2.7's own distutils:

    sudo python2.7 setup.py install      (or: sudo pip install .)

The sources and flags come from module/build.cfg, the same file the CMake
build reads, so that both give the same shared object: soname libglowrail.so,
initglowrail its only export.
"""

import os
import shlex
import sys
from distutils.command.build_ext import build_ext
from distutils.core import Extension, setup
from distutils import sysconfig

ROOT = os.path.dirname(os.path.abspath(__file__))
BUILD_CFG = os.path.join(ROOT, "module", "build.cfg")


def read_build_cfg(path):
    """Every "key = words" line appends its words to cfg[key]."""
    cfg = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#") or "=" not in line:
                continue
            key, words = line.split("=", 1)
            words = words.replace("{root}", ROOT)
            cfg.setdefault(key.strip(), []).extend(shlex.split(words))
    return cfg


def under_debug_interpreter():
    return hasattr(sys, "gettotalrefcount")


class BuildExt(build_ext):
    """distutils' build_ext with the interpreter's headers as system headers.

    g++ in C++17 mode rejects the `register` in the Python 2.7 headers, which
    -isystem forgives; distutils would hand them over with -I. The debug
    interpreter's headers lose Py_DEBUG under -isystem, so they keep -I and
    the warning is turned off instead (as in the CMake build).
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
        if under_debug_interpreter():
            self.python_include_flags += CFG.get("debug_compile_flags", [])

    def build_extensions(self):
        # A C-only warning flag from the interpreter's own build, which
        # -Werror would turn against C++ sources.
        for name in ("compiler_so", "compiler"):
            command = getattr(self.compiler, name, None)
            if command:
                setattr(self.compiler, name, [w for w in command if w != "-Wstrict-prototypes"])
        for extension in self.extensions:
            extension.extra_compile_args = self.python_include_flags + extension.extra_compile_args
        build_ext.build_extensions(self)


CFG = read_build_cfg(BUILD_CFG)
VERSION = CFG["version"][0]

# distutils wants source paths relative to the setup script's directory.
os.chdir(ROOT)

setup(
    name="glowrail",
    version=VERSION,
    description="APA102 LED strips on Raspberry Pi boards, over SPI or two GPIO pins",
    ext_modules=[
        Extension(
            "glowrail",
            sources=CFG["sources"] + CFG["output_sources"],
            include_dirs=CFG.get("include_dirs", []),
            # glowrail.__version__, as the CMake build defines it.
            define_macros=[("GLOWRAIL_VERSION", '"%s"' % VERSION)],
            extra_compile_args=CFG.get("compile_flags", []),
            extra_link_args=CFG.get("link_flags", []),
            depends=[BUILD_CFG, os.path.join("module", "glowrail.map"),
                     os.path.join("module", "strip_object.h"),
                     os.path.join("output", "output.h")],
            language="c++",
        )
    ],
    cmdclass={"build_ext": BuildExt},
)
