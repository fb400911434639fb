# The program folder, described once: `cmake --install` lays it out under the prefix, and the build
# tree's own installation in "installed" (the tests and scripts/run start the program from there)
# is made by the same step.
include_guard(GLOBAL)

set(QUORIN_APP_DESTINATION lib/quorin)
set(QUORIN_INSTALLED ${PROJECT_BINARY_DIR}/installed)
set(QUORIN_INSTALLED_APP ${QUORIN_INSTALLED}/${QUORIN_APP_DESTINATION})
set(QUORIN_NOTICES_DIR ${PROJECT_BINARY_DIR}/notices)

# quorin_notice(group title file): a component the program ships or compiles in, with its licence
# file or the package folder that holds one; the build writes its notice from that file and fails
# when there is none.
function(quorin_notice group title file)
  set(entry "${group}\t${title}\t${file}")
  get_property(notices GLOBAL PROPERTY QUORIN_NOTICES)
  if(NOT entry IN_LIST notices)
    set_property(GLOBAL APPEND PROPERTY QUORIN_NOTICES "${entry}")
  endif()
endfunction()

# The notices folder, from the components named by quorin_notice and the packages whose files are
# in the pages' bundle (BUNDLE, the bundler's list of them, and LOCK, the pages' lock file). DEPENDS
# is what makes the bundle list.
function(quorin_notices)
  cmake_parse_arguments(arg "" "BUNDLE;LOCK" "DEPENDS" ${ARGN})
  get_property(notices GLOBAL PROPERTY QUORIN_NOTICES)
  set(components ${PROJECT_BINARY_DIR}/notices.components)
  list(JOIN notices "\n" lines)
  file(GENERATE OUTPUT ${components} CONTENT "${lines}\n")
  set(sources)
  foreach(entry IN LISTS notices)
    string(REGEX REPLACE "^.*\t" "" file "${entry}")
    if(NOT IS_DIRECTORY ${file})
      list(APPEND sources ${file})
    endif()
  endforeach()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(generator ${PROJECT_SOURCE_DIR}/tools/notices/notices.py)
  add_custom_command(OUTPUT ${QUORIN_NOTICES_DIR}/index.json
    COMMAND Python3::Interpreter ${generator} ${QUORIN_NOTICES_DIR} ${components} ${arg_BUNDLE} ${arg_LOCK}
    DEPENDS ${generator} ${components} ${sources} ${arg_BUNDLE} ${arg_LOCK} ${arg_DEPENDS}
    COMMENT "Writing the licence notices" VERBATIM)
  add_custom_target(quorin_notices ALL DEPENDS ${QUORIN_NOTICES_DIR}/index.json)
endfunction()

# Installs FILE (a target's program, or a file) at PLACE in the program folder: a folder ("." for
# the folder itself) or, when it names a file, under that name.
function(quorin_install_at file place component)
  set(destination ${QUORIN_APP_DESTINATION})
  set(rename "")
  get_filename_component(name ${place} NAME)
  if(NOT place STREQUAL ".")
    get_filename_component(folder ${place} DIRECTORY)
    set(destination ${QUORIN_APP_DESTINATION}/${folder})
    set(rename RENAME ${name})
  endif()
  if(TARGET ${file})
    install(PROGRAMS $<TARGET_FILE:${file}> DESTINATION ${destination} ${rename} COMPONENT ${component})
    set_property(GLOBAL APPEND PROPERTY QUORIN_INSTALLED_${component} ${file})
  else()
    install(FILES ${file} DESTINATION ${destination} ${rename} COMPONENT ${component})
  endif()
endfunction()

# The program folder. Called once every target exists.
function(quorin_program_folder)
  # The engines find their workers by these places: the speech engine the Vulkan build in
  # runtime/whisper (marked by "libggml-vulkan.so"; the backend is linked in, so the file only marks
  # the folder) and the CPU build in its "cpu"; the local text runtime its Vulkan build in
  # runtime/text/vulkan beside the same mark and its CPU build in runtime/text/cpu. Automatic
  # execution starts on the GPU and moves to the CPU where no Vulkan device answers. The audio
  # converter would be runtime/ffmpeg/ffmpeg; none is shipped, so the program takes the system's.
  set(mark ${PROJECT_BINARY_DIR}/libggml-vulkan.so)
  file(CONFIGURE OUTPUT ${mark} CONTENT "")
  set(runtime
    whisper-server-vulkan runtime/whisper/whisper-server
    ${mark} runtime/whisper/libggml-vulkan.so
    whisper-server runtime/whisper/cpu/whisper-server
    llama-server-vulkan runtime/text/vulkan/llama-server
    ${mark} runtime/text/vulkan/libggml-vulkan.so
    llama-server runtime/text/cpu/llama-server)
  while(runtime)
    list(POP_FRONT runtime file place)
    quorin_install_at(${file} ${place} runtime)
  endwhile()
  # The build tree's runtime, for the tests that run the engines and the service without the program.
  add_installation(runtime COMPONENT runtime)

  if(NOT TARGET quorin)
    return()
  endif()
  quorin_install_at(quorin . program)
  quorin_install_at(quorin-shell . program)
  install(DIRECTORY ${QUORIN_NOTICES_DIR}/ DESTINATION ${QUORIN_APP_DESTINATION}/notices COMPONENT program)
  set_property(GLOBAL APPEND PROPERTY QUORIN_INSTALLED_program quorin_notices)
  # The menu entry, the icon and the command users run; the runtime manifest last, over every file
  # installed under runtime/ and notices/.
  file(STRINGS ${PROJECT_SOURCE_DIR}/apps/api/src/lib/product.h product REGEX "kProductName = ")
  string(REGEX REPLACE ".*\"(.*)\".*" "\\1" product "${product}")
  file(STRINGS ${PROJECT_SOURCE_DIR}/apps/desktop/src/launcher/identity.h identifier REGEX "kAppIdentifier = ")
  string(REGEX REPLACE ".*\"(.*)\".*" "\\1" identifier "${identifier}")
  set(icon ${PROJECT_BINARY_DIR}/${identifier}.png)
  add_custom_command(OUTPUT ${icon} COMMAND quorin_page_icons --icon ${icon} 256 DEPENDS quorin_page_icons VERBATIM)
  add_custom_target(quorin_menu_icon DEPENDS ${icon})
  install(FILES ${icon} DESTINATION share/icons/hicolor/256x256/apps COMPONENT program)
  set_property(GLOBAL APPEND PROPERTY QUORIN_INSTALLED_program quorin_menu_icon)
  install(CODE "set(QUORIN_APP_DESTINATION ${QUORIN_APP_DESTINATION})
set(QUORIN_PRODUCT [==[${product}]==])
set(QUORIN_IDENTIFIER ${identifier})
set(QUORIN_ENTRY_TEMPLATE ${PROJECT_SOURCE_DIR}/cmake/quorin.desktop.in)
set(QUORIN_ENTRY_FILE ${PROJECT_BINARY_DIR}/${identifier}.desktop)"
    COMPONENT program)
  install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/install-finish.cmake COMPONENT program)
  add_installation(program DEPENDS ${PROJECT_BINARY_DIR}/installed-runtime.stamp ${QUORIN_NOTICES_DIR}/index.json ${icon}
    ${PROJECT_SOURCE_DIR}/cmake/quorin.desktop.in)
endfunction()

# A custom target "quorin_installed_NAME" that installs the build tree into QUORIN_INSTALLED (only
# COMPONENT, when given) once the programs and files of the component NAME and DEPENDS are built.
function(add_installation name)
  cmake_parse_arguments(arg "" "COMPONENT" "DEPENDS" ${ARGN})
  get_property(built GLOBAL PROPERTY QUORIN_INSTALLED_${name})
  set(files)
  foreach(target IN LISTS built)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND files $<TARGET_FILE:${target}>)
    endif()
  endforeach()
  set(stamp ${PROJECT_BINARY_DIR}/installed-${name}.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DBUILD=${PROJECT_BINARY_DIR} -DPREFIX=${QUORIN_INSTALLED} -DCOMPONENT=${arg_COMPONENT}
      -DSTAMP=${stamp} -P ${PROJECT_SOURCE_DIR}/cmake/install-quietly.cmake
    DEPENDS ${built} ${files} ${arg_DEPENDS} ${PROJECT_SOURCE_DIR}/cmake/install-quietly.cmake
      ${PROJECT_SOURCE_DIR}/cmake/install-finish.cmake
    COMMENT "Installing the ${name} into ${QUORIN_INSTALLED}" VERBATIM)
  add_custom_target(quorin_installed_${name} DEPENDS ${stamp})
endfunction()

# quorin_runs_installed(target NAME): TARGET's tests start what the installation NAME laid out; its
# link waits for it, its compiles do not (as with quorin_runs).
function(quorin_runs_installed target name)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${PROJECT_BINARY_DIR}/installed-${name}.stamp)
endfunction()
