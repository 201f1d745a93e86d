// PCI configuration access through ports 0xCF8/0xCFC, checked against the
// simulated machine's bus trace.
#include <Sim/Assertions.h>
#include <Sim/Machine.h>
#include <gtest/gtest.h>

#include <vector>

#include <Arch/HardwareSeam.h>
#include <Library/BaseLib.h>
#include <Library/PciLib.h>

namespace {

using Access = sim::BusAccess;
using AccessKind = decltype(sim::BusAccess::Kind);

// Keeps only port reads and writes, in trace order, so the indices and counts the tests use are
// not shifted by other kinds of bus access.
std::vector<Access> PortAccesses() {
  std::vector<Access> Ports;
  for (const Access& A : sim::Machine::Current().Trace()) {
    if (A.Kind == Access::PortRead || A.Kind == Access::PortWrite) {
      Ports.push_back(A);
    }
  }
  return Ports;
}

// Uses EXPECT rather than ASSERT, so one wrong access reports every field that differs and the
// caller goes on to the next access.
void ExpectAccess(const Access& A, AccessKind Kind, uint64_t Port, unsigned Width, uint64_t Value) {
  EXPECT_EQ(A.Kind, Kind);
  EXPECT_EQ(A.Address, Port);
  EXPECT_EQ(A.Width, Width);
  EXPECT_EQ(A.Value, Value);
}

TEST(PciCf8, Read16SavesAddressesTheRegisterAndRestores) {
  sim::Machine& M = sim::Machine::Current();
  // Configuration space is little-endian: 0x34 at 0x42 and 0x12 at 0x43 read back as the word
  // 0x1234.
  M.PciConfig(0, 0x1F, 0)[0x42] = 0x34;
  M.PciConfig(0, 0x1F, 0)[0x43] = 0x12;
  ArchIoWrite32(0xCF8, 0x80001234);  // an interrupted access's address
  EnableInterrupts();
  // Tracing starts after the setup, so the seeding write to port 0xCF8 is not among the four
  // accesses counted below.
  M.TraceBus(true);

  EXPECT_EQ(PciRead16(PCI_LIB_ADDRESS(0, 0x1F, 0, 0x42)), 0x1234);

  const std::vector<Access> Ports = PortAccesses();
  ASSERT_EQ(Ports.size(), 4u);
  ExpectAccess(Ports[0], Access::PortRead, 0xCF8, 4, 0x80001234);
  // Device 0x1F gives 0xF800, register 0x42 rounds down to 0x40, and the enable bit is 0x80000000.
  // The bit dropped from the register returns in the data port: 0xCFC + (0x42 & 2) = 0xCFE.
  ExpectAccess(Ports[1], Access::PortWrite, 0xCF8, 4, 0x8000F840);
  ExpectAccess(Ports[2], Access::PortRead, 0xCFE, 2, 0x1234);
  ExpectAccess(Ports[3], Access::PortWrite, 0xCF8, 4, 0x80001234);
  EXPECT_TRUE(InterruptsEnabled());
}

// Each width reaches the data port of its byte lane with one access of its
// width, and leaves port 0xCF8 and the interrupt flag as they were.
TEST(PciCf8, EveryWidthUsesItsLaneOfTheDataPort) {
  // Run is a plain function pointer, so the lambdas in the table must not capture; narrower
  // results widen to UINT32.
  struct Case {
    const char* Name;
    UINT8 Register;
    uint64_t DataPort;
    unsigned Width;
    AccessKind Kind;
    UINT32 (*Run)(UINTN Address);
  };
  const Case Cases[] = {
    {"Read8", 0x43, 0xCFF, 1, Access::PortRead, [](UINTN A) -> UINT32 { return PciRead8(A); }},
    {"Or8", 0x41, 0xCFD, 1, Access::PortWrite, [](UINTN A) -> UINT32 { return PciOr8(A, 0x80); }},
    {"Write16", 0x46, 0xCFE, 2, Access::PortWrite, [](UINTN A) -> UINT32 { return PciWrite16(A, 0xBEEF); }},
    {"Read32", 0x44, 0xCFC, 4, Access::PortRead, [](UINTN A) -> UINT32 { return PciRead32(A); }},
    {"Write32", 0x48, 0xCFC, 4, Access::PortWrite, [](UINTN A) -> UINT32 { return PciWrite32(A, 0xCAFEF00D); }},
    {"AndThenOr32", 0x4C, 0xCFC, 4, Access::PortWrite,
     [](UINTN A) -> UINT32 { return PciAndThenOr32(A, 0xFFFF0000, 0x0600); }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    sim::Machine& M = sim::Machine::Current();
    M.Reset();
    // The opposite start to the test above: interrupts are off, so a routine that simply enabled
    // them at the end would fail here.
    DisableInterrupts();
    ArchIoWrite32(0xCF8, 0);
    M.TraceBus(true);
    C.Run(PCI_LIB_ADDRESS(0, 0x1F, 0, C.Register));
    const std::vector<Access> Ports = PortAccesses();
    // A plain read or write makes four accesses: save, select, data, restore. A read-modify-write
    // also reads the data port first, hence a lower bound.
    ASSERT_GE(Ports.size(), 4u);
    EXPECT_EQ(Ports[1].Value, 0x8000F800u | (C.Register & 0xFC));
    // Counted from the end, this is the last data access before the restore, which for Or8 and
    // AndThenOr32 is the write and not the read before it.
    const Access& Data = Ports[Ports.size() - 2];
    EXPECT_EQ(Data.Kind, C.Kind);
    EXPECT_EQ(Data.Address, C.DataPort);
    EXPECT_EQ(Data.Width, C.Width);
    ExpectAccess(Ports.back(), Access::PortWrite, 0xCF8, 4, 0);
    EXPECT_FALSE(InterruptsEnabled());
  }
}

TEST(PciCf8, ReadModifyWriteReturnsAndStoresTheNewValue) {
  sim::Machine& M = sim::Machine::Current();
  M.Reset(sim::HostBridge::I440FX);
  UINT8* Config = M.PciConfig(0, 1, 3);
  Config[0x40] = 0x01;
  Config[0x41] = 0x12;
  Config[0x42] = 0x34;
  // The bytes form 0x00341201, with register 0x43 still zero. The AND leaves 0x00340001 and the OR
  // gives 0x0034B001, which must be both returned and stored.
  EXPECT_EQ(PciAndThenOr32(PCI_LIB_ADDRESS(0, 1, 3, 0x40), 0xFFFF003F, 0xB000), 0x0034B001u);
  EXPECT_EQ(PciRead32(PCI_LIB_ADDRESS(0, 1, 3, 0x40)), 0x0034B001u);
  EXPECT_EQ(PciOr8(PCI_LIB_ADDRESS(0, 1, 3, 0x80), 0x01), 0x01);
  EXPECT_EQ(Config[0x80], 0x01);
}

TEST(PciCf8, AddressesThePortsCannotReachAreAssertions) {
  // One case per way to fail: a register above 255, an odd word address, a dword address that is
  // only word-aligned, and a bit above the bus number.
  struct Case { UINTN Address; UINT32 (*Run)(UINTN); const char* Text; };
  const Case Cases[] = {
    {PCI_LIB_ADDRESS(0, 0, 0, 0x100), [](UINTN A) -> UINT32 { return PciRead8(A); },
     "((Address) & (~0xffff0ff | (0))) == 0"},
    {PCI_LIB_ADDRESS(0, 0, 0, 0x41), [](UINTN A) -> UINT32 { return PciRead16(A); },
     "((Address) & (~0xffff0ff | (1))) == 0"},
    {PCI_LIB_ADDRESS(0, 0, 0, 0x42), [](UINTN A) -> UINT32 { return PciWrite32(A, 0); },
     "((Address) & (~0xffff0ff | (3))) == 0"},
    {0x10000000, [](UINTN A) -> UINT32 { return PciRead32(A); }, "((Address) & (~0xffff0ff | (3))) == 0"},
  };
  for (const Case& C : Cases) {
    // The text is the asserted expression as spelled in the source, so renaming the Address
    // parameter or rewriting the mask in the macro changes what this expects.
    EXPECT_EQ(sim::StoppedAssertion([&] { C.Run(C.Address); }), C.Text);
  }
}

TEST(PciExpress, Read32GoesThroughTheConfigurationWindow) {
  sim::Machine& M = sim::Machine::Current();
  M.TraceBus(true);
  EXPECT_EQ(PciExpressRead32(PCI_LIB_ADDRESS(0, 0, 0, 0)), 0x29C08086u);
  // Checked before the second read adds to the trace: one memory access and no port traffic.
  ASSERT_EQ(M.Trace().size(), 1u);
  EXPECT_EQ(M.Trace()[0].Kind, Access::MmioRead);
  EXPECT_EQ(M.Trace()[0].Address, 0x80000000u);
  EXPECT_EQ(PciExpressRead32(PCI_LIB_ADDRESS(0, 0x1F, 0, 0x100)), 0u);  // extended space reaches
  // 256 buses of 1 MiB end at 0x0FFFFFFF, so this is the first address past the window.
  EXPECT_EQ(sim::StoppedAssertion([] { PciExpressRead32(0x10000000); }), "((Address) & ~0xfffffff) == 0");
}

}  // namespace
