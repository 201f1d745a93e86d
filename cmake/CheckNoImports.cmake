# Fails the build when a firmware image imports anything.
find_program(READOBJ NAMES llvm-readobj llvm-readobj-14 REQUIRED)
execute_process(COMMAND ${READOBJ} --coff-imports ${IMAGE}
  OUTPUT_VARIABLE _out RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "cannot read ${IMAGE}")
endif()
if(_out MATCHES "Import {")
  message(FATAL_ERROR "${IMAGE} imports symbols:\n${_out}")
endif()
