# Installs the two programs, the loader, the kubectl plugin, their manual pages and the Debian package's documents,
# and gives an uninstall target that removes exactly what an install put in place.
include(GNUInstallDirs)

install(TARGETS ramhog spinhog RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS hog-into RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/hogs)
install(PROGRAMS ${PROJECT_BINARY_DIR}/kubectl-hog DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages ship compressed, without gzip's own name and time stamp.
find_program(GZIP gzip REQUIRED)
foreach(page ramhog.1 spinhog.1 hog-into.8)
  configure_file(man/${page} man/${page} @ONLY)
  add_custom_command(OUTPUT man/${page}.gz
    COMMAND ${GZIP} -9n -c ${page} > ${page}.gz
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/man/${page}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/man VERBATIM)
  list(APPEND compressed ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz)
  string(REGEX REPLACE ".*\\." "man" section ${page})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/${section})
endforeach()

configure_file(cmake/deb/copyright deb/copyright @ONLY)
configure_file(cmake/deb/changelog deb/changelog @ONLY)
add_custom_command(OUTPUT deb/changelog.gz
  COMMAND ${GZIP} -9n -c changelog > changelog.gz
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/deb/changelog
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/deb VERBATIM)
add_custom_target(documents ALL DEPENDS ${compressed} deb/changelog.gz)

install(FILES ${CMAKE_CURRENT_BINARY_DIR}/deb/copyright ${CMAKE_CURRENT_BINARY_DIR}/deb/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/hogs)
install(FILES cmake/deb/lintian-overrides RENAME hogs
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides)

# Last of the install rules: what `cmake --install` put in place is kept apart from the
# manifest that every install rewrites, cpack's included, so that `uninstall` removes exactly
# that and never a package's files.
install(CODE "set(hogs_installed \"${CMAKE_CURRENT_BINARY_DIR}/installed_files.txt\")")
install(CODE [[
  if(NOT "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}" MATCHES "/_CPack_Packages/")
    list(JOIN CMAKE_INSTALL_MANIFEST_FILES "\n" files)
    file(WRITE "${hogs_installed}" "${files}\n")
  endif()
]])
add_custom_target(uninstall COMMAND ${CMAKE_COMMAND}
  -D MANIFEST=${CMAKE_CURRENT_BINARY_DIR}/installed_files.txt
  -P ${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake VERBATIM)

