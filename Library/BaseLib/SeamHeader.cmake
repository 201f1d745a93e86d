# clang (the firmware compiler) rejects a GNU attribute in front of a
# standard one, which Include/Arch/HardwareSeam.h has on ArchSwitchStack
# ("ARCH_SEAM [[noreturn]]"; g++ accepts it). Until the header puts
# [[noreturn]] first, the firmware build compiles the seam's users against a
# copy derived from that header at configure time with the two swapped; once
# the header is reordered the copy is identical and this can go.
if(QUIL_FIRMWARE)
  set(_seam_header ${QUIL_ROOT}/Include/Arch/HardwareSeam.h)
  file(READ ${_seam_header} _seam_text)
  string(REPLACE "ARCH_SEAM [[noreturn]]" "[[noreturn]] ARCH_SEAM" _seam_text "${_seam_text}")
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/SeamForClang/Arch/HardwareSeam.h CONTENT "${_seam_text}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_seam_header})
  include_directories(BEFORE ${CMAKE_BINARY_DIR}/SeamForClang)
endif()
