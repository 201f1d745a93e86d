// QEMU's firmware-configuration device ("fw_cfg") on the x86 ports of the
// simulated machine.
//
// Selector at 0x510 (16-bit write), data at 0x511 (one byte per read, zeros
// past the end of an item), and, when DMA is offered, the 64-bit big-endian
// DMA address register at 0x514-0x51B: a 32-bit write of the high half at
// 0x514, then of the low half at 0x518, starts the transfer described by the
// record at that address, which here is a host address. Transfers read,
// write (writable items only), skip and select like QEMU's, and finish
// inside the port write.
//
// A fresh device says "QEMU", revision 3 (ports and DMA) or, without DMA,
// revision 1 with nothing decoded at 0x514; item 0x05 and item 0x0F read 1;
// the directory (item 0x19) lists the files added, with selectors from 0x20
// in the order they were added.
#pragma once

#include <Sim/Machine.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sim {

class FwCfgDevice : public PortDevice {
 public:
  static constexpr uint16_t kSelectorPort = 0x510;
  static constexpr uint16_t kDataPort = 0x511;
  static constexpr uint16_t kDmaPort = 0x514;        // 8 ports: high half, then low half
  static constexpr uint16_t kDirectoryItem = 0x19;
  static constexpr uint16_t kFirstFileItem = 0x20;
  static constexpr size_t kNameSize = 56;            // bytes of a directory name field

  explicit FwCfgDevice(bool OfferDma = true);

  // A fresh device mapped on the current machine (ports 0x510-0x511, and
  // 0x514-0x51B when DMA is offered). The machine keeps it until its reset.
  static std::shared_ptr<FwCfgDevice> Install(bool OfferDma = true);

  // Numbered items. A little-endian integer item of Width bytes, or raw bytes.
  void SetItem(uint16_t Selector, std::vector<uint8_t> Bytes, bool Writable = false);
  void SetItemValue(uint16_t Selector, uint64_t Value, unsigned Width);
  void RemoveItem(uint16_t Selector);
  const std::vector<uint8_t>& Item(uint16_t Selector) const;   // empty when absent
  void SetSignature(uint32_t Value) { SetItemValue(0, Value, 4); }
  void SetRevision(uint32_t Value) { SetItemValue(1, Value, 4); }

  // Named items: the next free file selector, listed in the directory. A
  // name of exactly 56 characters fills its field without a terminating NUL
  // (QEMU never does that; a device that did must still be read safely).
  uint16_t AddFile(const std::string& Name, std::vector<uint8_t> Bytes, bool Writable = false);
  uint16_t AddFile(const std::string& Name, const std::string& Text);

  // Replaces the directory item by these bytes (a count that lies, a short
  // directory); the next AddFile builds it again from the files.
  void SetRawDirectory(std::vector<uint8_t> Bytes);

  // Every DMA transfer from now on ends with the error bit and moves nothing.
  void FailDma(bool On) { FailDma_ = On; }

  // What the code under test did.
  uint16_t Selected() const { return Selected_; }
  uint64_t Position() const { return Position_; }
  unsigned DataPortReads() const { return DataPortReads_; }
  unsigned DmaTransfers() const { return DmaTransfers_; }

  uint32_t Read(uint16_t Port, unsigned Width) override;
  void Write(uint16_t Port, unsigned Width, uint32_t Value) override;

 private:
  struct Entry {
    std::vector<uint8_t> Bytes;
    bool Writable = false;
  };
  struct File {
    std::string Name;
    uint16_t Selector;
  };

  void Select(uint16_t Selector);
  Entry* Current();
  void BuildDirectory();
  void Transfer(uint64_t RecordAddress);
  uint32_t Move(uint32_t Control, uint32_t Length, uint64_t Address);

  bool OfferDma_;
  bool FailDma_ = false;
  std::map<uint16_t, Entry> Items_;
  std::vector<File> Files_;
  uint16_t Selected_ = 0;
  uint64_t Position_ = 0;
  uint64_t DmaAddress_ = 0;
  unsigned DataPortReads_ = 0;
  unsigned DmaTransfers_ = 0;
};

}  // namespace sim
