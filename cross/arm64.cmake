# CMake toolchain file for 64-bit ARM boards (Debian arm64, the 64-bit
# Raspberry Pi OS), compiled by the host's aarch64-linux-gnu-g++ against the
# Debian 12 sysroot that cross/make-sysroot makes, with the flags Debian builds
# its arm64 packages with, and tested under qemu-aarch64 -cpu cortex-a72 (the
# Pi 4's core) with the python3.13 of a Debian 13 sysroot next to it:
#
#   cross/make-sysroot --arch arm64 --bookworm --link build-arm64/sysroot
#   cross/make-sysroot --arch arm64 --trixie build-arm64/sysroot-trixie
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=$PWD/cross/arm64.cmake
#
# GLOWRAIL_SYSROOT defaults to build-arm64/sysroot in the source tree, and
# GLOWRAIL_TRIXIE_SYSROOT to GLOWRAIL_SYSROOT with "-trixie" appended.
#
# Linked against Debian 12's glibc 2.36 and run under Debian 13's interpreter,
# the one module loads on Bookworm and on Trixie. 64-bit Raspberry Pi OS has no
# Python 2.7: Python 3 is the only interpreter here.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

include(${CMAKE_CURRENT_LIST_DIR}/sysroot.cmake)
glowrail_choose_sysroots(${CMAKE_CURRENT_LIST_DIR}/../build-arm64/sysroot TRIXIE)
get_filename_component(runner ${trixie}/../arm64-run-trixie ABSOLUTE)
if(NOT EXISTS ${sysroot}/usr/include/stdio.h)
  message(FATAL_ERROR "No arm64 sysroot at ${sysroot}: "
                      "run cross/make-sysroot --arch arm64 --bookworm --link ${sysroot}")
endif()
if(NOT EXISTS ${trixie}/usr/local/bin/python3.13 OR NOT EXISTS ${runner})
  message(FATAL_ERROR "No arm64 Debian 13 sysroot at ${trixie}: "
                      "run cross/make-sysroot --arch arm64 --trixie ${trixie}")
endif()

glowrail_build_over_sysroot(aarch64-linux-gnu ${sysroot} "")

# Debian's flags for arm64 packages (hardening included), as dpkg-buildflags
# gives them for that architecture.
foreach(kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
  execute_process(COMMAND env DEB_HOST_ARCH=arm64 dpkg-buildflags --get ${kind}
                  WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/..
                  OUTPUT_VARIABLE debian_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed: install dpkg-dev")
  endif()
endforeach()
string(APPEND CMAKE_C_FLAGS_INIT " ${debian_CPPFLAGS} ${debian_CFLAGS}")
string(APPEND CMAKE_CXX_FLAGS_INIT " ${debian_CPPFLAGS} ${debian_CXXFLAGS}")
foreach(kind EXE SHARED MODULE)
  string(APPEND CMAKE_${kind}_LINKER_FLAGS_INIT " ${debian_LDFLAGS}")
endforeach()

# Tests: arm64 programs run through the qemu-aarch64 runner that make-sysroot
# builds next to the Debian 13 sysroot, over that sysroot's libraries; the
# interpreters through its links in usr/local/bin, which the host can exec, so
# that sys.executable can be started again.
set(CMAKE_CROSSCOMPILING_EMULATOR ${runner})
set(GLOWRAIL_PYTHON "" CACHE STRING "")
set(GLOWRAIL_PYTHON_DBG "" CACHE STRING "")

# Python 3: Debian 13's python3.13, the one Raspberry Pi OS Trixie has. The
# build takes only its headers from there, its pyconfig.h after every Debian 12
# header (-idirafter), so that the module asks a board for glibc 2.36 at most.
# python3.13-dbg is left out, as on armhf: under qemu-aarch64 it makes 40% of
# the run, while the host's debug interpreters count the references of the
# same code. To run it too:
# -DGLOWRAIL_PYTHON3_DBG=<the Debian 13 sysroot>/usr/local/bin/python3.13-dbg.
glowrail_python_from_sysroot(PYTHON3 ${trixie} 3.13)

# setup.py, run by the emulated interpreter, compiles with the host's cross
# compiler on the same terms (as CC and, for C++ with Debian 13's setuptools,
# CXX). The host has no Python 3.13 headers where the interpreter says they
# are, so each interpreter's tests name them (the debug ones with -I, as the
# build does). The bounded fuzz run is shortened where every call is slow, as
# under qemu.
set(compile "${setup_compiler} -idirafter ${trixie}/usr/include")
set(GLOWRAIL_TEST_ENVIRONMENT "CC=${compile}" "CXX=${compile}" "LDSHARED=${setup_linker}"
    "LDCXXSHARED=${setup_linker}" "GLOWRAIL_FUZZ_CALLS=5000" CACHE STRING "")
foreach(interpreter PY3 PY3_DBG)
  if(interpreter STREQUAL "PY3")
    set(headers "-isystem ${trixie}/usr/include/python3.13")
  else()
    set(headers "-I${trixie}/usr/include/python3.13d")
  endif()
  set(GLOWRAIL_${interpreter}_TEST_ENVIRONMENT "CFLAGS=${headers}" "CXXFLAGS=${headers}"
      CACHE STRING "")
endforeach()
