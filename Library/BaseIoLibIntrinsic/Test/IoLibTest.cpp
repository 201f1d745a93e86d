// Port and memory-mapped access: one access of each width, alignment
// assertions, read-modify-write results.
#include <Sim/Assertions.h>
#include <Sim/Machine.h>
#include <gtest/gtest.h>

#include <Library/IoLib.h>

namespace {

// A register window that remembers what was written and how wide.
class RegisterWindow : public sim::MmioDevice {
 public:
  // Offset and width are ignored, so the whole window acts as one register.
  uint64_t Read(uint64_t, unsigned) override { return Value; }
  void Write(uint64_t, unsigned Width, uint64_t NewValue) override {
    Value = NewValue;
    LastWidth = Width;
  }
  uint64_t Value = 0x11223344;
  unsigned LastWidth = 0;
};

TEST(IoLib, ReadModifyWriteReturnsWhatItWrote) {
  sim::Machine& M = sim::Machine::Current();
  // Port 0x70 selects the CMOS byte that port 0x71 then reads and writes. The expected 0x81 relies
  // on that byte holding no other bits beforehand.
  IoWrite8(0x70, 0x0F);
  EXPECT_EQ(IoOr8(0x71, 0x81), 0x81);
  EXPECT_EQ(M.Cmos(0x0F), 0x81);

  auto Window = std::make_shared<RegisterWindow>();
  M.MapMmio(0xFEE00000, 0x1000, Window);
  // 0x11223344 & 0xFFFF00FF is 0x11220044, and OR 0x1100 makes it 0x11221144.
  EXPECT_EQ(MmioAndThenOr32(0xFEE000F0, 0xFFFF00FF, 0x1100), 0x11221144u);
  EXPECT_EQ(Window->Value, 0x11221144u);
  EXPECT_EQ(Window->LastWidth, 4u);
  EXPECT_EQ(MmioWrite64(0xFEE00300, 0x0123456789ABCDEFULL), 0x0123456789ABCDEFULL);
  EXPECT_EQ(Window->LastWidth, 8u);
}

TEST(IoLib, PlainMemoryOutsideEveryWindow) {
  // The 8-byte alignment is needed for the 64-bit read below to pass its assertion.
  alignas(8) static volatile uint64_t Cell = 0;
  const UINTN Address = reinterpret_cast<UINTN>(&Cell);
  MmioWrite32(Address, 0xA5A5A5A5);
  MmioWrite16(Address + 4, 0x1234);
  // Little-endian order puts 0x34 at byte 4 and 0x12 at byte 5. Bytes 6 and 7 were never written
  // and stay 0.
  EXPECT_EQ(MmioRead64(Address), 0x00001234A5A5A5A5ULL);
  EXPECT_EQ(MmioRead8(Address + 5), 0x12);
}

TEST(IoLib, MisalignedAccessesAreAssertions) {
  struct Case { void (*Run)(); const char* Text; };
  // Text must match the asserted expression exactly, so renaming Port or Address in the library
  // breaks these cases.
  const Case Cases[] = {
    {[] { IoRead16(0x3F9); }, "(Port & 1) == 0"},
    {[] { IoWrite32(0xCFE, 0); }, "(Port & 3) == 0"},
    {[] { MmioRead16(0x1001); }, "(Address & 1) == 0"},
    {[] { MmioWrite32(0x1002, 0); }, "(Address & 3) == 0"},
    {[] { MmioRead64(0x1004); }, "(Address & 7) == 0"},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(sim::StoppedAssertion(C.Run), C.Text);
  }
}

}  // namespace
