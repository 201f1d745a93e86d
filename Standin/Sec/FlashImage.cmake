# Assembly of the flash images that boot Prelude under the reset-vector and
# SEC stand-ins, with the project's image tool. The layout (RAM addresses of
# the volumes, flash offsets) is the one Standin/Sec/SecLayout.h describes.
#
# The image tool is a program of the build machine: the firmware build
# compiles it with the machine's own C++ compiler (the firmware toolchain
# cannot make programs for the build machine), so this build needs no host
# build beside it.
#
#   quil_pei_file(LIST DIR NAME TARGET Target GUID Guid TYPE peim|pei-core
#                 [DEPEX Text] [RAW File] [PE32] [DEPENDS Targets...])
#       An FFS file of a boot volume from an image: TE (default) or PE32
#       image section, a PEI depex section when DEPEX is given, and a raw
#       section (RAW) ahead of the image section; DEPENDS names the targets
#       that make the raw file. Appends the file to LIST.
#       An image without any relocation goes as PE32: its TE form would
#       count as stripped and could not be placed where the volume puts it.
#   quil_dxe_file(LIST DIR NAME TARGET Target GUID Guid [TYPE driver|application]
#                 [DEPEX Text] [RAW File] [DEPENDS Targets...])
#       An FFS file of a DXE volume, a driver unless TYPE says otherwise: DXE
#       depex, the raw section, the PE32 image and a user-interface section
#       holding NAME.
#   quil_flash_image(OUTPUT File DIR Dir BOOT_FILES ... [APRIORI Guids]
#                    [APRIORI_MAY_NAME_MISSING] [DXE_FILES ...] [TARGET Name])
#       The boot volume (rebased to run at SEC_BFV_RAM_BASE), the DXE volume
#       when there are DXE files, the SEC payload and the reset vector, in a
#       4-MiB flash. APRIORI_MAY_NAME_MISSING lets the a-priori file name
#       files the volume does not have (test images of the dispatcher).
include_guard(GLOBAL)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(_tool_dir ${QUIL_ROOT}/Tools/ImageTool)
file(GLOB _tool_sources CONFIGURE_DEPENDS ${_tool_dir}/*.cpp)
quil_build_machine_tool(QuilImageTool OUTPUT _image_tool
  SOURCES ${_tool_sources}
  INCLUDES ${_tool_dir} ${QUIL_ROOT}/Include
  DEPENDS ${_tool_dir}/ImageTool.h)
# The layout values and the shared parts are cache entries: the images are
# assembled in other folders too (the test image in Tests/Pei).
set(QUIL_IMAGE_TOOL ${_image_tool} CACHE INTERNAL "")

# The values of SecLayout.h the volume and flash assembly need.
set(QUIL_BFV_RAM_BASE 0x00820000 CACHE INTERNAL "")
set(QUIL_SEC_IMAGE_BASE 0x008F0000 CACHE INTERNAL "")
set(QUIL_SEC_STACK_TOP 0x00900000 CACHE INTERNAL "")
set(QUIL_FLASH_IMAGE_KIB 4096 CACHE INTERNAL "")
set(QUIL_FLASH_SEC_OFFSET 0x000000 CACHE INTERNAL "")
set(QUIL_FLASH_BFV_OFFSET 0x010000 CACHE INTERNAL "")
set(QUIL_FLASH_DXE_OFFSET 0x100000 CACHE INTERNAL "")

# Names the dependency expressions use.
set(QUIL_DEPEX_NAMES ${CMAKE_BINARY_DIR}/FlashImages/Names.txt CACHE INTERNAL "")
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/FlashImages)
file(WRITE ${QUIL_DEPEX_NAMES}.in
  "gEfiPeiMemoryDiscoveredPpiGuid F894643D-C449-42D1-8EA8-85BDD8C65BDE\n"
  "gEfiPeiRscHandlerPpiGuid 0065D394-9951-4144-82A3-0AFC8579C251\n"
  "gPcdPpiGuid 06E81C58-4AD7-44BC-8390-F10265F72480\n"
  "ChainPpiA 6A1E3C7B-0F2D-4E58-9C31-7D0A52E411A1\n"
  "ChainPpiB 6A1E3C7B-0F2D-4E58-9C31-7D0A52E411B2\n"
  "ChainPpiC 6A1E3C7B-0F2D-4E58-9C31-7D0A52E411C3\n")
configure_file(${QUIL_DEPEX_NAMES}.in ${QUIL_DEPEX_NAMES} COPYONLY)

# File names shared by the images.
set(QUIL_FILE_PRELUDE      19B19559-1002-4347-BB8C-48B682AD4BCD CACHE INTERNAL "")
set(QUIL_FILE_EVENTHUB     3B1D8F2E-7C41-4A5B-9E06-1F2A3B4C5D61 CACHE INTERNAL "")
set(QUIL_FILE_EVENTSINK    3B1D8F2E-7C41-4A5B-9E06-1F2A3B4C5D62 CACHE INTERNAL "")
set(QUIL_FILE_DXE_IPL      3B1D8F2E-7C41-4A5B-9E06-1F2A3B4C5D64 CACHE INTERNAL "")

# The SEC stand-in, linked where the reset vector copies it.
quil_image(QuilSec TYPE payload ENTRY SecStartup SOURCES ${CMAKE_CURRENT_LIST_DIR}/SecMain.cpp)
set_property(TARGET QuilSec APPEND_STRING PROPERTY LINK_FLAGS " -base:${QUIL_SEC_IMAGE_BASE} -fixed -dynamicbase:no")
set(QUIL_SEC_PAYLOAD ${CMAKE_BINARY_DIR}/FlashImages/SecPayload.bin CACHE INTERNAL "")
add_custom_command(OUTPUT ${QUIL_SEC_PAYLOAD}
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/mkpayload.py $<TARGET_FILE:QuilSec> ${QUIL_SEC_PAYLOAD}
          --stack ${QUIL_SEC_STACK_TOP}
  DEPENDS QuilSec ${CMAKE_CURRENT_LIST_DIR}/mkpayload.py ${QUIL_ROOT}/Standin/ResetVector/mkflash.py
  VERBATIM)

# The reset vector of a flash of this size (it finds the payload at the
# flash's first byte).
set(QUIL_FLASH_RESET_VECTOR ${CMAKE_BINARY_DIR}/FlashImages/ResetVector.bin CACHE INTERNAL "")
quil_reset_vector(${QUIL_FLASH_RESET_VECTOR} ${QUIL_FLASH_IMAGE_KIB})
add_custom_target(QuilFlashCommonParts DEPENDS ${QUIL_SEC_PAYLOAD} ${QUIL_FLASH_RESET_VECTOR})

# One FFS file: KIND pei (TE or rebased PE32 image, PEI depex) or dxe (PE32
# image, DXE depex, user-interface section with the name).
function(_quil_ffs_file LIST DIR NAME KIND)
  cmake_parse_arguments(F "PE32" "TARGET;GUID;TYPE;DEPEX;RAW" "DEPENDS" ${ARGN})
  set(_tool ${QUIL_IMAGE_TOOL})
  set(_img $<TARGET_FILE:${F_TARGET}>)
  set(_sections)
  set(_commands)
  set(_depends ${F_TARGET} ${_tool} ${QUIL_DEPEX_NAMES} ${F_DEPENDS})
  if(KIND STREQUAL "dxe")
    set(_depex_flags --dxe)
    set(_depex_type dxe-depex)
    set(_image_commands COMMAND ${_tool} section -o ${DIR}/${NAME}.image.sec --type pe32 ${_img}
                        COMMAND ${_tool} section -o ${DIR}/${NAME}.ui.sec --type ui --text ${NAME})
    set(_trailer ${DIR}/${NAME}.ui.sec)
  else()
    set(_depex_flags)
    set(_depex_type pei-depex)
    set(_trailer)
    if(F_PE32)
      set(_image_commands COMMAND ${_tool} rebase -o ${DIR}/${NAME}.flat --address ${QUIL_BFV_RAM_BASE} ${_img}
                          COMMAND ${_tool} section -o ${DIR}/${NAME}.image.sec --type pe32 ${DIR}/${NAME}.flat)
    else()
      set(_image_commands COMMAND ${_tool} te -o ${DIR}/${NAME}.te ${_img}
                          COMMAND ${_tool} section -o ${DIR}/${NAME}.image.sec --type te ${DIR}/${NAME}.te)
    endif()
  endif()
  if(F_DEPEX)
    list(APPEND _commands
      COMMAND ${_tool} depex -o ${DIR}/${NAME}.depex ${_depex_flags} --names ${QUIL_DEPEX_NAMES} ${F_DEPEX}
      COMMAND ${_tool} section -o ${DIR}/${NAME}.depex.sec --type ${_depex_type} ${DIR}/${NAME}.depex)
    list(APPEND _sections ${DIR}/${NAME}.depex.sec)
  endif()
  # A raw section goes before the image section, so that the padding the
  # tool puts before an aligned image section does not come before it.
  if(F_RAW)
    list(APPEND _commands COMMAND ${_tool} section -o ${DIR}/${NAME}.raw.sec --type raw ${F_RAW})
    list(APPEND _sections ${DIR}/${NAME}.raw.sec)
    list(APPEND _depends ${F_RAW})
  endif()
  list(APPEND _sections ${DIR}/${NAME}.image.sec ${_trailer})
  add_custom_command(OUTPUT ${DIR}/${NAME}.ffs
    COMMAND ${CMAKE_COMMAND} -E make_directory ${DIR}
    ${_commands}
    ${_image_commands}
    COMMAND ${_tool} ffs -o ${DIR}/${NAME}.ffs --name ${F_GUID} --type ${F_TYPE} --align 128 ${_sections}
    DEPENDS ${_depends}
    COMMENT "FFS file ${NAME}"
    VERBATIM)
  set(${LIST} ${${LIST}} ${DIR}/${NAME}.ffs PARENT_SCOPE)
endfunction()

function(quil_pei_file LIST DIR NAME)
  _quil_ffs_file(${LIST} ${DIR} ${NAME} pei ${ARGN})
  set(${LIST} ${${LIST}} PARENT_SCOPE)
endfunction()

function(quil_dxe_file LIST DIR NAME)
  cmake_parse_arguments(D "" "TYPE" "" ${ARGN})
  if(NOT D_TYPE)
    set(D_TYPE driver)
  endif()
  _quil_ffs_file(${LIST} ${DIR} ${NAME} dxe TYPE ${D_TYPE} ${D_UNPARSED_ARGUMENTS})
  set(${LIST} ${${LIST}} PARENT_SCOPE)
endfunction()

function(quil_flash_image)
  cmake_parse_arguments(I "APRIORI_MAY_NAME_MISSING" "OUTPUT;DIR;APRIORI;TARGET" "BOOT_FILES;DXE_FILES" ${ARGN})
  set(_tool ${QUIL_IMAGE_TOOL})
  get_filename_component(_name ${I_OUTPUT} NAME)
  set(_apriori)
  if(I_APRIORI)
    set(_apriori --apriori ${I_APRIORI})
  endif()
  if(I_APRIORI_MAY_NAME_MISSING)
    list(APPEND _apriori --apriori-may-name-missing)
  endif()
  set(_bfv ${I_DIR}/Bfv.fv)
  add_custom_command(OUTPUT ${_bfv}
    COMMAND ${_tool} fv -o ${_bfv} --format ffs2 --erase-polarity 1 --base ${QUIL_BFV_RAM_BASE}
            ${_apriori} ${I_BOOT_FILES}
    DEPENDS ${I_BOOT_FILES} ${_tool}
    COMMENT "Boot firmware volume of ${_name}"
    VERBATIM)
  set(_parts --at ${QUIL_FLASH_SEC_OFFSET}=${QUIL_SEC_PAYLOAD} --at ${QUIL_FLASH_BFV_OFFSET}=${_bfv})
  set(_depends QuilFlashCommonParts ${QUIL_SEC_PAYLOAD} ${_bfv} ${QUIL_FLASH_RESET_VECTOR} ${_tool})
  if(I_DXE_FILES)
    set(_dxe ${I_DIR}/Dxe.fv)
    add_custom_command(OUTPUT ${_dxe}
      COMMAND ${_tool} fv -o ${_dxe} --format ffs2 --erase-polarity 1 ${I_DXE_FILES}
      DEPENDS ${I_DXE_FILES} ${_tool}
      COMMENT "DXE firmware volume of ${_name}"
      VERBATIM)
    list(APPEND _parts --at ${QUIL_FLASH_DXE_OFFSET}=${_dxe})
    list(APPEND _depends ${_dxe})
  endif()
  math(EXPR _flash_bytes "${QUIL_FLASH_IMAGE_KIB} * 1024")
  add_custom_command(OUTPUT ${I_OUTPUT}
    COMMAND ${_tool} flash -o ${I_OUTPUT} --size ${_flash_bytes} ${_parts}
            --reset-vector ${QUIL_FLASH_RESET_VECTOR}
    DEPENDS ${_depends}
    COMMENT "Flash image ${_name}"
    VERBATIM)
  add_custom_target(${I_TARGET} ALL DEPENDS ${I_OUTPUT})
endfunction()
