# The QEMU boot of the platform flash image (build/fw/QuilPlatform.fd) on
# both machines, run as tests of the host build when the firmware build
# directory is known.
if(QUIL_FIRMWARE OR NOT QUIL_FIRMWARE_BUILD_DIR OR NOT QUIL_QEMU)
  return()
endif()
foreach(_machine pc q35)
  add_test(NAME QemuPlatformBoot.${_machine}
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/check-platform-boot.sh ${_machine} ${QUIL_FIRMWARE_BUILD_DIR}/QuilPlatform.fd)
  set_tests_properties(QemuPlatformBoot.${_machine} PROPERTIES TIMEOUT 180)
endforeach()
