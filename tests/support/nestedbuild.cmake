# Configures and builds another build folder of the project, for the tests
# that run in one (the sanitized tests, the fuzz targets).
#   cmake -DSOURCE=dir -DBINARY=dir -DTARGET=name -DJOBS=n -DOPTIONS="-Da=1|-Db=2" -P nestedbuild.cmake
string(REPLACE "|" ";" options "${OPTIONS}")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -DCMAKE_BUILD_TYPE=RelWithDebInfo ${options}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Configuring ${BINARY} failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY} --target ${TARGET} -j ${JOBS} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Building ${TARGET} in ${BINARY} failed")
endif()
