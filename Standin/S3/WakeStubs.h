// Code the first boot leaves in RAM for the wake: the boot-script executor
// stand-in (position-independent, copied into a page of its own) and the
// operating system's waking vectors (they stay where this image was loaded).
#pragma once

#include <Base.h>

extern "C" {

// The executor: prints "S3-EXECUTOR-STANDIN called", counts its calls in
// its marker, reports success and no real-mode routine in the resume
// state, and comes back to the resume state's return entry point with the
// return code selector on the return stack. Entered as (AcpiS3Context,
// PeiS3ResumeState). The bytes from Start to End are the whole executor.
extern UINT8 S3ExecutorBlobStart[];
extern UINT8 S3ExecutorBlobMarker[];    // UINT32: calls so far
extern UINT8 S3ExecutorBlobVariable[];  // UINT64: its own entry point
extern UINT8 S3ExecutorBlobEnd[];

// Waking vectors, for 32-bit protected mode and for long mode. Each prints
// one line "S3-WAKEnn CR0=... EFER=... CS=... RAMSUM=... SAVEDSUM=...
// EXECUTOR=..." (the mode registers, the sums of the two regions named in
// S3WakeParameters and the executor's call count) and ends the run through
// isa-debug-exit: 0x31 (QEMU exit code 99) and 0x32 (101).
VOID S3WakeStub32 (VOID);
VOID S3WakeStub64 (VOID);

// [0] marked RAM base, [1] its size, [2] restored region base, [3] its size
// (bytes, multiples of 4, below 4 GB), [4] address of the executor's marker.
extern UINT64 S3WakeParameters[5];

// The sum both wakes print: 32-bit sum of the little-endian dwords.
UINT32 S3RegionSum (UINT64 Base, UINT64 Size);

}
