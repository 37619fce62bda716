# Cross-compiles for another Linux machine, HOGS_TARGET_ARCH by its Debian name, with Debian's
# cross toolchain for its GNU triple (g++-TRIPLE and libc6-dev-ARCH-cross), and runs what it
# builds under qemu's user-mode emulator (qemu-user-static), so that the tests judge the
# target's executables themselves. Nothing is registered with binfmt_misc: whatever starts a
# target program starts it through the emulator.
set(CMAKE_SYSTEM_NAME Linux)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HOGS_TARGET_ARCH)
include(${CMAKE_CURRENT_LIST_DIR}/architectures.cmake)
if(NOT HOGS_TARGET_ARCH IN_LIST HOGS_MACHINES)
  message(FATAL_ERROR "Set HOGS_TARGET_ARCH to one of ${HOGS_MACHINES}, as the presets do")
endif()
set(triple ${HOGS_${HOGS_TARGET_ARCH}_TRIPLE})
set(CMAKE_SYSTEM_PROCESSOR ${HOGS_${HOGS_TARGET_ARCH}_PROCESSOR})
set(CMAKE_CXX_COMPILER ${triple}-g++)
set(CMAKE_STRIP ${triple}-strip CACHE FILEPATH "")
# The test executables link the C++ library dynamically; -L gives the emulator its loader.
set(CMAKE_CROSSCOMPILING_EMULATOR ${HOGS_${HOGS_TARGET_ARCH}_EMULATOR} -L /usr/${triple})
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
