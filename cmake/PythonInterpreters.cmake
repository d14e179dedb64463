# The interpreters the module is built and tested for. Each one gets a module
# artefact of its own, under the file name it loads, and a run of every
# Python test:
#
#   interpreter    variable              artefact                     test name
#   python2.7      GLOWRAIL_PYTHON       glowrail.so                  module/test_strip
#   python2.7-dbg  GLOWRAIL_PYTHON_DBG   glowrail_d.so                module/test_strip-dbg
#   python3        GLOWRAIL_PYTHON3      glowrail.cpython-311-...so   module/test_strip-py3
#   python3-dbg    GLOWRAIL_PYTHON3_DBG  glowrail.cpython-311d-...so  module/test_strip-py3-dbg
#   python3.13     GLOWRAIL_PYTHON313    glowrail.cpython-313-...so   module/test_strip-py313
#   python3.13-dbg GLOWRAIL_PYTHON313_DBG glowrail.cpython-313d-...so module/test_strip-py313-dbg
#
# The Python 3 pairs only with GLOWRAIL_WITH_PYTHON3 (the top CMakeLists.txt
# declares it). The second pair is another Python 3 than the system's, from
# a sysroot (cross/make-sysroot --trixie), left out unless named. An empty
# variable leaves that interpreter out. Each interpreter tells its major
# version, whether it is a debug build, the file name ending it loads
# (EXT_SUFFIX, or SO in 2.7) and its headers, found under its own prefix
# wherever that is; the headers can be given instead, as a cross build does
# (GLOWRAIL_PYTHON_INCLUDE and so on). GLOWRAIL_PYTHON3_COMPILE_FLAGS are
# added for the first Python 3 pair, GLOWRAIL_PYTHON313_COMPILE_FLAGS for the
# second (where a sysroot's Python finds its pyconfig.h). What one
# interpreter's tests add to their environment is GLOWRAIL_<name>_TEST_ENVIRONMENT
# (cmake/PythonTests.cmake), <name> being PY2, PY2_DBG, PY3, PY3_DBG, PY313
# or PY313_DBG.
#
# What the rest of the build reads, for each name in GLOWRAIL_INTERPRETERS:
#   GLOWRAIL_<name>_EXECUTABLE   the interpreter
#   GLOWRAIL_<name>_WORDS        python2 or python3, and debug for a debug build
#                                (module/build.cfg's flags are chosen by them)
#   GLOWRAIL_<name>_INCLUDE      its headers
#   GLOWRAIL_<name>_SUFFIX       the module's file name after "glowrail"
#   GLOWRAIL_<name>_TARGET       the module's CMake target
#   GLOWRAIL_<name>_TEST_SUFFIX  what its tests' names end in
#   GLOWRAIL_<name>_COMPILE_FLAGS  extra flags for its module
include_guard(GLOBAL)

set(GLOWRAIL_PYTHON /usr/bin/python2.7 CACHE STRING "Python 2.7; empty: left out")
set(GLOWRAIL_PYTHON_DBG /usr/bin/python2.7-dbg CACHE STRING
    "Python 2.7's debug interpreter; empty: left out")
set(GLOWRAIL_PYTHON3 /usr/bin/python3 CACHE STRING
    "Python 3, with GLOWRAIL_WITH_PYTHON3; empty: left out")
set(GLOWRAIL_PYTHON3_DBG /usr/bin/python3-dbg CACHE STRING
    "Python 3's debug interpreter, with GLOWRAIL_WITH_PYTHON3; empty: left out")
set(GLOWRAIL_PYTHON3_COMPILE_FLAGS "" CACHE STRING
    "Extra compile flags for the Python 3 artefacts")
set(GLOWRAIL_PYTHON313 "" CACHE STRING
    "Another Python 3 (a sysroot's python3.13), with GLOWRAIL_WITH_PYTHON3; empty: left out")
set(GLOWRAIL_PYTHON313_DBG "" CACHE STRING
    "Its debug interpreter, with GLOWRAIL_WITH_PYTHON3; empty: left out")
set(GLOWRAIL_PYTHON313_COMPILE_FLAGS "" CACHE STRING
    "Extra compile flags for the artefacts of GLOWRAIL_PYTHON313 and its debug interpreter")

# What an interpreter says about itself, asked once per interpreter (under
# qemu-arm that takes a second or two) and kept in the cache until the file
# changes (an upgrade to another Python 3, say). Its headers' directory is
# the one it was built with, moved to where its prefix is now: a sysroot's
# interpreter names /usr/include/... but finds its library under the sysroot.
function(glowrail_describe_interpreter executable out)
  file(TIMESTAMP "${executable}" changed "%s")
  string(MAKE_C_IDENTIFIER "${executable}_${changed}" key)
  set(cached GLOWRAIL_DESCRIPTION_${key})
  if(NOT DEFINED ${cached})
    execute_process(
      COMMAND ${executable} -c
              "import sys, sysconfig; v = sysconfig.get_config_var; i, p = v('INCLUDEPY'), v('prefix'); i = sys.prefix + i[len(p):] if i.startswith(p + '/') else i; sys.stdout.write('%d;%d;%s;%s' % (sys.version_info[0], hasattr(sys, 'gettotalrefcount'), v('EXT_SUFFIX') or v('SO'), i))"
      OUTPUT_VARIABLE description
      ERROR_VARIABLE error
      RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "Cannot run ${executable} (${failed}): ${error}\n"
                          "Install it (tools/install-deps) or leave it out (an empty value).")
    endif()
    set(${cached} "${description}" CACHE INTERNAL "What ${executable} says about itself")
  endif()
  set(${out} "${${cached}}" PARENT_SCOPE)
endfunction()

# glowrail_add_interpreter(<name> <variable> <module target> <test suffix> [<flags variable>])
# The flags variable holds extra compile flags for the interpreter's module.
function(glowrail_add_interpreter name variable target test_suffix)
  set(flags_variable ${ARGN})
  set(${variable}_INCLUDE "" CACHE PATH "Headers for ${variable}; empty: the interpreter's own")
  if(NOT ${variable})
    return()
  endif()
  glowrail_describe_interpreter(${${variable}} description)
  list(GET description 0 major)
  list(GET description 1 debug)
  list(GET description 2 suffix)
  list(GET description 3 include)
  set(words python${major})
  if(debug)
    list(APPEND words debug)
  endif()
  if(${variable}_INCLUDE)
    set(include ${${variable}_INCLUDE})
  endif()
  set(GLOWRAIL_${name}_EXECUTABLE ${${variable}} PARENT_SCOPE)
  set(GLOWRAIL_${name}_WORDS ${words} PARENT_SCOPE)
  set(GLOWRAIL_${name}_INCLUDE ${include} PARENT_SCOPE)
  set(GLOWRAIL_${name}_SUFFIX ${suffix} PARENT_SCOPE)
  set(GLOWRAIL_${name}_TARGET ${target} PARENT_SCOPE)
  set(GLOWRAIL_${name}_TEST_SUFFIX "${test_suffix}" PARENT_SCOPE)
  if(flags_variable)
    set(GLOWRAIL_${name}_COMPILE_FLAGS ${${flags_variable}} PARENT_SCOPE)
  endif()
  set(GLOWRAIL_INTERPRETERS ${GLOWRAIL_INTERPRETERS} ${name} PARENT_SCOPE)
endfunction()

set(GLOWRAIL_INTERPRETERS)
glowrail_add_interpreter(PY2 GLOWRAIL_PYTHON glowrail "")
glowrail_add_interpreter(PY2_DBG GLOWRAIL_PYTHON_DBG glowrail_d -dbg)
if(GLOWRAIL_WITH_PYTHON3)
  glowrail_add_interpreter(PY3 GLOWRAIL_PYTHON3 glowrail_py3 -py3 GLOWRAIL_PYTHON3_COMPILE_FLAGS)
  glowrail_add_interpreter(PY3_DBG GLOWRAIL_PYTHON3_DBG glowrail_py3_d -py3-dbg
                           GLOWRAIL_PYTHON3_COMPILE_FLAGS)
  glowrail_add_interpreter(PY313 GLOWRAIL_PYTHON313 glowrail_py313 -py313
                           GLOWRAIL_PYTHON313_COMPILE_FLAGS)
  glowrail_add_interpreter(PY313_DBG GLOWRAIL_PYTHON313_DBG glowrail_py313_d -py313-dbg
                           GLOWRAIL_PYTHON313_COMPILE_FLAGS)
endif()
