# The program folder's licence notices.
include_guard(GLOBAL)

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
  file(CONFIGURE OUTPUT ${components} CONTENT "${lines}\n" @ONLY)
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

