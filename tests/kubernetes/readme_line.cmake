# The README's line that checks manifests, run as written in a folder laid out as a clone, once
# the packages the line before it installs are there.
#   cmake -D NODE=... -D CHECKER_DIR=... -D DOC_LINES=... -P readme_line.cmake
if(NOT NODE)
  message("Skipped: node is not installed; .ci/run installs it")
  return()
endif()
if(NOT EXISTS ${CHECKER_DIR}/node_modules/kubernetes-models)
  message("Skipped: the checker's packages are not installed; run npm ci in ${CHECKER_DIR}")
  return()
endif()
execute_process(COMMAND ${DOC_LINES} --run "readme-manifest-check" RESULT_VARIABLE result
  OUTPUT_VARIABLE printed ERROR_VARIABLE said)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the README's check of the recipes failed (status ${result}):\n${said}${printed}")
endif()
