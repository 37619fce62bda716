# Builds the packages and checks what the .deb holds, that SHA256SUMS vouches for both
# packages, and, where lintian is installed, that lintian finds no error and no warning.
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
foreach(path usr/bin/ramhog usr/bin/spinhog usr/share/man/man1/ramhog.1.gz
             usr/share/man/man1/spinhog.1.gz usr/share/doc/hogs/copyright
             usr/share/doc/hogs/changelog.gz usr/share/lintian/overrides/hogs)
  if(NOT listing MATCHES " \\./${path}\n")
    message(FATAL_ERROR "${deb} lacks ${path}:\n${listing}")
  endif()
endforeach()

execute_process(COMMAND sha256sum --check --strict SHA256SUMS WORKING_DIRECTORY ${WORK_DIR}
  OUTPUT_VARIABLE sums_checked COMMAND_ERROR_IS_FATAL ANY)
get_filename_component(deb_name ${deb} NAME)
get_filename_component(tarball_name ${tarball} NAME)
string(REGEX MATCHALL "[^\n]+: OK\n" checked_lines "${sums_checked}")
list(LENGTH checked_lines checked_count)
if(NOT checked_count EQUAL 2 OR NOT sums_checked MATCHES "${deb_name}: OK"
   OR NOT sums_checked MATCHES "${tarball_name}: OK")
  message(FATAL_ERROR "SHA256SUMS does not cover exactly the two packages:\n${sums_checked}")
endif()

find_program(LINTIAN lintian)
if(NOT LINTIAN)
  message("lintian is not installed: the .deb was not checked against Debian's policy")
  return()
endif()
execute_process(COMMAND ${LINTIAN} --fail-on none ${deb} OUTPUT_VARIABLE tags
  ERROR_VARIABLE lintian_errors)
if(tags MATCHES "(^|\n)[EW]: " OR lintian_errors MATCHES "(^|\n)[EW]: ")
  message(FATAL_ERROR "lintian finds fault with ${deb}:\n${tags}${lintian_errors}")
endif()
