# Removes what `cmake --install` of this build tree last put in place, as its own manifest
# lists it, then the folders of this project that are left empty.
#   cmake -D MANIFEST=.../installed_files.txt -P uninstall.cmake
if(NOT EXISTS ${MANIFEST})
  message(FATAL_ERROR "Nothing to remove: ${MANIFEST} is missing, so this build tree has not "
    "been installed, or its install was removed already")
endif()
file(STRINGS ${MANIFEST} files)
foreach(file ${files})
  if(EXISTS ${file} OR IS_SYMLINK ${file})
    message(STATUS "Removing ${file}")
    file(REMOVE ${file})
  endif()
  # The project's own documents folder goes with its last file.
  get_filename_component(dir ${file} DIRECTORY)
  file(GLOB left ${dir}/*)
  if(dir MATCHES "/doc/hogs$" AND NOT left)
    file(REMOVE_RECURSE ${dir})
  endif()
endforeach()
file(REMOVE ${MANIFEST})
