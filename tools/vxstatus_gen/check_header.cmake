# Fails when a checked-in file the generator writes (vxstatus.h, or with
# -DFORMAT=--python the module status.py) is not what it writes now.
#   cmake -DGEN=<vxstatus_gen> [-DFORMAT=--python] -DHEADER=<checked-in file> -DOUT=<scratch file>
#         -P check_header.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${GEN} ${FORMAT} ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "vxstatus_gen failed (${rc})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${HEADER} ${OUT} RESULT_VARIABLE differ)
if(differ)
  message(FATAL_ERROR "${HEADER} differs from the status table; run `make status-header`")
endif()
