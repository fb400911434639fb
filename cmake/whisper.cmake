# whisper.cpp, built once by scripts/deps into a cache outside the checkout (static libraries):
# "build" with the CPU backend alone gives the imported target quorin::whisper, "build-vulkan" with
# ggml's Vulkan backend beside it gives quorin::whisper_vulkan.
set(QUORIN_WHISPER_CACHE "" CACHE PATH "whisper.cpp cache folder made by scripts/deps")
if(NOT QUORIN_WHISPER_CACHE)
  if(DEFINED ENV{QUORIN_WHISPER_CACHE})
    set(_whisper_root $ENV{QUORIN_WHISPER_CACHE})
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(_whisper_root $ENV{XDG_CACHE_HOME}/quorin/whisper.cpp-1.9.1)
  else()
    set(_whisper_root $ENV{HOME}/.cache/quorin/whisper.cpp-1.9.1)
  endif()
else()
  set(_whisper_root ${QUORIN_WHISPER_CACHE})
endif()

# Makes the interface target NAME from the libraries (name and folder under BUILD) of one build.
function(quorin_whisper_build name build)
  set(paths)
  foreach(lib_dir IN LISTS ARGN)
    string(REPLACE ":" ";" pair ${lib_dir})
    list(GET pair 0 lib)
    list(GET pair 1 dir)
    set(file ${_whisper_root}/${build}/${dir}/lib${lib}.a)
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "whisper.cpp is missing from ${_whisper_root}/${build}: run scripts/deps")
    endif()
    list(APPEND paths ${file})
  endforeach()
  add_library(${name} INTERFACE)
  # The static libraries refer to each other; the group lets the linker resolve them in any order.
  target_link_libraries(${name} INTERFACE -Wl,--start-group ${paths} -Wl,--end-group Threads::Threads m)
  target_include_directories(${name} SYSTEM INTERFACE ${_whisper_root}/src/include ${_whisper_root}/src/ggml/include)
endfunction()

set(_whisper_common whisper:src ggml:ggml/src ggml-cpu:ggml/src ggml-base:ggml/src)
quorin_whisper_build(quorin_whisper build ${_whisper_common})
add_library(quorin::whisper ALIAS quorin_whisper)

find_package(Vulkan REQUIRED)
quorin_whisper_build(quorin_whisper_vulkan build-vulkan ${_whisper_common} ggml-vulkan:ggml/src/ggml-vulkan)
target_link_libraries(quorin_whisper_vulkan INTERFACE Vulkan::Vulkan)
add_library(quorin::whisper_vulkan ALIAS quorin_whisper_vulkan)
