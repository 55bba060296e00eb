# How the build spends less of a small machine's time, without changing a
# deliverable's sources, flags or behaviour:
#
# - Unity builds: the sources of a target are compiled in batches of 16, so
#   that the headers they share are read once a batch. The files of
#   cmake/UnityAlone.txt (names they define clash with a neighbour's) keep a
#   compilation of their own.
# - The test programs share one precompiled header (GoogleTest and the
#   standard library headers every test reads).
# - lld links when installed: the tests' programs are large, and their
#   links came to a ninth of the build's time with the default linker.
# - In the optimised build, the test programs and the tests' helper programs
#   are compiled without optimisation (what they test, the libraries and
#   deliverables they link, keeps its optimisation).
# - Programs that are not deliverables link as position-dependent
#   executables, which start faster (the loader has fewer relocations to
#   apply to a large program), and the tests start thousands of them.
#
# QEL_FAST_BUILD=OFF turns all of it off, to compare or to find a fault.

option(QEL_FAST_BUILD "Unity builds, a shared precompiled header for the tests, lld" ON)

if(QEL_FAST_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 16)
  find_program(QEL_LLD ld.lld)
  if(QEL_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

function(qel_build_speed_finish)
  if(NOT QEL_FAST_BUILD)
    return()
  endif()
  file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/UnityAlone.txt alone REGEX "^[^#]")
  list(TRANSFORM alone PREPEND ${CMAKE_SOURCE_DIR}/)

  # One object library makes the tests' header; its flags are those of a
  # test program (position-independent executable code, and in the optimised
  # build no optimisation), which the compiler checks before it takes it.
  add_library(qel_test_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/test_pch.cpp)
  set_target_properties(qel_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF UNITY_BUILD OFF)
  target_compile_options(qel_test_pch PRIVATE -fPIE $<$<CONFIG:RelWithDebInfo>:-O0>)
  target_link_libraries(qel_test_pch PRIVATE GTest::gtest)
  target_precompile_headers(qel_test_pch PRIVATE
    <gtest/gtest.h> <algorithm> <array> <atomic> <chrono> <cstdint> <cstdlib> <cstring> <filesystem>
    <fstream> <functional> <map> <memory> <optional> <set> <span> <sstream> <string> <string_view>
    <thread> <vector>)

  qel_targets_below(${CMAKE_SOURCE_DIR} targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(target_dir ${target} SOURCE_DIR)
    foreach(source ${sources})
      if(source MATCHES "^\\$<")
        continue()
      endif()
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${target_dir})
      if(path IN_LIST alone)
        set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()

    if(NOT type STREQUAL "EXECUTABLE")
      continue()
    endif()
    get_target_property(deliverable ${target} QEL_DELIVERABLE)
    if(deliverable)
      continue()
    endif()
    target_link_options(${target} PRIVATE -no-pie)
    get_target_property(test_program ${target} QEL_TEST_PROGRAM)
    qel_sources_under(${target} "tests|testing|soak" test_code)
    if(test_code AND (test_program OR target MATCHES "helper"))
      get_target_property(options ${target} COMPILE_OPTIONS)
      if(NOT options MATCHES "-O[0-9s]")
        target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O0>)
        if(test_program)
          target_precompile_headers(${target} REUSE_FROM qel_test_pch)
        endif()
      endif()
    endif()
  endforeach()
endfunction()
