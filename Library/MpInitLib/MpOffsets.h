/** @file
  Offsets the start-up code uses in the exchange area and in the library's
  data, as numbers the assembler understands. MpLib.h checks each against
  the structure it names.
**/
#ifndef QUIL_MP_OFFSETS_H_
#define QUIL_MP_OFFSETS_H_

//
// AP_EXCHANGE_AREA (132 bytes, directly after the start-up code).
//
#define AP_EXCHANGE_LOCK                 0
#define AP_EXCHANGE_STACK_START          8
#define AP_EXCHANGE_STACK_SIZE           16
#define AP_EXCHANGE_C_FUNCTION           24
#define AP_EXCHANGE_GDTR                 32
#define AP_EXCHANGE_IDTR                 42
#define AP_EXCHANGE_BUFFER_START         52
#define AP_EXCHANGE_MODE_OFFSET          60
#define AP_EXCHANGE_APS_EXECUTING        68
#define AP_EXCHANGE_CODE_SEGMENT         76
#define AP_EXCHANGE_DATA_SEGMENT         84
#define AP_EXCHANGE_ENABLE_NX            92
#define AP_EXCHANGE_CR3                  100
#define AP_EXCHANGE_INIT_FLAG            108
#define AP_EXCHANGE_CPU_INFO             116
#define AP_EXCHANGE_MP_INIT_DATA         124
#define AP_EXCHANGE_AREA_SIZE            132

/// The value the exchange-area lock holds while an AP owns it.
#define AP_EXCHANGE_LOCK_HELD            0xFF

//
// MP_INIT_DATA: the processor count and how many processors there may be.
//
#define MP_INIT_DATA_CPU_COUNT           8
#define MP_INIT_DATA_MAX_CPU_COUNT       912

//
// CPU_INFO_RECORD (20 bytes, packed).
//
#define CPU_INFO_INITIAL_APIC_ID         0
#define CPU_INFO_STACK_TOP               12
#define CPU_INFO_RECORD_SIZE             20

/// Initialization phase of the first collection.
#define AP_INIT_PHASE_CONFIG             1

#endif // QUIL_MP_OFFSETS_H_
