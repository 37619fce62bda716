# Every machine the project builds for, one row each, with every fact that differs between
# them: what Debian (packages, presets), RPM and the image call it, its ELF machine, the GNU
# triple of Debian's cross toolchain, qemu's user-mode emulator, and, where a Debian kernel for
# it boots in the guest rig, the qemu-system program and machine, the serial console, the
# processor where qemu's default for the machine will not do, the kernel's flavour
# (linux-image-FLAVOUR) and the Debian package qemu-system comes in. Every value is one word.
#
# In a build, sets HOGS_DEB_ARCH, HOGS_RPM_ARCH, HOGS_IMAGE_PLATFORM, HOGS_ELF_MACHINE and the
# guest's HOGS_GUEST_* for the machine it is for. Run as a script, prints the table for shell
# scripts, a machine a line, with the fields named in FIELDS ("-" for one a machine has not):
#   cmake -D "FIELDS=DEB;TRIPLE" -P cmake/architectures.cmake
set(HOGS_MACHINE_FIELDS PROCESSOR DEB RPM IMAGE ELF TRIPLE EMULATOR
  GUEST_QEMU GUEST_MACHINE GUEST_CPU GUEST_CONSOLE GUEST_KERNEL GUEST_PACKAGE)
set(HOGS_MACHINES "")

# One row: sets HOGS_<deb>_<FIELD> for each field and adds the machine to HOGS_MACHINES.
macro(hogs_machine deb)
  cmake_parse_arguments(row "" "${HOGS_MACHINE_FIELDS}" "" DEB ${deb} ${ARGN})
  foreach(field ${HOGS_MACHINE_FIELDS})
    set(HOGS_${deb}_${field} "${row_${field}}")
  endforeach()
  list(APPEND HOGS_MACHINES ${deb})
endmacro()

hogs_machine(amd64 PROCESSOR x86_64 RPM x86_64 IMAGE linux/amd64 ELF EM_X86_64
  TRIPLE x86_64-linux-gnu EMULATOR qemu-x86_64-static
  GUEST_QEMU qemu-system-x86_64 GUEST_MACHINE pc GUEST_CONSOLE ttyS0 GUEST_KERNEL amd64
  GUEST_PACKAGE qemu-system-x86)
hogs_machine(arm64 PROCESSOR aarch64 RPM aarch64 IMAGE linux/arm64 ELF EM_AARCH64
  TRIPLE aarch64-linux-gnu EMULATOR qemu-aarch64-static
  GUEST_QEMU qemu-system-aarch64 GUEST_MACHINE virt GUEST_CPU cortex-a57 GUEST_CONSOLE ttyAMA0
  GUEST_KERNEL arm64 GUEST_PACKAGE qemu-system-arm)
hogs_machine(armhf PROCESSOR arm RPM armv7hl IMAGE linux/arm/v7 ELF EM_ARM
  TRIPLE arm-linux-gnueabihf EMULATOR qemu-arm-static)
hogs_machine(ppc64el PROCESSOR powerpc64le RPM ppc64le IMAGE linux/ppc64le ELF EM_PPC64
  TRIPLE powerpc64le-linux-gnu EMULATOR qemu-ppc64le-static
  GUEST_QEMU qemu-system-ppc64 GUEST_MACHINE pseries GUEST_CONSOLE hvc0
  GUEST_KERNEL powerpc64le GUEST_PACKAGE qemu-system-ppc)
hogs_machine(s390x PROCESSOR s390x RPM s390x IMAGE linux/s390x ELF EM_S390
  TRIPLE s390x-linux-gnu EMULATOR qemu-s390x-static
  GUEST_QEMU qemu-system-s390x GUEST_MACHINE s390-ccw-virtio GUEST_CONSOLE ttysclp0
  GUEST_KERNEL s390x GUEST_PACKAGE qemu-system-misc)
# Debian 12 has no riscv64 kernel.
hogs_machine(riscv64 PROCESSOR riscv64 RPM riscv64 IMAGE linux/riscv64 ELF EM_RISCV
  TRIPLE riscv64-linux-gnu EMULATOR qemu-riscv64-static)

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  foreach(deb ${HOGS_MACHINES})
    set(line "")
    foreach(field ${FIELDS})
      if(NOT DEFINED HOGS_${deb}_${field})
        message(FATAL_ERROR "No machine field ${field}; the fields are ${HOGS_MACHINE_FIELDS}")
      endif()
      set(value "${HOGS_${deb}_${field}}")
      if(value STREQUAL "")
        set(value -)
      endif()
      string(APPEND line " ${value}")
    endforeach()
    string(STRIP "${line}" line)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${line}")
  endforeach()
  return()
endif()

if(NOT CMAKE_SYSTEM_PROCESSOR)  # included by a script
  return()
endif()
foreach(deb ${HOGS_MACHINES})
  if(HOGS_${deb}_PROCESSOR STREQUAL CMAKE_SYSTEM_PROCESSOR)
    set(HOGS_DEB_ARCH ${deb})
    set(HOGS_RPM_ARCH ${HOGS_${deb}_RPM})
    set(HOGS_IMAGE_PLATFORM ${HOGS_${deb}_IMAGE})
    set(HOGS_ELF_MACHINE ${HOGS_${deb}_ELF})
    foreach(field QEMU MACHINE CPU CONSOLE KERNEL PACKAGE)
      set(HOGS_GUEST_${field} "${HOGS_${deb}_GUEST_${field}}")
    endforeach()
  endif()
endforeach()
if(NOT HOGS_DEB_ARCH)
  message(FATAL_ERROR "No build for ${CMAKE_SYSTEM_PROCESSOR}: the machines known are "
    "${HOGS_MACHINES}")
endif()
