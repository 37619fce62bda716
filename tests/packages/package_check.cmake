# Builds the packages and checks what the .deb holds and that SHA256SUMS vouches for every
# package. Where rpmbuild made an RPM, in a native build run as root, the RPM installs into an
# empty root where both programs then run. lint_check.cmake then holds the packages in
# WORK_DIR to Debian's and the RPM world's own checkers.
#   cmake -D BUILD_DIR=... -D WORK_DIR=... -D CROSSCOMPILING=... -D SOURCE_URL=...
#     -P package_check.cmake
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} --config ${BUILD_DIR}/CPackConfig.cmake
  -B ${WORK_DIR} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(GLOB deb ${WORK_DIR}/*.deb)
file(GLOB tarball ${WORK_DIR}/*.tar.gz)
if(NOT deb OR NOT tarball)
  message(FATAL_ERROR "cpack made no .deb or no .tar.gz in ${WORK_DIR}")
endif()
execute_process(COMMAND dpkg-deb -c ${deb} OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
foreach(path usr/bin/kubectl-hog usr/bin/ramhog usr/bin/spinhog usr/libexec/hogs/hog-into usr/share/man/man1/ramhog.1.gz
             usr/share/man/man1/spinhog.1.gz usr/share/man/man8/hog-into.8.gz
             usr/share/doc/hogs/copyright
             usr/share/doc/hogs/changelog.gz usr/share/lintian/overrides/hogs)
  if(NOT listing MATCHES " \\./${path}\n")
    message(FATAL_ERROR "${deb} lacks ${path}:\n${listing}")
  endif()
endforeach()

# The homepage is the configured source URL, and absent without one: never a placeholder.
execute_process(COMMAND dpkg-deb -f ${deb} Homepage OUTPUT_VARIABLE homepage
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT homepage STREQUAL SOURCE_URL)
  message(FATAL_ERROR "${deb} names the homepage \"${homepage}\", not \"${SOURCE_URL}\"")
endif()

file(GLOB rpm ${WORK_DIR}/*.rpm)
execute_process(COMMAND sha256sum --check --strict SHA256SUMS WORKING_DIRECTORY ${WORK_DIR}
  OUTPUT_VARIABLE sums_checked COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "[^\n]+: OK\n" checked_lines "${sums_checked}")
list(LENGTH checked_lines checked_count)
set(packages ${deb} ${tarball} ${rpm})
list(LENGTH packages package_count)
foreach(package ${packages})
  get_filename_component(name ${package} NAME)
  if(NOT checked_count EQUAL package_count OR NOT sums_checked MATCHES "${name}: OK")
    message(FATAL_ERROR "SHA256SUMS does not cover exactly the packages:\n${sums_checked}")
  endif()
endforeach()

if(rpm)
  # The RPM owns its own files and folders: none that the filesystem package owns, and nothing
  # that only Debian reads.
  execute_process(COMMAND rpm -qlp ${rpm} OUTPUT_VARIABLE owned ERROR_QUIET
    COMMAND_ERROR_IS_FATAL ANY)
  string(STRIP "${owned}" owned)
  string(REPLACE "\n" ";" owned "${owned}")
  list(SORT owned)
  set(expected /usr/bin/kubectl-hog /usr/bin/ramhog /usr/bin/spinhog /usr/libexec/hogs /usr/libexec/hogs/hog-into
    /usr/share/doc/hogs /usr/share/doc/hogs/changelog.gz /usr/share/doc/hogs/copyright
    /usr/share/man/man1/ramhog.1.gz /usr/share/man/man1/spinhog.1.gz
    /usr/share/man/man8/hog-into.8.gz)
  if(NOT owned STREQUAL expected)
    message(FATAL_ERROR "${rpm} owns:\n${owned}\nnot:\n${expected}")
  endif()

  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(uid EQUAL 0 AND NOT CROSSCOMPILING)
    set(root ${WORK_DIR}/rpm-root)
    execute_process(COMMAND rpm --root ${root} --initdb COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND rpm --root ${root} -i --nodeps --ignorearch ${rpm}
      COMMAND_ERROR_IS_FATAL ANY)
    foreach(program ramhog spinhog)
      execute_process(COMMAND chroot ${root} /usr/bin/${program} OUTPUT_VARIABLE usage)
      if(NOT usage MATCHES "^usage: /usr/bin/${program} ")
        message(FATAL_ERROR "${program} installed from ${rpm} printed \"${usage}\"")
      endif()
    endforeach()
    file(REMOVE_RECURSE ${root})
  endif()
endif()

