# The container image: both executables, stripped, alone in an image built from scratch, and
# written as an OCI archive in the build folder by `cmake --build --preset default --target
# image`. It needs buildah, which needs no daemon. Where the aarch64 cross compiler is
# installed, a native build also builds the programs for arm64, and the archive holds an image
# index with both platforms. Each platform's image is also written as a docker archive of its
# own, hogs-VERSION-docker-ARCH.tar, for Docker versions that cannot load the index.
set(HOGS_IMAGE_ARCHIVE ${CMAKE_CURRENT_BINARY_DIR}/hogs-${PROJECT_VERSION}-oci.tar)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  set(image_platform linux/amd64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(image_platform linux/arm64)
else()
  set(image_platform linux/${CMAKE_SYSTEM_PROCESSOR})
endif()

# The stripped executables of this build, as the build context of its platform.
set(image_context ${CMAKE_CURRENT_BINARY_DIR}/image/${image_platform})
set(stripped "")
foreach(program ramhog spinhog)
  add_custom_command(OUTPUT ${image_context}/${program}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${image_context}
    COMMAND ${CMAKE_STRIP} --strip-all --remove-section=.comment
      -o ${image_context}/${program} $<TARGET_FILE:${program}>
    DEPENDS ${program} VERBATIM)
  list(APPEND stripped ${image_context}/${program})
endforeach()
add_custom_target(image_context DEPENDS ${stripped})
set(HOGS_IMAGE_PLATFORMS ${image_platform})
set(contexts ${image_platform}=${image_context})

# The arm64 programs come from a build of their own with the same options as the arm64 preset.
find_program(AARCH64_CXX aarch64-linux-gnu-g++)
if(image_platform STREQUAL linux/amd64 AND AARCH64_CXX)
  set(arm64_build ${CMAKE_CURRENT_BINARY_DIR}/image/arm64-build)
  set(arm64_context ${arm64_build}/image/linux/arm64)
  add_custom_command(OUTPUT ${arm64_context}/ramhog ${arm64_context}/spinhog
    COMMAND ${CMAKE_COMMAND} -S ${PROJECT_SOURCE_DIR} -B ${arm64_build}
      -G ${CMAKE_GENERATOR} -D CMAKE_MAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}
      --toolchain ${PROJECT_SOURCE_DIR}/cmake/aarch64-linux-gnu.cmake
      -D CMAKE_BUILD_TYPE=Release -D CMAKE_COMPILE_WARNING_AS_ERROR=ON -D BUILD_TESTING=OFF
      -D HOGS_SOURCE_URL=${HOGS_SOURCE_URL} -D HOGS_MAINTAINER=${HOGS_MAINTAINER}
    COMMAND ${CMAKE_COMMAND} --build ${arm64_build} --target image_context
    DEPENDS ${PROJECT_SOURCE_DIR}/src/ramhog.cpp ${PROJECT_SOURCE_DIR}/src/spinhog.cpp
    COMMENT "Building the arm64 programs for the image" VERBATIM)
  list(APPEND stripped ${arm64_context}/ramhog ${arm64_context}/spinhog)
  list(APPEND HOGS_IMAGE_PLATFORMS linux/arm64)
  list(APPEND contexts linux/arm64=${arm64_context})
endif()

add_custom_target(image
  COMMAND ${CMAKE_COMMAND} -E env HOGS_SOURCE_URL=${HOGS_SOURCE_URL}
    ${PROJECT_SOURCE_DIR}/scripts/build-image ${HOGS_IMAGE_ARCHIVE} ${PROJECT_VERSION} ${contexts}
  DEPENDS ${stripped} ${PROJECT_SOURCE_DIR}/Containerfile
  COMMENT "Building the image for ${HOGS_IMAGE_PLATFORMS} into ${HOGS_IMAGE_ARCHIVE}"
  VERBATIM)
