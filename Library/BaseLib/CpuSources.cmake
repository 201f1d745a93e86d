# The processor routines of the base library: the shared source above the
# hardware seam, and the real x86-64 back-end of the seam (firmware build; the
# host build gets the seam from the simulated machine).
set(BASELIB_CPU_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/CpuInterrupts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CpuControl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CpuMemoryBarrier.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CpuDeadLoop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CpuId.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CpuMsr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CpuRegisters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CpuDescriptorTables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CpuCache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CpuSwitchStack.cpp)

set(BASELIB_CPU_FIRMWARE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/X64/ArchIo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/X64/ArchMmio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/X64/ArchMsrCpuid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/X64/ArchRegisters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/X64/ArchControl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/X64/ArchSwitchStack.cpp)

