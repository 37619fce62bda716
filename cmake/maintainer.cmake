# Whom the packages name as their maintainer and where they say the source is published: the
# packages, their changelogs and the images all read these.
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
endif()

