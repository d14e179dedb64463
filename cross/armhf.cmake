# CMake toolchain file for 32-bit ARM boards (Debian armhf: ARMv7-A, VFPv3-D16,
# hard-float, Thumb-2), compiled by the host's arm-linux-gnueabihf-g++ against
# the Debian 11 sysroot that cross/make-sysroot makes, and tested under
# qemu-arm with that sysroot's python2.7 and, with GLOWRAIL_WITH_PYTHON3, the
# python3.11 of a Debian 12 sysroot and the python3.13 of a Debian 13 one next
# to it.
#
#   cross/make-sysroot build-armhf/sysroot
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cross/armhf.cmake \
#         -DGLOWRAIL_SYSROOT=$PWD/build-armhf/sysroot
#
# GLOWRAIL_SYSROOT defaults to build-armhf/sysroot in the source tree,
# GLOWRAIL_BOOKWORM_SYSROOT to GLOWRAIL_SYSROOT with "-bookworm" appended and
# GLOWRAIL_TRIXIE_SYSROOT to it with "-trixie".

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

include(${CMAKE_CURRENT_LIST_DIR}/sysroot.cmake)
glowrail_choose_sysroots(${CMAKE_CURRENT_LIST_DIR}/../build-armhf/sysroot BOOKWORM TRIXIE)
get_filename_component(runner ${sysroot}/../armhf-run ABSOLUTE)
if(NOT EXISTS ${sysroot}/usr/local/bin/python2.7 OR NOT EXISTS ${runner})
  message(FATAL_ERROR "No armhf sysroot at ${sysroot}: run cross/make-sysroot ${sysroot}")
endif()

# GLOWRAIL_ARM_ARCH picks the instruction set: armv7, Debian armhf's baseline
# (ARMv7-A, Thumb-2, VFPv3-D16), or armv6, what Raspberry Pi OS's 32-bit
# compiler targets so that one image also runs on the Pi 1 and Zero (ARMv6KZ in
# ARM state with VFPv2). Both are hard-float and link against the same sysroot.
if(NOT GLOWRAIL_ARM_ARCH)
  if(DEFINED ENV{GLOWRAIL_ARM_ARCH})
    set(GLOWRAIL_ARM_ARCH $ENV{GLOWRAIL_ARM_ARCH})
  else()
    set(GLOWRAIL_ARM_ARCH armv7)
  endif()
endif()
set(ENV{GLOWRAIL_ARM_ARCH} ${GLOWRAIL_ARM_ARCH})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES GLOWRAIL_ARM_ARCH)
# -Wno-psabi: GCC's note that ARM passed some arguments differently before
# GCC 7.1, which concerns no object built here.
if(GLOWRAIL_ARM_ARCH STREQUAL "armv7")
  set(target_flags "-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard -mthumb -Wno-psabi")
elseif(GLOWRAIL_ARM_ARCH STREQUAL "armv6")
  set(target_flags "-march=armv6kz -marm -mfpu=vfp -mfloat-abi=hard -Wno-psabi")
else()
  message(FATAL_ERROR "GLOWRAIL_ARM_ARCH is ${GLOWRAIL_ARM_ARCH}: armv7 or armv6")
endif()

# Over the Debian 11 sysroot alone (glibc 2.31, libstdc++ 10 headers): what
# comes out runs on a Debian 11 board as if built there.
glowrail_build_over_sysroot(arm-linux-gnueabihf ${sysroot} "${target_flags}")
# GCC 12 misreads libstdc++ 10's std::function as using uninitialised members
# and -Werror would stop the simulator's build on it. The host build, with
# matching compiler and headers, keeps these warnings as errors for all of it.
string(APPEND CMAKE_CXX_FLAGS_INIT " -Wno-uninitialized -Wno-maybe-uninitialized")

# Tests: ARM programs run through the qemu-arm runner that make-sysroot builds
# next to the sysroot; the interpreters through its links in usr/local/bin,
# which the host can exec, so that sys.executable can be started again.
set(CMAKE_CROSSCOMPILING_EMULATOR ${runner})
set(GLOWRAIL_PYTHON_INCLUDE ${sysroot}/usr/include/python2.7 CACHE PATH "")
set(GLOWRAIL_PYTHON_DBG_INCLUDE ${sysroot}/usr/include/python2.7_d CACHE PATH "")
set(GLOWRAIL_PYTHON ${sysroot}/usr/local/bin/python2.7 CACHE STRING "")
set(GLOWRAIL_PYTHON_DBG ${sysroot}/usr/local/bin/python2.7-dbg CACHE STRING "")

# Python 3: Debian 12's python3.11 and Debian 13's python3.13, the ones
# Raspberry Pi OS Bookworm and Trixie have. Their sysroots are made here, as
# the option is known only now (and the Debian 11 one only serves the build).
# The build takes just Python's headers from there, its pyconfig.h after
# every Debian 11 header (-idirafter), so that the module still asks a board
# for glibc 2.31 at most (Debian 13's glibc 2.41 headers would make it ask
# for 2.38); the interpreters run with all of their release under them, as
# on a board.
if(GLOWRAIL_WITH_PYTHON3)
  foreach(release bookworm trixie)
    execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/make-sysroot --${release} ${${release}}
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "cross/make-sysroot --${release} ${${release}} failed")
    endif()
  endforeach()
endif()
# The -dbg interpreters are left out: under qemu-arm each takes three times
# as long as its plain one and would make half of the armhf run, while the
# host's python3-dbg and python3.13-dbg already count the references of the
# same code. To run them too: -DGLOWRAIL_PYTHON3_DBG=<the Debian 12
# sysroot>/usr/local/bin/python3.11-dbg, -DGLOWRAIL_PYTHON313_DBG=<the
# Debian 13 sysroot>/usr/local/bin/python3.13-dbg.
glowrail_python_from_sysroot(PYTHON3 ${bookworm} 3.11)
glowrail_python_from_sysroot(PYTHON313 ${trixie} 3.13)

# setup.py, run by the emulated interpreter, compiles with the host's cross
# compiler (its own sysconfig names arm-linux-gnueabihf-gcc and -g++) on the
# same terms, with the headers of the interpreter's own release, whose
# pyconfig.h picks the ARM one from its sysroot (Debian 12's for every
# interpreter but python3.13's, whose tests name Debian 13's). The bounded
# fuzz run is shortened where every call is slow, as under qemu.
set(GLOWRAIL_TEST_ENVIRONMENT
    "CC=${setup_compiler} -idirafter ${bookworm}/usr/include"
    "CXX=${setup_compiler} -idirafter ${bookworm}/usr/include"
    "LDSHARED=${setup_linker}"
    "LDCXXSHARED=${setup_linker}"
    "GLOWRAIL_FUZZ_CALLS=5000"
    "GLOWRAIL_ARM_ARCH=${GLOWRAIL_ARM_ARCH}"
    CACHE STRING "")
foreach(interpreter PY313 PY313_DBG)
  set(GLOWRAIL_${interpreter}_TEST_ENVIRONMENT
      "CC=${setup_compiler} -idirafter ${trixie}/usr/include"
      "CXX=${setup_compiler} -idirafter ${trixie}/usr/include"
      CACHE STRING "")
endforeach()
