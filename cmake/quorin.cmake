# Shared compile settings and helpers for every target of the project.
add_library(quorin_warnings INTERFACE)
target_compile_options(quorin_warnings INTERFACE -Wall -Wextra -Wpedantic
  # GCC 12 gives false maybe-uninitialized and restrict reports on std::string when optimising.
  $<$<NOT:$<CONFIG:Debug>>:-Wno-maybe-uninitialized -Wno-restrict>)
if(QUORIN_WERROR)
  target_compile_options(quorin_warnings INTERFACE -Werror)
endif()

# Tests that use the display (focus, keys, clipboard, microphone) run one at a time in each
# desktop session: ctest hands out one "desktop" of the resource file below to each, and
# QUORIN_IN_DESKTOP runs it in that one. scripts/test starts as many sessions as it lists.
# Tests on the Wayland test desktop take a "wayland" resource instead, and run through
# QUORIN_IN_WAYLAND with QUORIN_WAYLAND_PROPERTIES.
# Those tests are the run's longest line, so their cost puts them first, before any other, also
# in a fresh tree, where ctest has no timings yet and would otherwise start them last.
set(QUORIN_DESKTOPS 2)
set(QUORIN_WAYLAND_DESKTOPS 1)
set(QUORIN_IN_DESKTOP ${PROJECT_SOURCE_DIR}/tests/support/desktop/in-session)
set(QUORIN_IN_WAYLAND ${QUORIN_IN_DESKTOP} --wayland)
set(QUORIN_DESKTOP_PROPERTIES RESOURCE_GROUPS desktop:1 COST 200)
set(QUORIN_WAYLAND_PROPERTIES RESOURCE_GROUPS wayland:1 COST 200)
function(quorin_resource_ids count out)
  set(ids "")
  foreach(id RANGE 1 ${count})
    list(APPEND ids "{ \"id\": \"${id}\", \"slots\": 1 }")
  endforeach()
  list(JOIN ids ", " ids)
  set(${out} "${ids}" PARENT_SCOPE)
endfunction()
quorin_resource_ids(${QUORIN_DESKTOPS} desktops)
quorin_resource_ids(${QUORIN_WAYLAND_DESKTOPS} waylands)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/desktops.json CONTENT
  "{ \"version\": { \"major\": 1, \"minor\": 0 }, \"local\": [ { \"desktop\": [ ${desktops} ], \"wayland\": [ ${waylands} ] } ] }\n")

# quorin_gtest_suites(target [DESKTOP] [FIRST suite ...] [WAYLAND suite ...] [PROPERTIES ...]): one
# ctest entry per test suite of the program, run in a desktop session of its own with DESKTOP, the
# WAYLAND suites in a Wayland session. A suite runs whole in one process (its tests must not lean
# on one another's state), which saves the sanitizer's start-up per test case; a failure still
# names its suite. The FIRST suites start with the page tests, also in a fresh tree: they are long
# enough to be the run's tail if started late.
function(quorin_gtest_suites target)
  cmake_parse_arguments(Q "DESKTOP" "" "FIRST;WAYLAND;PROPERTIES" ${ARGN})
  set(launcher "")
  set(wayland_properties ${Q_PROPERTIES} ${QUORIN_WAYLAND_PROPERTIES})
  if(Q_DESKTOP)
    set(launcher ${QUORIN_IN_DESKTOP})
    list(APPEND Q_PROPERTIES ${QUORIN_DESKTOP_PROPERTIES})
  endif()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  file(GENERATE OUTPUT ${file} CONTENT
"set(exe [==[$<TARGET_FILE:${target}>]==])
set(launcher [==[${launcher}]==])
set(prefix [==[${target}]==])
set(properties [==[${Q_PROPERTIES}]==])
set(first [==[${Q_FIRST}]==])
set(wayland [==[${Q_WAYLAND}]==])
set(wayland_launcher [==[${QUORIN_IN_WAYLAND}]==])
set(wayland_properties [==[${wayland_properties}]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/gtest_suites.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# quorin_runs(target program ...): the programs a test program starts. Its link waits for them,
# so that building it builds them, but its compiles do not: with add_dependencies the largest
# compiles of the build waited for every program to be linked and were the build's tail.
function(quorin_runs target)
  foreach(program IN LISTS ARGN)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:${program}>)
  endforeach()
endfunction()

# quorin_library(name DIR dir [DEPS ...]): a library made of every .cpp below dir/src,
# so adding a file never needs a build change.
function(quorin_library name)
  cmake_parse_arguments(Q "" "DIR" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${Q_DIR}/*.cpp)
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC ${Q_DEPS} PRIVATE quorin_warnings ${Q_PRIVATE_DEPS})
endfunction()

# quorin_tests(name DIR dir [FIRST suite ...] DEPS ...): one test program of every .cpp in dir.
function(quorin_tests name)
  cmake_parse_arguments(Q "" "DIR" "DEPS;FIRST" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${Q_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${Q_DEPS} GTest::gtest GTest::gmock GTest::gtest_main quorin_warnings)
  target_compile_definitions(${name} PRIVATE QUORIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QUORIN_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # Test files share most of what they instantiate (gtest, json, the fixtures), so larger unity
  # files spend far less time compiling it again: about 30 % less for the service's tests and a
  # third less for the shell's.
  set_target_properties(${name} PROPERTIES UNITY_BUILD_BATCH_SIZE 48)
  quorin_gtest_suites(${name} FIRST ${Q_FIRST} PROPERTIES TIMEOUT 900)
endfunction()
