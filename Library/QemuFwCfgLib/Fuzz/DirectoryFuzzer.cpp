// Fuzz target: any bytes as the fw_cfg device's file directory, read
// through the ports or through DMA, with the files it names holding any
// bytes: the library's probe, file lookups by name and the settings read
// from files (sleep states, booleans).
//
// Input: byte 0 bit 0 offers DMA; byte 1 is the length N of the content
// every named item (selectors 0x20-0x27) holds, the next N bytes; the rest
// is the directory item as the device hands it out.
#include <Devices/FwCfgDevice.h>
#include <Sim/Fuzz.h>

#include <string>
#include <vector>

#include <Library/QemuFwCfgLib.h>

extern "C" int QuilFuzzOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2) {
    return 0;
  }
  size_t ContentSize = Data[1] < Size - 2 ? Data[1] : Size - 2;
  std::vector<uint8_t> Content(Data + 2, Data + 2 + ContentSize);
  std::vector<uint8_t> Directory(Data + 2 + ContentSize, Data + Size);
  // A count past the entries present is read as zero entries up to the
  // selector limit, 16 thousand of them; the unit tests cover that walk.
  // Here the count is cut to one more than the entries present, so that
  // inputs stay quick.
  // (The device reads zeros past the end of an item, so a directory shorter
  // than its count reads as that count padded with zeros.)
  if (Directory.size() < 4) {
    Directory.resize(4, 0);
  }
  {
    uint32_t Count = (uint32_t)Directory[0] << 24 | Directory[1] << 16 | Directory[2] << 8 | Directory[3];
    uint32_t Present = (uint32_t)((Directory.size() - 4) / 64);
    if (Count > Present + 1) {
      Count = Present + 1;
      Directory[0] = (uint8_t)(Count >> 24);
      Directory[1] = (uint8_t)(Count >> 16);
      Directory[2] = (uint8_t)(Count >> 8);
      Directory[3] = (uint8_t)Count;
    }
  }

  sim::Machine::Current().Reset();
  auto Device = sim::FwCfgDevice::Install((Data[0] & 1) != 0);
  for (uint16_t Selector = sim::FwCfgDevice::kFirstFileItem; Selector < sim::FwCfgDevice::kFirstFileItem + 8; Selector++) {
    Device->SetItem(Selector, Content);
  }
  Device->SetRawDirectory(Directory);
  if (RETURN_ERROR(QemuFwCfgInitialize())) {
    return 0;
  }

  FIRMWARE_CONFIG_ITEM Item;
  UINTN FileSize;
  QemuFwCfgFindFile("etc/e820", &Item, &FileSize);
  // The first entry's own name, however long and whatever it holds.
  if (Directory.size() >= 4 + 64) {
    std::string Name(reinterpret_cast<const char*>(&Directory[4 + 8]), sim::FwCfgDevice::kNameSize);
    QemuFwCfgFindFile(Name.c_str(), &Item, &FileSize);
  }
  QemuFwCfgS3Enabled();
  BOOLEAN Setting;
  QemuFwCfgGetBoolean("opt/quil/setting", &Setting);
  return 0;
}
