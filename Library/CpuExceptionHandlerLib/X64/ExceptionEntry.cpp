/** @file
  The exception entry code: 32 stubs of 15 bytes (push the vector, push RAX,
  load the common entry's address into RAX, jump), the hook-after stub
  header copied per vector, and the common entry that builds the context,
  calls CommonExceptionHandler, restores the context and either returns to
  the interrupted code or jumps to the previous handler.

  The stack the common entry leaves for the rest of the path (RBP-based):
    [rbp]      interrupted RBP      [rbp+32]  RIP
    [rbp+8]    interrupted RAX      [rbp+40]  CS
    [rbp+16]   interrupted RCX      [rbp+48]  RFLAGS
    [rbp+24]   error code (0 when   [rbp+56]  RSP
               the vector has none) [rbp+64]  SS
  The context (CPU_EXCEPTION_CONTEXT) lies below, 16-byte aligned so that
  its FXSAVE area at offset 8 is too.
**/
#include "../CpuExceptionCommon.h"

#define QUIL_STR2(x)  #x
#define QUIL_STR(x)   QUIL_STR2 (x)

static_assert (CPU_EXCEPTION_ERROR_CODE_MASK == 0x27D00, "entry code mask");

__asm__ (
  ".intel_syntax noprefix\n"
  ".text\n"

  // push imm8 (vector), push rax, movabs rax, target, jmp rax: 15 bytes.
  ".macro QUIL_EXCEPTION_STUB vector, target\n"
  "  .byte 0x6A, \\vector, 0x50, 0x48, 0xB8\n"
  "  .quad \\target\n"
  "  .byte 0xFF, 0xE0\n"
  ".endm\n"

  ".p2align 4\n"
  ".globl ExceptionStubsStart\n"
  "ExceptionStubsStart:\n"
  ".irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31\n"
  "  QUIL_EXCEPTION_STUB \\n, ExceptionCommonEntry\n"
  ".endr\n"
  ".globl ExceptionStubsEnd\n"
  "ExceptionStubsEnd:\n"

  ".globl HookAfterStubHeaderStart\n"
  "HookAfterStubHeaderStart:\n"
  "  QUIL_EXCEPTION_STUB 0, HookAfterExceptionEntry\n"

  // From a stub: [rsp] interrupted RAX, [rsp+8] vector, then the
  // processor's frame (with the error code for the vectors that have one).
  "ExceptionCommonEntry:\n"
  "  cli\n"
  "  cld\n"
  "  xchg rcx, [rsp+8]\n"
  "  mov eax, " QUIL_STR (CPU_EXCEPTION_ERROR_CODE_MASK) "\n"
  "  bt eax, ecx\n"
  "  jc ExceptionEntryJoin\n"
  // No error code: slide RAX and RCX down and put a 0 in its place.
  "  sub rsp, 8\n"
  "  mov rax, [rsp+8]\n"
  "  mov [rsp], rax\n"
  "  mov rax, [rsp+16]\n"
  "  mov [rsp+8], rax\n"
  "  mov qword ptr [rsp+16], 0\n"
  "  jmp ExceptionEntryJoin\n"

  // From a record's hook-after stub, reached by the previous handler's
  // iretq: no frame on the stack. Make room for one; the second half of the
  // hook-after fills it from the record.
  "HookAfterExceptionEntry:\n"
  "  cli\n"
  "  cld\n"
  "  xchg rcx, [rsp+8]\n"
  "  sub rsp, 48\n"
  "  mov rax, [rsp+48]\n"
  "  mov [rsp], rax\n"
  "  mov rax, [rsp+56]\n"
  "  mov [rsp+8], rax\n"

  // RCX holds the vector; [rsp] RAX, [rsp+8] RCX, [rsp+16] error code.
  "ExceptionEntryJoin:\n"
  "  push rbp\n"
  "  mov rbp, rsp\n"
  "  and rsp, -16\n"
  "  push 0\n"                      // OldIdtHandler
  "  push 0\n"                      // ExceptionDataFlag
  "  push r15\n"
  "  push r14\n"
  "  push r13\n"
  "  push r12\n"
  "  push r11\n"
  "  push r10\n"
  "  push r9\n"
  "  push r8\n"
  "  push qword ptr [rbp+8]\n"      // RAX
  "  push qword ptr [rbp+16]\n"     // RCX
  "  push rdx\n"
  "  push rbx\n"
  "  push qword ptr [rbp+56]\n"     // RSP
  "  push qword ptr [rbp]\n"        // RBP
  "  push rsi\n"
  "  push rdi\n"
  "  push qword ptr [rbp+64]\n"     // SS
  "  push qword ptr [rbp+40]\n"     // CS
  "  mov rax, ds\n"
  "  push rax\n"
  "  mov rax, es\n"
  "  push rax\n"
  "  mov rax, fs\n"
  "  push rax\n"
  "  mov rax, gs\n"
  "  push rax\n"
  "  push qword ptr [rbp+32]\n"     // RIP
  "  sub rsp, 16\n"                 // IDTR: base, limit
  "  sidt [rsp]\n"
  "  mov rax, [rsp+2]\n"
  "  movzx edx, word ptr [rsp]\n"
  "  mov [rsp], rax\n"
  "  mov [rsp+8], rdx\n"
  "  sub rsp, 16\n"                 // GDTR: base, limit
  "  sgdt [rsp]\n"
  "  mov rax, [rsp+2]\n"
  "  movzx edx, word ptr [rsp]\n"
  "  mov [rsp], rax\n"
  "  mov [rsp+8], rdx\n"
  "  xor eax, eax\n"
  "  str ax\n"
  "  push rax\n"                    // TR
  "  xor eax, eax\n"
  "  sldt ax\n"
  "  push rax\n"                    // LDTR
  "  push qword ptr [rbp+48]\n"     // RFLAGS
  "  mov rax, cr8\n"
  "  push rax\n"
  "  mov rax, cr4\n"
  "  push rax\n"
  "  mov rax, cr3\n"
  "  push rax\n"
  "  mov rax, cr2\n"
  "  push rax\n"
  "  push 0\n"                      // CR1
  "  mov rax, cr0\n"
  "  push rax\n"
  "  mov rax, dr7\n"
  "  push rax\n"
  "  mov rax, dr6\n"
  "  push rax\n"
  "  mov rax, dr3\n"
  "  push rax\n"
  "  mov rax, dr2\n"
  "  push rax\n"
  "  mov rax, dr1\n"
  "  push rax\n"
  "  mov rax, dr0\n"
  "  push rax\n"
  "  sub rsp, 512\n"
  "  fxsave [rsp]\n"
  "  push qword ptr [rbp+24]\n"     // ExceptionData
  "  mov rdx, rsp\n"
  "  sub rsp, 40\n"
  "  call CommonExceptionHandler\n"
  "  add rsp, 40\n"

  // Back into the frame: what the handler may have changed.
  "  mov rax, [rsp+672]\n"
  "  mov [rbp+32], rax\n"           // RIP
  "  mov rax, [rsp+712]\n"
  "  mov [rbp+40], rax\n"           // CS
  "  mov rax, [rsp+616]\n"
  "  mov [rbp+48], rax\n"           // RFLAGS
  "  mov rax, [rsp+752]\n"
  "  mov [rbp+56], rax\n"           // RSP
  "  mov rax, [rsp+720]\n"
  "  mov [rbp+64], rax\n"           // SS
  "  mov rax, [rsp]\n"
  "  mov [rbp+24], rax\n"           // error code
  "  fxrstor [rsp+8]\n"
  "  mov rax, [rsp+704]\n"
  "  mov ds, ax\n"
  "  mov rax, [rsp+696]\n"
  "  mov es, ax\n"

  // Where to go: RCX := the address the final ret takes, and the slot base
  // S of the interrupted RBP, RAX, RCX (S, S+8, S+16) right below it.
  "  mov rcx, [rsp+864]\n"          // OldIdtHandler
  "  test rcx, rcx\n"
  "  jnz 1f\n"
  "  lea rcx, [rip + ExceptionReturn]\n"
  "  jmp 2f\n"
  "1:\n"
  "  cmp byte ptr [rsp+856], 0\n"   // ExceptionDataFlag
  "  jne 2f\n"
  // The previous handler expects no error code: it goes in its place.
  "  mov [rbp+24], rcx\n"
  "  lea rcx, [rbp]\n"
  "  jmp 3f\n"
  "2:\n"
  // The error code stays on the stack: the return address goes below it.
  "  mov [rbp+16], rcx\n"
  "  lea rcx, [rbp-8]\n"
  "3:\n"
  "  mov rax, [rsp+744]\n"
  "  mov [rcx], rax\n"              // RBP
  "  mov rax, [rsp+784]\n"
  "  mov [rcx+8], rax\n"            // RAX
  "  mov rax, [rsp+776]\n"
  "  mov [rcx+16], rax\n"           // RCX
  "  mov rdx, [rsp+768]\n"
  "  mov rbx, [rsp+760]\n"
  "  mov rsi, [rsp+736]\n"
  "  mov rdi, [rsp+728]\n"
  "  mov r8, [rsp+792]\n"
  "  mov r9, [rsp+800]\n"
  "  mov r10, [rsp+808]\n"
  "  mov r11, [rsp+816]\n"
  "  mov r12, [rsp+824]\n"
  "  mov r13, [rsp+832]\n"
  "  mov r14, [rsp+840]\n"
  "  mov r15, [rsp+848]\n"
  "  mov rsp, rcx\n"
  "  pop rbp\n"
  "  pop rax\n"
  "  pop rcx\n"
  "  ret\n"

  "ExceptionReturn:\n"
  "  add rsp, 8\n"                  // the error code
  "  iretq\n"
  ".att_syntax prefix\n"
  );

extern "C" UINT8  ExceptionStubsStart[];
extern "C" UINT8  ExceptionStubsEnd[];
extern "C" UINT8  HookAfterStubHeaderStart[];

extern "C" VOID EFIAPI
AsmGetTemplateAddressMap (
  EXCEPTION_HANDLER_TEMPLATE_MAP  *AddressMap
  )
{
  AddressMap->ExceptionStart           = (UINTN)ExceptionStubsStart;
  AddressMap->ExceptionStubHeaderSize  = (UINTN)(ExceptionStubsEnd - ExceptionStubsStart) / CPU_EXCEPTION_NUM;
  AddressMap->HookAfterStubHeaderStart = (UINTN)HookAfterStubHeaderStart;
}
