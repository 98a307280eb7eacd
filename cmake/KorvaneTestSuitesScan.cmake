# Run after a test program is built: lists its tests and writes the CTest file
# with one entry per suite (or per case for suites matching TEST_ISOLATE).
# With TEST_BATCH above 1, up to that many neighbouring suites share one
# entry named "First..Last": a sanitized process costs more than a second of
# CPU to start (the relocation of the sanitizers' check data), more than most
# suites take to run.
execute_process(
  COMMAND ${TEST_EXECUTABLE} --gtest_list_tests
  WORKING_DIRECTORY ${TEST_WORKING_DIR}
  TIMEOUT 60
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${CTEST_FILE})
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${listing}")
endif()

set(props "LABELS;${TEST_LABELS}")
if(TEST_RUN_SERIAL)
  list(APPEND props RUN_SERIAL TRUE)
endif()

function(emit name filter)
  string(APPEND content
    "add_test([=[${name}]=] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([=[${name}]=] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==] ${props})\n")
  set(content "${content}" PARENT_SCOPE)
endfunction()

set(content "")
set(suite "")
set(batch "")
if(NOT TEST_BATCH)
  set(TEST_BATCH 1)
endif()

function(flush_batch)
  list(LENGTH batch count)
  if(count EQUAL 0)
    return()
  endif()
  list(GET batch 0 first)
  list(GET batch -1 last)
  if(count EQUAL 1)
    set(name "${first}")
  else()
    set(name "${first}..${last}")
  endif()
  list(JOIN batch ".*:" filter)
  emit("${name}" "${filter}.*")
  set(content "${content}" PARENT_SCOPE)
  set(batch "" PARENT_SCOPE)
endfunction()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  string(REGEX REPLACE " *#.*$" "" line "${line}")
  if(line STREQUAL "")
    continue()
  endif()
  if(line MATCHES "^  +(.+)$")
    set(test "${CMAKE_MATCH_1}")
    if(NOT suite STREQUAL "" AND isolate AND NOT test MATCHES "^DISABLED_")
      emit("${suite}.${test}" "${suite}.${test}")
    endif()
  elseif(line MATCHES "^(.+)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    set(isolate FALSE)
    if(suite MATCHES "(^|/)DISABLED_")
      set(suite "")
    elseif(NOT TEST_ISOLATE STREQUAL "" AND suite MATCHES "${TEST_ISOLATE}")
      set(isolate TRUE)
    else()
      list(APPEND batch "${suite}")
      list(LENGTH batch count)
      if(count GREATER_EQUAL TEST_BATCH)
        flush_batch()
      endif()
    endif()
  endif()
endforeach()
flush_batch()
file(WRITE ${CTEST_FILE} "${content}")
