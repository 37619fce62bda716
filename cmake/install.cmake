# Installs the two programs and their manual pages, and packages them as .deb and .tar.gz.
include(GNUInstallDirs)

install(TARGETS ramhog spinhog RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(page ramhog.1 spinhog.1)
  configure_file(man/${page} man/${page} @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

set(CPACK_PACKAGE_NAME hogs)
set(CPACK_PACKAGE_VENDOR "The hogs developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "steady, known memory and processor loads for testing limits")
set(CPACK_PACKAGE_DESCRIPTION
  "ramhog holds a given number of mebibytes resident and idle; spinhog keeps one processor busy for a given share of every 100 ms. Each runs until a signal ends it, for testing memory limits and OOM kills, CPU throttling, autoscalers and alerts. Both are static executables.")
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The hogs developers <hogs@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)
