# The fw_cfg payload (build/fw/FwCfgPayload.fd) on three machines: pc and q35
# offer the DMA interface, pc-i440fx-2.4 only the ports. Run as tests of the
# host build when the firmware build directory is known; a firmware build
# that has not made the flash image yet makes them skip.
if(QUIL_FIRMWARE OR NOT QUIL_FIRMWARE_BUILD_DIR OR NOT QUIL_QEMU)
  return()
endif()
foreach(_machine pc q35 pc-i440fx-2.4)
  add_test(NAME QemuFwCfgBoot.${_machine}
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/check-fwcfg-boot.sh ${_machine} ${QUIL_FIRMWARE_BUILD_DIR}/FwCfgPayload.fd)
  set_tests_properties(QemuFwCfgBoot.${_machine} PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77)
endforeach()
