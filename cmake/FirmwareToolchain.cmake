# Firmware build: freestanding PE32+ images for x86-64 UEFI/PI.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUIL_FIRMWARE ON CACHE BOOL "" FORCE)

find_program(QUIL_CLANG NAMES clang clang-14 REQUIRED)
find_program(QUIL_CLANGXX NAMES clang++ clang++-14 REQUIRED)
find_program(QUIL_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)
find_program(QUIL_LLVM_AR NAMES llvm-ar llvm-ar-14 REQUIRED)
# Takes the DWARF sections out of each linked image (see the link rule in
# cmake/Quil.cmake).
find_program(QUIL_LLVM_OBJCOPY NAMES llvm-objcopy llvm-objcopy-14 REQUIRED)

set(CMAKE_C_COMPILER ${QUIL_CLANG})
set(CMAKE_CXX_COMPILER ${QUIL_CLANGXX})
set(CMAKE_ASM_COMPILER ${QUIL_CLANG})
set(CMAKE_AR ${QUIL_LLVM_AR})
set(CMAKE_C_COMPILER_TARGET x86_64-unknown-windows-gnu)
set(CMAKE_CXX_COMPILER_TARGET x86_64-unknown-windows-gnu)
set(CMAKE_ASM_COMPILER_TARGET x86_64-unknown-windows-gnu)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_LINKER ${QUIL_LLD_LINK})

# Static libraries of the firmware build are COFF archives.
set(CMAKE_STATIC_LIBRARY_PREFIX "")
set(CMAKE_STATIC_LIBRARY_SUFFIX ".lib")
set(CMAKE_EXECUTABLE_SUFFIX ".efi")
