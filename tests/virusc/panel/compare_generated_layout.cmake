# Runs the layout generator into OUT and fails unless OUT equals the kept file KEPT.
execute_process(COMMAND ${PYTHON} ${SCRIPT} --output ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the layout generator failed (${rc})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${KEPT} RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "${KEPT} is not what ${SCRIPT} writes: run the script and keep its output")
endif()
