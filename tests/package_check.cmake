# Builds the packages and checks that the .deb holds the programs and their manual pages.
#   cmake -D BUILD_DIR=... -D WORK_DIR=... -P package_check.cmake
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} --config ${BUILD_DIR}/CPackConfig.cmake
  -B ${WORK_DIR} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(GLOB deb ${WORK_DIR}/*.deb)
file(GLOB tarball ${WORK_DIR}/*.tar.gz)
if(NOT deb OR NOT tarball)
  message(FATAL_ERROR "cpack made no .deb or no .tar.gz in ${WORK_DIR}")
endif()
execute_process(COMMAND dpkg-deb -c ${deb} OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
foreach(path usr/bin/ramhog usr/bin/spinhog usr/share/man/man1/ramhog.1
             usr/share/man/man1/spinhog.1)
  if(NOT listing MATCHES " \\./${path}\n")
    message(FATAL_ERROR "${deb} lacks ${path}:\n${listing}")
  endif()
endforeach()
