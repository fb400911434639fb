# Shared compile settings and helpers for every target of the project.
add_library(quorin_warnings INTERFACE)
target_compile_options(quorin_warnings INTERFACE -Wall -Wextra -Wpedantic
  # GCC 12 gives false maybe-uninitialized and restrict reports on std::string when optimising.
  $<$<NOT:$<CONFIG:Debug>>:-Wno-maybe-uninitialized -Wno-restrict>)
if(QUORIN_WERROR)
  target_compile_options(quorin_warnings INTERFACE -Werror)
endif()

include(GoogleTest)

# quorin_library(name DIR dir [DEPS ...]): a library made of every .cpp below dir/src,
# so adding a file never needs a build change.
function(quorin_library name)
  cmake_parse_arguments(Q "" "DIR" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${Q_DIR}/*.cpp)
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC ${Q_DEPS} PRIVATE quorin_warnings ${Q_PRIVATE_DEPS})
endfunction()

# quorin_tests(name DIR dir DEPS ...): one test program of every .cpp in dir.
function(quorin_tests name)
  cmake_parse_arguments(Q "" "DIR" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${Q_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${Q_DEPS} GTest::gtest GTest::gmock GTest::gtest_main quorin_warnings)
  target_compile_definitions(${name} PRIVATE QUORIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QUORIN_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
