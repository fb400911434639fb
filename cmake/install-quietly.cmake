# Runs `cmake --install BUILD --prefix PREFIX` (of COMPONENT alone when given) for the build tree's
# own installation, showing what it printed only when it failed, then touches STAMP.
set(component)
if(COMPONENT)
  set(component --component ${COMPONENT})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} ${component}
  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD} --prefix ${PREFIX} ${component} failed:\n${out}")
endif()
file(TOUCH ${STAMP})
