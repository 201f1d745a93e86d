// libefiboot and libefivar behind EfivarPeer.h.
#include "EfivarPeer.h"

extern "C" {
#include <efivar/efiboot.h>
#include <efivar/efivar.h>
}

namespace efivarpeer {
namespace {

// Wraps the C calls of libefivar and libefiboot so that they take and return byte vectors. Made
// hands a 4096-byte buffer to one node maker and trims it to the size the maker reports. A
// negative size, the libraries' sign of failure, becomes an empty vector, so callers test for
// emptiness instead of reading errno. Inputs that the C functions take through non-const pointers
// are copied first.
template <typename F>
std::vector<uint8_t> Made(F Make) {
  std::vector<uint8_t> Buffer(4096);
  ssize_t Size = Make(Buffer.data(), (ssize_t)Buffer.size());
  Buffer.resize(Size < 0 ? 0 : (size_t)Size);
  return Buffer;
}

}  // namespace

std::vector<uint8_t> PciRoot() {
  return Made([](uint8_t *B, ssize_t S) { return efidp_make_acpi_hid(B, S, EFIDP_ACPI_PCI_ROOT_HID, 0); });
}
std::vector<uint8_t> Pci(uint8_t Device, uint8_t Function) {
  return Made([=](uint8_t *B, ssize_t S) { return efidp_make_pci(B, S, Device, Function); });
}
// The -1 is the port multiplier field. It is stored as 0xFFFF, meaning none, and shows as 65535 in
// the text form.
std::vector<uint8_t> Sata(uint16_t Port) {
  return Made([=](uint8_t *B, ssize_t S) { return efidp_make_sata(B, S, Port, -1, 0); });
}
std::vector<uint8_t> HardDrive(uint32_t Number, uint64_t Start, uint64_t Size, const uint8_t Signature[16]) {
  std::vector<uint8_t> Copy(Signature, Signature + 16);
  return Made([&](uint8_t *B, ssize_t S) {
    return efidp_make_hd(B, S, Number, Start, Size, Copy.data(), EFIDP_HD_FORMAT_GPT, EFIDP_HD_SIGNATURE_GUID);
  });
}
std::vector<uint8_t> File(const std::string &Name) {
  std::string Copy = Name;
  return Made([&](uint8_t *B, ssize_t S) { return efidp_make_file(B, S, Copy.data()); });
}
// The lambda captures only the pointer, which is enough because Made runs it before this function
// returns.
std::vector<uint8_t> Mac(const uint8_t Address[6]) {
  return Made([=](uint8_t *B, ssize_t S) { return efidp_make_mac_addr(B, S, 1, Address, 6); });
}
std::vector<uint8_t> Ipv4(uint32_t Local, uint32_t Remote) {
  return Made([=](uint8_t *B, ssize_t S) {
    // No gateway, a 24-bit netmask, local port 0, remote port 80, and protocol 6, which is TCP.
    return efidp_make_ipv4(B, S, Local, Remote, 0, 0xFFFFFF00, 0, 80, 6, 0);
  });
}
std::vector<uint8_t> End() {
  return Made([](uint8_t *B, ssize_t S) { return efidp_make_end_entire(B, S); });
}

// Gives an empty string when libefivar cannot format the path.
std::string Format(const std::vector<uint8_t> &Path) {
  std::vector<char> Text(4096);
  std::vector<uint8_t> Copy = Path;
  ssize_t Size = efidp_format_device_path(Text.data(), Text.size(), (const_efidp)Copy.data(), (ssize_t)Copy.size());
  return Size < 0 ? std::string() : std::string(Text.data());
}

std::vector<uint8_t> MakeLoadOption(uint32_t Attributes, const std::vector<uint8_t> &Path,
                                    const std::string &Description, const std::vector<uint8_t> &Optional) {
  std::vector<uint8_t> PathCopy = Path, OptionalCopy = Optional;
  std::string Text = Description;
  std::vector<uint8_t> Buffer(8192);
  // The description goes in as UTF-8 and is stored as 16-bit characters. Without optional data a
  // null pointer and size 0 are passed.
  ssize_t Size = efi_loadopt_create(Buffer.data(), (ssize_t)Buffer.size(), Attributes, (efidp)PathCopy.data(),
                                    (ssize_t)PathCopy.size(), (unsigned char *)Text.data(),
                                    OptionalCopy.empty() ? nullptr : OptionalCopy.data(), OptionalCopy.size());
  Buffer.resize(Size < 0 ? 0 : (size_t)Size);
  return Buffer;
}

// Checks validity before reading any field. For bytes that are no load option the result keeps its
// defaults, with Valid false.
LoadOption ReadLoadOption(const std::vector<uint8_t> &Bytes) {
  LoadOption Out;
  std::vector<uint8_t> Copy = Bytes;
  auto *Option = reinterpret_cast<efi_load_option *>(Copy.data());
  // Emptiness is tested first, because an empty vector may have no storage to point at.
  if (Copy.empty() || !efi_loadopt_is_valid(Option, Copy.size())) {
    return Out;
  }
  Out.Valid = true;
  Out.Attributes = efi_loadopt_attrs(Option);
  const unsigned char *Description = efi_loadopt_desc(Option, (ssize_t)Copy.size());
  Out.Description = Description == nullptr ? "" : reinterpret_cast<const char *>(Description);
  uint16_t PathLength = efi_loadopt_pathlen(Option, (ssize_t)Copy.size());
  const uint8_t *Path = reinterpret_cast<const uint8_t *>(efi_loadopt_path(Option, (ssize_t)Copy.size()));
  if (Path != nullptr) {
    // The library's pointer leads into Copy, so the path bytes are copied out before Copy goes
    // away; the optional data below likewise.
    Out.Path.assign(Path, Path + PathLength);
  }
  unsigned char *Data = nullptr;
  size_t Length = 0;
  if (efi_loadopt_optional_data(Option, Copy.size(), &Data, &Length) == 0 && Data != nullptr) {
    Out.Optional.assign(Data, Data + Length);
  }
  return Out;
}

}  // namespace efivarpeer
