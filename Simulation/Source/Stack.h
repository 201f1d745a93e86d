// Stack bookkeeping of the host back-end: which stack the code runs on, so
// that AddressSanitizer is told about every switch (ArchSwitchStack onto a
// caller's buffer, and the jump back to RunUntilStop from it).
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

struct StackBounds {
  const void* Bottom = nullptr;  // nullptr: the thread's own stack
  size_t Size = 0;
};

// Bounds of the stack the code runs on now.
StackBounds CurrentStack();

// Before and after moving the stack pointer to the stack Target. From is the
// stack pointer being left for good (ArchSwitchStack), or 0 for the jump
// back to RunUntilStop.
void BeginStackSwitch(const StackBounds& Target, uintptr_t From);
void EndStackSwitch(const StackBounds& Target);

}  // namespace sim
