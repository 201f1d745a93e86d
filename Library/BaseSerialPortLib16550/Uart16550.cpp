/** @file
  Programming and transmitting on the 16550 UART.
**/
#include <Library/IoLib.h>
#include <Library/PcdLib.h>
#include <Library/SerialPortLib.h>

namespace {

// Programs a 16550 UART through port I/O and sends bytes by polling. UartInitialize sets the baud
// divisor and the line settings; UartWrite then waits on the line status before each byte it puts
// in the data register. The SerialPort functions forward to these two, and nothing is kept in
// memory between calls.
enum UartRegister : UINTN {
  kTransmitHolding = 0,   ///< divisor low byte while the latch is open
  kDivisorHigh     = 1,
  kLineControl     = 3,
  kLineStatus      = 5,
};

constexpr UINT8  kDivisorLatchOpen = 0x80;
constexpr UINT8  kTransmitHoldingEmpty = 0x20;
constexpr UINT32 kUartClockBaud = 115200;

// The line settings: 8 data bits, parity 0, stop-bit field 1, break 0.
constexpr UINT8 kDataBits = 8;
constexpr UINT8 kParity = 0;
constexpr UINT8 kStopBitField = 1;
constexpr UINT8 kBreak = 0;
// Works out as (1 << 2) | (8 - 5) = 4 + 3 = 0x07.
constexpr UINT8 kLineSettings = (UINT8)((kBreak << 6) | (kParity << 3) | (kStopBitField << 2) | (kDataBits - 5));
static_assert (kLineSettings == FixedPcdGet8 (PcdSerialLineControl), "line control of the platform");

UINTN
UartRegisterPort (UartRegister Register)
{
  return (UINTN)FixedPcdGet64 (PcdSerialRegisterBase) + Register;
}

} // namespace

extern "C" {

RETURN_STATUS EFIAPI UartInitialize (VOID)
{
  // A rate of 9600 would give 12, sent as high byte 0 and low byte 12.
  UINT32  Divisor = kUartClockBaud / FixedPcdGet32 (PcdSerialBaudRate);

  // While the latch is open, offsets 0 and 1 take the divisor. The last write must close it, or
  // data bytes would change the baud rate instead of being sent.
  IoWrite8 (UartRegisterPort (kLineControl), kDivisorLatchOpen | kLineSettings);
  IoWrite8 (UartRegisterPort (kDivisorHigh), (UINT8)(Divisor >> 8));
  IoWrite8 (UartRegisterPort (kTransmitHolding), (UINT8)Divisor);
  IoWrite8 (UartRegisterPort (kLineControl), kLineSettings);
  return RETURN_SUCCESS;
}

UINTN EFIAPI UartWrite (CONST UINT8 *Buffer, UINTN NumberOfBytes)
{
  if (Buffer == NULL) {
    return 0;
  }

  for (UINTN Index = 0; Index < NumberOfBytes; Index++) {
    while ((IoRead8 (UartRegisterPort (kLineStatus)) & kTransmitHoldingEmpty) == 0) {
    }

    IoWrite8 (UartRegisterPort (kTransmitHolding), Buffer[Index]);
  }

  return NumberOfBytes;
}

RETURN_STATUS EFIAPI SerialPortInitialize (VOID)
{
  return UartInitialize ();
}

UINTN EFIAPI SerialPortWrite (CONST UINT8 *Buffer, UINTN NumberOfBytes)
{
  return UartWrite (Buffer, NumberOfBytes);
}

} // extern "C"
