# Installs the two programs, their manual pages and the Debian package's documents, and packages
# them as .deb, .tar.gz and, where rpmbuild is installed, .rpm, byte for byte the same from
# every build of the same commit.
include(GNUInstallDirs)

set(HOGS_MAINTAINER "" CACHE STRING
  "The packages' maintainer, \"Name <address>\"; found as Debian's tools do when empty")
set(HOGS_SOURCE_URL "" CACHE STRING
  "Where the source is published, as the packages and the image name it; none when empty")

# The packages must name a maintainer who can be reached. As Debian's tools do, that is
# DEBFULLNAME and DEBEMAIL when set (or DEBEMAIL alone as "Name <address>"), then git's
# configured user, and only then the author of the commit being packaged.
set(maintainer "${HOGS_MAINTAINER}")
set(maintainer_from HOGS_MAINTAINER)
if(NOT maintainer AND "$ENV{DEBEMAIL}" MATCHES "<")
  set(maintainer "$ENV{DEBEMAIL}")
  set(maintainer_from DEBEMAIL)
elseif(NOT maintainer AND DEFINED ENV{DEBEMAIL} AND DEFINED ENV{DEBFULLNAME})
  set(maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
  set(maintainer_from "DEBFULLNAME and DEBEMAIL")
endif()
if(NOT maintainer)
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} config user.name
    OUTPUT_VARIABLE name OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} config user.email
    OUTPUT_VARIABLE address OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(name AND address)
    set(maintainer "${name} <${address}>")
    set(maintainer_from "git's user.name and user.email")
  endif()
endif()
if(NOT maintainer)
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 "--format=%an <%ae>"
    OUTPUT_VARIABLE maintainer OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  set(maintainer_from "the last commit's author")
endif()
set(how_to_name
  "set DEBFULLNAME and DEBEMAIL, or configure with -D HOGS_MAINTAINER=\"Name <address>\"")
if(NOT maintainer)
  # The programs still build; only packaging needs someone to name.
  message(WARNING "Nobody to name as the packages' maintainer, so they cannot be made: "
    ${how_to_name})
elseif(maintainer MATCHES "@(.*\\.)?(example|invalid|test|localhost|example\\.(com|net|org))>?$")
  message(WARNING "The packages' maintainer, ${maintainer}, from ${maintainer_from}, has an "
    "address under a reserved domain, which reaches nobody: " ${how_to_name})
else()
  message(STATUS "The packages' maintainer: ${maintainer}, from ${maintainer_from}")
endif()
# Optional fields stay out of the packages unless there is something true to put in them.
set(copyright_source "")
if(HOGS_SOURCE_URL)
  set(copyright_source "\nSource: ${HOGS_SOURCE_URL}")
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${HOGS_SOURCE_URL}")
endif()

# The release date as the Debian changelog ("Tue, 15 Dec 2026") and the RPM changelog ("Tue Dec
# 15 2026") write it, the weekday by Zeller's congruence.
if(NOT HOGS_RELEASE_DATE MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
  message(FATAL_ERROR "HOGS_RELEASE_DATE is ${HOGS_RELEASE_DATE}, not YYYY-MM-DD")
endif()
set(year ${CMAKE_MATCH_1})
set(release_month ${CMAKE_MATCH_2})
set(release_day ${CMAKE_MATCH_3})
string(REGEX REPLACE "^0" "" month "${release_month}")
string(REGEX REPLACE "^0" "" day "${release_day}")
set(zeller_month ${month})
set(zeller_year ${year})
if(month LESS 3)
  math(EXPR zeller_month "${month} + 12")
  math(EXPR zeller_year "${year} - 1")
endif()
math(EXPR weekday "(${day} + 13 * (${zeller_month} + 1) / 5 + ${zeller_year} + ${zeller_year} / 4 \
  - ${zeller_year} / 100 + ${zeller_year} / 400) % 7")
set(weekdays Sat Sun Mon Tue Wed Thu Fri)
list(GET weekdays ${weekday} weekday)
math(EXPR month_index "${month} - 1")
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(GET months ${month_index} month_name)
set(HOGS_RELEASE_DEB_DATE "${weekday}, ${release_day} ${month_name} ${year}")
set(HOGS_RELEASE_RPM_DATE "${weekday} ${month_name} ${release_day} ${year}")

install(TARGETS ramhog spinhog RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS hog-into RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/hogs)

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

set(CPACK_PACKAGE_NAME hogs)
set(CPACK_PACKAGE_VENDOR "The hogs developers")
set(CPACK_PACKAGE_CONTACT "${maintainer}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "steady, known memory and processor loads")
# cpack puts the summary first; the rest is the extended description, wrapped for Debian.
set(CPACK_PACKAGE_DESCRIPTION "ramhog holds a given number of mebibytes resident and idle; spinhog keeps
one processor busy for a given share of every 100 ms. Each runs until a
signal ends it, for testing memory limits and OOM kills, CPU throttling,
autoscalers and alerts. Both are static executables that need no shared
library, so they also run alone in an empty container.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# An RPM too where rpmbuild is installed (Debian: rpm).
find_program(RPMBUILD rpmbuild)
set(CPACK_GENERATOR DEB TGZ)
if(RPMBUILD)
  list(APPEND CPACK_GENERATOR RPM)
endif()
# Named for the machine the programs are built for, which in a cross build is not this one.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${HOGS_DEB_ARCH})
set(CPACK_SYSTEM_NAME Linux-${HOGS_DEB_ARCH})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${maintainer}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

configure_file(cmake/rpm/changelog rpm/changelog @ONLY)
set(CPACK_RPM_PACKAGE_ARCHITECTURE ${HOGS_RPM_ARCH})
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_SUMMARY "Steady, known memory and processor loads")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_PACKAGE_URL "${HOGS_SOURCE_URL}")
set(CPACK_RPM_CHANGELOG_FILE ${CMAKE_CURRENT_BINARY_DIR}/rpm/changelog)
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
# The folders other packages own: the filesystem package's, and lintian's. The lintian
# overrides are for Debian's checker alone, so the RPM leaves them out.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/libexec /usr/share/man
  /usr/share/man/man1 /usr/share/man/man8 /usr/share/lintian /usr/share/lintian/overrides)
set(CPACK_RPM_USER_FILELIST "%exclude /usr/share/lintian/overrides/hogs")
# The programs are stripped already, by the cross toolchain's strip where they are foreign:
# rpmbuild's own post-install steps would run this machine's tools on them. The build host and
# every time stamp come from SOURCE_DATE_EPOCH's world, not this machine's.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${maintainer}
%define __os_install_post %{nil}
%define debug_package %{nil}
%define _build_id_links none
%define _buildhost reproducible
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/CPackProjectConfig.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/fix_timestamps.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/write_sums.cmake)
# Read by cpack when it runs: every time stamp in the packages is the caller's
# SOURCE_DATE_EPOCH or else the time of the last commit, so that two builds of one commit give
# the same bytes.
file(CONFIGURE OUTPUT CPackProjectConfig.cmake CONTENT [[
if("@maintainer@" STREQUAL "")
  message(FATAL_ERROR "No maintainer to name in the packages: " [=[@how_to_name@]=])
endif()
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "@PROJECT_SOURCE_DIR@" log -1 --format=%ct
    OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(commit_time)
    set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
  else()
    message(WARNING "SOURCE_DATE_EPOCH is unset and there is no commit: the packages carry "
      "the time they were built")
  endif()
endif()
]] @ONLY)
include(CPack)

