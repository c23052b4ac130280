# Starts PROGRAM as by hand without SIGNER_ZEP_HOME, in the folder DIR,
# which is then its home: the program stops without a home of its own
# named, and what DIR holds stays.
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
file(WRITE ${DIR}/kept.txt "a file of the folder the test was started in\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=SIGNER_ZEP_HOME ${PROGRAM}
                WORKING_DIRECTORY ${DIR} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT EXISTS ${DIR}/kept.txt)
  message(FATAL_ERROR "${PROGRAM} emptied the folder it was started in as its home:\n${output}")
endif()
if(result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ran without a home of its own:\n${output}")
endif()
file(REMOVE_RECURSE ${DIR})
