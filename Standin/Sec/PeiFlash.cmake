# Assembly of the PEI flash image with the project's image tool.
#
# The image tool is a program of the build machine: the firmware build
# compiles it with the machine's own C++ compiler (the firmware toolchain
# cannot make programs for the build machine), so this build needs no host
# build beside it.
include_guard(GLOBAL)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(_tool_dir ${QUIL_ROOT}/Tools/ImageTool)
file(GLOB _tool_sources CONFIGURE_DEPENDS ${_tool_dir}/*.cpp)
quil_build_machine_tool(QuilImageTool OUTPUT QUIL_IMAGE_TOOL
  SOURCES ${_tool_sources}
  INCLUDES ${_tool_dir} ${QUIL_ROOT}/Include
  DEPENDS ${_tool_dir}/ImageTool.h)

# The layout SEC and the volume agree on (Standin/Sec/SecLayout.h).
set(QUIL_BFV_RAM_BASE 0x00800000)
set(QUIL_PEI_FLASH_KIB 1024)
set(QUIL_PEI_FLASH_BFV_OFFSET 0x40000)
math(EXPR _pei_flash_base "0x100000000 - ${QUIL_PEI_FLASH_KIB} * 1024" OUTPUT_FORMAT HEXADECIMAL)

set(_out ${CMAKE_BINARY_DIR}/PeiVolume)
set(_tool ${QUIL_IMAGE_TOOL})

# A reset vector for this flash's size (the same source as the 256-KiB one).
quil_reset_vector(${_out}/ResetVector.bin ${QUIL_PEI_FLASH_KIB})

# quil_pei_file(NAME Target GUID Guid TYPE peim|pei-core [DEPEX Text] [PE32])
#   An FFS file of the boot volume from an image: TE (default) or PE32 image
#   section, and a PEI depex section when DEPEX is given. An image without
#   any relocation goes as PE32: its TE form would count as stripped and
#   could not be placed where the volume puts it.
set(QUIL_PEI_FILES)
function(quil_pei_file NAME)
  cmake_parse_arguments(F "PE32" "TARGET;GUID;TYPE;DEPEX" "" ${ARGN})
  set(_img $<TARGET_FILE:${F_TARGET}>)
  set(_sections)
  set(_commands)
  if(F_PE32)
    list(APPEND _commands COMMAND ${_tool} rebase -o ${_out}/${NAME}.flat --address ${QUIL_BFV_RAM_BASE} ${_img}
                          COMMAND ${_tool} section -o ${_out}/${NAME}.image.sec --type pe32 ${_out}/${NAME}.flat)
  else()
    list(APPEND _commands COMMAND ${_tool} te -o ${_out}/${NAME}.te ${_img}
                          COMMAND ${_tool} section -o ${_out}/${NAME}.image.sec --type te ${_out}/${NAME}.te)
  endif()
  if(F_DEPEX)
    list(APPEND _commands
      COMMAND ${_tool} depex -o ${_out}/${NAME}.depex --names ${_out}/Names.txt ${F_DEPEX}
      COMMAND ${_tool} section -o ${_out}/${NAME}.depex.sec --type pei-depex ${_out}/${NAME}.depex)
    list(APPEND _sections ${_out}/${NAME}.depex.sec)
  endif()
  list(APPEND _sections ${_out}/${NAME}.image.sec)
  add_custom_command(OUTPUT ${_out}/${NAME}.ffs
    ${_commands}
    COMMAND ${_tool} ffs -o ${_out}/${NAME}.ffs --name ${F_GUID} --type ${F_TYPE} --align 128 ${_sections}
    DEPENDS ${F_TARGET} ${_tool} ${_out}/Names.txt
    COMMENT "FFS file ${NAME}"
    VERBATIM)
  set(QUIL_PEI_FILES ${QUIL_PEI_FILES} ${_out}/${NAME}.ffs PARENT_SCOPE)
endfunction()

# Names the dependency expressions use.
file(MAKE_DIRECTORY ${_out})
file(WRITE ${_out}/Names.txt.in
  "gEfiPeiMemoryDiscoveredPpiGuid F894643D-C449-42D1-8EA8-85BDD8C65BDE\n"
  "gEfiPeiRscHandlerPpiGuid 0065D394-9951-4144-82A3-0AFC8579C251\n"
  "ChainPpiA 6A1E3C7B-0F2D-4E58-9C31-7D0A52E411A1\n"
  "ChainPpiB 6A1E3C7B-0F2D-4E58-9C31-7D0A52E411B2\n"
  "ChainPpiC 6A1E3C7B-0F2D-4E58-9C31-7D0A52E411C3\n")
configure_file(${_out}/Names.txt.in ${_out}/Names.txt COPYONLY)

# File names of the boot volume.
set(QUIL_FILE_PRELUDE      19B19559-1002-4347-BB8C-48B682AD4BCD)
set(QUIL_FILE_EVENTHUB     3B1D8F2E-7C41-4A5B-9E06-1F2A3B4C5D61)
set(QUIL_FILE_EVENTSINK    3B1D8F2E-7C41-4A5B-9E06-1F2A3B4C5D62)
set(QUIL_FILE_MEMORY       3B1D8F2E-7C41-4A5B-9E06-1F2A3B4C5D63)
set(QUIL_FILE_CHAIN_A      3B1D8F2E-7C41-4A5B-9E06-1F2A3B4C5DA1)
set(QUIL_FILE_CHAIN_B      3B1D8F2E-7C41-4A5B-9E06-1F2A3B4C5DB2)
set(QUIL_FILE_CHAIN_C      3B1D8F2E-7C41-4A5B-9E06-1F2A3B4C5DC3)
set(QUIL_FILE_DXE_IPL      3B1D8F2E-7C41-4A5B-9E06-1F2A3B4C5D64)
# Named in the a-priori file but not in the volume.
set(QUIL_FILE_MISSING      3B1D8F2E-7C41-4A5B-9E06-1F2A3B4C5DFF)

# In volume order; Eventhub and Eventsink come first through the a-priori
# file, the chain takes three passes (C, then B, then A).
quil_pei_file(Prelude   TARGET Prelude   GUID ${QUIL_FILE_PRELUDE}   TYPE pei-core)
quil_pei_file(ChainA    TARGET QuilTestChainA GUID ${QUIL_FILE_CHAIN_A} TYPE peim DEPEX ChainPpiB)
quil_pei_file(ChainB    TARGET QuilTestChainB GUID ${QUIL_FILE_CHAIN_B} TYPE peim DEPEX ChainPpiC)
quil_pei_file(ChainC    TARGET QuilTestChainC GUID ${QUIL_FILE_CHAIN_C} TYPE peim DEPEX TRUE)
quil_pei_file(Eventsink TARGET Eventsink GUID ${QUIL_FILE_EVENTSINK} TYPE peim DEPEX gEfiPeiRscHandlerPpiGuid PE32)
quil_pei_file(Eventhub  TARGET Eventhub  GUID ${QUIL_FILE_EVENTHUB}  TYPE peim DEPEX TRUE)
quil_pei_file(MemoryInstaller TARGET QuilTestMemoryInstaller GUID ${QUIL_FILE_MEMORY} TYPE peim PE32)
quil_pei_file(DxeIpl    TARGET QuilDxeIplStandIn GUID ${QUIL_FILE_DXE_IPL} TYPE peim DEPEX gEfiPeiMemoryDiscoveredPpiGuid PE32)

set(_bfv ${_out}/Bfv.fv)
add_custom_command(OUTPUT ${_bfv}
  COMMAND ${_tool} fv -o ${_bfv} --format ffs2 --erase-polarity 1 --base ${QUIL_BFV_RAM_BASE}
          --apriori ${QUIL_FILE_EVENTHUB},${QUIL_FILE_EVENTSINK},${QUIL_FILE_EVENTHUB},${QUIL_FILE_MISSING}
          --apriori-may-name-missing
          ${QUIL_PEI_FILES}
  DEPENDS ${QUIL_PEI_FILES} ${_tool}
  COMMENT "Boot firmware volume"
  VERBATIM)

set(_payload ${_out}/SecPayload.bin)
add_custom_command(OUTPUT ${_payload}
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/mkpayload.py $<TARGET_FILE:QuilSec> ${_payload}
  DEPENDS QuilSec ${CMAKE_CURRENT_LIST_DIR}/mkpayload.py ${QUIL_ROOT}/Standin/ResetVector/mkflash.py
  VERBATIM)

math(EXPR _flash_bytes "${QUIL_PEI_FLASH_KIB} * 1024")
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/Quil.fd
  COMMAND ${_tool} flash -o ${CMAKE_BINARY_DIR}/Quil.fd --size ${_flash_bytes}
          --at 0=${_payload} --at ${QUIL_PEI_FLASH_BFV_OFFSET}=${_bfv}
          --reset-vector ${_out}/ResetVector.bin
  DEPENDS ${_payload} ${_bfv} ${_out}/ResetVector.bin ${_tool}
  COMMENT "PEI flash image Quil.fd"
  VERBATIM)
add_custom_target(QuilFlash ALL DEPENDS ${CMAKE_BINARY_DIR}/Quil.fd)
