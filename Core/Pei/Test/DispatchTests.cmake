# Tests of the firmware-volume reader, the image loader, the dispatcher and
# the migration, on volumes built by the project's image tool. Included from
# this folder's CMakeLists.txt; host only.
if(QUIL_FIRMWARE)
  return()
endif()

set(DISPATCH_TEST_LINK PreludeCore PreludeDispatcher PeimEntryPoint PeiServicesTablePointerLibIdt PeiHobLib
    PeiServicesLib PeiMemoryAllocationLib PeiReportStatusCodeLib PreludeEntryPoint BasePeCoffLib QuilImageToolCore)
quil_test(PreludeDispatchTest
  SOURCES
    Dispatch/DispatchBed.cpp
    Dispatch/DispatchTest.cpp
    Dispatch/VolumeReaderTest.cpp
    ${QUIL_ROOT}/Standin/PeiTestBed/PeiTestBed.cpp
    ${QUIL_ROOT}/Standin/PeiTestBed/HobListCheck.cpp
  LIBS ${DISPATCH_TEST_LINK})
target_include_directories(PreludeDispatchTest PRIVATE ${QUIL_ROOT}/Standin/PeiTestBed ${QUIL_ROOT}/Tools/ImageTool)
