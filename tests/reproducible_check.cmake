# Builds the last commit twice with the release workflow, from clones in folders of different
# depth, one after the other and with SOURCE_DATE_EPOCH unset, and checks that the executables,
# the packages and their SHA256SUMS come out byte for byte the same.
#   cmake -D SOURCE_DIR=... -D WORK_DIR=... -P reproducible_check.cmake
find_program(GIT git)
if(NOT GIT OR NOT EXISTS ${SOURCE_DIR}/.git)
  message("Skipped: the sources are not a git checkout, so there is no commit to build twice")
  return()
endif()
file(REMOVE_RECURSE ${WORK_DIR})
set(clones ${WORK_DIR}/a ${WORK_DIR}/b/deeper/still)
set(artifacts build-release/ramhog build-release/spinhog build-release/SHA256SUMS)
foreach(clone ${clones})
  execute_process(COMMAND ${GIT} clone --quiet --no-hardlinks ${SOURCE_DIR} ${clone}
    COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=SOURCE_DATE_EPOCH
    ${CMAKE_COMMAND} --workflow --preset release
    WORKING_DIRECTORY ${clone} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
endforeach()

list(GET clones 0 first)
list(GET clones 1 second)
file(GLOB packages RELATIVE ${first} ${first}/build-release/*.deb ${first}/build-release/*.tar.gz)
list(LENGTH packages package_count)
if(NOT package_count EQUAL 2)
  message(FATAL_ERROR "expected a .deb and a .tar.gz, found: ${packages}")
endif()
foreach(artifact ${artifacts} ${packages})
  file(SHA256 ${first}/${artifact} first_sum)
  file(SHA256 ${second}/${artifact} second_sum)
  if(NOT first_sum STREQUAL second_sum)
    message(FATAL_ERROR "${artifact} differs between two builds of the same commit")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
