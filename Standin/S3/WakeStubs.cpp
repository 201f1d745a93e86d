// The executor stand-in and the waking vectors (see WakeStubs.h).
#include "WakeStubs.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>

//
// The executor, 64-bit and position-independent: it runs from the page the
// first boot copied it to, which the resume restores in place.
//
__asm__ (
  "  .text\n"
  "  .p2align 4\n"
  "  .globl S3ExecutorBlobStart\n"
  "S3ExecutorBlobStart:\n"
  "  movq   %rdx, %r8\n"                      // PeiS3ResumeState
  "  movq   %rcx, %r9\n"                      // AcpiS3Context
  "  leaq   .Lexecutor_text(%rip), %rsi\n"
  "  movw   $0x402, %dx\n"
  ".Lexecutor_put:\n"
  "  lodsb\n"
  "  testb  %al, %al\n"
  "  jz     .Lexecutor_done\n"
  "  outb   %al, %dx\n"
  "  jmp    .Lexecutor_put\n"
  ".Lexecutor_done:\n"
  "  incl   S3ExecutorBlobMarker(%rip)\n"
  "  movq   $0, 2(%r8)\n"                     // ReturnStatus
  "  movq   $0, 26(%r8)\n"                    // AsmTransferControl
  "  movq   %r9, %rcx\n"
  "  movq   %r8, %rdx\n"
  // As if called: the return address slot and the callee's home slots
  // below the 16-byte aligned return stack pointer.
  "  movq   18(%r8), %rsp\n"
  "  subq   $40, %rsp\n"
  "  movzwq (%r8), %rax\n"
  "  pushq  %rax\n"
  "  pushq  10(%r8)\n"
  "  lretq\n"
  ".Lexecutor_text:\n"
  "  .asciz \"S3-EXECUTOR-STANDIN called\\n\"\n"
  "  .p2align 3\n"
  "  .globl S3ExecutorBlobMarker\n"
  "S3ExecutorBlobMarker:\n"
  "  .long 0, 0\n"
  "  .globl S3ExecutorBlobVariable\n"
  "S3ExecutorBlobVariable:\n"
  "  .quad 0\n"
  "  .globl S3ExecutorBlobEnd\n"
  "S3ExecutorBlobEnd:\n"
  );

//
// The 32-bit waking vector: flat protected mode, paging off, on the stack
// the firmware gave it. It finds its parameters from its own address.
//
__asm__ (
  "  .text\n"
  "  .p2align 4\n"
  "  .globl S3WakeStub32\n"
  "  .code32\n"
  "S3WakeStub32:\n"
  "  cli\n"
  "  call   .Lwake32_here\n"
  ".Lwake32_here:\n"
  "  popl   %ebp\n"
  "  leal   (.Lwake32_cr0 - .Lwake32_here)(%ebp), %esi\n"
  "  call   .Lwake32_puts\n"
  "  movl   %cr0, %eax\n"
  "  call   .Lwake32_hex\n"
  "  leal   (.Lwake32_efer - .Lwake32_here)(%ebp), %esi\n"
  "  call   .Lwake32_puts\n"
  "  movl   $0xC0000080, %ecx\n"
  "  rdmsr\n"
  "  call   .Lwake32_hex\n"
  "  leal   (.Lwake32_cs - .Lwake32_here)(%ebp), %esi\n"
  "  call   .Lwake32_puts\n"
  "  xorl   %eax, %eax\n"
  "  movw   %cs, %ax\n"
  "  call   .Lwake32_hex\n"
  "  leal   (.Lwake32_ram - .Lwake32_here)(%ebp), %esi\n"
  "  call   .Lwake32_puts\n"
  "  movl   (S3WakeParameters - .Lwake32_here)(%ebp), %esi\n"
  "  movl   (S3WakeParameters + 8 - .Lwake32_here)(%ebp), %ecx\n"
  "  call   .Lwake32_sum\n"
  "  call   .Lwake32_hex\n"
  "  leal   (.Lwake32_saved - .Lwake32_here)(%ebp), %esi\n"
  "  call   .Lwake32_puts\n"
  "  movl   (S3WakeParameters + 16 - .Lwake32_here)(%ebp), %esi\n"
  "  movl   (S3WakeParameters + 24 - .Lwake32_here)(%ebp), %ecx\n"
  "  call   .Lwake32_sum\n"
  "  call   .Lwake32_hex\n"
  "  leal   (.Lwake32_executor - .Lwake32_here)(%ebp), %esi\n"
  "  call   .Lwake32_puts\n"
  "  movl   (S3WakeParameters + 32 - .Lwake32_here)(%ebp), %eax\n"
  "  movl   (%eax), %eax\n"
  "  call   .Lwake32_hex\n"
  "  leal   (.Lwake32_end - .Lwake32_here)(%ebp), %esi\n"
  "  call   .Lwake32_puts\n"
  "  movw   $0xF4, %dx\n"
  "  movb   $0x31, %al\n"
  "  outb   %al, %dx\n"
  ".Lwake32_halt:\n"
  "  hlt\n"
  "  jmp    .Lwake32_halt\n"
  // The NUL-terminated text at ESI.
  ".Lwake32_puts:\n"
  "  movw   $0x402, %dx\n"
  ".Lwake32_puts_next:\n"
  "  lodsb\n"
  "  testb  %al, %al\n"
  "  jz     .Lwake32_puts_done\n"
  "  outb   %al, %dx\n"
  "  jmp    .Lwake32_puts_next\n"
  ".Lwake32_puts_done:\n"
  "  ret\n"
  // EAX as eight hexadecimal digits.
  ".Lwake32_hex:\n"
  "  movl   %eax, %ebx\n"
  "  movl   $8, %edi\n"
  "  movw   $0x402, %dx\n"
  ".Lwake32_hex_next:\n"
  "  roll   $4, %ebx\n"
  "  movl   %ebx, %eax\n"
  "  andl   $0xF, %eax\n"
  "  cmpb   $10, %al\n"
  "  jb     .Lwake32_hex_digit\n"
  "  addb   $7, %al\n"
  ".Lwake32_hex_digit:\n"
  "  addb   $0x30, %al\n"
  "  outb   %al, %dx\n"
  "  decl   %edi\n"
  "  jnz    .Lwake32_hex_next\n"
  "  ret\n"
  // EAX := the 32-bit sum of the ECX bytes (whole dwords) at ESI.
  ".Lwake32_sum:\n"
  "  xorl   %eax, %eax\n"
  "  shrl   $2, %ecx\n"
  "  jz     .Lwake32_sum_done\n"
  ".Lwake32_sum_next:\n"
  "  addl   (%esi), %eax\n"
  "  addl   $4, %esi\n"
  "  decl   %ecx\n"
  "  jnz    .Lwake32_sum_next\n"
  ".Lwake32_sum_done:\n"
  "  ret\n"
  ".Lwake32_cr0:      .asciz \"S3-WAKE32 CR0=\"\n"
  ".Lwake32_efer:     .asciz \" EFER=\"\n"
  ".Lwake32_cs:       .asciz \" CS=\"\n"
  ".Lwake32_ram:      .asciz \" RAMSUM=\"\n"
  ".Lwake32_saved:    .asciz \" SAVEDSUM=\"\n"
  ".Lwake32_executor: .asciz \" EXECUTOR=\"\n"
  ".Lwake32_end:      .asciz \"\\n\"\n"
  "  .p2align 3\n"
  "  .globl S3WakeParameters\n"
  "S3WakeParameters:\n"
  "  .quad 0, 0, 0, 0, 0\n"
  "  .code64\n"
  );

extern "C" [[noreturn]] VOID EFIAPI S3WakeReport64 (VOID);

//
// The 64-bit waking vector: a stack of its own, then the report in C++.
//
__asm__ (
  "  .text\n"
  "  .p2align 4\n"
  "  .globl S3WakeStub64\n"
  "S3WakeStub64:\n"
  "  cli\n"
  "  leaq   .Lwake64_stack_top(%rip), %rsp\n"
  "  subq   $40, %rsp\n"
  "  jmp    S3WakeReport64\n"
  "  .bss\n"
  "  .p2align 4\n"
  "  .space 8192\n"
  ".Lwake64_stack_top:\n"
  "  .text\n"
  );

extern "C" UINT32
S3RegionSum (
  UINT64  Base,
  UINT64  Size
  )
{
  UINT32        Sum   = 0;
  const UINT32  *Word = (const UINT32 *)(UINTN)Base;

  for (UINT64 Index = 0; Index < Size / 4; Index++) {
    Sum += Word[Index];
  }

  return Sum;
}

extern "C" [[noreturn]] VOID EFIAPI
S3WakeReport64 (
  VOID
  )
{
  DEBUG ((
    DEBUG_ERROR,
    "S3-WAKE64 CR0=%08X EFER=%08X CS=%08X RAMSUM=%08X SAVEDSUM=%08X EXECUTOR=%08X\n",
    (UINT32)ReadCr0 (),
    (UINT32)ReadMsr64 (0xC0000080),
    (UINT32)ReadCs (),
    S3RegionSum (S3WakeParameters[0], S3WakeParameters[1]),
    S3RegionSum (S3WakeParameters[2], S3WakeParameters[3]),
    *(const UINT32 *)(UINTN)S3WakeParameters[4]
    ));
  IoWrite8 (0xF4, 0x32);
  for ( ; ;) {
    DeadLoop ();
  }
}
