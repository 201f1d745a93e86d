/** @file
  The module's processor routines in x86-64 assembly (Microsoft calling
  convention: arguments in RCX, RDX, R8, R9).
**/
#include "../SleepreturnCpu.h"

// SetDataSelectors (Selector)
// LoadCodeSelector (Selector): a far return to the caller through Selector.
//
// S3EnterProtectedModeWakingVector (Code32, Data, Vector, Stack): a far
// return into the 32-bit code segment puts the processor in compatibility
// mode; clearing CR0.PG there leaves long mode, then EFER.LME and CR4.PAE
// are cleared, and the vector is entered with paging off. The code between
// the far return and the jump runs from this image, which is identity-mapped
// below 4 GB like every address the firmware uses.
//
// S3EnterLongModeWakingVector (Vector, Stack)
__asm__ (
  "  .text\n"
  "  .globl SetDataSelectors\n"
  "SetDataSelectors:\n"
  "  movw   %cx, %ds\n"
  "  movw   %cx, %es\n"
  "  movw   %cx, %fs\n"
  "  movw   %cx, %gs\n"
  "  movw   %cx, %ss\n"
  "  retq\n"
  "\n"
  "  .globl LoadCodeSelector\n"
  "LoadCodeSelector:\n"
  "  movzwq %cx, %rcx\n"
  "  popq   %rax\n"
  "  pushq  %rcx\n"
  "  pushq  %rax\n"
  "  lretq\n"
  "\n"
  "  .globl S3EnterProtectedModeWakingVector\n"
  "S3EnterProtectedModeWakingVector:\n"
  "  cli\n"
  "  movl   %r9d, %esp\n"
  "  movl   %r8d, %ebx\n"
  "  movl   %edx, %esi\n"
  "  movzwq %cx, %rcx\n"
  "  leaq   1f(%rip), %rax\n"
  "  pushq  %rcx\n"
  "  pushq  %rax\n"
  "  lretq\n"
  "  .code32\n"
  "1:\n"
  "  movw   %si, %ds\n"
  "  movw   %si, %es\n"
  "  movw   %si, %fs\n"
  "  movw   %si, %gs\n"
  "  movw   %si, %ss\n"
  "  movl   %cr0, %eax\n"
  "  andl   $0x7FFFFFFF, %eax\n"
  "  movl   %eax, %cr0\n"
  "  movl   $0xC0000080, %ecx\n"
  "  rdmsr\n"
  "  andl   $0xFFFFFEFF, %eax\n"
  "  wrmsr\n"
  "  movl   %cr4, %eax\n"
  "  andl   $0xFFFFFFDF, %eax\n"
  "  movl   %eax, %cr4\n"
  "  jmp    *%ebx\n"
  "  .code64\n"
  "\n"
  "  .globl S3EnterLongModeWakingVector\n"
  "S3EnterLongModeWakingVector:\n"
  "  cli\n"
  "  movq   %rdx, %rsp\n"
  "  jmpq   *%rcx\n"
  );
