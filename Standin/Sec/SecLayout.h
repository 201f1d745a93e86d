// Where the reset-vector and SEC stand-ins put things under QEMU, on the
// platform module's fixed layout. Every flash image that boots Prelude
// (the main image Quil.fd and the test image QuilPeiTest.fd) uses it.
//
// RAM (nothing here overlaps a range the platform module reserves or
// announces other than for the purpose it reserves it; on an S3 resume
// every range the stand-ins write is one the platform keeps from the OS):
//
//   0x00000000-0x000A0000  RAM the processor start-up code borrows its
//                          wake-up buffer from (just below 0xA0000)
//   0x00800000-0x00806000  page tables of the reset vector (PML4, PDPT and
//                          four page directories: the low 4 GiB in 2-MiB
//                          pages); CR3 of every processor during PEI
//   0x00806000-0x00807000  lock-box store (the platform module's)
//   0x00807000-0x00808000  S3 reserved page (the platform module's)
//   0x00810000-0x00818000  temporary RAM: SEC's data (hand-off record, IDT),
//                          the PEI heap and the PEI stack; the whole of it is
//                          the part of temporary RAM the platform keeps for S3
//   0x00820000-0x008F0000  boot firmware volume, copied from the flash (the
//                          PEI volume range, 0x820000 + 0xE0000)
//   0x008F0000-0x00900000  the SEC stand-in's image (copied there by the
//                          reset vector) and its first stack, in the tail of
//                          the PEI volume range
//   0x00900000-0x01300000  DXE firmware volume, copied from the flash (not
//                          on an S3 resume, when that memory is the OS's)
//   0x01300000-            permanent PEI memory, as the platform module
//                          chooses it
//
// Flash (4 MiB ending at 4 GiB; offsets from its first byte, 0xFFC00000):
//
//   0x000000  SEC payload: header and flat image (at most 64 KiB)
//   0x010000  boot firmware volume (at most SEC_BFV_MAX_SIZE)
//   0x100000  DXE firmware volume (what is left below the reset vector)
//   0x3FF000  reset vector (the last 4 KiB)
//
// The build passes the same values to the volume and flash assembly
// (MainFlash.cmake); the reset vector has its page-table address of its
// own (ResetVector.S).
#pragma once

#define SEC_BFV_RAM_BASE          0x00820000   // boot firmware volume, copied from flash
#define SEC_BFV_MAX_SIZE          0x000D0000
#define SEC_IMAGE_BASE            0x008F0000   // the SEC stand-in itself
#define SEC_INITIAL_STACK_TOP     0x00900000
#define SEC_DXE_FV_RAM_BASE       0x00900000
#define SEC_DXE_FV_MAX_SIZE       0x00A00000
#define SEC_TEMPORARY_RAM_BASE    0x00810000
#define SEC_HOLE_SIZE             0x00000800   // SEC's own data: hand-off record, IDT
#define SEC_PEI_HEAP_SIZE         0x00003800
#define SEC_STACK_SIZE            0x00004000
#define SEC_TEMPORARY_RAM_SIZE    (SEC_HOLE_SIZE + SEC_PEI_HEAP_SIZE + SEC_STACK_SIZE)

static_assert (SEC_TEMPORARY_RAM_SIZE == 0x8000, "temporary RAM is what the platform keeps for S3");
static_assert (SEC_BFV_RAM_BASE + SEC_BFV_MAX_SIZE <= SEC_IMAGE_BASE, "the boot volume stays below SEC");
