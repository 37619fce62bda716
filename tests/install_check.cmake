# Installs the build into a fresh prefix and checks that exactly the programs, their manual
# pages and the package's documents land there.
#   cmake -D BUILD_DIR=... -D WORK_DIR=... -P install_check.cmake
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${WORK_DIR} ${WORK_DIR}/*)
list(SORT installed)
set(expected bin/ramhog bin/spinhog share/doc/hogs/changelog.gz share/doc/hogs/copyright
  share/lintian/overrides/hogs share/man/man1/ramhog.1.gz share/man/man1/spinhog.1.gz)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed: ${installed}\nexpected: ${expected}")
endif()
