# The interpreters the module is built and tested for. Each one gets a module
# artefact of its own, under the file name it loads, and a run of every
# Python test:
#
#   interpreter    variable              artefact                     test name
#   python2.7      GLOWRAIL_PYTHON       glowrail.so                  module/test_strip
#   python2.7-dbg  GLOWRAIL_PYTHON_DBG   glowrail_d.so                module/test_strip-dbg
#   python3        GLOWRAIL_PYTHON3      glowrail.cpython-311-...so   module/test_strip-py3
#   python3-dbg    GLOWRAIL_PYTHON3_DBG  glowrail.cpython-311d-...so  module/test_strip-py3-dbg
#
# The Python 3 pair only with GLOWRAIL_WITH_PYTHON3 (the top CMakeLists.txt
# declares it). An empty variable leaves that interpreter out. Each
# interpreter tells its major version, whether it is a debug build, the
# file name ending it loads (EXT_SUFFIX, or SO in 2.7) and its headers; the
# headers can be given instead, as a cross build does (GLOWRAIL_PYTHON_INCLUDE
# and so on). GLOWRAIL_PYTHON3_COMPILE_FLAGS are added for both Python 3
# builds (where a cross build finds Python 3's pyconfig.h).
#
# What the rest of the build reads, for each name in GLOWRAIL_INTERPRETERS:
#   GLOWRAIL_<name>_EXECUTABLE   the interpreter
#   GLOWRAIL_<name>_WORDS        python2 or python3, and debug for a debug build
#                                (module/build.cfg's flags are chosen by them)
#   GLOWRAIL_<name>_INCLUDE      its headers
#   GLOWRAIL_<name>_SUFFIX       the module's file name after "glowrail"
#   GLOWRAIL_<name>_TARGET       the module's CMake target
#   GLOWRAIL_<name>_TEST_SUFFIX  what its tests' names end in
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

# What an interpreter says about itself, asked once per interpreter (under
# qemu-arm that takes a second or two) and kept in the cache until the file
# changes (an upgrade to another Python 3, say).
function(glowrail_describe_interpreter executable out)
  file(TIMESTAMP "${executable}" changed "%s")
  string(MAKE_C_IDENTIFIER "${executable}_${changed}" key)
  set(cached GLOWRAIL_DESCRIPTION_${key})
  if(NOT DEFINED ${cached})
    execute_process(
      COMMAND ${executable} -c
              "import sys, sysconfig; v = sysconfig.get_config_var; sys.stdout.write('%d;%d;%s;%s' % (sys.version_info[0], hasattr(sys, 'gettotalrefcount'), v('EXT_SUFFIX') or v('SO'), v('INCLUDEPY')))"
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

# glowrail_add_interpreter(<name> <variable> <module target> <test suffix>)
function(glowrail_add_interpreter name variable target test_suffix)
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
  set(GLOWRAIL_INTERPRETERS ${GLOWRAIL_INTERPRETERS} ${name} PARENT_SCOPE)
endfunction()

set(GLOWRAIL_INTERPRETERS)
glowrail_add_interpreter(PY2 GLOWRAIL_PYTHON glowrail "")
glowrail_add_interpreter(PY2_DBG GLOWRAIL_PYTHON_DBG glowrail_d -dbg)
if(GLOWRAIL_WITH_PYTHON3)
  glowrail_add_interpreter(PY3 GLOWRAIL_PYTHON3 glowrail_py3 -py3)
  glowrail_add_interpreter(PY3_DBG GLOWRAIL_PYTHON3_DBG glowrail_py3_d -py3-dbg)
endif()
