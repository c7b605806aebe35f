# Run by the tests examples.negative_network_* (cmake -P): COMPILED must
# hold the bytes flatc makes of the model text JSON with SCHEMA, in a folder
# of its own, WORK.
function(fail)
  # One unwrapped line, for the tests' expressions.
  string(JOIN "" text ${ARGN})
  message(NOTICE "FAIL: ${text}")
  message(FATAL_ERROR "the compiled network does not match its text")
endfunction()

foreach(variable IN ITEMS FLATC SCHEMA JSON COMPILED WORK)
  if(NOT DEFINED ${variable})
    fail("${variable} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${FLATC} -b -o ${WORK} ${SCHEMA} ${JSON} RESULT_VARIABLE status)
get_filename_component(name ${JSON} NAME_WE)
if(NOT status EQUAL 0 OR NOT EXISTS ${WORK}/${name}.tflite)
  fail("flatc cannot compile ${JSON} (${status})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${COMPILED} ${WORK}/${name}.tflite RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  get_filename_component(folder ${COMPILED} DIRECTORY)
  fail("${COMPILED} is not what flatc makes of ${JSON}, which flatc -b -o ${folder} ${SCHEMA} ${JSON} writes")
endif()
message(STATUS "${COMPILED} is what flatc makes of ${JSON}")
