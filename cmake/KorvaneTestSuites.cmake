# Registers a GoogleTest program with CTest one test suite per entry instead of
# one test case per entry: every entry is a process, and a process of a
# sanitized test program (which may also load the GL driver) costs far more to
# start than most tests take to run; BATCH above 1 puts up to that many
# neighbouring suites in one entry. Suites whose names match ISOLATE keep one
# process per test case (tests that need a fresh process, such as those that
# open windows or rely on the first use of a process-wide object).
#
# The program is listed after each build, like gtest_discover_tests does.
set(KORVANE_TEST_SUITES_SCAN ${CMAKE_CURRENT_LIST_DIR}/KorvaneTestSuitesScan.cmake)

function(korvane_discover_suites target)
  cmake_parse_arguments(ARG "RUN_SERIAL" "LABELS;ISOLATE;BATCH" "" ${ARGN})
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS ${ctest_file}
    COMMAND ${CMAKE_COMMAND}
      -D TEST_EXECUTABLE=$<TARGET_FILE:${target}>
      -D TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}
      -D CTEST_FILE=${ctest_file}
      -D TEST_LABELS=${ARG_LABELS}
      -D TEST_RUN_SERIAL=${ARG_RUN_SERIAL}
      -D TEST_BATCH=${ARG_BATCH}
      "-D TEST_ISOLATE=${ARG_ISOLATE}"
      -P ${KORVANE_TEST_SUITES_SCAN}
    VERBATIM)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
  file(WRITE ${include_file}
    "if(EXISTS [==[${ctest_file}]==])\n"
    "  include([==[${ctest_file}]==])\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
