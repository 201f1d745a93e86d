// Where the SEC stand-in puts things in RAM under QEMU. The boot firmware
// volume is built (rebased) for BFV_RAM_BASE; the firmware build passes the
// same values to the volume assembly. No cache-as-RAM under TCG: plain RAM
// below the permanent memory serves as temporary RAM.
#pragma once

#define SEC_BFV_RAM_BASE          0x00800000   // boot firmware volume, copied from flash
#define SEC_BFV_MAX_SIZE          0x00400000
#define SEC_TEMPORARY_RAM_BASE    0x01000000
#define SEC_HOLE_SIZE             0x00010000   // SEC's own data: hand-off record, IDT
#define SEC_PEI_HEAP_SIZE         0x00020000
#define SEC_STACK_SIZE            0x00010000
#define SEC_TEMPORARY_RAM_SIZE    (SEC_HOLE_SIZE + SEC_PEI_HEAP_SIZE + SEC_STACK_SIZE)
