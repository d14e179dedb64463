# glowrail_add_python_tests(<dir>): every <dir>/test_*.py becomes one CTest
# test per interpreter in GLOWRAIL_INTERPRETERS (cmake/PythonInterpreters.cmake),
# each in its own process. Each interpreter loads the module built for it; the
# debug ones let tests/lib/refcheck.py count references.
#
# The test named <dir relative to tests/>/<file stem> runs under python2.7;
# the same name with "-dbg" appended under python2.7-dbg, with "-py3" under
# python3 and with "-py3-dbg" under python3-dbg, "-py313" and "-py313-dbg"
# under python3.13 and python3.13-dbg. Each carries the labels python2 or
# python3, and debug, so that `ctest -L python3` picks a version.
include_guard(GLOBAL)
include(PythonInterpreters)
include(Sanitizer)

set(GLOWRAIL_TEST_LAUNCHER "" CACHE STRING
    "Command list put before the interpreter, e.g. qemu-arm;-cpu;cortex-a7;-L;SYSROOT")
set(GLOWRAIL_TEST_TIMEOUT 600 CACHE STRING "Seconds before CTest gives up on one test process")
set(GLOWRAIL_TEST_ENVIRONMENT "" CACHE STRING
    "Extra NAME=value settings for every Python test, e.g. the cross compiler for setup.py")

function(glowrail_add_python_test name script interpreter labels)
  set(environment
      "PYTHONPATH=${GLOWRAIL_PYTHON_DIR}:${PROJECT_SOURCE_DIR}/sim/python:${PROJECT_SOURCE_DIR}/tests/lib"
      "GLOWSIM_LIB=${CMAKE_BINARY_DIR}/sim/libglowsim.so"
      "GLOWRAIL_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
      "GLOWRAIL_BUILD_DIR=${CMAKE_BINARY_DIR}"
      # Keeps compiled test files out of the source tree.
      "PYTHONDONTWRITEBYTECODE=1"
      ${GLOWRAIL_TEST_ENVIRONMENT}
      ${ARGN})
  if(GLOWRAIL_SANITIZE)
    list(APPEND environment ${GLOWRAIL_SANITIZER_ENVIRONMENT})
  endif()
  add_test(NAME ${name}
           COMMAND ${GLOWRAIL_TEST_LAUNCHER} ${interpreter} ${script}
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}"
                       TIMEOUT ${GLOWRAIL_TEST_TIMEOUT} LABELS "${labels}")
endfunction()

function(glowrail_add_python_tests dir)
  get_filename_component(dir ${dir} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  file(RELATIVE_PATH label ${PROJECT_SOURCE_DIR}/tests ${dir})
  if(label MATCHES "^\\.\\.")
    file(RELATIVE_PATH label ${PROJECT_SOURCE_DIR} ${dir})
  endif()
  file(GLOB scripts CONFIGURE_DEPENDS ${dir}/test_*.py)
  list(SORT scripts)
  foreach(script IN LISTS scripts)
    get_filename_component(stem ${script} NAME_WE)
    foreach(interpreter IN LISTS GLOWRAIL_INTERPRETERS)
      set(words ${GLOWRAIL_${interpreter}_WORDS})
      set(debug_environment)
      if("debug" IN_LIST words)
        set(debug_environment GLOWRAIL_DEBUG_INTERPRETER=1)
      endif()
      # GLOWRAIL_PY3_DBG_TEST_ENVIRONMENT and the like: what one interpreter's
      # tests add (a cross build's headers for its setup.py, say).
      glowrail_add_python_test(${label}/${stem}${GLOWRAIL_${interpreter}_TEST_SUFFIX} ${script}
                               ${GLOWRAIL_${interpreter}_EXECUTABLE} "${words}"
                               ${debug_environment} ${GLOWRAIL_${interpreter}_TEST_ENVIRONMENT})
    endforeach()
  endforeach()
endfunction()
