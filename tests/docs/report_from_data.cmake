# The stored benchmark report must be what hogbench makes from the stored run's JSON alone, byte
# for byte: a figure edited in the report, or a report left behind by a new run, fails.
#   cmake -D HOGBENCH=... -D SOURCE_DIR=... -D WORK_DIR=... -P report_from_data.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(made ${WORK_DIR}/benchmark-report.md)
execute_process(COMMAND ${HOGBENCH} --from ${SOURCE_DIR}/docs/benchmark.json --report ${made}
  RESULT_VARIABLE status ERROR_VARIABLE said)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "hogbench could not make the report from the stored run: ${said}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${SOURCE_DIR}/docs/benchmark-report.md
  ${made} RESULT_VARIABLE differs)
if(differs)
  execute_process(COMMAND diff -u ${SOURCE_DIR}/docs/benchmark-report.md ${made}
    OUTPUT_VARIABLE difference)
  message(FATAL_ERROR "docs/benchmark-report.md is not what the stored run's JSON makes:\n"
    "${difference}")
endif()
