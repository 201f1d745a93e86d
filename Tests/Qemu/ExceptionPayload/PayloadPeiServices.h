// The few PEI services the exception library needs (pool and HOBs), for a
// payload that runs without the PEI foundation, and the IDT they sit below.
#pragma once

#include <PiPei.h>

// Builds the services table, an empty HOB list and a 32-entry IDT whose
// gates all lead to Handler; loads the IDT register.
VOID
PayloadPeiServicesInit (
  UINTN  Handler
  );

// Points one gate at Handler.
VOID
PayloadSetGate (
  UINTN  Vector,
  UINTN  Handler
  );
