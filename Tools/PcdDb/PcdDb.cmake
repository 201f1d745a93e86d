# The PCD database images of the firmware, from Universal/PCD/Tokens.txt.
#
# The database tool is a program of the build machine: the firmware build
# compiles it with the machine's own C++ compiler, as it does the image tool.
# Outputs, in ${CMAKE_BINARY_DIR}/PcdDatabase:
#   PeiPcdDb.bin  the raw-section contents of Knobseed's file
#   DxePcdDb.bin  the raw-section contents of Knobstore's file
#   Tokens.lst    "NUMBER SPACE.NAME" per token
include_guard(GLOBAL)

set(_pcddb_dir ${QUIL_ROOT}/Tools/PcdDb)
set(_pcddb_sources ${_pcddb_dir}/PcdDbBuilder.cpp ${_pcddb_dir}/PcdDbText.cpp ${_pcddb_dir}/Main.cpp)
quil_build_machine_tool(QuilPcdDb OUTPUT QUIL_PCD_DB_TOOL
  SOURCES ${_pcddb_sources}
  INCLUDES ${_pcddb_dir} ${QUIL_ROOT}/Include
  DEPENDS ${_pcddb_dir}/PcdDbBuilder.h)

set(QUIL_PCD_DB_OUT ${CMAKE_BINARY_DIR}/PcdDatabase)
set(QUIL_PEI_PCD_DB ${QUIL_PCD_DB_OUT}/PeiPcdDb.bin CACHE INTERNAL "Raw-section contents of Knobseed's file")
set(QUIL_DXE_PCD_DB ${QUIL_PCD_DB_OUT}/DxePcdDb.bin CACHE INTERNAL "Raw-section contents of Knobstore's file")
set(_tokens ${QUIL_ROOT}/Universal/PCD/Tokens.txt)
add_custom_command(OUTPUT ${QUIL_PEI_PCD_DB} ${QUIL_DXE_PCD_DB} ${QUIL_PCD_DB_OUT}/Tokens.lst
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QUIL_PCD_DB_OUT}
  COMMAND ${QUIL_PCD_DB_TOOL} --pei ${QUIL_PEI_PCD_DB} --dxe ${QUIL_DXE_PCD_DB}
          --list ${QUIL_PCD_DB_OUT}/Tokens.lst ${_tokens}
  DEPENDS ${QUIL_PCD_DB_TOOL} ${_tokens}
  COMMENT "PCD database images"
  VERBATIM)
add_custom_target(QuilPcdDatabases ALL DEPENDS ${QUIL_PEI_PCD_DB} ${QUIL_DXE_PCD_DB})
