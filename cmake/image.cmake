# The container images, each written as an OCI archive in the build folder by `cmake --build
# --preset default --target image`: hogs, both executables, stripped, alone in an image built
# from scratch; and hogs-node, the node loader beside them, for a cluster administrator to run
# on a node (deploy/node/Containerfile). They need buildah, which needs no daemon. A native
# build also builds the programs for every other machine whose cross compiler is installed, and
# each archive holds an image index with all their platforms. Each platform's image is also
# written as a docker archive of its own, NAME-VERSION-docker-ARCH.tar, for Docker versions that
# cannot load the index.
set(HOGS_IMAGE_ARCHIVE ${CMAKE_CURRENT_BINARY_DIR}/hogs-${PROJECT_VERSION}-oci.tar)
set(HOGS_NODE_IMAGE_ARCHIVE ${CMAKE_CURRENT_BINARY_DIR}/hogs-node-${PROJECT_VERSION}-oci.tar)

set(image_platform ${HOGS_IMAGE_PLATFORM})

# The stripped executables of this build, as the build context of its platform.
set(image_context ${CMAKE_CURRENT_BINARY_DIR}/image/${image_platform})
set(stripped "")
foreach(program ramhog spinhog hog-into)
  add_custom_command(OUTPUT ${image_context}/${program}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${image_context}
    COMMAND ${CMAKE_STRIP} --strip-all --remove-section=.comment
      -o ${image_context}/${program} $<TARGET_FILE:${program}>
    DEPENDS ${program} VERBATIM)
  list(APPEND stripped ${image_context}/${program})
endforeach()
add_custom_target(image_context DEPENDS ${stripped})
set(HOGS_IMAGE_PLATFORMS ${image_platform})
set(contexts ${image_platform}=${HOGS_DEB_ARCH}=${image_context})

# Every other machine's programs come from a build of their own with the options of that
# machine's preset, where its cross compiler is installed. Any change to the sources or to the
# build's own files rebuilds them; a changed option changes the command, which rebuilds too.
if(NOT CMAKE_CROSSCOMPILING)
  file(GLOB build_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CMakeLists.txt
    ${PROJECT_SOURCE_DIR}/CMakePresets.json ${PROJECT_SOURCE_DIR}/cmake/*.cmake
    ${PROJECT_SOURCE_DIR}/src/*.cpp ${PROJECT_SOURCE_DIR}/deploy/node/*.[ch]pp)
  foreach(deb_arch ${HOGS_MACHINES})
    find_program(HOGS_CXX_${deb_arch} ${HOGS_${deb_arch}_TRIPLE}-g++)
    if(deb_arch STREQUAL HOGS_DEB_ARCH OR NOT HOGS_CXX_${deb_arch})
      continue()
    endif()
    set(platform ${HOGS_${deb_arch}_IMAGE})
    set(build ${CMAKE_CURRENT_BINARY_DIR}/image/${deb_arch}-build)
    set(context ${build}/image/${platform})
    add_custom_command(OUTPUT ${context}/ramhog ${context}/spinhog ${context}/hog-into
      COMMAND ${CMAKE_COMMAND} -S ${PROJECT_SOURCE_DIR} -B ${build}
        -G ${CMAKE_GENERATOR} -D CMAKE_MAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}
        --toolchain ${PROJECT_SOURCE_DIR}/cmake/cross.cmake -D HOGS_TARGET_ARCH=${deb_arch}
        -D CMAKE_BUILD_TYPE=Release -D CMAKE_COMPILE_WARNING_AS_ERROR=ON -D BUILD_TESTING=OFF
        -D HOGS_SOURCE_URL=${HOGS_SOURCE_URL} -D HOGS_MAINTAINER=${HOGS_MAINTAINER}
      COMMAND ${CMAKE_COMMAND} --build ${build} --target image_context
      # The sub-build leaves up-to-date programs as they were; this build must see them newer.
      COMMAND ${CMAKE_COMMAND} -E touch ${context}/ramhog ${context}/spinhog ${context}/hog-into
      DEPENDS ${build_files}
      COMMENT "Building the ${deb_arch} programs for the images" VERBATIM)
    list(APPEND stripped ${context}/ramhog ${context}/spinhog ${context}/hog-into)
    list(APPEND HOGS_IMAGE_PLATFORMS ${platform})
    list(APPEND contexts ${platform}=${deb_arch}=${context})
  endforeach()
endif()

add_custom_target(image
  COMMAND ${CMAKE_COMMAND} -E env HOGS_SOURCE_URL=${HOGS_SOURCE_URL}
    ${PROJECT_SOURCE_DIR}/scripts/build-image ${PROJECT_SOURCE_DIR}/Containerfile hogs
    ${HOGS_IMAGE_ARCHIVE} ${PROJECT_VERSION} ${contexts}
  COMMAND ${CMAKE_COMMAND} -E env HOGS_SOURCE_URL=${HOGS_SOURCE_URL}
    ${PROJECT_SOURCE_DIR}/scripts/build-image ${PROJECT_SOURCE_DIR}/deploy/node/Containerfile
    hogs-node ${HOGS_NODE_IMAGE_ARCHIVE} ${PROJECT_VERSION} ${contexts}
  DEPENDS ${stripped} ${PROJECT_SOURCE_DIR}/Containerfile
    ${PROJECT_SOURCE_DIR}/deploy/node/Containerfile
  COMMENT "Building the images for ${HOGS_IMAGE_PLATFORMS} into ${HOGS_IMAGE_ARCHIVE} and ${HOGS_NODE_IMAGE_ARCHIVE}"
  VERBATIM)
