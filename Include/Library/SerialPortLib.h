/** @file
  The serial port: a 16550-compatible UART at I/O port 0x3F8, 115,200 baud,
  8 data bits, no parity, one stop bit.
**/
#ifndef QUIL_SERIAL_PORT_LIB_H_
#define QUIL_SERIAL_PORT_LIB_H_

#include <Base.h>

extern "C" {
/// Programs baud rate and line control; always succeeds.
RETURN_STATUS EFIAPI UartInitialize (VOID);
/// Writes every byte, waiting for the transmitter before each (no time-out);
/// returns NumberOfBytes, or 0 for a NULL Buffer.
UINTN         EFIAPI UartWrite (CONST UINT8 *Buffer, UINTN NumberOfBytes);

/// The serial-port library names of the same two routines.
RETURN_STATUS EFIAPI SerialPortInitialize (VOID);
UINTN         EFIAPI SerialPortWrite (CONST UINT8 *Buffer, UINTN NumberOfBytes);
}

#endif // QUIL_SERIAL_PORT_LIB_H_
