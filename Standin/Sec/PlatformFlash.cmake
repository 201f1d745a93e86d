# Assembly of the platform flash image (build/fw/QuilPlatform.fd): the PEI
# boot with the real platform PEIM (Boardinit) and the PCD PEIM (Knobseed)
# in place of the test PEIM that installs memory. The boot volume runs at
# 0x820000 and an empty DXE volume sits at 0x900000, where Boardinit's fixed
# layout has them; the SEC variant (SecPlatformMain.cpp) copies both.
# Firmware build only; needs PeiFlash.cmake (the image tool, quil_pei_file).
include_guard(GLOBAL)
# The PCD database images (QUIL_PEI_PCD_DB), whichever folder comes first.
include(${QUIL_ROOT}/Tools/PcdDb/PcdDb.cmake)

quil_image(QuilPlatformSec TYPE payload ENTRY SecStartup SOURCES SecPlatformMain.cpp)
set_property(TARGET QuilPlatformSec APPEND_STRING PROPERTY LINK_FLAGS " -base:0x100000 -fixed -dynamicbase:no")

function(quil_platform_flash)
  # quil_pei_file reads these from the calling scope.
  set(QUIL_BFV_RAM_BASE 0x00820000)
  set(_out ${CMAKE_BINARY_DIR}/PlatformVolume)
  set(_tool ${QUIL_IMAGE_TOOL})
  set(QUIL_PEI_FILES)
  set(_flash_kib 1024)
  set(_bfv_offset 0x40000)
  set(_dxe_offset 0xC0000)

  file(MAKE_DIRECTORY ${_out})
  file(WRITE ${_out}/Names.txt.in
    "gEfiPeiMemoryDiscoveredPpiGuid F894643D-C449-42D1-8EA8-85BDD8C65BDE\n"
    "gEfiPeiRscHandlerPpiGuid 0065D394-9951-4144-82A3-0AFC8579C251\n"
    "gPcdPpiGuid 06E81C58-4AD7-44BC-8390-F10265F72480\n")
  configure_file(${_out}/Names.txt.in ${_out}/Names.txt COPYONLY)

  set(_file_knobseed  7C2A5E10-3B94-4D6F-A1E8-52C90D3F6B01)
  set(_file_boardinit 7C2A5E10-3B94-4D6F-A1E8-52C90D3F6B02)

  quil_pei_file(Prelude   TARGET Prelude   GUID ${QUIL_FILE_PRELUDE}   TYPE pei-core)
  quil_pei_file(Eventsink TARGET Eventsink GUID ${QUIL_FILE_EVENTSINK} TYPE peim DEPEX gEfiPeiRscHandlerPpiGuid PE32)
  quil_pei_file(Eventhub  TARGET Eventhub  GUID ${QUIL_FILE_EVENTHUB}  TYPE peim DEPEX TRUE)

  # Knobseed's file: the PCD database raw section first, so that the
  # padding the image tool puts before an aligned image section does not
  # come before the database.
  add_custom_command(OUTPUT ${_out}/Knobseed.ffs
    COMMAND ${_tool} te -o ${_out}/Knobseed.te $<TARGET_FILE:Knobseed>
    COMMAND ${_tool} section -o ${_out}/Knobseed.image.sec --type te ${_out}/Knobseed.te
    COMMAND ${_tool} section -o ${_out}/Knobseed.db.sec --type raw ${QUIL_PEI_PCD_DB}
    COMMAND ${_tool} depex -o ${_out}/Knobseed.depex --names ${_out}/Names.txt TRUE
    COMMAND ${_tool} section -o ${_out}/Knobseed.depex.sec --type pei-depex ${_out}/Knobseed.depex
    COMMAND ${_tool} ffs -o ${_out}/Knobseed.ffs --name ${_file_knobseed} --type peim --align 128
            ${_out}/Knobseed.depex.sec ${_out}/Knobseed.db.sec ${_out}/Knobseed.image.sec
    DEPENDS Knobseed QuilPcdDatabases ${QUIL_PEI_PCD_DB} ${_tool} ${_out}/Names.txt
    COMMENT "FFS file Knobseed"
    VERBATIM)
  list(APPEND QUIL_PEI_FILES ${_out}/Knobseed.ffs)

  quil_pei_file(Boardinit TARGET Boardinit GUID ${_file_boardinit} TYPE peim DEPEX gPcdPpiGuid)
  quil_pei_file(DxeIpl    TARGET QuilDxeIplStandIn GUID ${QUIL_FILE_DXE_IPL} TYPE peim DEPEX gEfiPeiMemoryDiscoveredPpiGuid PE32)

  set(_bfv ${_out}/Bfv.fv)
  add_custom_command(OUTPUT ${_bfv}
    COMMAND ${_tool} fv -o ${_bfv} --format ffs2 --erase-polarity 1 --base ${QUIL_BFV_RAM_BASE}
            --apriori ${QUIL_FILE_EVENTHUB},${QUIL_FILE_EVENTSINK}
            ${QUIL_PEI_FILES}
    DEPENDS ${QUIL_PEI_FILES} ${_tool}
    COMMENT "Platform boot firmware volume"
    VERBATIM)

  # The DXE volume: empty, FFS2, for Boardinit to announce.
  set(_dxe ${_out}/Dxe.fv)
  add_custom_command(OUTPUT ${_dxe}
    COMMAND ${_tool} fv -o ${_dxe} --format ffs2 --erase-polarity 1 --size 0x1000
    DEPENDS ${_tool}
    COMMENT "Empty DXE firmware volume"
    VERBATIM)

  set(_payload ${_out}/SecPayload.bin)
  add_custom_command(OUTPUT ${_payload}
    COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/mkpayload.py $<TARGET_FILE:QuilPlatformSec> ${_payload}
    DEPENDS QuilPlatformSec ${CMAKE_CURRENT_LIST_DIR}/mkpayload.py ${QUIL_ROOT}/Standin/ResetVector/mkflash.py
    VERBATIM)

  math(EXPR _flash_bytes "${_flash_kib} * 1024")
  set(_fd ${CMAKE_BINARY_DIR}/QuilPlatform.fd)
  add_custom_command(OUTPUT ${_fd}
    COMMAND ${_tool} flash -o ${_fd} --size ${_flash_bytes}
            --at 0=${_payload} --at ${_bfv_offset}=${_bfv} --at ${_dxe_offset}=${_dxe}
            --reset-vector ${CMAKE_BINARY_DIR}/PeiVolume/ResetVector.bin
    DEPENDS ${_payload} ${_bfv} ${_dxe} ${CMAKE_BINARY_DIR}/PeiVolume/ResetVector.bin ${_tool}
    COMMENT "Platform flash image QuilPlatform.fd"
    VERBATIM)
  add_custom_target(QuilPlatformFlash ALL DEPENDS ${_fd})
endfunction()
quil_platform_flash()
