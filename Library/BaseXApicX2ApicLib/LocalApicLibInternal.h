/** @file
  What the routines of the local APIC library share.
**/
#ifndef QUIL_LOCAL_APIC_LIB_INTERNAL_H_
#define QUIL_LOCAL_APIC_LIB_INTERNAL_H_

#include <Library/LocalApicLib.h>
#include <Register/LocalApic.h>

//
// Interrupt command values (low dword) of the IPIs the firmware sends.
//
#define ICR_INIT              0x00004500u
#define ICR_STARTUP           0x00004600u   ///< | vector
#define ICR_SMI               0x00004200u

/// Fixed waits of the start-up sequence, in microseconds.
#define INIT_TO_SIPI_DELAY_US  10000
#define SIPI_TO_SIPI_DELAY_US  200

///
/// Sends one IPI: in x2APIC mode one write of the command MSR; in xAPIC mode
/// the destination and command registers, with interrupts off and waiting
/// for the previous and this IPI to leave.
///
VOID SendApicIpi (UINT32 IcrLow, UINT32 ApicId);

#endif // QUIL_LOCAL_APIC_LIB_INTERNAL_H_
