# Installs the build into a fresh prefix and checks that exactly the programs, the node loader
# and its kubectl plugin, their manual pages and the package's documents land there, and that
# the uninstall target removes them.
#   cmake -D BUILD_DIR=... -D WORK_DIR=... -P install_check.cmake
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${WORK_DIR} ${WORK_DIR}/*)
list(SORT installed)
set(expected bin/kubectl-hog bin/ramhog bin/spinhog libexec/hogs/hog-into share/doc/hogs/changelog.gz
  share/doc/hogs/copyright
  share/lintian/overrides/hogs share/man/man1/ramhog.1.gz share/man/man1/spinhog.1.gz
  share/man/man8/hog-into.8.gz)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed: ${installed}\nexpected: ${expected}")
endif()

# Packaging installs too, and rewrites the manifest every install writes; the uninstall target
# still removes exactly what the install above put in place.
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} --config ${BUILD_DIR}/CPackConfig.cmake -G TGZ
  -B ${WORK_DIR}-package OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE ${WORK_DIR}-package)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target uninstall
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(GLOB_RECURSE left LIST_DIRECTORIES false ${WORK_DIR}/*)
if(left)
  message(FATAL_ERROR "uninstall left: ${left}")
endif()
