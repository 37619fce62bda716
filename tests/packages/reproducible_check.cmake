# Builds the last commit twice, from clones in folders of different depth, one after the other
# and with SOURCE_DATE_EPOCH unset, and checks that the executables, the packages and their
# SHA256SUMS come out byte for byte the same: for this machine with the release workflow, for
# every other machine whose cross compiler is installed, and both images' digests and docker
# archives where buildah can run.
#   cmake -D SOURCE_DIR=... -D WORK_DIR=... -D DOC_LINES=... -D VERSION=... -P reproducible_check.cmake
find_program(GIT git)
if(NOT GIT OR NOT EXISTS ${SOURCE_DIR}/.git)
  message("Skipped: the sources are not a git checkout, so there is no commit to build twice")
  return()
endif()
# The cross presets, named for Debian's machines, whose compilers are installed: one for every
# machine but this one, which the release workflow builds.
include(${SOURCE_DIR}/cmake/architectures.cmake)
cmake_host_system_information(RESULT this_processor QUERY OS_PLATFORM)
set(cross_presets "")
foreach(preset ${HOGS_MACHINES})
  find_program(CXX_${preset} ${HOGS_${preset}_TRIPLE}-g++)
  if(NOT HOGS_${preset}_PROCESSOR STREQUAL this_processor AND CXX_${preset})
    list(APPEND cross_presets ${preset})
  endif()
endforeach()
find_program(BUILDAH buildah)
find_program(SKOPEO skopeo)
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)

function(run_in clone)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=SOURCE_DATE_EPOCH ${ARGN}
    WORKING_DIRECTORY ${clone} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(clones ${WORK_DIR}/a ${WORK_DIR}/b/deeper/still)
# The README's line for the release workflow, run as written in each clone.
execute_process(COMMAND ${DOC_LINES} readme-release-workflow OUTPUT_VARIABLE release_workflow
  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
foreach(clone ${clones})
  execute_process(COMMAND ${GIT} clone --quiet --no-hardlinks ${SOURCE_DIR} ${clone}
    COMMAND_ERROR_IS_FATAL ANY)
  run_in(${clone} sh -c "${release_workflow}")
  foreach(preset ${cross_presets})
    run_in(${clone} ${CMAKE_COMMAND} --preset ${preset} -D BUILD_TESTING=OFF)
    run_in(${clone} ${CMAKE_COMMAND} --build --preset ${preset})
    run_in(${clone} ${CMAKE_CPACK_COMMAND} --preset ${preset})
  endforeach()
  if(BUILDAH AND SKOPEO AND uid EQUAL 0)
    run_in(${clone} ${CMAKE_COMMAND} --build --preset release --target image)
    # Each image's index: the load image's and the node image's.
    foreach(image hogs hogs-node)
      execute_process(COMMAND ${SKOPEO} inspect --raw
        oci-archive:${clone}/build-release/${image}-${VERSION}-oci.tar
        OUTPUT_FILE ${clone}/${image}-index.json COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()
endforeach()

list(GET clones 0 first)
list(GET clones 1 second)
file(GLOB_RECURSE artifacts RELATIVE ${first}
  ${first}/build-*/ramhog ${first}/build-*/spinhog ${first}/build-*/hog-into
  ${first}/build-*/SHA256SUMS
  ${first}/build-*/*.deb ${first}/build-*/*.rpm ${first}/build-*/*.tar.gz
  ${first}/build-*/*-docker-*.tar
  ${first}/*-index.json)
list(FILTER artifacts EXCLUDE REGEX "/_CPack_Packages/|/image/")
# Every build must have left what it makes: a comparison of fewer files proves nothing.
function(require_artifact pattern)
  set(found ${artifacts})
  list(FILTER found INCLUDE REGEX "${pattern}")
  if(NOT found)
    message(FATAL_ERROR "the build left no ${pattern} to compare: ${artifacts}")
  endif()
endfunction()
find_program(RPMBUILD rpmbuild)
set(builds build-release)
foreach(preset ${cross_presets})
  list(APPEND builds build-${preset})
endforeach()
foreach(build ${builds})
  set(expected "${build}/ramhog$" "${build}/spinhog$" "${build}/hog-into$" "${build}/SHA256SUMS$"
    "${build}/[^/]*\\.deb$" "${build}/[^/]*\\.tar\\.gz$")
  if(RPMBUILD)
    list(APPEND expected "${build}/[^/]*\\.rpm$")
  endif()
  foreach(pattern ${expected})
    require_artifact("^${pattern}")
  endforeach()
endforeach()
if(BUILDAH AND SKOPEO AND uid EQUAL 0)
  require_artifact("^hogs-index\\.json$")
  require_artifact("^hogs-node-index\\.json$")
  require_artifact("^build-release/hogs-[^/]*-docker-[^/]*\\.tar$")
  require_artifact("^build-release/hogs-node-[^/]*-docker-[^/]*\\.tar$")
endif()
foreach(artifact ${artifacts})
  file(SHA256 ${first}/${artifact} first_sum)
  file(SHA256 ${second}/${artifact} second_sum)
  if(NOT first_sum STREQUAL second_sum)
    message(FATAL_ERROR "${artifact} differs between two builds of the same commit")
  endif()
endforeach()
message("Identical in both builds: ${artifacts}")
file(REMOVE_RECURSE ${WORK_DIR})
