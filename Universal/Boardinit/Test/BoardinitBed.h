// Boardinit on the PEI test bed's bare foundation: a simulated QEMU machine
// (host bridge, CMOS memory bytes, fw_cfg with QEMU's own "etc/e820" map),
// a token store standing in for the PCD PEIM, and the lock-box page mapped
// at its fixed address.
#pragma once

#include <PeiTestBed.h>

#include <Devices/FwCfgDevice.h>
#include <Sim/Machine.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <Library/QemuFwCfgLib.h>

#include "../Boardinit.h"

namespace boardinittest {

// The token store the module's PCD calls reach (defined in BoardinitPcdStandIn.cpp).
extern std::map<UINTN, UINT64> gTokens;
extern std::map<UINTN, unsigned> gTokenSets;
void ResetTokens();

constexpr uint64_t kGiB = 1ULL << 30;
constexpr uint64_t kMiB = 1ULL << 20;

struct E820Entry {
  uint64_t Base;
  uint64_t Length;
  uint32_t Type;  // 1 RAM, 2 reserved
};

// What QEMU gives a machine for one -m: its CMOS memory bytes and its own
// memory map. The two are written down separately, so the map checks what
// the module makes of CMOS.
struct QemuLayout {
  const char* Name;
  sim::HostBridge Bridge;
  uint8_t Cmos34, Cmos35, Cmos5B, Cmos5C, Cmos5D;
  std::vector<E820Entry> E820;
};

// The AMD-vendor CPU models (qemu64 among them) add this just below 1 TiB.
inline const E820Entry kHyperTransportHole = {0xFD00000000ULL, 0x300000000ULL, 2};

inline const std::vector<QemuLayout>& QemuLayouts() {
  static const std::vector<QemuLayout> Layouts = {
      {"pc_m2048", sim::HostBridge::I440FX, 0x00, 0x7F, 0x00, 0x00, 0x00,
       {{0, 0x80000000ULL, 1}, kHyperTransportHole}},
      {"pc_m4096", sim::HostBridge::I440FX, 0x00, 0xBF, 0x00, 0x40, 0x00,
       {{0, 0xC0000000ULL, 1}, {0x100000000ULL, 0x40000000ULL, 1}, kHyperTransportHole}},
      {"q35_m2816", sim::HostBridge::Q35, 0x00, 0x7F, 0x00, 0x30, 0x00,
       {{0, 0x80000000ULL, 1}, {0x100000000ULL, 0x30000000ULL, 1}, kHyperTransportHole}},
      {"q35_m2560", sim::HostBridge::Q35, 0x00, 0x9F, 0x00, 0x00, 0x00,
       {{0, 0xA0000000ULL, 1}, kHyperTransportHole}},
      // Low RAM that does not end at a power of two.
      {"pc_m513", sim::HostBridge::I440FX, 0x10, 0x1F, 0x00, 0x00, 0x00,
       {{0, 0x20100000ULL, 1}, kHyperTransportHole}},
      {"q35_m513", sim::HostBridge::Q35, 0x10, 0x1F, 0x00, 0x00, 0x00,
       {{0, 0x20100000ULL, 1}, kHyperTransportHole}},
      {"pc_m6144", sim::HostBridge::I440FX, 0x00, 0xBF, 0x00, 0xC0, 0x00,
       {{0, 0xC0000000ULL, 1}, {0x100000000ULL, 0xC0000000ULL, 1}, kHyperTransportHole}},
  };
  return Layouts;
}

inline std::vector<uint8_t> EncodeE820(const std::vector<E820Entry>& Entries) {
  std::vector<uint8_t> Bytes;
  auto Put = [&Bytes](uint64_t Value, unsigned Width) {
    for (unsigned I = 0; I < Width; I++) Bytes.push_back(uint8_t(Value >> (8 * I)));
  };
  for (const E820Entry& E : Entries) {
    Put(E.Base, 8);
    Put(E.Length, 8);
    Put(E.Type, 4);
  }
  return Bytes;
}

inline std::vector<uint8_t> Le64(uint64_t Value) {
  std::vector<uint8_t> Bytes;
  for (unsigned I = 0; I < 8; I++) Bytes.push_back(uint8_t(Value >> (8 * I)));
  return Bytes;
}

// One resource descriptor as the walker found it.
struct Resource {
  uint32_t Type;
  uint32_t Attributes;
  uint64_t Base;
  uint64_t Length;
  bool operator==(const Resource&) const = default;
};

struct Allocation {
  uint64_t Base;
  uint64_t Length;
  uint32_t MemoryType;
  bool operator==(const Allocation&) const = default;
};

// Host memory at a fixed guest address the module touches directly;
// MAP_FAILED when the address is taken.
inline void* MapFixed(uint64_t Address, size_t Size) {
  return mmap((void*)(uintptr_t)Address, Size, PROT_READ | PROT_WRITE,
              MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
}

class Bed : public testing::Test {
 protected:
  void SetUp() override {
    ResetTokens();
    BoardinitResetState();
    LockBox = MapFixed(FixedPcdGet32(PcdLockBoxStorageBase), FixedPcdGet32(PcdLockBoxStorageSize));
    if (LockBox == MAP_FAILED) GTEST_SKIP() << "the lock-box address is taken";
    Foundation = new peitest::BareFoundation(1024 * 1024);
  }

  void TearDown() override {
    delete Foundation;
    if (LockBox != MAP_FAILED) munmap(LockBox, FixedPcdGet32(PcdLockBoxStorageSize));
  }

  // A machine as QEMU starts it with this layout; S3 offered or not.
  void Boot(const QemuLayout& Layout, bool OfferS3 = false, uint16_t Processors = 1) {
    sim::Machine& M = sim::Machine::Current();
    M.Reset(Layout.Bridge);
    M.Cmos(0x34) = Layout.Cmos34;
    M.Cmos(0x35) = Layout.Cmos35;
    M.Cmos(0x5B) = Layout.Cmos5B;
    M.Cmos(0x5C) = Layout.Cmos5C;
    M.Cmos(0x5D) = Layout.Cmos5D;
    // A machine reset forgets the IDT register the services pointer hangs off.
    delete Foundation;
    Foundation = new peitest::BareFoundation(1024 * 1024);
    Device = sim::FwCfgDevice::Install();
    Device->SetItemValue(0x05, Processors, 2);
    Device->AddFile("etc/e820", EncodeE820(Layout.E820));
    Device->AddFile("etc/system-states", std::vector<uint8_t>{0x81, 0x00, 0x00, uint8_t(OfferS3 ? 0x81 : 0x01), 0x00, 0x01});
  }

  // The constructor's probe, once the device holds what the test put in it.
  void Probe() { ASSERT_EQ(QemuFwCfgInitialize(), RETURN_SUCCESS); }

  std::vector<peitest::HobEntry> Hobs() { return peitest::WalkHobList(Foundation->Phit()); }

  std::vector<Resource> Resources(uint32_t Type) {
    std::vector<Resource> Out;
    for (const peitest::HobEntry& H : peitest::HobsOfType(Hobs(), EFI_HOB_TYPE_RESOURCE_DESCRIPTOR)) {
      auto* R = reinterpret_cast<const EFI_HOB_RESOURCE_DESCRIPTOR*>(H.Address);
      if (R->ResourceType == Type) {
        Out.push_back({R->ResourceType, R->ResourceAttribute, R->PhysicalStart, R->ResourceLength});
      }
    }
    return Out;
  }

  std::vector<Allocation> Allocations() {
    std::vector<Allocation> Out;
    for (const peitest::HobEntry& H : peitest::HobsOfType(Hobs(), EFI_HOB_TYPE_MEMORY_ALLOCATION)) {
      auto* A = reinterpret_cast<const EFI_HOB_MEMORY_ALLOCATION*>(H.Address);
      Out.push_back({A->AllocDescriptor.MemoryBaseAddress, A->AllocDescriptor.MemoryLength,
                     (uint32_t)A->AllocDescriptor.MemoryType});
    }
    return Out;
  }

  uint64_t PeiMemoryBase() { return Foundation->Private().PhysicalMemoryBegin; }
  uint64_t PeiMemoryLength() { return Foundation->Private().PhysicalMemoryLength; }

  peitest::BareFoundation* Foundation = nullptr;
  std::shared_ptr<sim::FwCfgDevice> Device;
  void* LockBox = MAP_FAILED;
};

}  // namespace boardinittest
