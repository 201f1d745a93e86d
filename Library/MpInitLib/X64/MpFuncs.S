/*
 * The start-up code of the application processors and the BSP role
 * exchange.
 *
 * ApRendezvousCode..ApRendezvousCodeEnd is copied to the wake-up buffer
 * below 1 MB (4-KB aligned) and entered there in real mode by the start-up
 * IPI, with CS = the buffer's page and IP = 0; the exchange area
 * (AP_EXCHANGE_AREA, MpOffsets.h) follows it directly. It takes the AP to
 * long mode on the BSP's page tables and descriptor tables, gives it its
 * stack and calls ApCommonEntry (exchange area, AP number), which never
 * returns.
 */
#include "../MpOffsets.h"

#define MSR_IA32_EFER  0xC0000080
#define EFER_LME       0x100
#define EFER_NXE       0x800
#define CR0_PE_MP      0x3
#define CR0_PG         0x80000000
#define CR4_PAE        0x20
#define CR4_OSFXSR     0x200

  .text
  .globl ApRendezvousCode
  .globl ApLongModeEntry
  .globl ApParkCode
  .globl ApParkCodeEnd
  .globl ApRendezvousCodeEnd
  .globl ExchangeCpuRole

  .p2align 4
  .code16
ApRendezvousCode:
  movl    %eax, %ebp                   /* the BIST */
  movw    %cs, %ax
  movw    %ax, %ds
  movw    %ax, %es
  movw    %ax, %ss
  xorw    %ax, %ax
  movw    %ax, %fs
  movw    %ax, %gs

  movw    $(ApRendezvousCodeEnd - ApRendezvousCode), %si

  /* The far jump into long mode: selector at the entry - 2, target at the entry - 6. */
  movw    AP_EXCHANGE_CODE_SEGMENT(%si), %ax
  movw    %ax, (ApLongModeEntry - ApRendezvousCode - 2)
  movl    AP_EXCHANGE_BUFFER_START(%si), %eax
  addl    AP_EXCHANGE_MODE_OFFSET(%si), %eax
  movl    %eax, (ApLongModeEntry - ApRendezvousCode - 6)

  lgdtl   AP_EXCHANGE_GDTR(%si)
  lidtl   AP_EXCHANGE_IDTR(%si)

  cmpb    $0, AP_EXCHANGE_ENABLE_NX(%si)
  je      1f
  movl    $MSR_IA32_EFER, %ecx
  rdmsr
  orl     $EFER_NXE, %eax
  wrmsr
1:
  movl    %cr0, %eax
  orl     $CR0_PE_MP, %eax
  movl    %eax, %cr0
  movl    %cr4, %eax
  orl     $CR4_PAE, %eax
  movl    %eax, %cr4
  movl    AP_EXCHANGE_CR3(%si), %eax
  movl    %eax, %cr3
  movl    $MSR_IA32_EFER, %ecx
  rdmsr
  orl     $EFER_LME, %eax
  wrmsr
  movl    %cr0, %eax
  orl     $CR0_PG, %eax
  movl    %eax, %cr0
  .byte   0x66, 0xEA                   /* ljmpl: 32-bit target, then the selector (patched above) */
  .long   0
  .word   0

  .code64
ApLongModeEntry:
  leaq    ApRendezvousCodeEnd(%rip), %rsi
  movw    AP_EXCHANGE_DATA_SEGMENT(%rsi), %ax
  movw    %ax, %ds
  movw    %ax, %es
  movw    %ax, %ss
  cmpq    $AP_INIT_PHASE_CONFIG, AP_EXCHANGE_INIT_FLAG(%rsi)
  jne     FindStackByApicId

  /* First collection: the AP's number from the counter, under its lock. */
  movq    $AP_EXCHANGE_LOCK_HELD, %rax
2:
  xchgq   %rax, AP_EXCHANGE_LOCK(%rsi)
  cmpq    $AP_EXCHANGE_LOCK_HELD, %rax
  jne     3f
  pause
  jmp     2b
3:
  movq    AP_EXCHANGE_APS_EXECUTING(%rsi), %rbx
  incq    %rbx
  movq    %rbx, AP_EXCHANGE_APS_EXECUTING(%rsi)
  movq    $0, AP_EXCHANGE_LOCK(%rsi)

  /* An AP the allocation has no stack and no records for waits here. */
  movq    AP_EXCHANGE_MP_INIT_DATA(%rsi), %rdi
  movl    MP_INIT_DATA_MAX_CPU_COUNT(%rdi), %eax
  cmpq    %rax, %rbx
  jae     ApParkCode

  /* Stack: start + (n + 1) x size. */
  movq    AP_EXCHANGE_STACK_SIZE(%rsi), %rax
  leaq    1(%rbx), %rcx
  imulq   %rcx, %rax
  addq    AP_EXCHANGE_STACK_START(%rsi), %rax
  movq    %rax, %rsp
  jmp     CallCommonEntry

FindStackByApicId:
  /* The initial APIC id: CPUID 0x0B when it reports a topology, else CPUID 1. */
  xorl    %eax, %eax
  cpuid
  cmpl    $0x0B, %eax
  jb      4f
  movl    $0x0B, %eax
  xorl    %ecx, %ecx
  cpuid
  testl   $0xFFFF, %ebx
  jz      4f
  movl    %edx, %r8d
  jmp     5f
4:
  movl    $1, %eax
  cpuid
  shrl    $24, %ebx
  movl    %ebx, %r8d
5:
  movq    AP_EXCHANGE_MP_INIT_DATA(%rsi), %rdi
  movl    MP_INIT_DATA_CPU_COUNT(%rdi), %ecx
  movq    AP_EXCHANGE_CPU_INFO(%rsi), %rdx
  xorl    %ebx, %ebx
6:
  cmpl    %ecx, %ebx
  jae     ApParkCode                   /* not a collected processor */
  cmpl    CPU_INFO_INITIAL_APIC_ID(%rdx), %r8d
  je      7f
  addq    $CPU_INFO_RECORD_SIZE, %rdx
  incl    %ebx
  jmp     6b
7:
  movq    CPU_INFO_STACK_TOP(%rdx), %rsp

CallCommonEntry:
  pushq   %rbp                         /* the BIST, in the 8 bytes below the stack top */

  /* InitApFpu */
  fninit
  pushq   $0x037F
  fldcw   (%rsp)
  movq    %cr4, %rax
  orq     $CR4_OSFXSR, %rax
  movq    %rax, %cr4
  movl    $0x1F80, (%rsp)
  ldmxcsr (%rsp)
  popq    %rax

  movq    %rsi, %rcx                   /* the exchange area */
  movq    %rbx, %rdx                   /* this AP's number */
  subq    $40, %rsp                    /* home slots; the stack 16-aligned at the call */
  movq    AP_EXCHANGE_C_FUNCTION(%rsi), %rax
  callq   *%rax

ApParkCode:
  cli
  hlt
  jmp     ApParkCode
ApParkCodeEnd:
  .p2align 3
ApRendezvousCodeEnd:

/*
 * VOID ExchangeCpuRole (ROLE_EXCHANGE_INFO *MyInfo, ROLE_EXCHANGE_INFO *OthersInfo)
 * RCX = MyInfo, RDX = OthersInfo (Microsoft x64 convention).
 */
  .p2align 4
ExchangeCpuRole:
  pushq   %rax
  pushq   %rbx
  pushq   %rcx
  pushq   %rdx
  pushq   %rsi
  pushq   %rdi
  pushq   %rbp
  pushq   %r8
  pushq   %r9
  pushq   %r10
  pushq   %r11
  pushq   %r12
  pushq   %r13
  pushq   %r14
  pushq   %r15
  movq    %cr0, %rax
  pushq   %rax
  movq    %cr4, %rax
  pushq   %rax
  pushfq

  sgdt    16(%rcx)
  sidt    26(%rcx)
  movq    %rsp, 8(%rcx)
  movb    $1, (%rcx)                   /* context saved */
8:
  cmpb    $1, (%rdx)
  je      9f
  pause
  jmp     8b
9:
  lgdt    16(%rdx)
  lidt    26(%rdx)
  movq    8(%rdx), %rsp
  movb    $2, (%rdx)                   /* context taken */
10:
  cmpb    $2, (%rcx)
  je      11f
  pause
  jmp     10b
11:
  popfq
  popq    %rax
  movq    %rax, %cr4
  popq    %rax
  movq    %rax, %cr0
  popq    %r15
  popq    %r14
  popq    %r13
  popq    %r12
  popq    %r11
  popq    %r10
  popq    %r9
  popq    %r8
  popq    %rbp
  popq    %rdi
  popq    %rsi
  popq    %rdx
  popq    %rcx
  popq    %rbx
  popq    %rax
  ret
