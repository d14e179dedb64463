# The register tracer depends on how the processor reports and steps over a
# faulting access, so each architecture has its own; those that emulate every
# access in the fault handler share its plumbing (tracer_emulation.cpp). For
# the preload library (sim/) and the tracer's own test (tests/sim/):
#
#   glowsim_tracer          tracer_x86_64, tracer_aarch64 or tracer_arm, the
#                           one for CMAKE_SYSTEM_PROCESSOR; empty if none
#   glowsim_tracer_sources  its sources, by absolute path

set(glowsim_tracer "")
set(glowsim_tracer_sources "")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(glowsim_tracer tracer_x86_64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(glowsim_tracer tracer_aarch64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(arm|aarch32)")
  set(glowsim_tracer tracer_arm)
endif()
if(glowsim_tracer)
  set(glowsim_tracer_sources ${PROJECT_SOURCE_DIR}/sim/preload/${glowsim_tracer}.cpp)
  if(NOT glowsim_tracer STREQUAL "tracer_x86_64")
    list(APPEND glowsim_tracer_sources ${PROJECT_SOURCE_DIR}/sim/preload/tracer_emulation.cpp)
  endif()
endif()
