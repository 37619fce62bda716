# Run by cpack on its staging tree before it packs: every file and folder gets the time in
# SOURCE_DATE_EPOCH, so the archives do not carry the time of the build.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  return()
endif()
file(GLOB_RECURSE staged LIST_DIRECTORIES true ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*)
execute_process(COMMAND touch --no-dereference --date=@$ENV{SOURCE_DATE_EPOCH}
  ${CPACK_TEMPORARY_INSTALL_DIRECTORY} ${staged} COMMAND_ERROR_IS_FATAL ANY)
