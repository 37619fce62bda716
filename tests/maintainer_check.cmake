# Configures the project as a packager would and checks whom the packages name: DEBFULLNAME
# and DEBEMAIL when they are set, and a warning for an address under a reserved domain.
#   cmake -D SOURCE_DIR=... -D WORK_DIR=... -D GENERATOR=... -P maintainer_check.cmake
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
