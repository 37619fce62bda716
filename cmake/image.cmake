# The container image: both executables, stripped, alone in an image built from scratch, and
# written as an OCI archive in the build folder by `cmake --build --preset default --target
# image`. It needs buildah, which needs no daemon.
set(HOGS_IMAGE_ARCHIVE ${CMAKE_CURRENT_BINARY_DIR}/hogs-${PROJECT_VERSION}-oci.tar)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  set(image_platform linux/amd64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(image_platform linux/arm64)
else()
  set(image_platform linux/${CMAKE_SYSTEM_PROCESSOR})
endif()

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

add_custom_target(image
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-image ${HOGS_IMAGE_ARCHIVE} ${PROJECT_VERSION}
    ${HOGS_SOURCE_URL} ${image_platform}=${image_context}
  DEPENDS ${stripped} ${PROJECT_SOURCE_DIR}/Containerfile
  COMMENT "Building the image into ${HOGS_IMAGE_ARCHIVE}" VERBATIM)
