# The HII package tool and the build step that runs it.
#
#   quil_hii_packages(NAME Base [STRINGS File.hiistr] [FORMS File.hiiform]
#                     OUTPUT Var)
#       Turns a form driver's string table and static forms into a C++ source
#       (the blobs BaseStrings[] and BaseBin[]) and a header BaseHii.h (string
#       ids, GUIDs, constants). Var receives the source to add to the image;
#       Var_INCLUDE_DIR the folder of the header.
#
# The tool runs on the build machine in both builds: the host build makes it
# as a host tool, the firmware build compiles it with the machine's own C++
# compiler (the firmware toolchain cannot make programs for the build machine).
include_guard(GLOBAL)

set(_hiipack_source ${CMAKE_CURRENT_LIST_DIR}/HiiPack.cpp)
if(QUIL_FIRMWARE)
  quil_build_machine_tool(HiiPack OUTPUT _hiipack SOURCES ${_hiipack_source})
  add_custom_target(HiiPack DEPENDS ${_hiipack})
  set(QUIL_HIIPACK ${_hiipack} CACHE INTERNAL "HII package tool")
else()
  add_executable(HiiPack ${_hiipack_source})
  target_compile_options(HiiPack PRIVATE -Wall -Wextra)
  set(QUIL_HIIPACK $<TARGET_FILE:HiiPack> CACHE INTERNAL "HII package tool")
endif()

function(quil_hii_packages)
  cmake_parse_arguments(H "" "NAME;STRINGS;FORMS;OUTPUT" "" ${ARGN})
  if(NOT H_NAME OR NOT H_OUTPUT OR (NOT H_STRINGS AND NOT H_FORMS))
    message(FATAL_ERROR "quil_hii_packages: NAME, OUTPUT and STRINGS and/or FORMS are required")
  endif()
  set(_dir ${CMAKE_CURRENT_BINARY_DIR}/HiiPackages)
  set(_source ${_dir}/${H_NAME}Hii.cpp)
  set(_header ${_dir}/${H_NAME}Hii.h)
  set(_args --name ${H_NAME} --source ${_source} --header ${_header})
  set(_inputs)
  foreach(_kind STRINGS FORMS)
    if(H_${_kind})
      get_filename_component(_file ${H_${_kind}} ABSOLUTE)
      string(TOLOWER ${_kind} _option)
      list(APPEND _args --${_option} ${_file})
      list(APPEND _inputs ${_file})
    endif()
  endforeach()
  set(_tool_file ${QUIL_HIIPACK})
  if(NOT QUIL_FIRMWARE)
    set(_tool_file)
  endif()
  add_custom_command(OUTPUT ${_source} ${_header}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}
    COMMAND ${QUIL_HIIPACK} ${_args}
    DEPENDS ${_inputs} HiiPack ${_tool_file}
    COMMENT "Packing the HII strings and forms of ${H_NAME}"
    VERBATIM)
  set(${H_OUTPUT} ${_source} ${_header} PARENT_SCOPE)
  set(${H_OUTPUT}_INCLUDE_DIR ${_dir} PARENT_SCOPE)
endfunction()
