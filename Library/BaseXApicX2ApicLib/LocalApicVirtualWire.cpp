/** @file
  Virtual-wire mode: the APIC software-enabled, the legacy interrupt
  controller's output on LINT0 as ExtINT and NMI on LINT1.
**/
#include "LocalApicLibInternal.h"

namespace {

constexpr UINT32 kSpuriousVectorAndEnable = 0x10F;   // enable bit 8, vector 0x0F
constexpr UINT32 kLvtModeAndSignal =
  LOCAL_APIC_LVT_DELIVERY_MODE_MASK | LOCAL_APIC_LVT_ACTIVE_LOW | LOCAL_APIC_LVT_LEVEL_TRIGGERED | LOCAL_APIC_LVT_MASKED;

/// Delivery mode DeliveryMode, active high, edge triggered, unmasked; the
/// other bits stay as they are.
VOID
ProgramLocalInterrupt (UINTN Offset, UINT32 DeliveryMode)
{
  UINT32  Lvt = ReadLocalApicRegister (Offset);

  WriteLocalApicRegister (Offset, (Lvt & ~kLvtModeAndSignal) | (DeliveryMode << 8));
}

} // namespace

extern "C" VOID EFIAPI ProgramVirtualWire (VOID)
{
  UINT32  Svr = ReadLocalApicRegister (XAPIC_SPURIOUS_VECTOR_OFFSET);

  WriteLocalApicRegister (XAPIC_SPURIOUS_VECTOR_OFFSET, (Svr & ~LOCAL_APIC_SVR_FIELD_MASK) | kSpuriousVectorAndEnable);
  ProgramLocalInterrupt (XAPIC_LVT_LINT0_OFFSET, LOCAL_APIC_DELIVERY_MODE_EXTINT);
  ProgramLocalInterrupt (XAPIC_LVT_LINT1_OFFSET, LOCAL_APIC_DELIVERY_MODE_NMI);
}
