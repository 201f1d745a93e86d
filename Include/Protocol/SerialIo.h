/** @file
  Serial I/O: a byte stream over a UART, with its line settings (baud
  rate, data bits, parity, stop bits) and control bits.
**/
#ifndef QUIL_PROTOCOL_SERIAL_IO_H_
#define QUIL_PROTOCOL_SERIAL_IO_H_

#include <Uefi.h>

#define EFI_SERIAL_IO_PROTOCOL_GUID \
  { 0xBB25CF6F, 0xF1D4, 0x11D2, { 0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0xFD } }

#define EFI_SERIAL_IO_PROTOCOL_REVISION  0x00010000

typedef struct _EFI_SERIAL_IO_PROTOCOL EFI_SERIAL_IO_PROTOCOL;

/// Parity values of the serial I/O protocol and of the UART device-path node.
typedef enum {
  DefaultParity,
  NoParity,
  EvenParity,
  OddParity,
  MarkParity,
  SpaceParity
} EFI_PARITY_TYPE;

/// Stop-bit values of the serial I/O protocol and of the UART device-path node.
typedef enum {
  DefaultStopBits,
  OneStopBit,
  OneFiveStopBits,
  TwoStopBits
} EFI_STOP_BITS_TYPE;

typedef EFI_STATUS (EFIAPI *EFI_SERIAL_RESET)(EFI_SERIAL_IO_PROTOCOL *This);
typedef EFI_STATUS (EFIAPI *EFI_SERIAL_SET_ATTRIBUTES)(
  EFI_SERIAL_IO_PROTOCOL  *This,
  UINT64                  BaudRate,
  UINT32                  ReceiveFifoDepth,
  UINT32                  Timeout,
  EFI_PARITY_TYPE         Parity,
  UINT8                   DataBits,
  EFI_STOP_BITS_TYPE      StopBits
  );
typedef EFI_STATUS (EFIAPI *EFI_SERIAL_SET_CONTROL_BITS)(EFI_SERIAL_IO_PROTOCOL *This, UINT32 Control);
typedef EFI_STATUS (EFIAPI *EFI_SERIAL_GET_CONTROL_BITS)(EFI_SERIAL_IO_PROTOCOL *This, UINT32 *Control);
typedef EFI_STATUS (EFIAPI *EFI_SERIAL_WRITE)(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
typedef EFI_STATUS (EFIAPI *EFI_SERIAL_READ)(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);

typedef struct {
  UINT32    ControlMask;
  UINT32    Timeout;           ///< microseconds
  UINT64    BaudRate;
  UINT32    ReceiveFifoDepth;
  UINT32    DataBits;
  UINT32    Parity;            ///< EFI_PARITY_TYPE
  UINT32    StopBits;          ///< EFI_STOP_BITS_TYPE
} EFI_SERIAL_IO_MODE;

static_assert (OFFSET_OF (EFI_SERIAL_IO_MODE, BaudRate) == 8, "UEFI layout");
static_assert (sizeof (EFI_SERIAL_IO_MODE) == 32, "UEFI layout");

struct _EFI_SERIAL_IO_PROTOCOL {
  UINT32                         Revision;
  EFI_SERIAL_RESET               Reset;
  EFI_SERIAL_SET_ATTRIBUTES      SetAttributes;
  EFI_SERIAL_SET_CONTROL_BITS    SetControl;
  EFI_SERIAL_GET_CONTROL_BITS    GetControl;
  EFI_SERIAL_WRITE               Write;
  EFI_SERIAL_READ                Read;
  EFI_SERIAL_IO_MODE             *Mode;
};

inline EFI_GUID  gEfiSerialIoProtocolGuid = EFI_SERIAL_IO_PROTOCOL_GUID;

#endif // QUIL_PROTOCOL_SERIAL_IO_H_
