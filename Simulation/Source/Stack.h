// Stack bookkeeping of the host back-end: which stack the code runs on, so
// that AddressSanitizer is told about every switch (ArchSwitchStack onto a
// caller's buffer, and the jump back to RunUntilStop from it).
#pragma once

#include <cstddef>

namespace sim {

struct StackBounds {
  const void* Bottom = nullptr;  // nullptr: the thread's own stack
  size_t Size = 0;
};

// Bounds of the stack the code runs on now.
StackBounds CurrentStack();

// Before and after moving the stack pointer to the stack Target.
void BeginStackSwitch(const StackBounds& Target);
void EndStackSwitch(const StackBounds& Target);

}  // namespace sim
