# Read by ctest (TEST_INCLUDE_FILES) through the file quorin_gtest_suites writes: one ctest entry
# per test suite of a test program, each running its whole suite in one process. Expects
# `exe`, `launcher` (may be empty), `prefix`, `properties`, `first`, and `wayland` with the
# `wayland_launcher` and `wayland_properties` of its suites, to be set.
if(NOT EXISTS "${exe}")
  add_test("${prefix}_NOT_BUILT" "${exe}")
  return()
endif()
execute_process(COMMAND "${exe}" --gtest_list_tests OUTPUT_VARIABLE listing ERROR_VARIABLE errors
  RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  # An entry that fails and shows why, rather than a silently empty program.
  add_test("${prefix}_LIST_FAILED" "${exe}" --gtest_list_tests)
  return()
endif()
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # Suite lines start in the first column and end their name with a dot; cases are indented.
  if(line MATCHES "^([^ #][^ ]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    list(FIND wayland "${suite}" at)
    if(at EQUAL -1)
      add_test("${prefix}.${suite}" ${launcher} "${exe}" "--gtest_filter=${suite}.*")
      set_tests_properties("${prefix}.${suite}" PROPERTIES ${properties})
    else()
      add_test("${prefix}.${suite}" ${wayland_launcher} "${exe}" "--gtest_filter=${suite}.*")
      set_tests_properties("${prefix}.${suite}" PROPERTIES ${wayland_properties})
    endif()
    list(FIND first "${suite}" at)  # ctest reads this without policies, so no IN_LIST
    if(NOT at EQUAL -1)
      set_tests_properties("${prefix}.${suite}" PROPERTIES COST 100)
    endif()
  endif()
endforeach()
