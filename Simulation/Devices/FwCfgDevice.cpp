// QEMU's firmware-configuration device on the simulated machine's ports.
#include "FwCfgDevice.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

namespace {

// Models the device as a map of numbered byte items with one selected item and a read position.
// Port writes select an item or assemble a DMA record address; data-port reads and DMA transfers
// then share the same selection and position, so mixing them continues where the other stopped.
// Named files are ordinary items with a generated directory item describing them. DMA addresses
// are used directly as host pointers, so a record and its buffer must be valid memory of this
// process.
constexpr uint32_t kControlError = 0x01;
constexpr uint32_t kControlRead = 0x02;
constexpr uint32_t kControlSkip = 0x04;
constexpr uint32_t kControlSelect = 0x08;
constexpr uint32_t kControlWrite = 0x10;

// "QEMU CFG": what the DMA address register reads, byte by byte.
constexpr char kDmaSignature[] = "QEMU CFG";

[[noreturn]] void Fatal(const char* Text) {
  std::fprintf(stderr, "sim fw_cfg: %s\n", Text);
  std::abort();
}

uint32_t LoadBe32(const uint8_t* Where) {
  return (uint32_t{Where[0]} << 24) | (uint32_t{Where[1]} << 16) | (uint32_t{Where[2]} << 8) | Where[3];
}

// Appends Width bytes, highest first: 0x20 with width 2 gives 00 20. Testing before the decrement
// lets the unsigned counter reach byte 0 without wrapping.
void StoreBe(std::vector<uint8_t>& Out, uint64_t Value, unsigned Width) {
  for (unsigned Byte = Width; Byte-- > 0;) {
    Out.push_back(static_cast<uint8_t>(Value >> (8 * Byte)));
  }
}

// The bytes a little-endian port access puts on the bus, as a big-endian
// register sees them.
uint32_t Swap32(uint32_t Value) { return __builtin_bswap32(Value); }

}  // namespace

FwCfgDevice::FwCfgDevice(bool OfferDma) : OfferDma_(OfferDma) {
  SetItem(0, {'Q', 'E', 'M', 'U'});
  SetRevision(OfferDma ? 3 : 1);
  SetItemValue(0x05, 1, 2);
  SetItemValue(0x0F, 1, 2);
  // With no files yet this gives a directory of just a zero count, so it can be read from the
  // start.
  BuildDirectory();
}

std::shared_ptr<FwCfgDevice> FwCfgDevice::Install(bool OfferDma) {
  auto Device = std::make_shared<FwCfgDevice>(OfferDma);
  Machine& M = Machine::Current();
  M.MapPorts(kSelectorPort, 2, Device);
  if (OfferDma) {
    M.MapPorts(kDmaPort, 8, Device);
  }
  return Device;
}

// Replaces the whole entry, including the writable flag. It does not touch the read position, even
// if this item is selected.
void FwCfgDevice::SetItem(uint16_t Selector, std::vector<uint8_t> Bytes, bool Writable) {
  Items_[Selector] = Entry{std::move(Bytes), Writable};
}

// Stores the lowest byte first, unlike the directory fields: 3 with width 4 becomes 03 00 00 00.
void FwCfgDevice::SetItemValue(uint16_t Selector, uint64_t Value, unsigned Width) {
  std::vector<uint8_t> Bytes;
  for (unsigned Byte = 0; Byte < Width; ++Byte) {
    Bytes.push_back(static_cast<uint8_t>(Value >> (8 * Byte)));
  }
  SetItem(Selector, std::move(Bytes));
}

void FwCfgDevice::RemoveItem(uint16_t Selector) { Items_.erase(Selector); }

const std::vector<uint8_t>& FwCfgDevice::Item(uint16_t Selector) const {
  // Static because the returned reference has to outlive the call.
  static const std::vector<uint8_t> kNone;
  auto It = Items_.find(Selector);
  return It == Items_.end() ? kNone : It->second.Bytes;
}

uint16_t FwCfgDevice::AddFile(const std::string& Name, std::vector<uint8_t> Bytes, bool Writable) {
  // BuildDirectory copies the name into a field of this size, so a longer one would overrun it.
  if (Name.size() > kNameSize) {
    Fatal("a file name has at most 56 bytes");
  }
  // Files_ only grows, so its size yields the next number: the third file gets 0x22.
  const uint16_t Selector = static_cast<uint16_t>(kFirstFileItem + Files_.size());
  if (Selector >= 0x4000) {
    Fatal("no file selector left");
  }
  // The item has to exist before the rebuild, which takes the file's size from Items_.
  SetItem(Selector, std::move(Bytes), Writable);
  Files_.push_back({Name, Selector});
  BuildDirectory();
  return Selector;
}

uint16_t FwCfgDevice::AddFile(const std::string& Name, const std::string& Text) {
  return AddFile(Name, std::vector<uint8_t>(Text.begin(), Text.end()));
}

void FwCfgDevice::SetRawDirectory(std::vector<uint8_t> Bytes) { SetItem(kDirectoryItem, std::move(Bytes)); }

// Writes a 4-byte count, then 64 bytes per file: size 4, selector 2, zero 2, name 56, with
// big-endian integers. Two files make 4 + 2 * 64 = 132 bytes. Sizes are taken now, so replacing a
// file's item later leaves the directory as it was.
void FwCfgDevice::BuildDirectory() {
  std::vector<uint8_t> Directory;
  StoreBe(Directory, Files_.size(), 4);
  for (const File& F : Files_) {
    StoreBe(Directory, Items_[F.Selector].Bytes.size(), 4);
    StoreBe(Directory, F.Selector, 2);
    StoreBe(Directory, 0, 2);
    std::vector<uint8_t> Name(kNameSize, 0);
    std::memcpy(Name.data(), F.Name.data(), F.Name.size());
    Directory.insert(Directory.end(), Name.begin(), Name.end());
  }
  SetItem(kDirectoryItem, std::move(Directory));
}

void FwCfgDevice::Select(uint16_t Selector) {
  Selected_ = Selector;
  Position_ = 0;
}

// Looks the item up afresh on each access, so adding or removing items takes effect under a live
// selection. Null means the selected item is absent.
FwCfgDevice::Entry* FwCfgDevice::Current() {
  auto It = Items_.find(Selected_);
  return It == Items_.end() ? nullptr : &It->second;
}

uint32_t FwCfgDevice::Read(uint16_t Port, unsigned Width) {
  if (Port >= kDmaPort && Port < kDmaPort + 8) {
    uint32_t Value = 0;
    // A 4-byte read at 0x514 has 'Q' in its lowest byte and 'U' in its highest. Bytes beyond the
    // eight-character signature stay zero.
    for (unsigned Byte = 0; Byte < Width && Port - kDmaPort + Byte < 8; ++Byte) {
      Value |= uint32_t{static_cast<uint8_t>(kDmaSignature[Port - kDmaPort + Byte])} << (8 * Byte);
    }
    return Value;
  }
  if (Port != kDataPort) {
    return 0;  // the selector port reads nothing useful
  }
  // One byte per byte of the access, each the next of the item.
  uint32_t Value = 0;
  for (unsigned Byte = 0; Byte < Width; ++Byte) {
    ++DataPortReads_;
    const Entry* E = Current();
    // At the end of the item the position stops, and further bytes read as zero but still count in
    // DataPortReads_.
    if (E != nullptr && Position_ < E->Bytes.size()) {
      Value |= uint32_t{E->Bytes[Position_++]} << (8 * Byte);
    }
  }
  return Value;
}

void FwCfgDevice::Write(uint16_t Port, unsigned Width, uint32_t Value) {
  if (Port == kSelectorPort) {
    Select(static_cast<uint16_t>(Value));
  } else if (Port == kDmaPort && Width == 4) {
    // The register is big-endian, so a high half of 1 arrives from a little-endian write as
    // 0x01000000 and must be swapped.
    DmaAddress_ = uint64_t{Swap32(Value)} << 32;
  } else if (Port == kDmaPort + 4 && Width == 4) {
    // The low half completes the address and starts the transfer. Clearing the stored half means a
    // later low write on its own addresses memory below 4 GB.
    const uint64_t Record = DmaAddress_ | Swap32(Value);
    DmaAddress_ = 0;
    Transfer(Record);
  }
  // Data-port writes are ignored, as on QEMU since 2.4.
}

// Carries out the record: 4 bytes of control, 4 of length and 8 of address, big-endian. Control
// 0x0019000A takes item 0x19 from its high half, selects it (0x08) and reads (0x02). Attempts with
// a zero address or a forced failure are counted too.
void FwCfgDevice::Transfer(uint64_t RecordAddress) {
  ++DmaTransfers_;
  if (RecordAddress == 0) {
    return;  // nothing to answer to
  }
  uint8_t* Record = reinterpret_cast<uint8_t*>(RecordAddress);
  const uint32_t Control = LoadBe32(Record);
  const uint32_t Length = LoadBe32(Record + 4);
  const uint64_t Address = (uint64_t{LoadBe32(Record + 8)} << 32) | LoadBe32(Record + 12);
  uint32_t Result = kControlError;
  // A forced failure skips the select as well, so the earlier selection and position survive.
  if (!FailDma_) {
    if ((Control & kControlSelect) != 0) {
      Select(static_cast<uint16_t>(Control >> 16));
    }
    Result = Move(Control, Length, Address);
  }
  const uint8_t Done[4] = {static_cast<uint8_t>(Result >> 24), static_cast<uint8_t>(Result >> 16),
                           static_cast<uint8_t>(Result >> 8), static_cast<uint8_t>(Result)};
  // Overwrites just the control word, which is how the guest sees completion: zero for success,
  // the error bit otherwise.
  std::memcpy(Record, Done, sizeof(Done));
}

// One operation of a transfer; the control value the device leaves.
uint32_t FwCfgDevice::Move(uint32_t Control, uint32_t Length, uint64_t Address) {
  Entry* E = Current();
  const uint64_t Size = E == nullptr ? 0 : E->Bytes.size();
  // The position can lie past the end if the selected item was replaced by a shorter one, and a
  // plain subtraction would wrap.
  const uint64_t Available = Position_ < Size ? Size - Position_ : 0;
  const uint64_t Count = Length < Available ? Length : Available;
  uint8_t* Guest = reinterpret_cast<uint8_t*>(Address);
  // Read is tested first, so it wins over write and skip bits. Reading 10 bytes at position 1 of a
  // 4-byte item copies 3, zeroes 7 and ends at position 4.
  if ((Control & kControlRead) != 0) {
    if (Length != 0 && Guest == nullptr) {
      return kControlError;
    }
    if (Count != 0) {
      std::memcpy(Guest, E->Bytes.data() + Position_, Count);
    }
    if (Length > Count) {
      std::memset(Guest + Count, 0, Length - Count);  // past the end reads zeros
    }
  } else if ((Control & kControlWrite) != 0) {
    // A write must fit entirely within the existing bytes, so it never resizes the item. A refused
    // one changes neither data nor position.
    if (E == nullptr || !E->Writable || Count != Length || (Length != 0 && Guest == nullptr)) {
      return kControlError;
    }
    if (Count != 0) {
      std::memcpy(E->Bytes.data() + Position_, Guest, Count);
    }
  } else if ((Control & kControlSkip) == 0) {
    return 0;  // a select alone
  }
  // Read, write and skip all advance by the clamped count, so none of them moves beyond the end.
  Position_ += Count;
  return 0;
}

}  // namespace sim
