# Cross-compiles for another Linux machine with Debian's cross toolchain for the GNU triple in
# HOGS_TARGET_TRIPLE (g++-TRIPLE and its libc6-dev-ARCH-cross), and runs what it builds under
# qemu's user-mode emulator (qemu-user-static), so that the tests judge the target's
# executables themselves. Nothing is registered with binfmt_misc: whatever starts a target
# program starts it through the emulator.
set(CMAKE_SYSTEM_NAME Linux)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HOGS_TARGET_TRIPLE)
if(NOT HOGS_TARGET_TRIPLE)
  message(FATAL_ERROR "Set HOGS_TARGET_TRIPLE to the target's GNU triple, as the presets do")
endif()
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR ${HOGS_TARGET_TRIPLE})
# qemu names two machines its own way.
set(emulated ${CMAKE_SYSTEM_PROCESSOR})
string(REPLACE powerpc64le ppc64le emulated ${emulated})
set(CMAKE_CXX_COMPILER ${HOGS_TARGET_TRIPLE}-g++)
set(CMAKE_STRIP ${HOGS_TARGET_TRIPLE}-strip CACHE FILEPATH "")
# The test executables link the C++ library dynamically; -L gives the emulator its loader.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${emulated}-static -L /usr/${HOGS_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH /usr/${HOGS_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
