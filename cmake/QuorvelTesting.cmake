# quorvel_add_test(<name> LABEL <label> SOURCES ... [LIBS ...] [TIMEOUT s] [ENVIRONMENT ...])
# One CTest entry per test executable; the GoogleTest output names the cases.
function(quorvel_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS;ENVIRONMENT;LABELS" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "quorvel_add_test(${name}) needs a LABEL")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  # Test code carries line tables only (-g1): about 40 % less compile time per test file than
  # full debug information. The code under test keeps the build's own flags; failures and
  # sanitizer reports still name file and line.
  target_compile_options(${name} PRIVATE -g1)
  # One translation unit per test program: its files share the same heavy headers (GoogleTest,
  # the JSON library, GTK), which are then parsed once instead of once per file.
  if(QUORVEL_UNITY_TESTS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  endif()
  # Optimised builds compile test code with -Og: a third less compile time than -O2 (-O0 emits
  # more code and is slower). Debug builds keep their -O0, the faster one under the sanitizers.
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${name} PRIVATE -Og)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL};${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  if(T_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
endfunction()
