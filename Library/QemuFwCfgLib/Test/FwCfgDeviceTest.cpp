// The simulated device's own behaviour beyond what the library uses: the
// DMA operations other than a plain read, the DMA register's signature and
// a device without DMA.
#include <Devices/FwCfgDevice.h>
#include <Sim/Machine.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Operation bits of the control field. With kSelect, the upper 16 bits of the same field carry the
// item number.
constexpr uint32_t kRead = 0x02, kSkip = 0x04, kSelect = 0x08, kWrite = 0x10;

// The request as the device reads it from memory, all big-endian: control at offset 0, length at
// 4, address at 8.
struct Record {
  uint8_t Bytes[16];
};

Record MakeRecord(uint32_t Control, uint32_t Length, const void* Address) {
  Record R;
  const uint64_t A = reinterpret_cast<uintptr_t>(Address);
  // The 64-bit address is split with its high half first, and each half is swapped on its own;
  // together they form one big-endian 64-bit value.
  const uint32_t Be[4] = {__builtin_bswap32(Control), __builtin_bswap32(Length),
                          __builtin_bswap32(static_cast<uint32_t>(A >> 32)), __builtin_bswap32(static_cast<uint32_t>(A))};
  std::memcpy(R.Bytes, Be, sizeof(Be));
  return R;
}

// Starts a transfer the way a guest does and returns the control field the
// device left.
uint32_t RunTransfer(Record& R) {
  sim::Machine& M = sim::Machine::Current();
  const uint64_t A = reinterpret_cast<uintptr_t>(&R);
  // The high half of the record's address must go first, because the write of the low half at
  // 0x518 starts the transfer.
  M.PortWrite(0x514, 4, __builtin_bswap32(static_cast<uint32_t>(A >> 32)));
  M.PortWrite(0x518, 4, __builtin_bswap32(static_cast<uint32_t>(A)));
  uint32_t Control;
  std::memcpy(&Control, R.Bytes, 4);
  return __builtin_bswap32(Control);
}

TEST(FwCfgDevice, DmaSelectsSkipsReadsAndWrites) {
  auto Device = sim::FwCfgDevice::Install(true);
  const uint16_t Item = Device->AddFile("etc/writable", std::vector<uint8_t>{1, 2, 3, 4, 5, 6}, true);
  uint8_t Data[4] = {};

  // Select and skip work in one request and move no data, so the address may be null. Skipping 2
  // of the 6 bytes makes the next 4-byte read return 3, 4, 5, 6.
  Record SelectAndSkip = MakeRecord((uint32_t{Item} << 16) | kSelect | kSkip, 2, nullptr);
  EXPECT_EQ(RunTransfer(SelectAndSkip), 0u);
  EXPECT_EQ(Device->Selected(), Item);
  EXPECT_EQ(Device->Position(), 2u);

  Record Read = MakeRecord(kRead, 4, Data);
  EXPECT_EQ(RunTransfer(Read), 0u);
  EXPECT_EQ(std::vector<uint8_t>(Data, Data + 4), (std::vector<uint8_t>{3, 4, 5, 6}));

  const uint8_t New[2] = {0xA0, 0xA1};
  // The read left the position at the end. Selecting again returns it to 0 and the skip moves it
  // to 1, so the write replaces the second and third bytes.
  Record Rewind = MakeRecord((uint32_t{Item} << 16) | kSelect | kSkip, 1, nullptr);
  Record Write = MakeRecord(kWrite, 2, New);
  EXPECT_EQ(RunTransfer(Rewind), 0u);
  EXPECT_EQ(RunTransfer(Write), 0u);
  EXPECT_EQ(Device->Item(Item), (std::vector<uint8_t>{1, 0xA0, 0xA1, 4, 5, 6}));

  // Writing a read-only item, or past the end of a writable one, fails.
  Record Beyond = MakeRecord(kWrite, 8, New);
  // The last write ended at position 3 of 6, so 8 more bytes do not fit. Bit 0 of the control
  // field is the error bit.
  EXPECT_EQ(RunTransfer(Beyond) & 0x01, 0x01u);
  Record ReadOnly = MakeRecord((0x0001u << 16) | kSelect | kWrite, 1, New);
  EXPECT_EQ(RunTransfer(ReadOnly) & 0x01, 0x01u);
  EXPECT_EQ(Device->Item(1), (std::vector<uint8_t>{3, 0, 0, 0}));
}

TEST(FwCfgDevice, DmaReadsPastTheEndAsZeros) {
  auto Device = sim::FwCfgDevice::Install(true);
  Device->SetItem(0x30, {9, 8});
  uint8_t Data[5];
  // The 0xEE fill proves that the trailing zeros are written by the device and not left over from
  // the buffer.
  std::memset(Data, 0xEE, sizeof(Data));
  Record R = MakeRecord((0x30u << 16) | kSelect | kRead, 5, Data);
  EXPECT_EQ(RunTransfer(R), 0u);
  EXPECT_EQ(std::vector<uint8_t>(Data, Data + 5), (std::vector<uint8_t>{9, 8, 0, 0, 0}));
  // The position stops at the item's length, 2, and does not advance by the 5 bytes asked for.
  EXPECT_EQ(Device->Position(), 2u);
}

TEST(FwCfgDevice, DmaRegisterSignatureOnlyWhenOffered) {
  sim::Machine& M = sim::Machine::Current();
  sim::FwCfgDevice::Install(true);
  // Both values are compared as bytes in memory order: the first register gives "QEMU", the second
  // " CFG".
  const uint32_t High = M.PortRead(0x514, 4), Low = M.PortRead(0x518, 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&High), 4) + std::string(reinterpret_cast<const char*>(&Low), 4),
            "QEMU CFG");

  M.Reset();
  auto Device = sim::FwCfgDevice::Install(false);
  // With no DMA register behind the port, the read returns all ones.
  EXPECT_EQ(M.PortRead(0x514, 4), 0xFFFFFFFFu);
  // Selects item 1, the interface revision, whose lowest byte comes first from the data port.
  M.PortWrite(0x510, 2, 1);
  EXPECT_EQ(M.PortRead(0x511, 1), 1u);  // revision 1: ports only
  EXPECT_EQ(Device->DmaTransfers(), 0u);
}

}  // namespace
