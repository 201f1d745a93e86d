// A fixed run of base-library calls whose debug output is compared byte for
// byte between the host build's simulated machine and a real boot in QEMU.
#pragma once

#include <Base.h>

extern "C" VOID RunBaseLibVectors (VOID);
