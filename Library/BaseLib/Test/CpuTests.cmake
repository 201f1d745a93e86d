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
