# Builds the image target, as `cmake --build --preset default --target image` does.
#   cmake -D BUILD_DIR=... -P image_build.cmake
find_program(BUILDAH buildah)
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT BUILDAH OR NOT uid EQUAL 0)
  message("Skipped: building the image needs buildah and root")
  return()
endif()
# A native build runs the README's line as written; a cross build, whose doc-lines is the
# target's, builds the same target directly.
if(DOC_LINES)
  execute_process(COMMAND ${DOC_LINES} --run readme-image COMMAND_ERROR_IS_FATAL ANY)
else()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target image
    COMMAND_ERROR_IS_FATAL ANY)
endif()
