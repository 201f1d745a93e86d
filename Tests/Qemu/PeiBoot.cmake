# The QEMU boot of the PEI test image (build/fw/QuilPeiTest.fd) on both machines, run as
# tests of the host build when the firmware build directory is known.
if(QUIL_FIRMWARE OR NOT QUIL_FIRMWARE_BUILD_DIR OR NOT QUIL_QEMU)
  return()
endif()
foreach(_machine pc q35)
  add_test(NAME QemuPeiBoot.${_machine}
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/check-pei-boot.sh ${_machine} ${QUIL_FIRMWARE_BUILD_DIR}/QuilPeiTest.fd)
  set_tests_properties(QemuPeiBoot.${_machine} PROPERTIES TIMEOUT 180)
endforeach()
