# Runs the offline check on manifests. With EXPECT empty they must pass; otherwise the check
# must fail and say everything EXPECT holds: regular expressions, separated by "|".
#   cmake -D NODE=... -D CHECKER_DIR=... -D EXPECT=... -D MANIFESTS=a.yaml;b.yaml -P kubernetes_check.cmake
if(NOT NODE)
  message("Skipped: node is not installed; .ci/run installs it")
  return()
endif()
if(NOT EXISTS ${CHECKER_DIR}/node_modules/kubernetes-models)
  message("Skipped: the checker's packages are not installed; run npm ci in ${CHECKER_DIR}")
  return()
endif()
execute_process(COMMAND ${NODE} ${CHECKER_DIR}/check.mjs ${MANIFESTS}
  RESULT_VARIABLE result ERROR_VARIABLE said)
if(NOT EXPECT AND NOT result EQUAL 0)
  message(FATAL_ERROR "the recipes do not pass the check:\n${said}")
elseif(EXPECT AND result EQUAL 0)
  message(FATAL_ERROR "the check let a fault through:\n${said}")
endif()
string(REPLACE "|" ";" expected "${EXPECT}")
foreach(expect ${expected})
  if(NOT said MATCHES "${expect}")
    message(FATAL_ERROR "the check did not name a fault (${expect}):\n${said}")
  endif()
endforeach()
