// LoadImage, StartImage, Exit and UnloadImage for the system's own images
// (shared objects of the host build, each loaded with local scope so that
// no two images share library state) and for PE32+ images of the firmware
// build, which run in this process.
#include "Internal.h"

#include <Guid/FileInfo.h>
#include <Protocol/LoadFile.h>
#include <Protocol/LoadFile2.h>
#include <Protocol/SimpleFileSystem.h>

#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace hostfw {
namespace {

// Loads, starts and removes images behind the UEFI boot services. LoadImage collects the bytes
// from memory, a host file, a file system or a load-file protocol, picks the shared-object or PE
// loader by the leading bytes, and files an ImageRecord in Fw().Images under a new handle.
// StartImage calls the entry point directly, and Exit gets back to it by longjmp. Failed starts,
// finished applications and unloads all end in DestroyImage, which takes the record out of the
// table and releases what it holds. gPending carries extra wishes from LoadImageFile into the load
// it triggers.
const EFI_GUID kLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
const EFI_GUID kLoadedImagePathGuid = EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID;
// Marks the paths that HostFileDevicePath builds; HostPathOf accepts a vendor node only with this
// GUID.
const EFI_GUID kHostFileGuid = {0x3B0D3B8A, 0x5E4C, 0x4D8E, {0xA1, 0x52, 0x7C, 0x19, 0x86, 0x0E, 0x2F, 0x44}};

constexpr uint16_t kSubsystemApplication = 10;

// What LoadImageFile asks of the next load that LoadImage performs.
struct PendingLoad {
  std::string HostPath;
  // Looked up only in shared objects; a PE image brings its own entry point.
  std::string Entry = "_ModuleEntryPoint";
  ImageKind Kind = ImageKind::Driver;
} gPending;

// The pointer is borrowed from the table and dies with DestroyImage, so look it up again after
// running code that may have unloaded the image.
ImageRecord *AsImage(EFI_HANDLE Handle) {
  auto Found = Fw().Images.find(Handle);
  return Found == Fw().Images.end() ? nullptr : Found->second.get();
}

bool IsParent(EFI_HANDLE Handle) { return Handle == Fw().FirmwareHandle || AsImage(Handle) != nullptr; }

// Reverses HostFileDevicePath: a bare vendor node with the GUID above, then a file path node. An
// empty string means the path is of another kind, and LoadImage goes on to the protocols.
std::string HostPathOf(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr || Path->Type != HARDWARE_DEVICE_PATH || Path->SubType != HW_VENDOR_DP ||
      NodeLength(Path) != sizeof(VENDOR_DEVICE_PATH)) {
    return {};
  }
  VENDOR_DEVICE_PATH Vendor;
  std::memcpy(&Vendor, Path, sizeof Vendor);
  const auto *File = NextNode(Path);
  // A file path node has a 4-byte header, so 6 is the least length that holds one character.
  if (!(Vendor.Guid == kHostFileGuid) || File->Type != MEDIA_DEVICE_PATH || File->SubType != MEDIA_FILEPATH_DP ||
      NodeLength(File) < 6) {
    return {};
  }
  std::u16string Name((NodeLength(File) - 4) / 2, u'\0');
  std::memcpy(Name.data(), reinterpret_cast<const uint8_t *>(File) + 4, Name.size() * 2);
  // The node carries its terminator, which must not become part of the host file name.
  while (!Name.empty() && Name.back() == 0) {
    Name.pop_back();
  }
  return ToUtf8(Name);
}

bool ReadHostFile(const std::string &Path, std::vector<uint8_t> *Bytes) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    return false;
  }
  // One read of the whole file: images of the sanitized host build run to
  // megabytes, which a character-by-character copy takes long over.
  In.seekg(0, std::ios::end);
  std::streamoff Size = In.tellg();
  In.seekg(0, std::ios::beg);
  Bytes->resize(Size > 0 ? (size_t)Size : 0);
  return Size <= 0 || (bool)In.read(reinterpret_cast<char *>(Bytes->data()), Size);
}

// Reads the file a device path names through a simple file system.
bool ReadThroughFileSystem(EFI_DEVICE_PATH_PROTOCOL *Path, std::vector<uint8_t> *Bytes, EFI_HANDLE *Device) {
  static EFI_GUID FileSystemGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
  static EFI_GUID InfoGuid = EFI_FILE_INFO_ID;
  EFI_DEVICE_PATH_PROTOCOL *Remaining = Path;
  EFI_HANDLE Handle = nullptr;
  void *Pointer = nullptr;
  // LocateDevicePath moves Remaining past the part that belongs to the device, leaving the nodes
  // that name the file.
  if (EFI_ERROR(Fw().Boot.LocateDevicePath(&FileSystemGuid, &Remaining, &Handle)) ||
      EFI_ERROR(Fw().Boot.HandleProtocol(Handle, &FileSystemGuid, &Pointer))) {
    return false;
  }
  auto *FileSystem = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Pointer);
  EFI_FILE_PROTOCOL *File = nullptr;
  if (EFI_ERROR(FileSystem->OpenVolume(FileSystem, &File))) {
    return false;
  }
  // One file may be spread over several nodes, each opened relative to the one before. The parent
  // is closed as soon as its child's Open returns, so only one handle is held at a time.
  for (const auto *Node = Remaining; !IsEndTypeNode(Node); Node = NextNode(Node)) {
    EFI_FILE_PROTOCOL *Next = nullptr;
    if (Node->Type != MEDIA_DEVICE_PATH || Node->SubType != MEDIA_FILEPATH_DP || NodeLength(Node) < 6) {
      File->Close(File);
      return false;
    }
    // One unit more than the node holds, so the name ends in a zero even if the node has none: a
    // node of 14 bytes gives 5 units of text and 6 of buffer.
    std::u16string Name((NodeLength(Node) - 4) / 2 + 1, u'\0');
    std::memcpy(Name.data(), reinterpret_cast<const uint8_t *>(Node) + 4, NodeLength(Node) - 4);
    EFI_STATUS Status = File->Open(File, &Next, Name.data(), EFI_FILE_MODE_READ, 0);
    File->Close(File);
    if (EFI_ERROR(Status)) {
      return false;
    }
    File = Next;
  }
  // GetInfo appends the file name to the fixed fields; a record longer than this buffer makes the
  // load fail.
  std::vector<uint8_t> Info(1024);
  UINTN InfoSize = Info.size();
  bool Ok = !EFI_ERROR(File->GetInfo(File, &InfoGuid, &InfoSize, Info.data()));
  EFI_FILE_INFO FileInfo;
  if (Ok) {
    std::memcpy(&FileInfo, Info.data(), sizeof FileInfo);
    Ok = (FileInfo.Attribute & EFI_FILE_DIRECTORY) == 0;
  }
  if (Ok) {
    Bytes->resize(FileInfo.FileSize);
    UINTN Size = Bytes->size();
    // A read that delivers less than the reported size counts as failure, so a truncated image
    // never reaches a loader.
    Ok = !EFI_ERROR(File->Read(File, &Size, Bytes->data())) && Size == Bytes->size();
  }
  File->Close(File);
  *Device = Handle;
  return Ok;
}

bool ReadThroughLoadFile(EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN BootPolicy, std::vector<uint8_t> *Bytes,
                         EFI_HANDLE *Device) {
  static EFI_GUID LoadFileGuids[] = {EFI_LOAD_FILE_PROTOCOL_GUID, EFI_LOAD_FILE2_PROTOCOL_GUID};
  for (EFI_GUID &Guid : LoadFileGuids) {
    EFI_DEVICE_PATH_PROTOCOL *Remaining = Path;
    EFI_HANDLE Handle = nullptr;
    void *Pointer = nullptr;
    if (EFI_ERROR(Fw().Boot.LocateDevicePath(&Guid, &Remaining, &Handle)) ||
        EFI_ERROR(Fw().Boot.HandleProtocol(Handle, &Guid, &Pointer))) {
      continue;
    }
    auto *LoadFile = static_cast<EFI_LOAD_FILE_PROTOCOL *>(Pointer);
    // The boot policy is passed on only to the first protocol; UEFI requires FALSE for LoadFile2.
    // Both interfaces have the same call shape, which is why one pointer type serves for them.
    BOOLEAN Policy = &Guid == &LoadFileGuids[0] ? BootPolicy : FALSE;
    UINTN Size = 0;
    // The first call has no buffer and is expected to fail with the needed size; another answer
    // means this protocol cannot supply the file, and the next one is tried.
    if (LoadFile->LoadFile(LoadFile, Remaining, Policy, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
      continue;
    }
    Bytes->resize(Size);
    if (!EFI_ERROR(LoadFile->LoadFile(LoadFile, Remaining, Policy, &Size, Bytes->data()))) {
      // The second call may report fewer bytes than the first promised.
      Bytes->resize(Size);
      *Device = Handle;
      return true;
    }
  }
  return false;
}

bool LoadSharedObject(ImageRecord &Image, const std::vector<uint8_t> &Bytes, const std::string &HostPath,
                      const std::string &Entry, std::string *Why) {
  std::string Path = HostPath;
  int Fd = -1;
  // The same file loaded twice would be one object with one set of library
  // state; a second image of it gets a copy of its own.
  for (const auto &[Handle, Other] : Fw().Images) {
    if (!HostPath.empty() && Other->Name == HostPath) {
      Path.clear();
    }
  }
  // Path is empty in two cases: the bytes came without a host path, or an image with that path is
  // already loaded. Either way dlopen needs a name, which the memory file supplies through /proc.
  if (Path.empty()) {
    Fd = memfd_create("quil-image", 0);
    if (Fd < 0 || write(Fd, Bytes.data(), Bytes.size()) != (ssize_t)Bytes.size()) {
      *Why = "cannot stage the shared object";
      if (Fd >= 0) {
        close(Fd);
      }
      return false;
    }
    Path = "/proc/self/fd/" + std::to_string(Fd);
  }
  void *Object = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (Fd >= 0) {
    close(Fd);
  }
  if (Object == nullptr) {
    *Why = dlerror();
    return false;
  }
  void *Symbol = dlsym(Object, Entry.c_str());
  // The object is closed on this path because Image does not own it yet; once SharedObject is set,
  // ReleaseImage does that.
  if (Symbol == nullptr) {
    *Why = "no entry symbol " + Entry;
    dlclose(Object);
    return false;
  }
  link_map *Map = nullptr;
  dlinfo(Object, RTLD_DI_LINKMAP, &Map);
  Image.SharedObject = Object;
  Image.Entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(Symbol);
  // l_addr is the object's load bias. The entry symbol stands in when no link map is available.
  Image.Loaded.ImageBase = Map != nullptr ? reinterpret_cast<void *>(Map->l_addr) : Symbol;
  Image.Loaded.ImageSize = Bytes.size();
  Image.Name = HostPath.empty() ? "shared object" : HostPath;
  return true;
}

bool LoadPe(ImageRecord &Image, const std::vector<uint8_t> &Bytes, std::string *Why) {
  PeImage Pe;
  if (!LoadPeImage(Bytes.data(), Bytes.size(), &Pe, Why)) {
    return false;
  }
  Image.PeMemory = Pe.Memory;
  Image.PeSize = Pe.Size;
  Image.Entry = Pe.Entry;
  // The subsystem in the PE header overrides the kind requested by LoadImageFile. Anything but an
  // application counts as a driver and therefore stays loaded after a successful start.
  Image.Kind = Pe.Subsystem == kSubsystemApplication ? ImageKind::Application : ImageKind::Driver;
  Image.Loaded.ImageBase = Pe.Memory;
  Image.Loaded.ImageSize = Pe.Size;
  return true;
}

// Takes the protocols off the handle before the code and the memory behind them disappear. The
// pointers passed to UninstallInterface repeat those LoadImage installed, including null for an
// image without a device path.
void ReleaseImage(ImageRecord &Image) {
  // Records this image opened on other handles go with it.
  for (HandleRecord *Handle : HandlesWith(nullptr)) {
    for (Interface &Entry : Handle->Protocols) {
      Entry.Opens.remove_if([&](const OpenRecord &Open) { return Open.Agent == Image.Handle; });
    }
  }
  UninstallInterface(Image.Handle, kLoadedImagePathGuid, Image.DevicePath.empty() ? nullptr : Image.DevicePath.data());
  UninstallInterface(Image.Handle, kLoadedImageGuid, &Image.Loaded);
  if (Image.SharedObject != nullptr) {
    dlclose(Image.SharedObject);
  }
  if (Image.PeMemory != nullptr) {
    munmap(Image.PeMemory, Image.PeSize);
  }
  // Still set only if no caller of StartImage took the exit data over.
  if (Image.ExitData != nullptr) {
    Fw().Boot.FreePool(Image.ExitData);
  }
}

void DestroyImage(EFI_HANDLE Handle) {
  auto Found = Fw().Images.find(Handle);
  if (Found == Fw().Images.end()) {
    return;
  }
  // Taken out of the table first, so AsImage no longer finds the image while it is being released;
  // the local pointer keeps the record alive until the end.
  std::unique_ptr<ImageRecord> Image = std::move(Found->second);
  Fw().Images.erase(Found);
  ReleaseImage(*Image);
}

EFI_STATUS EFIAPI LoadImage(BOOLEAN BootPolicy, EFI_HANDLE Parent, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                            VOID *Source, UINTN SourceSize, EFI_HANDLE *ImageHandle) {
  CheckTpl("LoadImage", TPL_CALLBACK);
  // Taken and cleared before the arguments are checked, so a refused call uses the request up too,
  // and a load nested in this one does not inherit it.
  PendingLoad Request = gPending;
  gPending = PendingLoad{};
  if (ImageHandle == nullptr || !IsParent(Parent) || (Source == nullptr && DevicePath == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<uint8_t> Bytes;
  EFI_HANDLE Device = nullptr;
  std::string HostPath = DevicePath != nullptr ? HostPathOf(DevicePath) : std::string();
  // Memory given by the caller wins; a device path passed along with it then only describes where
  // the image came from.
  if (Source != nullptr) {
    Bytes.assign(static_cast<uint8_t *>(Source), static_cast<uint8_t *>(Source) + SourceSize);
  } else if (!HostPath.empty()) {
    if (!ReadHostFile(HostPath, &Bytes)) {
      return EFI_NOT_FOUND;
    }
  } else if (!ReadThroughFileSystem(DevicePath, &Bytes, &Device) &&
             !ReadThroughLoadFile(DevicePath, BootPolicy, &Bytes, &Device)) {
    return EFI_NOT_FOUND;
  }
  auto Image = std::make_unique<ImageRecord>();
  Image->Kind = Request.Kind;
  std::string Why;
  // ELF files start with these four bytes. Everything else goes to the PE loader, which gives the
  // reason when it refuses.
  bool IsElf = Bytes.size() >= 4 && std::memcmp(Bytes.data(), "\x7F" "ELF", 4) == 0;
  bool Loaded = IsElf ? LoadSharedObject(*Image, Bytes, Source == nullptr ? HostPath : Request.HostPath,
                                         Request.Entry, &Why)
                      : LoadPe(*Image, Bytes, &Why);
  if (!Loaded) {
    std::fprintf(stderr, "host firmware: LoadImage: %s\n", Why.c_str());
    return EFI_LOAD_ERROR;
  }
  EFI_LOADED_IMAGE_PROTOCOL &Info = Image->Loaded;
  Info.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  Info.ParentHandle = Parent;
  Info.SystemTable = &Fw().System;
  bool IsApplication = Image->Kind == ImageKind::Application;
  Info.ImageCodeType = IsApplication ? EfiLoaderCode : EfiBootServicesCode;
  Info.ImageDataType = IsApplication ? EfiLoaderData : EfiBootServicesData;
  if (DevicePath != nullptr) {
    size_t Size = DevicePathSize(DevicePath);
    Image->DevicePath.assign(reinterpret_cast<uint8_t *>(DevicePath), reinterpret_cast<uint8_t *>(DevicePath) + Size);
    // The device is the handle whose path is the longest prefix; the rest
    // of the path names the file on it.
    static EFI_GUID PathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
    EFI_DEVICE_PATH_PROTOCOL *Remaining = DevicePath;
    EFI_HANDLE PathOwner = nullptr;
    // A path that no handle matches, such as one to a plain host file, is kept whole as the file
    // path.
    if (EFI_ERROR(Fw().Boot.LocateDevicePath(&PathGuid, &Remaining, &PathOwner))) {
      Remaining = DevicePath;
    }
    // The handle that really supplied the bytes takes precedence over the one merely found by its
    // path.
    Info.DeviceHandle = Device != nullptr ? Device : PathOwner;
    size_t RemainingSize = DevicePathSize(Remaining);
    // Copied because the caller may free its device path after the call. Info.FilePath points into
    // this vector, which therefore must not be resized later.
    Image->FilePath.assign(reinterpret_cast<uint8_t *>(Remaining), reinterpret_cast<uint8_t *>(Remaining) + RemainingSize);
    Info.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Image->FilePath.data());
  }
  EFI_HANDLE Handle = nullptr;
  InstallInterface(&Handle, kLoadedImageGuid, &Image->Loaded);
  InstallInterface(&Handle, kLoadedImagePathGuid, Image->DevicePath.empty() ? nullptr : Image->DevicePath.data());
  Image->Handle = Handle;
  // Only the unique_ptr moves; the record keeps its address, so the interface pointers installed
  // above remain valid.
  Fw().Images[Handle] = std::move(Image);
  *ImageHandle = Handle;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI StartImage(EFI_HANDLE Handle, UINTN *ExitDataSize, CHAR16 **ExitData) {
  CheckTpl("StartImage", TPL_CALLBACK);
  ImageRecord *Image = AsImage(Handle);
  // An image can be started once; a second start needs a fresh load.
  if (Image == nullptr || Image->Started) {
    return EFI_INVALID_PARAMETER;
  }
  Firmware &F = Fw();
  Image->Started = Image->Running = true;
  // Starts can nest, as when a shell runs an application. The caller is kept in this frame and put
  // back once the inner image ends.
  ImageRecord *Caller = F.CurrentImage;
  F.CurrentImage = Image;
  EFI_TPL Tpl = F.Tpl;
  std::jmp_buf Jump;
  Image->ExitJump = &Jump;
  EFI_STATUS Status;
  // setjmp yields 0 on the direct pass, which runs the image. Exit comes back here with 1; Caller
  // and Tpl are not changed after setjmp, so their values survive the jump.
  if (setjmp(Jump) == 0) {
    Status = Image->Entry(Handle, &F.System);
  } else {
    // Fetched anew from the table instead of relying on a local across the jump.
    Image = AsImage(Handle);
    Status = Image->ExitStatus;
    // An image may call Exit at a raised priority level, so the level at its start is put back.
    F.Tpl = Tpl;
  }
  Image->ExitJump = nullptr;
  Image->Running = false;
  F.CurrentImage = Caller;
  if (ExitDataSize != nullptr) {
    *ExitDataSize = Image->ExitDataSize;
  }
  if (ExitData != nullptr) {
    *ExitData = Image->ExitData;
    // Ownership passes to the caller, who frees the data. Without this line ReleaseImage would
    // free it as well when the image is destroyed below.
    Image->ExitData = nullptr;
  }
  // A driver that succeeds stays resident, since its protocols may remain in use. Status is a
  // local copy because the record may be gone when it is returned.
  if (EFI_ERROR(Status) || Image->Kind == ImageKind::Application) {
    DestroyImage(Handle);
  }
  return Status;
}

EFI_STATUS EFIAPI Exit(EFI_HANDLE Handle, EFI_STATUS Status, UINTN DataSize, CHAR16 *Data) {
  ImageRecord *Image = AsImage(Handle);
  if (Image == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Image->Started) {
    // Exit of an image that was loaded but never started unloads it.
    DestroyImage(Handle);
    return EFI_SUCCESS;
  }
  // Only the image started last can exit: if A has started B and B is still running, Exit for A is
  // refused, since the jump would skip B's StartImage.
  if (!Image->Running || Fw().CurrentImage != Image || Image->ExitJump == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The results must be in the record before the jump, because nothing after longjmp runs and
  // StartImage reads them from there.
  Image->ExitStatus = Status;
  Image->ExitDataSize = Data != nullptr ? DataSize : 0;
  Image->ExitData = Data;
  std::longjmp(*Image->ExitJump, 1);
}

EFI_STATUS EFIAPI UnloadImage(EFI_HANDLE Handle) {
  CheckTpl("UnloadImage", TPL_CALLBACK);
  ImageRecord *Image = AsImage(Handle);
  if (Image == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A started image must offer an Unload handler and the handler must agree; otherwise the image
  // stays loaded. One that never ran has nothing to undo and is dropped directly.
  if (Image->Started) {
    if (Image->Loaded.Unload == nullptr) {
      return EFI_UNSUPPORTED;
    }
    EFI_STATUS Status = Image->Loaded.Unload(Handle);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  DestroyImage(Handle);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ExitBootServices(EFI_HANDLE Handle, UINTN MapKey) {
  if (!IsParent(Handle)) {
    return EFI_INVALID_PARAMETER;
  }
  // A key that is no longer current means the caller's memory map is out of date; it has to fetch
  // the map again and retry.
  if (MapKey != Fw().MapKey) {
    return EFI_INVALID_PARAMETER;
  }
  static const EFI_GUID ExitGroup = {0x27ABF055, 0xB1B8, 0x4C26, {0x80, 0x48, 0x74, 0x8F, 0x37, 0xBA, 0xA2, 0xDF}};
  // Signaled before the flag below is set, so the group is notified while boot services still
  // count as present.
  SignalEventGroup(ExitGroup);
  Fw().BootServicesExited = true;
  return EFI_SUCCESS;
}

}  // namespace

void InstallImageServices(EFI_BOOT_SERVICES &Boot) {
  Boot.LoadImage = LoadImage;
  Boot.StartImage = StartImage;
  Boot.Exit = Exit;
  Boot.UnloadImage = UnloadImage;
  Boot.ExitBootServices = ExitBootServices;
}

void UnloadAllImages() {
  // DestroyImage erases the entry, so each pass looks up the last one afresh instead of keeping an
  // iterator. The order follows handle values, not load order, and Unload handlers are not called.
  while (!Fw().Images.empty()) {
    DestroyImage(Fw().Images.rbegin()->first);
  }
}

std::vector<uint8_t> HostFileDevicePath(const std::string &Path) {
  std::u16string Name = FromUtf8(Path);
  // Vendor node, file path node with terminator, end node: "/a.efi" needs 20 + (4 + 7 * 2) + 4 =
  // 42 bytes. The zero fill supplies the terminator and the high byte of the end node's length.
  std::vector<uint8_t> Bytes(sizeof(VENDOR_DEVICE_PATH) + 4 + (Name.size() + 1) * 2 + END_DEVICE_PATH_LENGTH, 0);
  VENDOR_DEVICE_PATH Vendor{};
  Vendor.Header = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}};
  Vendor.Guid = kHostFileGuid;
  std::memcpy(Bytes.data(), &Vendor, sizeof Vendor);
  uint8_t *File = Bytes.data() + sizeof Vendor;
  uint16_t FileLength = (uint16_t)(4 + (Name.size() + 1) * 2);
  File[0] = MEDIA_DEVICE_PATH;
  File[1] = MEDIA_FILEPATH_DP;
  // Copied bytewise because the length field need not be aligned for a 16-bit store.
  std::memcpy(File + 2, &FileLength, 2);
  std::memcpy(File + 4, Name.data(), Name.size() * 2);
  uint8_t *End = File + FileLength;
  End[0] = END_DEVICE_PATH_TYPE;
  End[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  End[2] = END_DEVICE_PATH_LENGTH;
  return Bytes;
}

EFI_STATUS LoadImageFile(const std::string &Path, EFI_HANDLE *Image, ImageKind Kind, const std::string &Entry) {
  std::vector<uint8_t> DevicePath = HostFileDevicePath(Path);
  // Kind and entry symbol have no place in the LoadImage signature, so they are left here for the
  // call that follows directly.
  gPending = PendingLoad{Path, Entry, Kind};
  EFI_STATUS Status = Fw().Boot.LoadImage(FALSE, Fw().FirmwareHandle,
                                          reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath.data()), nullptr, 0,
                                          Image);
  gPending = PendingLoad{};
  return Status;
}

}  // namespace hostfw
