# The environment of a test process in the sanitizer build (GLOWRAIL_SANITIZE=ON).
#
# The interpreter is not instrumented, so the compiler's AddressSanitizer
# runtime is preloaded into it; everything else comes from
# tests/reliability/sanitizer.env, which the tests that start interpreters of
# their own read too.
include_guard(GLOBAL)

function(glowrail_sanitizer_environment out)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(environment "LD_PRELOAD=${runtime}" "GLOWRAIL_SANITIZE=1")
  file(STRINGS ${PROJECT_SOURCE_DIR}/tests/reliability/sanitizer.env lines REGEX "^[A-Z_]+=")
  set(reports ${CMAKE_BINARY_DIR}/sanitizer-reports)
  file(MAKE_DIRECTORY ${reports})
  list(APPEND environment "GLOWRAIL_SANITIZER_REPORTS=${reports}")
  foreach(line IN LISTS lines)
    string(REPLACE "{source}" "${PROJECT_SOURCE_DIR}" line "${line}")
    string(REPLACE "{reports}" "${reports}" line "${line}")
    list(APPEND environment "${line}")
  endforeach()
  set(${out} ${environment} PARENT_SCOPE)
endfunction()
