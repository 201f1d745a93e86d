// The operating system's reader and writer of load options and device
// paths (libefiboot and libefivar), behind an interface of plain bytes so
// that their headers never meet the project's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace efivarpeer {

// Device-path nodes as libefivar makes them (no end node).
std::vector<uint8_t> PciRoot();
std::vector<uint8_t> Pci(uint8_t Device, uint8_t Function);
std::vector<uint8_t> Sata(uint16_t Port);
std::vector<uint8_t> HardDrive(uint32_t Number, uint64_t Start, uint64_t Size, const uint8_t Signature[16]);
std::vector<uint8_t> File(const std::string &Name);
std::vector<uint8_t> Mac(const uint8_t Address[6]);
std::vector<uint8_t> Ipv4(uint32_t Local, uint32_t Remote);
std::vector<uint8_t> End();

// libefivar's text of a device path.
std::string Format(const std::vector<uint8_t> &Path);

// An EFI_LOAD_OPTION made by libefiboot.
std::vector<uint8_t> MakeLoadOption(uint32_t Attributes, const std::vector<uint8_t> &Path,
                                    const std::string &Description, const std::vector<uint8_t> &Optional);

struct LoadOption {
  bool Valid = false;
  uint32_t Attributes = 0;
  std::string Description;  // UTF-8
  std::vector<uint8_t> Path;
  std::vector<uint8_t> Optional;
};
// What libefiboot reads in the bytes.
LoadOption ReadLoadOption(const std::vector<uint8_t> &Bytes);

}  // namespace efivarpeer
