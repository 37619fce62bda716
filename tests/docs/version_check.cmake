# The documents and recipes name the image and the packages with the project's version, so that
# their lines work as written: every "hogs:X.Y.Z", "hogs-X.Y.Z" and "hogs_X.Y.Z" in them must
# be this version, and a new version names each place still to change.
#   cmake -D SOURCE_DIR=... -D VERSION=... -P version_check.cmake
file(GLOB documents ${SOURCE_DIR}/README.md ${SOURCE_DIR}/docs/*.md
  ${SOURCE_DIR}/deploy/kubernetes/*.yaml)
set(stale "")
foreach(document ${documents})
  file(STRINGS ${document} lines REGEX "hogs[-_:][0-9]+\\.[0-9]+\\.[0-9]+")
  foreach(line ${lines})
    string(REGEX MATCHALL "hogs[-_:][0-9]+\\.[0-9]+\\.[0-9]+" names "${line}")
    foreach(name ${names})
      string(SUBSTRING "${name}" 5 -1 version)
      if(NOT version STREQUAL VERSION)
        file(RELATIVE_PATH where ${SOURCE_DIR} ${document})
        string(APPEND stale "\n  ${where}: ${name}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(stale)
  message(FATAL_ERROR "These name another version than ${VERSION}:${stale}")
endif()
