# The QEMU boot of the exception-handler payload on both machines, run as
# tests of the host build when the firmware build directory is known.
if(QUIL_FIRMWARE OR NOT QUIL_FIRMWARE_BUILD_DIR OR NOT QUIL_QEMU)
  return()
endif()
foreach(_machine pc q35)
  add_test(NAME QemuExceptionPayload.${_machine}
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/check-exception-boot.sh ${_machine}
            ${QUIL_FIRMWARE_BUILD_DIR}/ExceptionPayload.fd)
  set_tests_properties(QemuExceptionPayload.${_machine} PROPERTIES TIMEOUT 180)
endforeach()
