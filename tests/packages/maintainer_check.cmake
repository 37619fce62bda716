# Configures the project as a packager would and checks whom the packages name: DEBFULLNAME
# and DEBEMAIL when they are set, and a warning for an address under a reserved domain.
# Then the two options docs/building.md gives, read from there: the maintainer named outright
# over DEBEMAIL, and the source URL in the .deb's Homepage.
#   cmake -D SOURCE_DIR=... -D WORK_DIR=... -D GENERATOR=... -D DOC_LINES=... -P maintainer_check.cmake
foreach(case "Ada Packager|ada@hogs-packaging.org|maintainer: Ada Packager"
             "Placeholder|nobody@example.com|reserved domain")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 address)
  list(GET case 2 expect)
  file(REMOVE_RECURSE ${WORK_DIR})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEBFULLNAME=${name} DEBEMAIL=${address}
    ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -G ${GENERATOR} -D BUILD_TESTING=OFF
    OUTPUT_VARIABLE said ERROR_VARIABLE said RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT said MATCHES "${expect}")
    message(FATAL_ERROR "configure with DEBEMAIL=${address} did not say ${expect}:\n${said}")
  endif()
  file(READ ${WORK_DIR}/CPackConfig.cmake config)
  foreach(field CPACK_DEBIAN_PACKAGE_MAINTAINER CPACK_PACKAGE_CONTACT)
    if(NOT config MATCHES "set\\(${field} \"${name} <${address}>\"\\)")
      message(FATAL_ERROR "${field} does not name ${name} <${address}>")
    endif()
  endforeach()
  if(NOT config MATCHES "%define packager ${name} <${address}>")
    message(FATAL_ERROR "the RPM's packager is not ${name} <${address}>")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})

execute_process(COMMAND ${DOC_LINES} building-configure-options OUTPUT_VARIABLE spans
  COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "Name <address>" "Ada Packager <ada@hogs-packaging.org>" spans "${spans}")
string(REPLACE "=URL" "=https://hogs-packaging.org/hogs" spans "${spans}")
string(REPLACE "\n" " " spans "${spans}")
separate_arguments(options UNIX_COMMAND "${spans}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env DEBFULLNAME=Placeholder DEBEMAIL=nobody@example.com
  ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -G ${GENERATOR} -D BUILD_TESTING=OFF
  ${options} OUTPUT_QUIET ERROR_VARIABLE said RESULT_VARIABLE result)
file(READ ${WORK_DIR}/CPackConfig.cmake config)
foreach(expected "set(CPACK_DEBIAN_PACKAGE_MAINTAINER \"Ada Packager <ada@hogs-packaging.org>\")"
                 "set(CPACK_DEBIAN_PACKAGE_HOMEPAGE \"https://hogs-packaging.org/hogs\")")
  string(FIND "${config}" "${expected}" at)
  if(NOT result EQUAL 0 OR at EQUAL -1)
    message(FATAL_ERROR "configured with ${options}, CPackConfig.cmake lacks ${expected}:\n${said}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
