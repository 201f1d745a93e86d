// The firmware volume a DXE core loads a driver from, reduced to what a
// driver reads of its own file: a firmware volume 2 protocol on a new handle
// whose ReadSection serves the sections of one FFS file made by the image
// tool. The loaded image of the driver names that handle as its device, as
// the core does for a driver it dispatched from a volume.
#pragma once

#include <HostFirmware/Harness.h>
#include <Pi/PiFirmwareFile.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadedImage.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

class OwnFileVolume {
 public:
  // Mounts the FFS file at Path; the file must exist.
  EFI_HANDLE Mount(const std::string &Path) {
    std::ifstream In(Path, std::ios::binary);
    File().assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
    Protocol = {nullptr, nullptr, nullptr, ReadSection, nullptr, nullptr, 0, nullptr, nullptr, nullptr};
    Handle = nullptr;
    Boot()->InstallProtocolInterface(&Handle, &gEfiFirmwareVolume2ProtocolGuid, EFI_NATIVE_INTERFACE, &Protocol);
    return Handle;
  }

  // A handle that looks like a loaded driver image on Device (nullptr: one
  // that came from no volume).
  EFI_HANDLE ImageOn(EFI_HANDLE Device) {
    Loaded = {};
    Loaded.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    Loaded.ParentHandle = hostfw::FirmwareImageHandle();
    Loaded.SystemTable = hostfw::SystemTable();
    Loaded.DeviceHandle = Device;
    Loaded.ImageDataType = EfiBootServicesData;
    EFI_HANDLE Image = nullptr;
    Boot()->InstallProtocolInterface(&Image, &gEfiLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE, &Loaded);
    return Image;
  }

 private:
  static EFI_BOOT_SERVICES *Boot() { return hostfw::SystemTable()->BootServices; }
  static std::vector<uint8_t> &File() {
    static std::vector<uint8_t> Bytes;
    return Bytes;
  }
  static uint32_t Size24(const uint8_t *Bytes) { return Bytes[0] | Bytes[1] << 8 | Bytes[2] << 16; }

  // The Instance-th section of the type, read with plain offsets: 24-byte
  // file header, 4-byte section headers, sections 4-aligned in the file.
  static EFI_STATUS EFIAPI ReadSection(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *, CONST EFI_GUID *Name,
                                       EFI_SECTION_TYPE Type, UINTN Instance, VOID **Buffer, UINTN *Size,
                                       UINT32 *Authentication) {
    const std::vector<uint8_t> &Bytes = File();
    if (Bytes.size() < 24 || std::memcmp(Bytes.data(), Name, sizeof(EFI_GUID)) != 0) {
      return EFI_NOT_FOUND;
    }
    size_t End = std::min<size_t>(Size24(&Bytes[20]), Bytes.size());
    for (size_t Offset = 24; Offset + 4 <= End;) {
      uint32_t Length = Size24(&Bytes[Offset]);
      if (Length < 4 || Length > End - Offset) {
        break;
      }
      if (Bytes[Offset + 3] == Type && Instance-- == 0) {
        *Authentication = 0;
        UINTN DataSize = Length - 4;
        if (*Buffer == nullptr) {
          EFI_STATUS Status = Boot()->AllocatePool(EfiBootServicesData, DataSize, Buffer);
          if (EFI_ERROR(Status)) {
            return Status;
          }
        } else if (*Size < DataSize) {
          std::memcpy(*Buffer, &Bytes[Offset + 4], *Size);
          return EFI_WARN_BUFFER_TOO_SMALL;
        }
        std::memcpy(*Buffer, &Bytes[Offset + 4], DataSize);
        *Size = DataSize;
        return EFI_SUCCESS;
      }
      Offset += (Length + 3) & ~3u;
    }
    return EFI_NOT_FOUND;
  }

  EFI_FIRMWARE_VOLUME2_PROTOCOL Protocol{};
  EFI_LOADED_IMAGE_PROTOCOL Loaded{};
  EFI_HANDLE Handle = nullptr;
};
