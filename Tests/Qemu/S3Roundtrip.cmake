# The S3 round trip of the main flash image (build/fw/Quil.fd) in QEMU, run
# as tests of the host build when the firmware build directory is known:
# each machine with a waking vector of each form, and the same suspend with
# S3 not offered.
if(QUIL_FIRMWARE OR NOT QUIL_FIRMWARE_BUILD_DIR OR NOT QUIL_QEMU)
  return()
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
# machine form [--no-s3]
set(_trips "pc 32" "pc 64" "q35 32" "q35 64" "pc 32 --no-s3" "q35 64 --no-s3")
foreach(_trip IN LISTS _trips)
  separate_arguments(_args UNIX_COMMAND "${_trip}")
  string(REPLACE " " "." _name "${_trip}")
  string(REPLACE "--" "" _name "${_name}")
  add_test(NAME QemuS3Roundtrip.${_name}
    COMMAND ${CMAKE_COMMAND} -E env PYTHONDONTWRITEBYTECODE=1
            ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_s3_roundtrip.py
            ${QUIL_ROOT}/scripts/qemu-run.sh ${QUIL_FIRMWARE_BUILD_DIR}/Quil.fd ${_args})
  set_tests_properties(QemuS3Roundtrip.${_name} PROPERTIES TIMEOUT 240)
endforeach()
