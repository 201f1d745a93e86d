// Block devices over host files and memory, disk information, and the
// pieces the other stand-ins share.
#include "Internal.h"

#include <Protocol/DiskInfo.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace storage {
namespace {

// Wraps a host file or a caller's memory in a record holding a block I/O table, media data and a
// reader function, and publishes that record on a firmware handle. A read enters at ReadBlocks,
// which casts the table pointer back to its record, checks media id and range, and hands the
// reader a byte offset. The three lists own the published records, so a record has to stay listed
// while the firmware holds pointers into it. Install empties the lists before it sets up the
// drivers, so disks are added after it.
std::list<std::unique_ptr<BlockDevice>> gDevices;
// Block I/O put on handles of others (their paths are theirs).
std::list<std::unique_ptr<BlockDevice>> gAttached;

// Keeps its own copies of both answers, so the caller's vectors may go away. InfoOf casts the
// protocol pointer straight to the record, which is why Protocol has to stay the first member.
struct DiskInfoRecord {
  EFI_DISK_INFO_PROTOCOL Protocol;  // first
  std::vector<uint8_t> Identify;
  std::vector<uint8_t> Inquiry;
  EFI_HANDLE Handle;
};
std::list<std::unique_ptr<DiskInfoRecord>> gDiskInfos;

// Works only while BlockIo is the first member of BlockDevice, so that table and record share one
// address.
BlockDevice &DeviceOf(EFI_BLOCK_IO_PROTOCOL *This) { return *reinterpret_cast<BlockDevice *>(This); }

EFI_STATUS EFIAPI Reset(EFI_BLOCK_IO_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }

// The order of the checks decides the answer: a stale media id wins over bad arguments, a null
// buffer is refused even for zero bytes, and a zero-byte read succeeds whatever the block number.
EFI_STATUS EFIAPI ReadBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN Size, VOID *Buffer) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  BlockDevice &Device = DeviceOf(This);
  const EFI_BLOCK_IO_MEDIA &Media = Device.Media;
  if (MediaId != Media.MediaId) {
    return EFI_MEDIA_CHANGED;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Size == 0) {
    return EFI_SUCCESS;
  }
  if (Size % Media.BlockSize != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  uint64_t Blocks = Size / Media.BlockSize;
  // The first test keeps LastBlock - Lba from wrapping below zero. With LastBlock 99 and Lba 98,
  // two blocks remain (99 - 98 + 1), so a read of three is refused.
  if (Lba > Media.LastBlock || Blocks > Media.LastBlock - Lba + 1) {
    return EFI_INVALID_PARAMETER;
  }
  return Device.ReadBytes(Lba * Media.BlockSize, Buffer, Size) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS EFIAPI WriteBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA, UINTN, VOID *) {
  return (This != nullptr && MediaId != DeviceOf(This).Media.MediaId) ? EFI_MEDIA_CHANGED : EFI_WRITE_PROTECTED;
}

EFI_STATUS EFIAPI FlushBlocks(EFI_BLOCK_IO_PROTOCOL *) { return EFI_SUCCESS; }

DiskInfoRecord &InfoOf(EFI_DISK_INFO_PROTOCOL *This) { return *reinterpret_cast<DiskInfoRecord *>(This); }

// Shared size handshake of Inquiry and Identify: a buffer that is too small gets the needed size
// back in Size, so the caller can retry. Missing data is reported before Size is looked at or
// changed.
EFI_STATUS Answer(const std::vector<uint8_t> &Data, VOID *Buffer, UINT32 *Size) {
  if (Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Data.empty()) {
    return EFI_NOT_FOUND;
  }
  if (*Size < Data.size()) {
    *Size = (UINT32)Data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, Data.data(), Data.size());
  *Size = (UINT32)Data.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Inquiry(EFI_DISK_INFO_PROTOCOL *This, VOID *Data, UINT32 *Size) {
  return Answer(InfoOf(This).Inquiry, Data, Size);
}
EFI_STATUS EFIAPI Identify(EFI_DISK_INFO_PROTOCOL *This, VOID *Data, UINT32 *Size) {
  return Answer(InfoOf(This).Identify, Data, Size);
}
EFI_STATUS EFIAPI SenseData(EFI_DISK_INFO_PROTOCOL *, VOID *, UINT32 *, UINT8 *) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI WhichIde(EFI_DISK_INFO_PROTOCOL *, UINT32 *, UINT32 *) { return EFI_UNSUPPORTED; }

// Fills the whole field, cutting longer text and padding shorter text with blanks. Swapped
// exchanges the bytes of each pair through Index ^ 1, so "ABCD" is stored as "BADC"; Length must
// then be even, or the last byte lands outside the field.
void PutText(std::vector<uint8_t> &Data, size_t At, size_t Length, const std::string &Text, bool Swapped) {
  for (size_t Index = 0; Index < Length; ++Index) {
    char Char = Index < Text.size() ? Text[Index] : ' ';
    Data[At + (Swapped ? (Index ^ 1) : Index)] = (uint8_t)Char;
  }
}

std::vector<uint8_t> PciPath(uint8_t Device, uint8_t Function) {
  std::vector<uint8_t> Path = Node(ACPI_DEVICE_PATH, ACPI_DP, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0});
  // The payload holds the function before the device, the reverse of this function's parameters.
  std::vector<uint8_t> Pci = Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {Function, Device});
  Path.insert(Path.end(), Pci.begin(), Pci.end());
  return Path;
}

}  // namespace

BlockDevice::~BlockDevice() {
  if (Fd >= 0) {
    close(Fd);
  }
}

// Builds one device-path node. The length counts the four header bytes and is stored low byte
// first: a 6-byte payload gives 10, stored as 0x0A, 0x00. The end node is added separately by
// AppendEnd.
std::vector<uint8_t> Node(uint8_t Type, uint8_t SubType, const std::vector<uint8_t> &Payload) {
  uint16_t Length = (uint16_t)(4 + Payload.size());
  std::vector<uint8_t> Bytes = {Type, SubType, (uint8_t)(Length & 0xFF), (uint8_t)(Length >> 8)};
  Bytes.insert(Bytes.end(), Payload.begin(), Payload.end());
  return Bytes;
}

void AppendEnd(std::vector<uint8_t> &Path) {
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
}

// Returns the nodes without the end node, so that further nodes can be appended. A null path gives
// an empty result.
std::vector<uint8_t> PathBody(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  std::vector<uint8_t> Body;
  const auto *Bytes = reinterpret_cast<const uint8_t *>(Path);
  size_t Offset = 0;
  while (Path != nullptr && !(Bytes[Offset] == END_DEVICE_PATH_TYPE && Bytes[Offset + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE)) {
    uint16_t Length = (uint16_t)(Bytes[Offset + 2] | (Bytes[Offset + 3] << 8));
    // A node shorter than its own header is malformed, and a length of 0 would keep the loop on
    // the same node forever.
    if (Length < 4) {
      return {};
    }
    Offset += Length;
  }
  Body.assign(Bytes, Bytes + Offset);
  return Body;
}

BlockDevice *NewBlockDevice(const std::vector<uint8_t> &Path, uint64_t Size, const DiskOptions &Options,
                            std::function<bool(uint64_t, void *, size_t)> Reader, bool LogicalPartition) {
  // At least one full block is required, since LastBlock is the block count minus one: 1 MiB in
  // 512-byte blocks is 2048 blocks with LastBlock 2047, while zero blocks would wrap around.
  if (Options.BlockSize == 0 || Size < Options.BlockSize || Size % Options.BlockSize != 0) {
    return nullptr;
  }
  auto Device = std::make_unique<BlockDevice>();
  Device->Media.MediaId = Options.MediaId;
  Device->Media.RemovableMedia = Options.Removable;
  Device->Media.MediaPresent = TRUE;
  Device->Media.LogicalPartition = LogicalPartition;
  Device->Media.ReadOnly = TRUE;
  Device->Media.BlockSize = Options.BlockSize;
  Device->Media.IoAlign = 0;
  Device->Media.LastBlock = Size / Options.BlockSize - 1;
  Device->BlockIo.Revision = 0x00010000;
  Device->BlockIo.Media = &Device->Media;
  Device->BlockIo.Reset = Reset;
  Device->BlockIo.ReadBlocks = ReadBlocks;
  Device->BlockIo.WriteBlocks = WriteBlocks;
  Device->BlockIo.FlushBlocks = FlushBlocks;
  Device->ReadBytes = std::move(Reader);
  // The path is copied before the install because the firmware is given a pointer into this
  // vector; it must not be resized while the protocol is installed.
  Device->DevicePath = Path;
  EFI_STATUS Status = Bs()->InstallMultipleProtocolInterfaces(&Device->Handle, &gEfiBlockIoProtocolGuid,
                                                              &Device->BlockIo, &gEfiDevicePathProtocolGuid,
                                                              Device->DevicePath.data(), nullptr);
  if (EFI_ERROR(Status)) {
    return nullptr;
  }
  gDevices.push_back(std::move(Device));
  return gDevices.back().get();
}

// Uninstalling must name the very pointers that were installed. If the firmware refuses, the
// record stays listed, because its interfaces are still in use; on success Device is destroyed and
// its file closed, so the caller must drop the pointer.
EFI_STATUS DeleteBlockDevice(BlockDevice *Device) {
  EFI_STATUS Status = Bs()->UninstallMultipleProtocolInterfaces(Device->Handle, &gEfiBlockIoProtocolGuid,
                                                                &Device->BlockIo, &gEfiDevicePathProtocolGuid,
                                                                Device->DevicePath.data(), nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  gDevices.remove_if([&](const std::unique_ptr<BlockDevice> &Entry) { return Entry.get() == Device; });
  return EFI_SUCCESS;
}

// Frees the records without uninstalling their protocols, so it fits only when the firmware that
// held them is no longer used.
void ForgetDevices() {
  gDevices.clear();
  gAttached.clear();
  gDiskInfos.clear();
}

// Both handle fields are filled in after the install, because the handle exists only then. The FAT
// driver later passes DriverBindingHandle as its agent when it opens and closes block I/O.
EFI_STATUS InstallBinding(EFI_DRIVER_BINDING_PROTOCOL *Binding) {
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = Bs()->InstallProtocolInterface(&Handle, &gEfiDriverBindingProtocolGuid, EFI_NATIVE_INTERFACE,
                                                     Binding);
  Binding->ImageHandle = Handle;
  Binding->DriverBindingHandle = Handle;
  return Status;
}

EFI_STATUS Install(EFI_SYSTEM_TABLE *SystemTable, bool WithRamDisk) {
  if (SystemTable == nullptr || SystemTable != hostfw::SystemTable()) {
    return EFI_INVALID_PARAMETER;
  }
  ForgetDevices();
  ForgetRamDisks();
  EFI_STATUS Status = InstallPartitionDriver();
  if (!EFI_ERROR(Status)) {
    Status = InstallFatDriver();
  }
  if (!EFI_ERROR(Status) && WithRamDisk) {
    Status = InstallRamDiskProtocol();
  }
  return Status;
}

EFI_HANDLE AddDiskImage(const std::string &File, const DiskOptions &Options) {
  int Fd = open(File.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat Status {};
  if (Fd < 0 || fstat(Fd, &Status) != 0) {
    if (Fd >= 0) {
      close(Fd);
    }
    return nullptr;
  }
  // pread takes the offset with each call and leaves the file position alone. A short read counts
  // as failure, so a caller does not get a partly filled buffer reported as success.
  auto Reader = [Fd](uint64_t Offset, void *Buffer, size_t Size) {
    return pread(Fd, Buffer, Size, (off_t)Offset) == (ssize_t)Size;
  };
  BlockDevice *Device = NewBlockDevice(Options.DevicePath, (uint64_t)Status.st_size, Options, Reader, false);
  if (Device == nullptr) {
    close(Fd);
    return nullptr;
  }
  // Ownership of the descriptor passes to the record only here. Until then a failure has to close
  // it in this function; afterwards the destructor does.
  Device->Fd = Fd;
  return Device->Handle;
}

// Unlike AddDiskImage, this installs block I/O alone and files the record in gAttached. RemoveDisk
// searches only gDevices, so it answers EFI_NOT_FOUND for such a handle.
EFI_STATUS AttachDiskImage(EFI_HANDLE Handle, const std::string &File, const DiskOptions &Options) {
  int Fd = open(File.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat Status {};
  if (Handle == nullptr || Fd < 0 || fstat(Fd, &Status) != 0 || Options.BlockSize == 0 ||
      Status.st_size < (off_t)Options.BlockSize || Status.st_size % Options.BlockSize != 0) {
    if (Fd >= 0) {
      close(Fd);
    }
    return EFI_INVALID_PARAMETER;
  }
  auto Device = std::make_unique<BlockDevice>();
  // The record owns the descriptor from here on, so a failed install below closes it when the
  // unique_ptr goes out of scope.
  Device->Fd = Fd;
  Device->Media.MediaId = Options.MediaId;
  Device->Media.RemovableMedia = Options.Removable;
  Device->Media.MediaPresent = TRUE;
  Device->Media.ReadOnly = TRUE;
  Device->Media.BlockSize = Options.BlockSize;
  Device->Media.LastBlock = (uint64_t)Status.st_size / Options.BlockSize - 1;
  Device->BlockIo = {0x00010000, &Device->Media, Reset, ReadBlocks, WriteBlocks, FlushBlocks};
  Device->ReadBytes = [Fd](uint64_t Offset, void *Buffer, size_t Size) {
    return pread(Fd, Buffer, Size, (off_t)Offset) == (ssize_t)Size;
  };
  Device->Handle = Handle;
  EFI_STATUS Result = Bs()->InstallProtocolInterface(&Device->Handle, &gEfiBlockIoProtocolGuid, EFI_NATIVE_INTERFACE,
                                                     &Device->BlockIo);
  if (!EFI_ERROR(Result)) {
    gAttached.push_back(std::move(Device));
  }
  return Result;
}

EFI_HANDLE AddMemoryDisk(void *Base, uint64_t Size, const DiskOptions &Options) {
  auto *Bytes = static_cast<uint8_t *>(Base);
  // Captures the pointer, not the contents, so later changes to the memory show up in reads. The
  // range is not checked here; ReadBlocks does that before it calls.
  auto Reader = [Bytes](uint64_t Offset, void *Buffer, size_t Length) {
    std::memcpy(Buffer, Bytes + Offset, Length);
    return true;
  };
  BlockDevice *Device = NewBlockDevice(Options.DevicePath, Size, Options, Reader, false);
  return Device == nullptr ? nullptr : Device->Handle;
}

EFI_STATUS RemoveDisk(EFI_HANDLE Disk) {
  for (auto &Device : gDevices) {
    if (Device->Handle == Disk) {
      Bs()->DisconnectController(Disk, nullptr, nullptr);
      // Returning at once matters: the call erases the list element this loop stands on. Should a
      // driver still hold the disk after the disconnect, the uninstall error is what the caller
      // sees.
      return DeleteBlockDevice(Device.get());
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS AddDiskInfo(EFI_HANDLE Disk, const EFI_GUID &Interface, const std::vector<uint8_t> &IdentifyData,
                       const std::vector<uint8_t> &InquiryData) {
  auto Record = std::make_unique<DiskInfoRecord>();
  // Inquiry and Identify mean the handler functions here; the parameters end in Data so that they
  // do not hide them.
  Record->Protocol = {Interface, Inquiry, Identify, SenseData, WhichIde};
  Record->Identify = IdentifyData;
  Record->Inquiry = InquiryData;
  Record->Handle = Disk;
  EFI_STATUS Status = Bs()->InstallProtocolInterface(&Record->Handle, &gEfiDiskInfoProtocolGuid, EFI_NATIVE_INTERFACE,
                                                     &Record->Protocol);
  if (!EFI_ERROR(Status)) {
    gDiskInfos.push_back(std::move(Record));
  }
  return Status;
}

std::vector<uint8_t> AtaIdentify(const std::string &Model, const std::string &Serial) {
  std::vector<uint8_t> Data(512, 0);
  PutText(Data, 20, 20, Serial, true);
  PutText(Data, 54, 40, Model, true);
  return Data;
}

std::vector<uint8_t> ScsiInquiry(const std::string &Vendor, const std::string &Product) {
  std::vector<uint8_t> Data(96, 0);
  // Counts the bytes after this one: 96 - 5 = 91, so it must change along with the buffer size.
  Data[4] = 91;  // additional length
  PutText(Data, 8, 8, Vendor, false);
  PutText(Data, 16, 16, Product, false);
  return Data;
}

std::vector<uint8_t> SataDiskPath(uint16_t Port) {
  std::vector<uint8_t> Path = PciPath(0x1F, 2);
  // The port goes in low byte first: port 1 becomes 0x01, 0x00, followed by the fixed 0xFFFF and 0
  // fields.
  std::vector<uint8_t> Sata = Node(MESSAGING_DEVICE_PATH, MSG_SATA_DP,
                                   {(uint8_t)Port, (uint8_t)(Port >> 8), 0xFF, 0xFF, 0, 0});
  Path.insert(Path.end(), Sata.begin(), Sata.end());
  AppendEnd(Path);
  return Path;
}

std::vector<uint8_t> ScsiDiskPath(uint16_t Target) {
  std::vector<uint8_t> Path = PciPath(3, 0);
  std::vector<uint8_t> Scsi = Node(MESSAGING_DEVICE_PATH, MSG_SCSI_DP, {(uint8_t)Target, (uint8_t)(Target >> 8), 0, 0});
  Path.insert(Path.end(), Scsi.begin(), Scsi.end());
  AppendEnd(Path);
  return Path;
}

std::vector<uint8_t> NvmeControllerDiskPath() {
  std::vector<uint8_t> Path = PciPath(4, 0);
  std::vector<uint8_t> Controller = Node(HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, {0, 0, 0, 0});
  Path.insert(Path.end(), Controller.begin(), Controller.end());
  AppendEnd(Path);
  return Path;
}

}  // namespace storage
