# The sanitizer build: GLOWRAIL_SANITIZE=ON instruments the module and the
# simulator with AddressSanitizer and UBSan, so that one run checks both sides
# of every device call.
#
#   glowrail_sanitize               an interface target of the flags, which every
#                                   instrumented target links (empty when off)
#   GLOWRAIL_SANITIZER_ENVIRONMENT  the environment of a test process in that
#                                   build, NAME=value items
#
# The environment is tests/reliability/sanitizer.env with its placeholders
# filled in, plus LD_PRELOAD of the compiler's runtime: the interpreter is not
# instrumented, so the runtime must be loaded before anything else. It is
# expanded here once, also written to <build>/sanitizer-environment (one
# NAME=value a line) for what starts instrumented processes outside CTest
# (./dev fuzz-long, tests/reliability/test_memory_checkers.py), and made in
# every build, since the memory checkers' own test runs in the plain one.
include_guard(GLOBAL)

option(GLOWRAIL_SANITIZE "Build the module and the simulator with AddressSanitizer and UBSan" OFF)

add_library(glowrail_sanitize INTERFACE)
if(GLOWRAIL_SANITIZE)
  target_compile_options(glowrail_sanitize INTERFACE -fsanitize=address,undefined
                         -fno-omit-frame-pointer)
  target_link_options(glowrail_sanitize INTERFACE -fsanitize=address,undefined)
endif()

function(glowrail_expand_sanitizer_environment)
  set(env_file ${PROJECT_SOURCE_DIR}/tests/reliability/sanitizer.env)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${env_file})
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(reports ${CMAKE_BINARY_DIR}/sanitizer-reports)
  file(MAKE_DIRECTORY ${reports})
  set(environment "LD_PRELOAD=${runtime}" "GLOWRAIL_SANITIZE=1"
                  "GLOWRAIL_SANITIZER_REPORTS=${reports}")
  file(STRINGS ${env_file} lines REGEX "^[A-Z_]+=")
  foreach(line IN LISTS lines)
    string(REPLACE "{source}" "${PROJECT_SOURCE_DIR}" line "${line}")
    string(REPLACE "{reports}" "${reports}" line "${line}")
    list(APPEND environment "${line}")
  endforeach()
  list(JOIN environment "\n" text)
  file(WRITE ${CMAKE_BINARY_DIR}/sanitizer-environment "${text}\n")
  set(GLOWRAIL_SANITIZER_ENVIRONMENT ${environment} PARENT_SCOPE)
endfunction()

glowrail_expand_sanitizer_environment()
