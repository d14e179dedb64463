# What the toolchain files (armhf.cmake, arm64.cmake) share: a cross build over
# a Debian sysroot (cross/make-sysroot) rather than over the cross compiler's
# own C library.
#
#   glowrail_choose_sysroots(<default> [<RELEASE>...])
#
# sets GLOWRAIL_SYSROOT, the one a build links against, from the cache or the
# environment, else <default>, and for each later release's (BOOKWORM,
# TRIXIE), where not given, GLOWRAIL_<RELEASE>_SYSROOT: GLOWRAIL_SYSROOT with
# "-bookworm" or "-trixie" appended. `sysroot` is GLOWRAIL_SYSROOT and each
# release's lower-case name its sysroot.
macro(glowrail_choose_sysroots default)
  if(NOT GLOWRAIL_SYSROOT)
    if(DEFINED ENV{GLOWRAIL_SYSROOT})
      set(GLOWRAIL_SYSROOT $ENV{GLOWRAIL_SYSROOT})
    else()
      get_filename_component(GLOWRAIL_SYSROOT ${default} ABSOLUTE)
    endif()
  endif()
  # try_compile projects read the toolchain file again, with none of our cache.
  set(ENV{GLOWRAIL_SYSROOT} ${GLOWRAIL_SYSROOT})
  list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES GLOWRAIL_SYSROOT)
  set(sysroot ${GLOWRAIL_SYSROOT})
  foreach(release ${ARGN})
    string(TOLOWER ${release} release_name)
    if(NOT GLOWRAIL_${release}_SYSROOT)
      set(GLOWRAIL_${release}_SYSROOT ${GLOWRAIL_SYSROOT}-${release_name})
    endif()
    set(${release_name} ${GLOWRAIL_${release}_SYSROOT})
  endforeach()
endmacro()

#   glowrail_build_over_sysroot(<multiarch triplet> <sysroot> <target flags>)
#
# sets the compilers (<triplet>-gcc and -g++), CMAKE_SYSROOT and the find
# modes; rebuilds the header search from the sysroot alone; points pkg-config
# there and makes the linker take the sysroot's start files and libraries. The
# flags are the start of CMAKE_<LANG>_FLAGS_INIT, to which the caller may
# append. Also sets, for the cross compiler that setup.py runs, cxx_search (the
# C++ header search) and link_search (the library search), and setup_compiler
# and setup_linker, the compile and shared-link commands made of them, to
# which the caller adds the interpreter's headers.
#
# Debian's cross compilers search their own glibc and libstdc++ before any
# sysroot, and those are Debian 12's: a module built over them would ask an
# older board for symbol versions it lacks, and its C++ headers may call into a
# newer libstdc++.so than the board has. So the standard search is rebuilt
# from the sysroot, keeping only the compiler's own intrinsic headers: what
# comes out is what the sysroot's release would build.
macro(glowrail_build_over_sysroot multiarch sysroot target_flags)
  set(CMAKE_C_COMPILER ${multiarch}-gcc)
  set(CMAKE_CXX_COMPILER ${multiarch}-g++)
  set(CMAKE_SYSROOT ${sysroot})
  set(CMAKE_FIND_ROOT_PATH ${sysroot})
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

  execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=include
                  OUTPUT_VARIABLE compiler_include OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(GLOB cxx_include LIST_DIRECTORIES true ${sysroot}/usr/include/c++/*)
  list(SORT cxx_include)
  list(GET cxx_include -1 cxx_include)
  get_filename_component(cxx_version ${cxx_include} NAME)
  set(c_search "-nostdinc -isystem ${compiler_include}")
  string(APPEND c_search " -isystem ${sysroot}/usr/include/${multiarch}")
  string(APPEND c_search " -isystem ${sysroot}/usr/include")
  set(cxx_search "-nostdinc -isystem ${cxx_include}")
  string(APPEND cxx_search " -isystem ${sysroot}/usr/include/${multiarch}/c++/${cxx_version}")
  string(APPEND cxx_search " -isystem ${cxx_include}/backward")
  string(REPLACE "-nostdinc" "" c_tail "${c_search}")
  string(APPEND cxx_search "${c_tail}")
  set(CMAKE_C_FLAGS_INIT "${target_flags} ${c_search}")
  set(CMAKE_CXX_FLAGS_INIT "${target_flags} ${cxx_search}")

  # The sysroot's libraries (libpng for the runner) through pkg-config.
  set(ENV{PKG_CONFIG_LIBDIR}
      ${sysroot}/usr/lib/${multiarch}/pkgconfig:${sysroot}/usr/share/pkgconfig)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} ${sysroot})
  set(ENV{PKG_CONFIG_PATH} "")

  # -B makes the start files (crt1.o, crti.o) the sysroot's too.
  set(link_search "-B${sysroot}/usr/lib/${multiarch}")
  string(APPEND link_search " -L${sysroot}/usr/lib/${multiarch} -L${sysroot}/lib/${multiarch}")
  string(APPEND link_search " -Wl,-rpath-link,${sysroot}/lib/${multiarch}")
  set(CMAKE_EXE_LINKER_FLAGS_INIT "${link_search}")
  set(CMAKE_SHARED_LINKER_FLAGS_INIT "${link_search}")
  set(CMAKE_MODULE_LINKER_FLAGS_INIT "${link_search}")

  set(setup_compiler "${CMAKE_CXX_COMPILER} --sysroot=${sysroot} ${target_flags} ${cxx_search}")
  set(setup_linker "${CMAKE_CXX_COMPILER} -shared --sysroot=${sysroot} ${link_search}")
endmacro()

# glowrail_python_from_sysroot(<NAME> <sysroot> <version>)
#
# GLOWRAIL_<NAME>, the interpreter, is python<version> through the sysroot's
# links in usr/local/bin, with its headers and its debug build's from there,
# its pyconfig.h after every header of the build's own sysroot (-idirafter).
# GLOWRAIL_<NAME>_DBG stays empty: under qemu a debug interpreter costs too
# much of the run (the callers say what it would take).
function(glowrail_python_from_sysroot name sysroot version)
  set(GLOWRAIL_${name}_INCLUDE ${sysroot}/usr/include/python${version} CACHE PATH "")
  set(GLOWRAIL_${name}_DBG_INCLUDE ${sysroot}/usr/include/python${version}d CACHE PATH "")
  set(GLOWRAIL_${name}_COMPILE_FLAGS -idirafter ${sysroot}/usr/include CACHE STRING "")
  set(GLOWRAIL_${name} ${sysroot}/usr/local/bin/python${version} CACHE STRING "")
  set(GLOWRAIL_${name}_DBG "" CACHE STRING "")
endfunction()
