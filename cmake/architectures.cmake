# Every machine the project builds for, and what each is called where it matters: by Debian
# (packages, presets), by RPM, as an image platform, as an ELF machine, and by the GNU triple of
# Debian's cross toolchain. In a build, also sets HOGS_DEB_ARCH, HOGS_RPM_ARCH,
# HOGS_IMAGE_PLATFORM and HOGS_ELF_MACHINE for the machine it is for.
#   CMAKE_SYSTEM_PROCESSOR|Debian|RPM|image platform|ELF machine|GNU triple
set(HOGS_ARCHITECTURES
  "x86_64|amd64|x86_64|linux/amd64|EM_X86_64|x86_64-linux-gnu"
  "aarch64|arm64|aarch64|linux/arm64|EM_AARCH64|aarch64-linux-gnu"
  "arm|armhf|armv7hl|linux/arm/v7|EM_ARM|arm-linux-gnueabihf"
  "powerpc64le|ppc64el|ppc64le|linux/ppc64le|EM_PPC64|powerpc64le-linux-gnu"
  "s390x|s390x|s390x|linux/s390x|EM_S390|s390x-linux-gnu"
  "riscv64|riscv64|riscv64|linux/riscv64|EM_RISCV|riscv64-linux-gnu")

if(NOT CMAKE_SYSTEM_PROCESSOR)  # a script, not a build
  return()
endif()
foreach(row ${HOGS_ARCHITECTURES})
  string(REPLACE "|" ";" row ${row})
  list(GET row 0 processor)
  if(processor STREQUAL CMAKE_SYSTEM_PROCESSOR)
    list(GET row 1 HOGS_DEB_ARCH)
    list(GET row 2 HOGS_RPM_ARCH)
    list(GET row 3 HOGS_IMAGE_PLATFORM)
    list(GET row 4 HOGS_ELF_MACHINE)
  endif()
endforeach()
if(NOT HOGS_DEB_ARCH)
  message(FATAL_ERROR "No build for ${CMAKE_SYSTEM_PROCESSOR}: the machines known are "
    "${HOGS_ARCHITECTURES}")
endif()
