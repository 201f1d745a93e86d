# Build helpers shared by every folder of the tree.
#
#   quil_library(Name SOURCES ... [FIRMWARE_SOURCES ...] [HOST_SOURCES ...] [LIBS ...])
#       A library of the system (a static library; each image links its own copy).
#   quil_image(Name TYPE pei|dxe|app|payload ENTRY Symbol SOURCES ... [LIBS ...])
#       A deliverable image: a PE32+ file in the firmware build. In the host build
#       DXE drivers and applications become shared objects that carry their own
#       library copies with hidden symbols; other kinds are not built.
#   quil_test(Name SOURCES ... [LIBS ...])
#       A GoogleTest program of the host build (nothing in the firmware build).
#   quil_host_tool(Name SOURCES ... [LIBS ...])
#       A program that runs on the build machine (image tools); built in the
#       host build only.
#   quil_fuzzer(Name SOURCES ... [LIBS ...] [SEEDS ...] ...)
#       A libFuzzer target of the fuzz build (cmake/Fuzz.cmake).

set(QUIL_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
get_filename_component(QUIL_ROOT ${QUIL_ROOT} ABSOLUTE)

# The libraries of the base library every image links; the host linker scans
# them as one group because they call each other.
set(QUIL_BASE_LIBRARIES
  BaseLib BaseMemoryLibRepStr BasePrintLib PlatformDebugLibIoPort BaseIoLibIntrinsic
  BasePciCf8Lib BaseSynchronizationLib BaseCacheMaintenanceLib
  BasePeCoffGetEntryPointLib BasePerformanceLibNull AcpiTimerLib BaseSerialPortLib16550)

# Source paths in __FILE__ are relative to the tree, so assertion texts are the
# same in both builds and on every machine.
set(QUIL_PREFIX_MAP "-fmacro-prefix-map=${QUIL_ROOT}/=")

if(QUIL_FIRMWARE)
  set(QUIL_SYSTEM_FLAGS
    -ffreestanding -nostdlibinc -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -mno-red-zone -mgeneral-regs-only -fno-stack-protector -mno-stack-arg-probe
    -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-builtin-printf
    -O2 -g -gcodeview -gdwarf -Wall -Wextra -Wno-unused-parameter
    -DQUIL_FIRMWARE=1 ${QUIL_PREFIX_MAP})
  # Each image is linked with both debug formats: the PDB (NAME.pdb) and the
  # CodeView record naming it, and DWARF sections, which gdb reads. The
  # linked file is kept as NAME.efi.debug; NAME.efi is the same image with
  # the DWARF sections taken out, its code and data at the same addresses,
  # so that NAME.efi.debug describes it.
  set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_LINKER> -nologo -machine:x64 -nodefaultlib -driver -align:32 -filealign:32 -debug -ignore:longsections -opt:ref -pdbaltpath:%_PDB% <LINK_FLAGS> <OBJECTS> <LINK_LIBRARIES> -out:<TARGET>"
    "${CMAKE_COMMAND} -E copy <TARGET> <TARGET>.debug"
    "${QUIL_LLVM_OBJCOPY} --strip-debug <TARGET>")
  set(CMAKE_C_LINK_EXECUTABLE ${CMAKE_CXX_LINK_EXECUTABLE})
else()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  # lld resolves symbols across all archives whatever their order, so the
  # libraries of the system can call each other freely, as they do in the
  # firmware build's lld-link.
  add_link_options(-fuse-ld=lld)
  set(QUIL_SYSTEM_FLAGS
    -fno-exceptions -fno-rtti -fno-threadsafe-statics -fvisibility=hidden
    -fvisibility-inlines-hidden -g -O1 -Wall -Wextra -Wno-unused-parameter
    ${QUIL_PREFIX_MAP})
  if(QUIL_SANITIZE)
    set(QUIL_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer)
    add_compile_options(${QUIL_SANITIZER_FLAGS})
    add_link_options(${QUIL_SANITIZER_FLAGS})
  endif()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/Fuzz.cmake)

function(quil_add_subdirectories ROOT)
  if(NOT IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${ROOT})
    return()
  endif()
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${ROOT}/CMakeLists.txt)
    add_subdirectory(${ROOT})
    return()
  endif()
  file(GLOB_RECURSE _lists RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
    CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ROOT}/*/CMakeLists.txt)
  list(SORT _lists)
  foreach(_list IN LISTS _lists)
    get_filename_component(_dir ${_list} DIRECTORY)
    # A folder whose parent already has a CMakeLists.txt is that parent's business.
    get_filename_component(_parent ${_dir} DIRECTORY)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_parent}/CMakeLists.txt)
      continue()
    endif()
    add_subdirectory(${_dir})
  endforeach()
endfunction()

function(quil_library NAME)
  cmake_parse_arguments(L "" "" "SOURCES;FIRMWARE_SOURCES;HOST_SOURCES;LIBS" ${ARGN})
  set(_src ${L_SOURCES})
  if(QUIL_FIRMWARE)
    list(APPEND _src ${L_FIRMWARE_SOURCES})
  else()
    list(APPEND _src ${L_HOST_SOURCES})
  endif()
  add_library(${NAME} STATIC ${_src})
  target_include_directories(${NAME} PUBLIC ${QUIL_ROOT}/Include)
  target_compile_options(${NAME} PRIVATE ${QUIL_SYSTEM_FLAGS})
  if(L_LIBS)
    target_link_libraries(${NAME} PUBLIC ${L_LIBS})
  endif()
  if(NOT QUIL_FIRMWARE AND TARGET QuilSim)
    # The host back-end of the hardware seam.
    target_link_libraries(${NAME} PUBLIC QuilSim)
  endif()
endfunction()

# The whole base library as one link item.
function(quil_base_link_group OUT)
  set(_targets)
  foreach(_lib IN LISTS QUIL_BASE_LIBRARIES)
    list(APPEND _targets ${_lib})
  endforeach()
  list(JOIN _targets "," _joined)
  set(${OUT} "$<LINK_GROUP:RESCAN,${_joined}>" PARENT_SCOPE)
endfunction()

function(quil_image NAME)
  cmake_parse_arguments(I "" "TYPE;ENTRY" "SOURCES;LIBS" ${ARGN})
  quil_base_link_group(_base)
  if(QUIL_FIRMWARE)
    if(I_TYPE STREQUAL "app")
      set(_subsystem efi_application)
    elseif(I_TYPE STREQUAL "dxe")
      set(_subsystem efi_boot_service_driver)
    else()
      set(_subsystem efi_boot_service_driver)
    endif()
    add_executable(${NAME} ${I_SOURCES})
    # Images that are no DXE driver or application carry the name of the
    # phase they run in (cmake/ImagePhase.cpp).
    if(I_TYPE STREQUAL "pei" OR I_TYPE STREQUAL "payload")
      target_sources(${NAME} PRIVATE ${QUIL_ROOT}/cmake/ImagePhase.cpp)
      if(I_TYPE STREQUAL "pei")
        target_compile_definitions(${NAME} PRIVATE QUIL_IMAGE_PHASE=PEI)
      else()
        target_compile_definitions(${NAME} PRIVATE QUIL_IMAGE_PHASE=SEC)
      endif()
    endif()
    target_compile_options(${NAME} PRIVATE ${QUIL_SYSTEM_FLAGS})
    target_include_directories(${NAME} PRIVATE ${QUIL_ROOT}/Include)
    target_link_libraries(${NAME} PRIVATE ${I_LIBS} ${QUIL_BASE_LIBRARIES})
    set_target_properties(${NAME} PROPERTIES SUFFIX ".efi"
      LINK_FLAGS "-entry:${I_ENTRY} -subsystem:${_subsystem}")
    # An image must not import anything: it runs with no loader beside it.
    add_custom_command(TARGET ${NAME} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DIMAGE=$<TARGET_FILE:${NAME}>
              -P ${QUIL_ROOT}/cmake/CheckNoImports.cmake
      VERBATIM)
  elseif(I_TYPE STREQUAL "dxe" OR I_TYPE STREQUAL "app")
    add_library(${NAME} SHARED ${I_SOURCES})
    target_compile_options(${NAME} PRIVATE ${QUIL_SYSTEM_FLAGS})
    target_include_directories(${NAME} PRIVATE ${QUIL_ROOT}/Include)
    target_link_libraries(${NAME} PRIVATE ${I_LIBS} ${_base} QuilSim)
    # Only the entry symbol leaves the image: every other symbol, the
    # library copies' included, binds inside it. (--exclude-libs would hide
    # the entry too, since it lives in the entry library.)
    set(_exports ${CMAKE_CURRENT_BINARY_DIR}/${NAME}.exports)
    file(WRITE ${_exports} "{ global: ${I_ENTRY}; local: *; };\n")
    target_link_options(${NAME} PRIVATE -Wl,--version-script=${_exports} -Wl,--undefined=${I_ENTRY} -Wl,-z,defs)
    set_target_properties(${NAME} PROPERTIES PREFIX "" QUIL_ENTRY "${I_ENTRY}" LINK_DEPENDS ${_exports})
  endif()
endfunction()

function(quil_test NAME)
  if(QUIL_FIRMWARE)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  quil_base_link_group(_base)
  add_executable(${NAME} ${T_SOURCES})
  target_include_directories(${NAME} PRIVATE ${QUIL_ROOT}/Include ${QUIL_ROOT}/Simulation/Include)
  target_compile_options(${NAME} PRIVATE -g ${QUIL_PREFIX_MAP})
  target_link_libraries(${NAME} PRIVATE ${T_LIBS} ${_base} QuilSim GTest::gtest GTest::gmock QuilTestMain)
  add_test(NAME ${NAME} COMMAND ${NAME})
  set_tests_properties(${NAME} PROPERTIES TIMEOUT 300)
endfunction()

function(quil_host_tool NAME)
  if(QUIL_FIRMWARE)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${NAME} ${T_SOURCES})
  target_include_directories(${NAME} PRIVATE ${QUIL_ROOT}/Include)
  if(T_LIBS)
    target_link_libraries(${NAME} PRIVATE ${T_LIBS})
  endif()
endfunction()

# quil_build_machine_tool(Name OUTPUT Var SOURCES ... [INCLUDES ...] [DEPENDS ...])
#   Firmware build only: a program that runs on the build machine during the
#   build (image, database and package tools). The firmware toolchain cannot
#   make programs for the build machine, so the machine's own C++ compiler
#   builds it into ${CMAKE_BINARY_DIR}/BuildMachineTools/Name; Var receives
#   its path and the target ${Name}ForFirmware builds it.
function(quil_build_machine_tool NAME)
  cmake_parse_arguments(T "" "OUTPUT" "SOURCES;INCLUDES;DEPENDS" ${ARGN})
  find_program(QUIL_BUILD_MACHINE_CXX NAMES g++ c++ clang++ REQUIRED)
  set(_tool ${CMAKE_BINARY_DIR}/BuildMachineTools/${NAME})
  set(_includes)
  foreach(_dir IN LISTS T_INCLUDES)
    list(APPEND _includes -I${_dir})
  endforeach()
  add_custom_command(OUTPUT ${_tool}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/BuildMachineTools
    COMMAND ${QUIL_BUILD_MACHINE_CXX} -std=c++20 -O1 ${_includes} -o ${_tool} ${T_SOURCES}
    DEPENDS ${T_SOURCES} ${T_DEPENDS}
    COMMENT "Building ${NAME} for the build machine"
    VERBATIM)
  add_custom_target(${NAME}ForFirmware DEPENDS ${_tool})
  set(${T_OUTPUT} ${_tool} PARENT_SCOPE)
endfunction()
