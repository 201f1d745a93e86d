// Programming of and transmission on the 16550 UART at 0x3F8.
#include <Sim/Machine.h>
#include <gtest/gtest.h>

#include <vector>

#include <Library/SerialPortLib.h>

namespace {

std::vector<std::pair<uint64_t, uint64_t>> PortWrites() {
  std::vector<std::pair<uint64_t, uint64_t>> Writes;
  for (const sim::BusAccess& A : sim::Machine::Current().Trace()) {
    if (A.Kind == sim::BusAccess::PortWrite) Writes.emplace_back(A.Address, A.Value);
  }
  return Writes;
}

TEST(Uart, InitializeOpensTheLatchSetsDivisorOneAndCloses) {
  sim::Machine& M = sim::Machine::Current();
  M.TraceBus(true);
  EXPECT_EQ(UartInitialize(), RETURN_SUCCESS);
  const std::vector<std::pair<uint64_t, uint64_t>> Expected = {
    {0x3FB, 0x87}, {0x3F9, 0x00}, {0x3F8, 0x01}, {0x3FB, 0x07}};
  EXPECT_EQ(PortWrites(), Expected);
  EXPECT_EQ(M.UartDivisor(), 1);
  EXPECT_EQ(M.UartLineControl(), 0x07);
  EXPECT_EQ(M.UartOutput(), "");  // the divisor byte is not data
}

TEST(Uart, WriteSendsEveryByteAfterPollingTheLineStatus) {
  sim::Machine& M = sim::Machine::Current();
  UartInitialize();
  M.TraceBus(true);
  const UINT8 Text[] = {'o', 'k', '\n'};
  EXPECT_EQ(UartWrite(Text, sizeof(Text)), sizeof(Text));
  EXPECT_EQ(M.UartOutput(), "ok\n");
  ASSERT_EQ(M.Trace().size(), 6u);
  EXPECT_EQ(M.Trace()[0].Kind, sim::BusAccess::PortRead);
  EXPECT_EQ(M.Trace()[0].Address, 0x3FDu);
}

// A transmitter still busy with the previous byte is waited for: no byte
// goes to the data register before the line status reports it empty.
TEST(Uart, WriteWaitsWhileTheTransmitterIsBusy) {
  sim::Machine& M = sim::Machine::Current();
  UartInitialize();
  M.SetUartBusyReads(3);
  M.TraceBus(true);
  const UINT8 Text[] = {'a', 'b', 'c'};
  EXPECT_EQ(UartWrite(Text, sizeof(Text)), sizeof(Text));
  EXPECT_EQ(M.UartOutput(), "abc");
  EXPECT_EQ(M.UartOverruns(), 0u);
  // The first byte finds the transmitter ready; each later one polls through
  // the three busy reads first.
  EXPECT_EQ(M.Trace().size(), 1u + 1u + 2u * (3u + 1u + 1u));
}

TEST(Uart, NothingToWriteWritesNothing) {
  sim::Machine& M = sim::Machine::Current();
  M.TraceBus(true);
  const UINT8 Byte = 'x';
  EXPECT_EQ(UartWrite(&Byte, 0), 0u);
  EXPECT_EQ(UartWrite(nullptr, 5), 0u);
  EXPECT_TRUE(M.Trace().empty());
}

}  // namespace
