# The main flash image, build/fw/Quil.fd: what the README's main command
# boots. Its layout in the flash and in RAM is the one of
# Standin/Sec/SecLayout.h.
#
# Boot volume (rebased for 0x820000), in volume order: Prelude; Eventhub and
# Eventsink (first, through the a-priori file); Knobseed with its database;
# Boardinit; Corewake once permanent memory is there; Sleepreturn; the
# stand-in of an S3 round trip's saver and OS (idle unless a test asks for a
# round trip); the stand-in DXE IPL.
# DXE volume (at 0x900000): every DXE driver of the system, Knobstore (with
# its database) first, Memvolume with its SSDT; then the setup application,
# which the platform boot manager finds by its file name (the boot manager
# menu's).
include_guard(GLOBAL)

set(_dir ${CMAKE_BINARY_DIR}/MainVolume)
set(_boot)
set(_dxe)

quil_pei_file(_boot ${_dir} Prelude   TARGET Prelude   GUID ${QUIL_FILE_PRELUDE}   TYPE pei-core)
quil_pei_file(_boot ${_dir} Eventhub  TARGET Eventhub  GUID ${QUIL_FILE_EVENTHUB}  TYPE peim DEPEX TRUE)
quil_pei_file(_boot ${_dir} Eventsink TARGET Eventsink GUID ${QUIL_FILE_EVENTSINK} TYPE peim
              DEPEX gEfiPeiRscHandlerPpiGuid PE32)
quil_pei_file(_boot ${_dir} Knobseed  TARGET Knobseed  GUID 7C2A5E10-3B94-4D6F-A1E8-52C90D3F6B01 TYPE peim
              DEPEX TRUE RAW ${QUIL_PEI_PCD_DB} DEPENDS QuilPcdDatabases)
quil_pei_file(_boot ${_dir} Boardinit TARGET Boardinit GUID 7C2A5E10-3B94-4D6F-A1E8-52C90D3F6B02 TYPE peim
              DEPEX gPcdPpiGuid)
quil_pei_file(_boot ${_dir} Corewake  TARGET Corewake  GUID 7C2A5E10-3B94-4D6F-A1E8-52C90D3F6B03 TYPE peim
              DEPEX "gPcdPpiGuid AND gEfiPeiMemoryDiscoveredPpiGuid")
quil_pei_file(_boot ${_dir} Sleepreturn TARGET Sleepreturn GUID 89E549B0-7CFE-449D-9BA3-10D8B2312D71 TYPE peim
              DEPEX gEfiPeiMemoryDiscoveredPpiGuid)
quil_pei_file(_boot ${_dir} S3StandIn TARGET QuilS3StandIn GUID 3B1D8F2E-7C41-4A5B-9E06-1F2A3B4C5D65 TYPE peim
              DEPEX gEfiPeiMemoryDiscoveredPpiGuid PE32)
quil_pei_file(_boot ${_dir} DxeIpl    TARGET QuilDxeIplStandIn GUID ${QUIL_FILE_DXE_IPL} TYPE peim
              DEPEX gEfiPeiMemoryDiscoveredPpiGuid PE32)

quil_dxe_file(_dxe ${_dir} Knobstore TARGET Knobstore GUID 7960BF35-7EE9-42F0-B80F-B00AE5BB5936
              DEPEX TRUE RAW ${QUIL_DXE_PCD_DB} DEPENDS QuilPcdDatabases)
quil_dxe_file(_dxe ${_dir} Memvolume TARGET Memvolume GUID 4E1F7C55-9A3B-4C2D-B60E-7D2158C394A6
              RAW ${QUIL_MEMVOLUME_SSDT} DEPENDS MemvolumeSsdt)
quil_dxe_file(_dxe ${_dir} Blockwire TARGET Blockwire GUID 79DD243A-FF6E-4ED2-B638-29E890788512)
quil_dxe_file(_dxe ${_dir} Inetcore  TARGET Inetcore  GUID 5B903F97-22CF-4600-9EBE-FD70BC1C9C59)
quil_dxe_file(_dxe ${_dir} Webloader TARGET Webloader GUID ECEBCB00-D9C8-11E4-AF3D-8CDCD426C973)
quil_dxe_file(_dxe ${_dir} Tagsetup  TARGET Tagsetup  GUID 3E6C2B85-9D41-4F7A-B61E-5208C73DA914)
quil_dxe_file(_dxe ${_dir} Wellcheck TARGET Wellcheck GUID EBF8ED7C-0DD1-4787-84F1-F48D537DCACF)
quil_dxe_file(_dxe ${_dir} Boardsetup TARGET Boardsetup GUID D9DCC5DF-4007-435E-9098-8970935504B2)
quil_dxe_file(_dxe ${_dir} Formview  TARGET Formview  GUID 3D2C9A61-7E4B-4F05-9C18-5A70E243B18D)
quil_dxe_file(_dxe ${_dir} Frontdesk TARGET Frontdesk GUID 462CAA21-7614-4503-836E-8AB6F4662331 TYPE application)

quil_flash_image(OUTPUT ${CMAKE_BINARY_DIR}/Quil.fd DIR ${_dir} TARGET QuilFlash
  APRIORI ${QUIL_FILE_EVENTHUB},${QUIL_FILE_EVENTSINK}
  BOOT_FILES ${_boot}
  DXE_FILES ${_dxe})
