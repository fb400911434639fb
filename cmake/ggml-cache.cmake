# The ggml-based libraries (whisper.cpp, llama.cpp) are built once by scripts/deps into caches
# outside the checkout, each with a CPU build and a Vulkan build. These helpers find a cache, make
# an interface target from the static libraries of one of its builds, and build a worker on both.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/program-folder.cmake)

# Sets VAR to the cache folder of VAR's library in ggml-libraries: the cache variable VAR when set,
# else the environment variable of the same name, else the library's folder under the user's cache
# folder.
function(quorin_ggml_cache var)
  set(libraries ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ggml-libraries)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${libraries})
  file(STRINGS ${libraries} line REGEX "^${var} ")
  string(REPLACE " " ";" fields "${line}")
  list(GET fields 1 folder)
  set(${var} "" CACHE PATH "${folder} cache folder made by scripts/deps")
  if(${var})
    set(root ${${var}})
  elseif(DEFINED ENV{${var}})
    set(root $ENV{${var}})
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(root $ENV{XDG_CACHE_HOME}/quorin/${folder})
  else()
    set(root $ENV{HOME}/.cache/quorin/${folder})
  endif()
  set(${var} ${root} PARENT_SCOPE)
  # Both the library's sources and the package they came in are shipped in the workers: a notice
  # for each, from the tree's licence and the package's.
  list(GET fields 2 package)
  list(GET fields 3 tree)
  get_filename_component(name ${tree} NAME)
  string(REGEX REPLACE "@([^@]*)$" " \\1" package ${package})
  quorin_notice("Speech and text runtime" "${name} with ggml (${package})" ${root}/src/LICENSE)
  quorin_notice("Speech and text runtime" "${package}" ${root}/package)
endfunction()

# Makes the interface target NAME from the libraries "lib:dir" (lib<lib>.a in ROOT/BUILD/dir), with
# the INCLUDES folders under ROOT; a Vulkan build (VULKAN) links the system's Vulkan loader too.
function(quorin_ggml_library name)
  cmake_parse_arguments(arg "VULKAN" "ROOT;BUILD" "INCLUDES;LIBS" ${ARGN})
  set(paths)
  foreach(lib_dir IN LISTS arg_LIBS)
    string(REPLACE ":" ";" pair ${lib_dir})
    list(GET pair 0 lib)
    list(GET pair 1 dir)
    set(file ${arg_ROOT}/${arg_BUILD}/${dir}/lib${lib}.a)
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "${file} is missing: run scripts/deps")
    endif()
    list(APPEND paths ${file})
  endforeach()
  list(TRANSFORM arg_INCLUDES PREPEND ${arg_ROOT}/)
  add_library(${name} INTERFACE)
  # The static libraries refer to each other; the group lets the linker resolve them in any order.
  target_link_libraries(${name} INTERFACE -Wl,--start-group ${paths} -Wl,--end-group Threads::Threads m)
  target_include_directories(${name} SYSTEM INTERFACE ${arg_INCLUDES})
  if(arg_VULKAN)
    find_package(Vulkan REQUIRED)
    target_link_libraries(${name} INTERFACE Vulkan::Vulkan)
    # The loader is the system's; the inline code of its headers is compiled into the workers.
    quorin_notice("Speech and text runtime" "Vulkan headers ${Vulkan_VERSION}" /usr/share/doc/libvulkan-dev/copyright)
  endif()
endfunction()

# quorin_ggml_worker(program GGML target SOURCES ... LIBS ...): the worker PROGRAM built from
# SOURCES twice: the target PROGRAM linked with LIBS, among them the CPU build of the ggml library
# GGML, and PROGRAM-vulkan linked with GGML's Vulkan build (GGML_vulkan) in its place. The program
# folder (cmake/program-folder.cmake) puts both where the engines look for them.
function(quorin_ggml_worker program)
  cmake_parse_arguments(arg "" "GGML" "SOURCES;LIBS" ${ARGN})
  list(TRANSFORM arg_LIBS REPLACE "^${arg_GGML}$" "${arg_GGML}_vulkan" OUTPUT_VARIABLE vulkan_libs)
  add_executable(${program} ${arg_SOURCES})
  target_link_libraries(${program} PRIVATE ${arg_LIBS} quorin_warnings)
  add_executable(${program}-vulkan ${arg_SOURCES})
  target_link_libraries(${program}-vulkan PRIVATE ${vulkan_libs} quorin_warnings)
endfunction()
