/** @file
  The local APIC: the APIC-base MSR, the register offsets of the xAPIC page
  (and their x2APIC MSR numbers) and the command and LVT register layouts.
**/
#ifndef QUIL_REGISTER_LOCAL_APIC_H_
#define QUIL_REGISTER_LOCAL_APIC_H_

#include <Base.h>

#define MSR_IA32_APIC_BASE            0x0000001B

///
/// IA32_APIC_BASE: bit 8 boot processor, bit 10 x2APIC mode (EXTD), bit 11
/// APIC enabled (EN), bits 12 and up the page of the xAPIC registers.
///
typedef union {
  struct {
    UINT32    Reserved0   : 8;
    UINT32    BSP         : 1;
    UINT32    Reserved1   : 1;
    UINT32    EXTD        : 1;
    UINT32    EN          : 1;
    UINT32    ApicBase    : 20;
    UINT32    ApicBaseHi  : 32;
  } Bits;
  UINT64    Uint64;
} MSR_IA32_APIC_BASE_REGISTER;

static_assert (sizeof (MSR_IA32_APIC_BASE_REGISTER) == 8, "one MSR");

#define APIC_BASE_EXTD                BIT10
#define APIC_BASE_EN                  BIT11
#define APIC_BASE_ADDRESS_MASK        0xFFFFF000u
#define APIC_DEFAULT_BASE             0xFEE00000u

//
// Register offsets in the xAPIC page. In x2APIC mode register Offset is MSR
// 0x800 + Offset / 16, except the command register, one 64-bit MSR 0x830.
//
#define XAPIC_ID_OFFSET               0x020
#define XAPIC_VERSION_OFFSET          0x030
#define XAPIC_EOI_OFFSET              0x0B0
#define XAPIC_DFR_OFFSET              0x0E0   ///< no x2APIC counterpart
#define XAPIC_SPURIOUS_VECTOR_OFFSET  0x0F0
#define XAPIC_ICR_LOW_OFFSET          0x300
#define XAPIC_ICR_HIGH_OFFSET         0x310   ///< part of MSR 0x830 in x2APIC mode
#define XAPIC_LVT_TIMER_OFFSET        0x320
#define XAPIC_LVT_LINT0_OFFSET        0x350
#define XAPIC_LVT_LINT1_OFFSET        0x360

#define X2APIC_MSR_BASE_ADDRESS       0x800
#define X2APIC_MSR_ICR_ADDRESS        0x830

//
// Interrupt command register, low dword: delivery mode bits 8-10, delivery
// status (send pending) bit 12, level assert bit 14, destination shorthand
// bits 18-19. The high dword holds the xAPIC destination in bits 24-31.
//
#define LOCAL_APIC_DELIVERY_MODE_SMI      2
#define LOCAL_APIC_DELIVERY_MODE_NMI      4
#define LOCAL_APIC_DELIVERY_MODE_INIT     5
#define LOCAL_APIC_DELIVERY_MODE_STARTUP  6
#define LOCAL_APIC_DELIVERY_MODE_EXTINT   7

#define LOCAL_APIC_ICR_DELIVERY_STATUS    BIT12
#define LOCAL_APIC_ICR_LEVEL_ASSERT       BIT14
#define LOCAL_APIC_ICR_ALL_EXCLUDING_SELF 0x000C0000u

//
// Local vector table entry (LINT0, LINT1): vector bits 0-7, delivery mode
// bits 8-10, polarity bit 13 (1 = active low), trigger mode bit 15
// (1 = level), mask bit 16.
//
#define LOCAL_APIC_LVT_DELIVERY_MODE_MASK (BIT8 | BIT9 | BIT10)
#define LOCAL_APIC_LVT_ACTIVE_LOW         BIT13
#define LOCAL_APIC_LVT_LEVEL_TRIGGERED    BIT15
#define LOCAL_APIC_LVT_MASKED             BIT16

//
// Spurious-interrupt vector register: vector bits 0-7, software enable bit 8.
//
#define LOCAL_APIC_SVR_FIELD_MASK         0x1FFu

#endif // QUIL_REGISTER_LOCAL_APIC_H_
