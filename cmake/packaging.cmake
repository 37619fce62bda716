# Packages what the install rules put in place as .deb, .tar.gz and, where rpmbuild is
# installed, .rpm, byte for byte the same from every build of the same commit.
if(HOGS_SOURCE_URL)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${HOGS_SOURCE_URL}")
endif()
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
# every time stamp come from SOURCE_DATE_EPOCH's world, not this machine's. The kubectl plugin
# is a shell script, run by kubectl: like the .deb, whose every system has a shell, the RPM
# leaves out the /bin/sh that rpmbuild would ask for, as it names no kubectl either.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${maintainer}
%define __requires_exclude ^/bin/sh$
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

