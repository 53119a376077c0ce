# Fails when the checked-in vxstatus.h is not what the generator writes now.
#   cmake -DGEN=<vxstatus_gen> -DHEADER=<include/vxcom/vxstatus.h> -DOUT=<scratch file> -P check_header.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${GEN} ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "vxstatus_gen failed (${rc})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${HEADER} ${OUT} RESULT_VARIABLE differ)
if(differ)
  message(FATAL_ERROR "${HEADER} differs from the status table; run `make status-header`")
endif()
