/*
 * Stand-in for the reset-vector code that runs before the system: it takes
 * the processor from its reset state (16-bit real mode at 0xFFFFFFF0) to
 * 64-bit long mode with the low 4 GiB identity-mapped through 2 MiB pages,
 * copies the payload image that the flash carries to the RAM address its
 * header names, and calls its entry point (Microsoft x64 convention) with the
 * payload header in RCX.
 *
 * The blob occupies the last 4 KiB of the flash, 0xFFFFF000-0xFFFFFFFF.
 *
 * Payload header, at the flash's first byte (QUIL_FLASH_BASE):
 *   +0  UINT32 signature "QPLD"
 *   +4  UINT32 size of the flat image that follows the 32-byte header
 *   +8  UINT64 load address (RAM)
 *   +16 UINT64 entry point (absolute)
 *   +24 UINT64 top of the initial stack
 */

/* PML4, PDPT, then 4 page directories: the six pages at 0x800000 that the
 * platform module's fixed layout keeps for them (Standin/Sec/SecLayout.h). */
#define PAGE_TABLES   0x800000
#define CODE32_SEL    0x10
#define DATA_SEL      0x18
#define CODE64_SEL    0x20
#define SEG_BASE      0xFFFF0000      /* CS base at reset */

  .section .text.reset, "ax"
  .code16
  .globl ResetVectorStart
ResetVectorStart:

real_mode_entry:
  cli
  cld
  /* The GDT lives in the flash; its descriptor is addressed through CS. */
  lgdtl   %cs:(gdt_descriptor - SEG_BASE)
  movl    %cr0, %eax
  orl     $1, %eax
  movl    %eax, %cr0
  ljmpl   $CODE32_SEL, $protected_mode_entry

  .code32
protected_mode_entry:
  movw    $DATA_SEL, %ax
  movw    %ax, %ds
  movw    %ax, %es
  movw    %ax, %ss
  movw    %ax, %fs
  movw    %ax, %gs

  /* Clear six page-table pages. */
  movl    $PAGE_TABLES, %edi
  xorl    %eax, %eax
  movl    $(6 * 4096 / 4), %ecx
  rep stosl

  /* PML4[0] -> PDPT; PDPT[0..3] -> the four page directories. */
  movl    $(PAGE_TABLES + 0x1000 + 0x3), PAGE_TABLES
  movl    $0, %ecx
1:
  movl    %ecx, %eax
  shll    $12, %eax
  addl    $(PAGE_TABLES + 0x2000 + 0x3), %eax
  movl    %eax, (PAGE_TABLES + 0x1000)(,%ecx,8)
  incl    %ecx
  cmpl    $4, %ecx
  jb      1b

  /* 2048 entries of 2 MiB pages: present, writable, large. */
  movl    $0, %ecx
2:
  movl    %ecx, %eax
  shll    $21, %eax
  orl     $0x83, %eax
  movl    %eax, (PAGE_TABLES + 0x2000)(,%ecx,8)
  incl    %ecx
  cmpl    $2048, %ecx
  jb      2b

  /* PAE, and SSE state so compiled code may use it later. */
  movl    %cr4, %eax
  orl     $((1 << 5) | (1 << 9) | (1 << 10)), %eax
  movl    %eax, %cr4
  movl    $PAGE_TABLES, %eax
  movl    %eax, %cr3

  /* EFER.LME */
  movl    $0xC0000080, %ecx
  rdmsr
  orl     $(1 << 8), %eax
  wrmsr

  /* Paging on, FPU present (MP), no emulation (EM off). */
  movl    %cr0, %eax
  orl     $((1 << 31) | (1 << 1)), %eax
  andl    $~(1 << 2), %eax
  movl    %eax, %cr0
  ljmpl   $CODE64_SEL, $long_mode_entry

  .code64
long_mode_entry:
  movw    $DATA_SEL, %ax
  movw    %ax, %ds
  movw    %ax, %es
  movw    %ax, %ss

  movl    $QUIL_FLASH_BASE, %ebx       /* zero-extends */
  cmpl    $0x444C5051, (%rbx)        /* "QPLD" */
  jne     no_payload
  movq    24(%rbx), %rsp
  andq    $~0xF, %rsp

  /* Copy the flat image to its load address. */
  leaq    32(%rbx), %rsi
  movq    8(%rbx), %rdi
  movl    4(%rbx), %ecx
  rep movsb

  movq    %rbx, %rcx
  subq    $32, %rsp                  /* home slots of the callee */
  callq   *16(%rbx)

no_payload:
  /* Nothing to run, or the payload returned: end the run. */
  movw    $0xF4, %dx
  movl    $0x7F, %eax
  outl    %eax, %dx
3:
  cli
  hlt
  jmp     3b

  .p2align 3
gdt:
  .quad   0
  .quad   0
  .quad   0x00CF9A000000FFFF         /* 0x10: 32-bit code */
  .quad   0x00CF92000000FFFF         /* 0x18: data */
  .quad   0x00AF9A000000FFFF         /* 0x20: 64-bit code */
gdt_end:

gdt_descriptor:
  .word   gdt_end - gdt - 1
  .long   gdt

  /* The processor starts here: 16 bytes below 4 GiB. */
  .org    0xFF0
  .code16
reset_vector:
  jmp     real_mode_entry
  .org    0x1000, 0x90
