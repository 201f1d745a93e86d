// The constructor's probe, item selection and reads through the data port
// and through DMA, and what a missing device leaves callers with.
#include <Sim/Assertions.h>

#include <cstring>
#include <vector>

#include "FwCfgBed.h"

namespace fwcfg_test {
namespace {

// The tests set up a simulated configuration device, or none, run QemuFwCfgInitialize so that the
// library learns which interface it has, and compare the library's answers with the device's
// counters, the debug log or the bus trace. All of them work on the one machine behind
// sim::Machine::Current, so order matters: item contents are set before the probe, and counters
// are read or tracing is switched on just before the calls being judged. Tests on the
// QemuFwCfgRead fixture run once per interface, the others install their device themselves.
struct ProbeCase {
  const char* Name;
  bool Installed;
  bool OfferDma;
  uint32_t Signature;
  uint32_t Revision;
  bool Available;
  bool Dma;
  const char* Message;
};

// The wrong signature differs from the right one in its low byte alone, 0x52 against 0x51, so a
// partial comparison would fail that row. Revision 0 comes with a good signature and DMA on offer,
// yet neither interface may be reported.
const ProbeCase kProbeCases[] = {
  {"revision 3", true, true, 0x554D4551, 3, true, true, "QemuFwCfg interface (DMA) is supported.\r\n"},
  {"revision 1", true, false, 0x554D4551, 1, true, false, "QemuFwCfg interface (IO Port) is supported.\r\n"},
  {"revision 0", true, true, 0x554D4551, 0, false, false, "QemuFwCfg interface not supported.\r\n"},
  {"wrong signature", true, true, 0x554D4552, 3, false, false, "QemuFwCfg interface not supported.\r\n"},
  {"no device", false, false, 0, 0, false, false, "QemuFwCfg interface not supported.\r\n"},
};

TEST(QemuFwCfgInitialize, DecidesFromSignatureAndRevision) {
  for (const ProbeCase& C : kProbeCases) {
    SCOPED_TRACE(C.Name);
    sim::Machine& M = sim::Machine::Current();
    // The rows share one machine, and the last row installs nothing: it relies on no device being
    // left from the row before.
    M.Reset();
    if (C.Installed) {
      auto Device = sim::FwCfgDevice::Install(C.OfferDma);
      Device->SetSignature(C.Signature);
      Device->SetRevision(C.Revision);
    }
    // Tracing has to be on before the probe, or the count of DMA port accesses below would be zero
    // whatever the probe did.
    M.TraceBus(true);
    // Initialization succeeds even without a device; callers learn of the absence from the two
    // availability calls.
    EXPECT_EQ(QemuFwCfgInitialize(), RETURN_SUCCESS);
    EXPECT_EQ(QemuFwCfgIsAvailable(), C.Available);
    EXPECT_EQ(QemuFwCfgDmaIsAvailable(), C.Dma);
    // Whether DMA exists is what the probe learns: it never uses it.
    EXPECT_EQ(DmaPortAccesses(M.Trace()), 0u);
    EXPECT_NE(M.DebugLog().find(C.Message), std::string::npos) << M.DebugLog();
  }
}

TEST(QemuFwCfgInitialize, ReportsWhatTheDeviceAnswered) {
  sim::FwCfgDevice::Install(true);
  QemuFwCfgInitialize();
  // The whole log is compared, which also fixes the order: item 0 is selected and read before item
  // 1, and the verdict comes last.
  EXPECT_EQ(sim::Machine::Current().DebugLog(),
            "Select Item: 0x0\r\nFW CFG Signature: 0x554D4551\r\n"
            "Select Item: 0x1\r\nFW CFG Revision: 0x3\r\n"
            "QemuFwCfg interface (DMA) is supported.\r\n");
}

TEST(QemuFwCfgWithoutDevice, ReadsZerosAndFindsNothing) {
  QemuFwCfgInitialize();
  ASSERT_FALSE(QemuFwCfgIsAvailable());
  uint8_t Buffer[16];
  // The fill is non-zero so that the zeros expected below prove that the library wrote the buffer
  // and did not just leave it alone.
  std::memset(Buffer, 0xAA, sizeof(Buffer));
  QemuFwCfgSelectItem(FW_CFG_ITEM_SMP_CPU_COUNT);
  QemuFwCfgReadBytes(sizeof(Buffer), Buffer);
  EXPECT_EQ(std::vector<uint8_t>(Buffer, Buffer + 16), std::vector<uint8_t>(16, 0));
  EXPECT_EQ(QemuFwCfgRead32(), 0u);

  // The odd starting values show that a failed lookup leaves both outputs as they were. The status
  // is RETURN_UNSUPPORTED, which tells a missing device from a missing file.
  FIRMWARE_CONFIG_ITEM Item = 0x1234;
  UINTN Size = 99;
  EXPECT_EQ(QemuFwCfgFindFile("etc/system-states", &Item, &Size), RETURN_UNSUPPORTED);
  EXPECT_EQ(Item, 0x1234);
  EXPECT_EQ(Size, 99u);
  EXPECT_FALSE(QemuFwCfgS3Enabled());
  // Starting from TRUE shows that a failure keeps the caller's default and does not turn it into
  // FALSE.
  BOOLEAN Setting = TRUE;
  EXPECT_EQ(QemuFwCfgGetBoolean("opt/quil/PcdSetNxForStack", &Setting), RETURN_UNSUPPORTED);
  EXPECT_TRUE(Setting);
}

using QemuFwCfgRead = FwCfgBed;

TEST_P(QemuFwCfgRead, ItemsReadInSequenceFromTheirStart) {
  Device->SetItemValue(FW_CFG_ITEM_SMP_CPU_COUNT, 6, 2);
  Device->SetItem(0x0C, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77});
  Probe();
  // The counters are taken after the probe, whose own reads would otherwise be counted with those
  // of the test.
  const unsigned DataReads = Device->DataPortReads(), Transfers = Device->DmaTransfers();

  QemuFwCfgSelectItem(FW_CFG_ITEM_SMP_CPU_COUNT);
  EXPECT_EQ(QemuFwCfgRead16(), 6);
  QemuFwCfgSelectItem(0x0C);
  // The first byte is the lowest: 0x11, 0x22 give 0x2211, the next four give 0x66554433, and the
  // last read gets 0x77 followed by three zeros.
  EXPECT_EQ(QemuFwCfgRead16(), 0x2211);
  EXPECT_EQ(QemuFwCfgRead32(), 0x66554433u);
  // Past the end of the item the device answers zeros.
  EXPECT_EQ(QemuFwCfgRead32(), 0x00000077u);
  // Selecting again starts over.
  QemuFwCfgSelectItem(0x0C);
  uint8_t Bytes[3] = {};
  QemuFwCfgReadBytes(sizeof(Bytes), Bytes);
  EXPECT_EQ(std::vector<uint8_t>(Bytes, Bytes + 3), (std::vector<uint8_t>{0x11, 0x22, 0x33}));
  EXPECT_EQ(Device->Position(), 3u);
  ExpectReadThroughItsPath(DataReads, Transfers);
}

TEST_P(QemuFwCfgRead, AnEmptyReadTouchesNothing) {
  Probe();
  QemuFwCfgSelectItem(FW_CFG_ITEM_SIGNATURE);
  // Selecting writes to a port, so tracing starts after it and the trace can be expected to be
  // empty. The null buffer is allowed because a length of zero must not reach it.
  sim::Machine::Current().TraceBus(true);
  QemuFwCfgReadBytes(0, nullptr);
  EXPECT_TRUE(sim::Machine::Current().Trace().empty());
  EXPECT_EQ(Device->Position(), 0u);
}

TEST_P(QemuFwCfgRead, SelectWritesTheItemToTheSelectorPort) {
  Probe();
  sim::Machine& M = sim::Machine::Current();
  // The probe has logged its own selections; without this the exact comparison at the end would
  // fail.
  M.ClearDebugLog();
  M.TraceBus(true);
  QemuFwCfgSelectItem(0x8003);
  std::vector<sim::BusAccess> Accesses;  // the debug text is on the bus too
  for (const sim::BusAccess& A : M.Trace()) {
    if (A.Address != 0x402) Accesses.push_back(A);
  }
  ASSERT_EQ(Accesses.size(), 1u);
  EXPECT_EQ(Accesses[0].Kind, sim::BusAccess::PortWrite);
  EXPECT_EQ(Accesses[0].Address, 0x510u);
  EXPECT_EQ(Accesses[0].Width, 2u);
  EXPECT_EQ(Accesses[0].Value, 0x8003u);
  EXPECT_EQ(M.DebugLog(), "Select Item: 0x8003\r\n");
}

INSTANTIATE_TEST_SUITE_P(BothPaths, QemuFwCfgRead, testing::Values(Path::Port, Path::Dma), PathName);

// The DMA record: its address goes out as two big-endian halves, high first,
// and it asks for a read of exactly the size given into the caller's buffer.
TEST(QemuFwCfgDma, TellsTheDeviceWhereItsRecordIs) {
  auto Device = sim::FwCfgDevice::Install(true);
  Device->SetItem(0x0D, std::vector<uint8_t>(300, 0x5C));
  QemuFwCfgInitialize();
  sim::Machine& M = sim::Machine::Current();
  QemuFwCfgSelectItem(0x0D);
  // One byte more than is read: the last one must still be 0xEE afterwards, which shows that the
  // transfer stops at 300.
  std::vector<uint8_t> Buffer(301, 0xEE);
  M.TraceBus(true);
  QemuFwCfgReadBytes(300, Buffer.data());
  std::vector<sim::BusAccess> Writes;
  for (const sim::BusAccess& A : M.Trace()) {
    if (A.Kind == sim::BusAccess::PortWrite && A.Address != 0x402) Writes.push_back(A);
  }
  ASSERT_EQ(Writes.size(), 2u);
  EXPECT_EQ(Writes[0].Address, 0x514u);
  EXPECT_EQ(Writes[1].Address, 0x518u);
  EXPECT_EQ(Writes[0].Width, 4u);
  EXPECT_EQ(Writes[1].Width, 4u);
  // The halves are a stack address: high half first; each swapped to
  // big-endian (a host stack address has a non-zero high half).
  const uint64_t Record = (uint64_t{__builtin_bswap32(static_cast<uint32_t>(Writes[0].Value))} << 32) |
                          __builtin_bswap32(static_cast<uint32_t>(Writes[1].Value));
  EXPECT_NE(Record >> 32, 0u);
  // The count covers the device's whole life, so neither the probe nor the selection used DMA, and
  // the 300 bytes went in a single transfer.
  EXPECT_EQ(Device->DmaTransfers(), 1u);
  EXPECT_EQ(std::vector<uint8_t>(Buffer.begin(), Buffer.begin() + 300), std::vector<uint8_t>(300, 0x5C));
  EXPECT_EQ(Buffer[300], 0xEE);
}

TEST(QemuFwCfgDma, AnErrorFromTheDeviceIsAsserted) {
  auto Device = sim::FwCfgDevice::Install(true);
  QemuFwCfgInitialize();
  // The failure is switched on after the probe, which has by then found DMA available, so the read
  // goes that way. The expected text is the asserted expression itself: rewording that condition
  // in the library breaks this test.
  Device->FailDma(true);
  QemuFwCfgSelectItem(FW_CFG_ITEM_SIGNATURE);
  uint32_t Value = 0;
  EXPECT_EQ(sim::StoppedAssertion([&] { QemuFwCfgReadBytes(sizeof(Value), &Value); }), "(Status & 0x00000001) == 0");
}

}  // namespace
}  // namespace fwcfg_test
