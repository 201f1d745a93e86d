// A simple file system over a folder of the host: EFI_FILE_PROTOCOL on host
// files and directories. Names come from images, so they are resolved
// inside the folder: "." and ".." are applied to the path first and a name
// that would climb above the folder is refused.
#include "Internal.h"

#include <Guid/FileInfo.h>
#include <Protocol/SimpleFileSystem.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace hostfw {
namespace {

namespace fs = std::filesystem;

// Serves a host folder to UEFI code as a file system volume. MountHostFolder creates a Volume and
// installs its device path and its file system protocol on one handle; opening the volume yields a
// root OpenFile, and further files are opened relative to an existing one. An OpenFile holds a
// path and a position but no host stream, so reads and writes open the host file anew each time.
// Each protocol record sits first in its structure, which lets the callbacks cast This back to
// their own state. Open files point to their Volume, which has to outlive them.
struct Volume {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL Protocol;  // first: This points at the record
  fs::path Root;
  bool ReadOnly;
  std::vector<uint8_t> DevicePath;
};

struct OpenFile {
  EFI_FILE_PROTOCOL Protocol;  // first
  Volume *Owner;
  // UTF-8 components without "." or "..", as Resolve leaves them; an empty list is the root
  // itself.
  std::vector<std::string> Parts;  // path below the root
  // Byte offset for a regular file; reading a directory advances NextEntry instead.
  uint64_t Position = 0;
  bool Writable = false;
  std::vector<fs::path> Listing;  // directory entries, read in order
  size_t NextEntry = 0;
};

// Owns the mounted volumes. Installed interfaces and open files hold raw pointers into them, so a
// Volume must keep its address, which the unique_ptr ensures.
std::list<std::unique_ptr<Volume>> gVolumes;

// The cast holds only for a This that NewFile made. Null is not caught here, so a caller that
// admits null has to test for it first.
OpenFile &FileOf(EFI_FILE_PROTOCOL *This) { return *reinterpret_cast<OpenFile *>(This); }

fs::path HostPathOf(const Volume &Owner, const std::vector<std::string> &Parts) {
  fs::path Path = Owner.Root;
  for (const std::string &Part : Parts) {
    Path /= Part;
  }
  return Path;
}

fs::path HostPath(const OpenFile &File) { return HostPathOf(*File.Owner, File.Parts); }

// A symbolic link inside the folder may point anywhere; what it reaches
// must still be inside.
bool StaysInside(const Volume &Owner, const fs::path &Path) {
  // weakly_canonical follows links in the part of the path that exists and keeps the rest, so it
  // also gives an answer for a name that does not exist yet.
  std::error_code Error;
  fs::path Root = fs::weakly_canonical(Owner.Root, Error);
  fs::path Target = fs::weakly_canonical(Path, Error);
  // Compares whole components, not characters: with root /srv/efi the target /srv/efi2/x differs
  // at efi2 and is refused, where a plain string prefix would match.
  auto Mismatch = std::mismatch(Root.begin(), Root.end(), Target.begin(), Target.end());
  return !Error && Mismatch.first == Root.end();
}

// Applies a UEFI name ("\\a\\b", "c", "..\\d") to a path below the root;
// false when it would leave the folder or holds a separator of the host.
bool Resolve(std::vector<std::string> Parts, const std::u16string &Name, std::vector<std::string> *Out) {
  std::u16string Rest = Name;
  // A leading backslash makes the name absolute, so the starting path is dropped. Parts is a
  // by-value copy, which leaves the path of the file it came from alone.
  if (!Rest.empty() && Rest[0] == u'\\') {
    Parts.clear();
  }
  size_t Start = 0;
  // From {a, b} the name "..\d" first pops b and then appends d, giving {a, d}. Empty parts, as
  // from a leading, doubled or trailing backslash, add nothing, and an empty name leaves the path
  // as it was.
  while (Start <= Rest.size()) {
    size_t End = Rest.find(u'\\', Start);
    std::string Part = ToUtf8(Rest.substr(Start, End == std::u16string::npos ? std::u16string::npos : End - Start));
    if (Part == "..") {
      if (Parts.empty()) {
        return false;
      }
      Parts.pop_back();
    } else if (!Part.empty() && Part != ".") {
      // A part such as "../x" is not equal to ".." and would pass as one name here, only to climb
      // once the host splits it at the slash.
      if (Part.find('/') != std::string::npos || Part.find('\0') != std::string::npos) {
        return false;
      }
      Parts.push_back(Part);
    }
    if (End == std::u16string::npos) {
      break;
    }
    Start = End + 1;
  }
  *Out = Parts;
  return true;
}

EFI_TIME TimeOf(const struct timespec &When) {
  struct tm Parts {};
  gmtime_r(&When.tv_sec, &Parts);
  EFI_TIME Time{};
  // struct tm counts years from 1900 and months from 0: January 1970 arrives as 70 and 0 and
  // leaves as 1970 and 1.
  Time.Year = (UINT16)(Parts.tm_year + 1900);
  Time.Month = (UINT8)(Parts.tm_mon + 1);
  Time.Day = (UINT8)Parts.tm_mday;
  Time.Hour = (UINT8)Parts.tm_hour;
  Time.Minute = (UINT8)Parts.tm_min;
  Time.Second = (UINT8)Parts.tm_sec;
  Time.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  return Time;
}

// An EFI_FILE_INFO record of a host file, or empty when it cannot be read.
std::vector<uint8_t> InfoOf(const fs::path &Path, const std::u16string &Name, bool ReadOnly) {
  struct stat Status {};
  if (stat(Path.c_str(), &Status) != 0) {
    return {};
  }
  // The name follows the fixed fields directly, terminator included: "a.efi" adds (5 + 1) * 2 = 12
  // bytes.
  std::vector<uint8_t> Record(SIZE_OF_EFI_FILE_INFO + (Name.size() + 1) * 2, 0);
  // Filled separately and copied only up to the name, because sizeof EFI_FILE_INFO also counts the
  // FileName placeholder and padding.
  EFI_FILE_INFO Info{};
  Info.Size = Record.size();
  Info.FileSize = S_ISDIR(Status.st_mode) ? 0 : (UINT64)Status.st_size;
  Info.PhysicalSize = Info.FileSize;
  Info.CreateTime = Info.LastAccessTime = TimeOf(Status.st_atim);
  Info.ModificationTime = TimeOf(Status.st_mtim);
  Info.Attribute = (S_ISDIR(Status.st_mode) ? EFI_FILE_DIRECTORY : EFI_FILE_ARCHIVE) | (ReadOnly ? EFI_FILE_READ_ONLY : 0);
  std::memcpy(Record.data(), &Info, SIZE_OF_EFI_FILE_INFO);
  std::memcpy(Record.data() + SIZE_OF_EFI_FILE_INFO, Name.c_str(), (Name.size() + 1) * 2);
  return Record;
}

// Size goes in as the buffer's capacity and comes out as the record's length. Capacity is tested
// before the pointer, so a caller may pass size 0 with a null buffer to learn how much to
// allocate.
EFI_STATUS CopyOut(const std::vector<uint8_t> &Record, UINTN *Size, VOID *Buffer) {
  if (*Size < Record.size()) {
    *Size = Record.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(Buffer, Record.data(), Record.size());
  *Size = Record.size();
  return EFI_SUCCESS;
}

// Declared early because the two need each other: FileOpen calls NewFile, and NewFile puts
// FileOpen into the protocol table.
EFI_FILE_PROTOCOL *NewFile(Volume *Owner, std::vector<std::string> Parts, bool Writable);

EFI_STATUS EFIAPI FileOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **New, CHAR16 *Name, UINT64 Mode, UINT64) {
  if (This == nullptr || New == nullptr || Name == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  OpenFile &From = FileOf(This);
  bool Write = (Mode & EFI_FILE_MODE_WRITE) != 0, Create = (Mode & EFI_FILE_MODE_CREATE) != 0;
  // Leaves three legal combinations: read, read with write, and read with write and create.
  if ((Mode & EFI_FILE_MODE_READ) == 0 || (Create && !Write)) {
    return EFI_INVALID_PARAMETER;
  }
  // Create implies write by now, so this one test also keeps new files off a read-only volume.
  if (Write && From.Owner->ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  std::vector<std::string> Parts;
  if (!Resolve(From.Parts, Name, &Parts)) {
    return EFI_NOT_FOUND;
  }
  fs::path Path = HostPathOf(*From.Owner, Parts);
  if (!StaysInside(*From.Owner, Path)) {
    return EFI_ACCESS_DENIED;
  }
  std::error_code Error;
  if (!fs::exists(Path, Error)) {
    if (!Create) {
      return EFI_NOT_FOUND;
    }
    // Opening for output is enough to make an empty file. The stream closes at the end of this
    // block, before NewFile looks at the path.
    std::ofstream Made(Path, std::ios::binary);
    if (!Made) {
      return EFI_DEVICE_ERROR;
    }
  }
  *New = NewFile(From.Owner, Parts, Write);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileClose(EFI_FILE_PROTOCOL *This) {
  delete &FileOf(This);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileDelete(EFI_FILE_PROTOCOL *This) {
  OpenFile &File = FileOf(This);
  std::error_code Error;
  // The root, which has no parts, is refused, and so is a file opened without write. fs::remove in
  // turn declines a directory that still has entries.
  bool Removed = File.Writable && !File.Parts.empty() && fs::remove(HostPath(File), Error);
  // The handle is gone whatever the outcome, so the caller must not close it afterwards. Failure
  // is reported as a warning code, which EFI_ERROR does not count as an error.
  delete &File;
  return Removed ? EFI_SUCCESS : EFI_WARN_DELETE_FAILURE;
}

EFI_STATUS ReadDirectory(OpenFile &File, UINTN *Size, VOID *Buffer) {
  if (File.NextEntry >= File.Listing.size()) {
    *Size = 0;  // the end of the directory
    return EFI_SUCCESS;
  }
  const fs::path &Entry = File.Listing[File.NextEntry];
  std::vector<uint8_t> Record = InfoOf(Entry, FromUtf8(Entry.filename().string()), File.Owner->ReadOnly);
  EFI_STATUS Status = CopyOut(Record, Size, Buffer);
  // Moves on only once the entry was delivered, so a caller told EFI_BUFFER_TOO_SMALL gets the
  // same entry on its next try.
  if (Status == EFI_SUCCESS) {
    ++File.NextEntry;
  }
  return Status;
}

EFI_STATUS EFIAPI FileRead(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
  if (This == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  OpenFile &File = FileOf(This);
  fs::path Path = HostPath(File);
  std::error_code Error;
  if (fs::is_directory(Path, Error)) {
    return ReadDirectory(File, Size, Buffer);
  }
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    return EFI_DEVICE_ERROR;
  }
  In.seekg((std::streamoff)File.Position);
  // A short read is not an error. With a 10-byte file, position 8 and a request for 4, gcount is 2
  // and the position becomes 10; the next read returns size 0, which marks the end.
  In.read(static_cast<char *>(Buffer), (std::streamsize)*Size);
  *Size = (UINTN)In.gcount();
  File.Position += *Size;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileWrite(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
  if (This == nullptr || Size == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  OpenFile &File = FileOf(This);
  if (!File.Writable) {
    return File.Owner->ReadOnly ? EFI_WRITE_PROTECTED : EFI_ACCESS_DENIED;
  }
  // in together with out opens an existing file without truncating it; out alone would empty it on
  // each write.
  std::fstream Out(HostPath(File), std::ios::binary | std::ios::in | std::ios::out);
  if (!Out) {
    return EFI_DEVICE_ERROR;
  }
  Out.seekp((std::streamoff)File.Position);
  Out.write(static_cast<char *>(Buffer), (std::streamsize)*Size);
  File.Position += *Size;
  return Out ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS EFIAPI FileGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
  if (This == nullptr || Position == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Position = FileOf(This).Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  OpenFile &File = FileOf(This);
  std::error_code Error;
  fs::path Path = HostPath(File);
  if (fs::is_directory(Path, Error)) {
    // A directory has no byte offsets: position 0 restarts its listing and other values are
    // refused.
    if (Position != 0) {
      return EFI_UNSUPPORTED;
    }
    File.NextEntry = 0;
    return EFI_SUCCESS;
  }
  // The largest position stands for the end of the file, so that a following write appends.
  File.Position = Position == MAX_UINT64 ? (uint64_t)fs::file_size(Path, Error) : Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileGetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *Type, UINTN *Size, VOID *Buffer) {
  static const EFI_GUID InfoGuid = EFI_FILE_INFO_ID;
  static const EFI_GUID SystemGuid = EFI_FILE_SYSTEM_INFO_ID;
  if (This == nullptr || Type == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  OpenFile &File = FileOf(This);
  if (*Type == InfoGuid) {
    std::u16string Name = File.Parts.empty() ? u"" : FromUtf8(File.Parts.back());
    std::vector<uint8_t> Record = InfoOf(HostPath(File), Name, File.Owner->ReadOnly);
    return Record.empty() ? EFI_DEVICE_ERROR : CopyOut(Record, Size, Buffer);
  }
  if (*Type == SystemGuid) {
    std::u16string Label = u"HOST";
    // Laid out like the file record: the label takes (4 + 1) * 2 = 10 bytes behind the fixed
    // fields.
    std::vector<uint8_t> Record(SIZE_OF_EFI_FILE_SYSTEM_INFO + (Label.size() + 1) * 2, 0);
    EFI_FILE_SYSTEM_INFO Info{};
    Info.Size = Record.size();
    Info.ReadOnly = File.Owner->ReadOnly;
    std::error_code Error;
    fs::space_info Space = fs::space(File.Owner->Root, Error);
    Info.VolumeSize = Space.capacity;
    Info.FreeSpace = Space.available;
    Info.BlockSize = 512;
    std::memcpy(Record.data(), &Info, SIZE_OF_EFI_FILE_SYSTEM_INFO);
    std::memcpy(Record.data() + SIZE_OF_EFI_FILE_SYSTEM_INFO, Label.c_str(), (Label.size() + 1) * 2);
    return CopyOut(Record, Size, Buffer);
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FileSetInfo(EFI_FILE_PROTOCOL *, EFI_GUID *, UINTN, VOID *) { return EFI_UNSUPPORTED; }
// No stream stays open between calls, so there is nothing held here to flush.
EFI_STATUS EFIAPI FileFlush(EFI_FILE_PROTOCOL *) { return EFI_SUCCESS; }

EFI_FILE_PROTOCOL *NewFile(Volume *Owner, std::vector<std::string> Parts, bool Writable) {
  auto *File = new OpenFile{};
  // The four null slots belong to the asynchronous calls of the protocol's second revision; the
  // revision given here tells callers not to use them.
  File->Protocol = EFI_FILE_PROTOCOL{EFI_FILE_PROTOCOL_REVISION, FileOpen, FileClose, FileDelete, FileRead, FileWrite,
                                     FileGetPosition, FileSetPosition, FileGetInfo, FileSetInfo, FileFlush,
                                     nullptr, nullptr, nullptr, nullptr};
  File->Owner = Owner;
  File->Parts = std::move(Parts);
  File->Writable = Writable;
  std::error_code Error;
  fs::path Path = HostPath(*File);
  if (fs::is_directory(Path, Error)) {
    // The listing is a snapshot taken at open: later changes to the folder show only through a new
    // handle. The iterator leaves out "." and "..".
    for (const fs::directory_entry &Entry : fs::directory_iterator(Path, Error)) {
      File->Listing.push_back(Entry.path());
    }
    // The host returns entries in no fixed order; sorting makes the listing repeatable.
    std::sort(File->Listing.begin(), File->Listing.end());
  }
  return &File->Protocol;
}

// The root handle itself is not writable, yet files below it can be opened for writing, because
// FileOpen consults the volume and not the handle it starts from.
EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root) {
  if (This == nullptr || Root == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Root = NewFile(reinterpret_cast<Volume *>(This), {}, false);
  return EFI_SUCCESS;
}

}  // namespace

EFI_HANDLE MountHostFolder(const std::string &Folder, bool ReadOnly) {
  static const EFI_GUID FileSystemGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
  static const EFI_GUID PathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
  // Has to stay different from kHostFileGuid in Images.cpp, which marks single host files; the two
  // differ in the last byte.
  static const EFI_GUID FolderGuid = {0x3B0D3B8A, 0x5E4C, 0x4D8E, {0xA1, 0x52, 0x7C, 0x19, 0x86, 0x0E, 0x2F, 0x45}};
  auto Mounted = std::make_unique<Volume>();
  Mounted->Protocol = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL{EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION, OpenVolume};
  // Fixed against the current directory now, so a later change of directory does not move the
  // volume.
  Mounted->Root = fs::absolute(Folder);
  Mounted->ReadOnly = ReadOnly;
  std::string Text = Mounted->Root.string();
  // The folder's path is appended to the vendor node as raw bytes, so different folders get
  // different device paths. "/srv/efi" gives 20 + 8 = 28 bytes, stored low byte first as 28, 0.
  std::vector<uint8_t> Node(sizeof(VENDOR_DEVICE_PATH) + Text.size(), 0);
  VENDOR_DEVICE_PATH Vendor{{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {(UINT8)(Node.size() & 0xFF), (UINT8)(Node.size() >> 8)}},
                            FolderGuid};
  std::memcpy(Node.data(), &Vendor, sizeof Vendor);
  std::memcpy(Node.data() + sizeof Vendor, Text.data(), Text.size());
  Mounted->DevicePath = Node;
  Mounted->DevicePath.insert(Mounted->DevicePath.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  EFI_HANDLE Handle = nullptr;
  // Handle is null for the first call and passed on to the second, so both protocols end up on one
  // handle.
  InstallInterface(&Handle, PathGuid, Mounted->DevicePath.data());
  InstallInterface(&Handle, FileSystemGuid, &Mounted->Protocol);
  gVolumes.push_back(std::move(Mounted));
  return Handle;
}

// Frees the records that open files and the installed interfaces point to, so neither may be used
// afterwards.
void UnmountHostFolders() { gVolumes.clear(); }

}  // namespace hostfw
