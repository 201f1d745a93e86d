# The QEMU boots of the main flash image (build/fw/Quil.fd), run as tests of
# the host build when the firmware build directory is known. One table
# covers both lists: every memory size of the check against QEMU's own
# memory map on each machine (2.5 GiB, where q35 puts RAM over the PCI
# Express window, only there; 128 MiB, the smallest, and 2815 MiB, q35's
# largest low RAM, besides), and every processor topology on each machine.
if(QUIL_FIRMWARE OR NOT QUIL_FIRMWARE_BUILD_DIR OR NOT QUIL_QEMU)
  return()
endif()
# machine memory-MiB smp
set(_boots
  "pc 128 1"   "pc 512 1"   "pc 513 2"   "pc 2048 4"   "pc 4096 8"   "pc 6144 6,sockets=2,cores=3"
  "q35 512 1"  "q35 513 2"  "q35 2048 4" "q35 2560 8"  "q35 2815 2"  "q35 4096 6,sockets=2,cores=3"
  "q35 6144 1")
foreach(_boot IN LISTS _boots)
  separate_arguments(_boot)
  list(GET _boot 0 _machine)
  list(GET _boot 1 _memory)
  list(GET _boot 2 _smp)
  string(REGEX REPLACE "[,=]" "_" _smp_name ${_smp})
  set(_name QemuMainBoot.${_machine}.m${_memory}.smp${_smp_name})
  add_test(NAME ${_name}
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/check-main-boot.sh ${_machine} ${QUIL_FIRMWARE_BUILD_DIR}/Quil.fd
            ${_memory} ${_smp})
  set_tests_properties(${_name} PROPERTIES TIMEOUT 180)
endforeach()
