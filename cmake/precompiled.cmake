# One precompiled header for the libraries and programs (the sanitizer preset, QUORIN_PCH): nearly
# every unit includes JSON, Beast's header types, fmt and the same standard headers, whose parsing
# was a quarter to a third of a unit's compile. A header serves only units that define the macros
# it reads as it was built, so every target that takes it defines them alike.
set(quorin_pch_macros FMT_SHARED _REENTRANT)
file(WRITE ${CMAKE_BINARY_DIR}/quorin_pch.cpp "")
add_library(quorin_pch OBJECT ${CMAKE_BINARY_DIR}/quorin_pch.cpp)
target_link_libraries(quorin_pch PRIVATE nlohmann_json::nlohmann_json fmt::fmt Boost::headers quorin_warnings)
target_compile_definitions(quorin_pch PRIVATE ${quorin_pch_macros})
target_precompile_headers(quorin_pch PRIVATE <algorithm> <chrono> <condition_variable> <deque> <expected>
  <filesystem> <functional> <map> <memory> <mutex> <optional> <set> <shared_mutex> <span> <string>
  <thread> <vector> <boost/beast/http/field.hpp> <boost/beast/http/fields.hpp>
  <boost/beast/http/verb.hpp> <nlohmann/json.hpp> <fmt/format.h>)

# Gives the header to every target below `dir` of the project's own code (built with its warnings,
# which change the macros the header sees), except the test programs, whose 48-file units compiled
# a seventh slower with it, and the one that sees llama.cpp, which brings a JSON of its own under
# the same include guard.
function(quorin_precompile dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(links ${target} LINK_LIBRARIES)
    if(type MATCHES "^(STATIC_LIBRARY|EXECUTABLE)$" AND links MATCHES "quorin_warnings"
       AND NOT links MATCHES "GTest::|quorin::llama")
      target_precompile_headers(${target} REUSE_FROM quorin_pch)
      target_compile_definitions(${target} PRIVATE ${quorin_pch_macros})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    quorin_precompile(${subdir})
  endforeach()
endfunction()
