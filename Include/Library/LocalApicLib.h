/** @file
  The processor's own local APIC in either mode: xAPIC (registers in the
  memory-mapped page at the APIC base) or x2APIC (MSRs from 0x800). Processor
  identity and topology, inter-processor interrupts (INIT, start-up, SMI) and
  the virtual-wire set-up.
**/
#ifndef QUIL_LOCAL_APIC_LIB_H_
#define QUIL_LOCAL_APIC_LIB_H_

#include <Base.h>

#define LOCAL_APIC_MODE_XAPIC   0x1
#define LOCAL_APIC_MODE_X2APIC  0x2

///
/// Where a processor sits: package, core in the package, thread in the core.
///
typedef struct {
  UINT32    Package;
  UINT32    Core;
  UINT32    Thread;
} EFI_CPU_PHYSICAL_LOCATION;

extern "C" {
/// FALSE on processor families 4 and 5, which have no APIC-base MSR.
BOOLEAN EFIAPI ApicBaseMsrSupported (VOID);
/// The physical address of the xAPIC register page.
UINTN   EFIAPI LocalApicBase (VOID);
/// LOCAL_APIC_MODE_XAPIC or LOCAL_APIC_MODE_X2APIC.
UINTN   EFIAPI GetApicMode (VOID);
/// Switches this processor's APIC to ApicMode (nothing without the MSR).
VOID    EFIAPI SetApicMode (UINTN ApicMode);

/// Register MmioOffset (16-byte aligned xAPIC offset) in the current mode.
UINT32  EFIAPI ReadLocalApicRegister (UINTN MmioOffset);
/// The interrupt command register is written only by the IPI routines.
VOID    EFIAPI WriteLocalApicRegister (UINTN MmioOffset, UINT32 Value);

UINT32  EFIAPI GetInitialApicId (VOID);
UINT32  EFIAPI GetApicId (VOID);

VOID    EFIAPI SendInitIpi (UINT32 ApicId);
VOID    EFIAPI SendInitIpiAllExcludingSelf (VOID);
/// StartupRoutine: a 4 KB aligned address below 1 MB.
VOID    EFIAPI SendInitSipiSipi (UINT32 ApicId, UINT32 StartupRoutine);
VOID    EFIAPI SendInitSipiSipiAllExcludingSelf (UINT32 StartupRoutine);
VOID    EFIAPI SendSmiIpi (UINT32 ApicId);
VOID    EFIAPI SendSmiIpiAllExcludingSelf (VOID);

/// Software-enables the APIC with spurious vector 0x0F; LINT0 ExtINT, LINT1 NMI.
VOID    EFIAPI ProgramVirtualWire (VOID);

/// Package, core and thread of an initial APIC id, stored through the
/// pointers that are not NULL.
VOID    EFIAPI GetProcessorLocationFromApicId (UINT32 InitialApicId, UINT32 *Package OPTIONAL, UINT32 *Core OPTIONAL, UINT32 *Thread OPTIONAL);
}

#endif // QUIL_LOCAL_APIC_LIB_H_
