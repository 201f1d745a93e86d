# Tests of the processor routines.

# Host build: on the simulated machine.
quil_test(BaseLibCpuTest
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CpuTest.cpp)

# Firmware build: every routine the seam header declares must have a real
# back-end. The check image is generated from the header itself, taking the
# address of each routine, so linking it fails on any routine left out.
if(QUIL_FIRMWARE)
  file(STRINGS ${QUIL_ROOT}/Include/Arch/HardwareSeam.h _seam_lines REGEX "^(\\[\\[noreturn\\]\\] )?ARCH_SEAM ")
  set(_references "")
  foreach(_line IN LISTS _seam_lines)
    if(_line MATCHES "(Arch[A-Za-z0-9]+) \\(")
      string(APPEND _references "  reinterpret_cast<UINTN> (&${CMAKE_MATCH_1}),\n")
    endif()
  endforeach()
  set(_check ${CMAKE_CURRENT_BINARY_DIR}/SeamBackEndCheck.cpp)
  file(CONFIGURE OUTPUT ${_check} CONTENT
"// Generated from Include/Arch/HardwareSeam.h: references every routine.
#include <Arch/HardwareSeam.h>

extern \"C\" UINTN EFIAPI SeamBackEndCheckEntry (VOID *ImageHandle, VOID *SystemTable)
{
  volatile UINTN Routines[] = {
@_references@  };
  UINTN Missing = 0;
  for (UINTN Index = 0; Index < sizeof (Routines) / sizeof (Routines[0]); Index++) {
    Missing += (Routines[Index] == 0);
  }
  return Missing;
}
" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QUIL_ROOT}/Include/Arch/HardwareSeam.h)
  quil_image(BaseLibSeamBackEndCheck TYPE app ENTRY SeamBackEndCheckEntry SOURCES ${_check})
endif()

# The real instructions on a QEMU machine: a payload for the reset-vector
# stand-in, whose flash image is made once the stand-in's folder has defined
# quil_payload_flash (it comes after the libraries). The host build runs it
# on both machines when it knows the firmware build directory; a firmware
# build that has not made the flash image yet makes the test skip.
if(QUIL_FIRMWARE)
  quil_image(BaseLibCpuPayload TYPE payload ENTRY CpuPayloadEntry
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/CpuPayload.cpp)
  # Runs where it is linked: the reset vector copies it to 1 MiB, no fix-ups.
  set_property(TARGET BaseLibCpuPayload APPEND_STRING PROPERTY LINK_FLAGS
    " -base:0x100000 -fixed -dynamicbase:no")
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR}
    CALL quil_payload_flash BaseLibCpuPayload ${CMAKE_BINARY_DIR}/BaseLibCpuPayload.fd)
elseif(QUIL_FIRMWARE_BUILD_DIR)
  find_program(QUIL_CPU_CHECK_QEMU qemu-system-x86_64)
  if(QUIL_CPU_CHECK_QEMU)
    foreach(_machine pc q35)
      add_test(NAME QemuBaseLibCpuPayload.${_machine}
        COMMAND ${CMAKE_CURRENT_LIST_DIR}/CpuQemuCheck.sh ${_machine}
                ${QUIL_FIRMWARE_BUILD_DIR}/BaseLibCpuPayload.fd)
      set_tests_properties(QemuBaseLibCpuPayload.${_machine} PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77)
    endforeach()
  endif()
endif()
