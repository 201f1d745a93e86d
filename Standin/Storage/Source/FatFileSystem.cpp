// The FAT driver: a read-only simple file system over any block device
// whose first block holds a FAT12, FAT16 or FAT32 boot sector. Long file
// names are read; names compare without regard to case, as FAT does.
//
// Everything here comes from a disk image: the boot sector's fields are
// checked against the device's size before they are used, cluster chains
// are followed at most as many steps as the volume has clusters, and file
// sizes are bounded by the chain that holds the data.
#include "Internal.h"

#include <Guid/FileInfo.h>
#include <Protocol/SimpleFileSystem.h>

#include <algorithm>
#include <map>

namespace storage {
namespace {

// Mounts a FAT volume found on a block device and serves its directories and files through the
// UEFI file protocol. Supported and Start both run HoldsFat, which parses the boot sector and
// loads the FAT into memory; Start then publishes the Volume on the controller's handle.
// OpenVolume and FileOpen create OpenFile records that hold a path of directory entries and point
// back to their Volume. File data and directory contents are read through ChainOf, ClusterOffset
// and ReadDevice. Stop only marks a Volume as gone, since open files may still refer to it.
enum class FatKind { Fat12, Fat16, Fat32 };

// A decoded directory record, held by value so that paths and listings do not depend on the buffer
// they were parsed from. FirstCluster and Size are taken from the disk unchecked; ChainOf and
// FileRead apply the limits.
struct Entry {
  std::u16string Name;
  uint8_t Attributes = 0;
  uint32_t FirstCluster = 0;
  uint32_t Size = 0;
  uint16_t Date = 0;
  uint16_t Time = 0;
};

struct Volume {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL Protocol;  // first: This leads to the record
  EFI_HANDLE Controller = nullptr;
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  // Set by Stop. Opening and reading test it before they touch BlockIo, which may no longer be
  // valid by then.
  bool Gone = false;
  FatKind Kind = FatKind::Fat16;
  uint32_t BytesPerSector = 512;
  uint32_t ClusterBytes = 512;
  uint64_t FatOffset = 0;
  uint64_t RootOffset = 0;  // FAT12/16: the fixed root directory
  uint32_t RootBytes = 0;
  uint32_t RootCluster = 0;  // FAT32
  uint64_t DataOffset = 0;
  uint32_t Clusters = 0;  // data clusters, numbered 2 .. Clusters + 1
  uint64_t TotalBytes = 0;
  // The start of the first FAT copy, just long enough for an entry per cluster; chains are
  // followed in this memory without device reads.
  std::vector<uint8_t> Fat;
  std::u16string Label;
};

struct OpenFile {
  EFI_FILE_PROTOCOL Protocol;  // first
  Volume *Owner;
  std::vector<Entry> Path;  // from the root; empty for the root itself
  // A byte offset for a file, but an index into Listing for a directory.
  uint64_t Position = 0;
  std::vector<Entry> Listing;  // a directory's entries, read on open
};

std::list<std::unique_ptr<Volume>> gVolumes;

// kLongName is the sum of the four lowest attribute bits, kVolumeId included, so long-name records
// must be recognised before volume labels are skipped.
constexpr uint8_t kReadOnly = 0x01, kHidden = 0x02, kSystem = 0x04, kVolumeId = 0x08, kDirectory = 0x10,
                  kArchive = 0x20, kLongName = 0x0F;

// Assembles the value byte by byte, low byte first, so unaligned positions such as the characters
// at odd offsets in long-name records can be read.
uint16_t Get16(const uint8_t *Bytes) { return (uint16_t)(Bytes[0] | (Bytes[1] << 8)); }
uint32_t Get32(const uint8_t *Bytes) { return Get16(Bytes) | ((uint32_t)Get16(Bytes + 2) << 16); }

bool IsPowerOfTwo(uint32_t Value) { return Value != 0 && (Value & (Value - 1)) == 0; }

// Reads Size bytes at byte Offset of the device through its block I/O.
bool ReadDevice(const Volume &Vol, uint64_t Offset, void *Buffer, size_t Size) {
  EFI_BLOCK_IO_PROTOCOL *BlockIo = Vol.BlockIo;
  const EFI_BLOCK_IO_MEDIA &Media = *BlockIo->Media;
  // Block I/O moves whole blocks, so the range is widened: First rounds down and Last, which is
  // exclusive, rounds up. For offset 1000, size 100 and 512-byte blocks, First is 1 and Last is 3;
  // 1024 bytes are read and the copy starts at 1000 - 512 = 488.
  uint64_t First = Offset / Media.BlockSize;
  uint64_t Last = (Offset + Size + Media.BlockSize - 1) / Media.BlockSize;
  if (Size == 0) {
    return true;
  }
  if (Last > Media.LastBlock + 1) {
    return false;
  }
  std::vector<uint8_t> Blocks((Last - First) * Media.BlockSize);
  if (EFI_ERROR(BlockIo->ReadBlocks(BlockIo, Media.MediaId, First, Blocks.size(), Blocks.data()))) {
    return false;
  }
  std::memcpy(Buffer, Blocks.data() + (Offset - First * Media.BlockSize), Size);
  return true;
}

// Parses the boot sector; false when the device holds no FAT volume this
// reader can trust.
bool ParseBootSector(Volume &Vol, const std::vector<uint8_t> &Sector) {
  const uint8_t *B = Sector.data();
  const EFI_BLOCK_IO_MEDIA &Media = *Vol.BlockIo->Media;
  uint64_t DeviceBytes = (Media.LastBlock + 1) * Media.BlockSize;
  uint32_t BytesPerSector = Get16(B + 11);
  uint32_t SectorsPerCluster = B[13];
  uint32_t Reserved = Get16(B + 14);
  uint32_t Fats = B[16];
  uint32_t RootEntries = Get16(B + 17);
  // The 16-bit field counts when it is not zero; otherwise the 32-bit one does. The FAT size below
  // follows the same rule.
  uint32_t TotalSectors = Get16(B + 19) != 0 ? Get16(B + 19) : Get32(B + 32);
  uint32_t FatSectors = Get16(B + 22) != 0 ? Get16(B + 22) : Get32(B + 36);
  if (Get16(B + 510) != 0xAA55 || BytesPerSector < 512 || BytesPerSector > 4096 || !IsPowerOfTwo(BytesPerSector) ||
      !IsPowerOfTwo(SectorsPerCluster) || Reserved == 0 || Fats == 0 || Fats > 4 || FatSectors == 0 ||
      (uint64_t)TotalSectors * BytesPerSector > DeviceBytes) {
    return false;
  }
  // Rounded up to whole sectors: 224 entries of 32 bytes are 7168 bytes, or 14 sectors of 512.
  // With no root entries, as on FAT32, this is 0.
  uint64_t RootSectors = ((uint64_t)RootEntries * 32 + BytesPerSector - 1) / BytesPerSector;
  uint64_t FirstData = Reserved + (uint64_t)Fats * FatSectors + RootSectors;
  // Also keeps the subtraction below from wrapping around.
  if (FirstData >= TotalSectors) {
    return false;
  }
  // The cluster count alone decides the kind. With 2880 sectors, 1 reserved, two FATs of 9, 14
  // root sectors and one sector per cluster, FirstData is 33, which leaves 2847 clusters and thus
  // FAT12.
  uint64_t Clusters = (TotalSectors - FirstData) / SectorsPerCluster;
  Vol.Kind = Clusters < 4085 ? FatKind::Fat12 : Clusters < 65525 ? FatKind::Fat16 : FatKind::Fat32;
  // A fixed root directory belongs to FAT12 and FAT16 only, so a root entry count that contradicts
  // the computed kind refuses the volume.
  if ((Vol.Kind == FatKind::Fat32) != (RootEntries == 0)) {
    return false;
  }
  Vol.BytesPerSector = BytesPerSector;
  Vol.ClusterBytes = BytesPerSector * SectorsPerCluster;
  Vol.FatOffset = (uint64_t)Reserved * BytesPerSector;
  Vol.RootOffset = (Reserved + (uint64_t)Fats * FatSectors) * BytesPerSector;
  Vol.RootBytes = (uint32_t)(RootSectors * BytesPerSector);
  Vol.RootCluster = Vol.Kind == FatKind::Fat32 ? Get32(B + 44) : 0;
  Vol.DataOffset = FirstData * BytesPerSector;
  Vol.Clusters = (uint32_t)Clusters;
  Vol.TotalBytes = (uint64_t)TotalSectors * BytesPerSector;
  // The FAT must hold an entry for every cluster.
  uint64_t FatBytes = (uint64_t)FatSectors * BytesPerSector;
  // Entries 0 and 1 are reserved, hence Clusters + 2. A FAT12 entry takes one and a half bytes,
  // and the extra byte covers the two-byte read of the last entry: 2847 clusters need 2849 * 3 / 2
  // + 1 = 4274 bytes, and cluster 2848 reads bytes 4272 and 4273.
  uint64_t Needed = Vol.Kind == FatKind::Fat12 ? (Clusters + 2) * 3 / 2 + 1 : (Clusters + 2) * (Vol.Kind == FatKind::Fat16 ? 2 : 4);
  if (FatBytes < Needed) {
    return false;
  }
  Vol.Fat.resize(Needed);
  // The label comes from the boot sector, whose label field lies further back on FAT32.
  // ParseDirectory skips a label record in the root directory.
  const uint8_t *LabelAt = B + (Vol.Kind == FatKind::Fat32 ? 71 : 43);
  std::u16string Label(LabelAt, LabelAt + 11);
  while (!Label.empty() && Label.back() == u' ') {
    Label.pop_back();
  }
  Vol.Label = Label == u"NO NAME" ? u"" : Label;
  // A FAT32 root is an ordinary chain, so its first cluster must be a valid data cluster. The
  // other kinds reach their root through RootOffset.
  return ReadDevice(Vol, Vol.FatOffset, Vol.Fat.data(), Vol.Fat.size()) &&
         (Vol.Kind != FatKind::Fat32 || (Vol.RootCluster >= 2 && Vol.RootCluster < Vol.Clusters + 2));
}

// The next cluster of a chain; 0 at its end or on a damaged entry.
uint32_t NextCluster(const Volume &Vol, uint32_t Cluster) {
  uint32_t Value;
  uint32_t End;
  switch (Vol.Kind) {
    case FatKind::Fat12: {
      // Two FAT12 entries share three bytes. Cluster 4 starts at byte 6 and uses the low 12 bits;
      // cluster 5 starts at byte 7 and uses the high 12 bits.
      uint16_t Pair = Get16(&Vol.Fat[Cluster + Cluster / 2]);
      Value = (Cluster & 1) ? Pair >> 4 : Pair & 0xFFF;
      End = 0xFF8;
      break;
    }
    case FatKind::Fat16:
      Value = Get16(&Vol.Fat[Cluster * 2]);
      End = 0xFFF8;
      break;
    default:
      // Only the low 28 bits of a FAT32 entry hold the cluster number.
      Value = Get32(&Vol.Fat[Cluster * 4]) & 0x0FFFFFFF;
      End = 0x0FFFFFF8;
      break;
  }
  return (Value >= End || Value < 2 || Value >= Vol.Clusters + 2) ? 0 : Value;
}

// The clusters of a chain, at most as many as the volume has (a loop in
// the FAT ends there).
std::vector<uint32_t> ChainOf(const Volume &Vol, uint32_t First) {
  // A start cluster of 0, as an empty file has, or one out of range gives an empty chain. If
  // clusters 2 and 3 point at each other on a volume of 100 clusters, the walk stops after 100
  // steps.
  std::vector<uint32_t> Chain;
  for (uint32_t Cluster = First; Cluster >= 2 && Cluster < Vol.Clusters + 2 && Chain.size() < Vol.Clusters;
       Cluster = NextCluster(Vol, Cluster)) {
    Chain.push_back(Cluster);
  }
  return Chain;
}

// Data clusters are numbered from 2, so with 4096-byte clusters, cluster 5 lies 12288 bytes past
// DataOffset. The cast comes before the product because offsets can exceed 32 bits.
uint64_t ClusterOffset(const Volume &Vol, uint32_t Cluster) {
  return Vol.DataOffset + (uint64_t)(Cluster - 2) * Vol.ClusterBytes;
}

// The fixed root is one contiguous area outside the clusters; any other directory is gathered
// cluster by cluster. After a failure Out may be partly filled and must not be parsed.
bool ReadDirectoryBytes(const Volume &Vol, uint32_t FirstCluster, bool FixedRoot, std::vector<uint8_t> *Out) {
  if (FixedRoot) {
    Out->resize(Vol.RootBytes);
    return ReadDevice(Vol, Vol.RootOffset, Out->data(), Out->size());
  }
  std::vector<uint32_t> Chain = ChainOf(Vol, FirstCluster);
  Out->resize(Chain.size() * (size_t)Vol.ClusterBytes);
  for (size_t Index = 0; Index < Chain.size(); ++Index) {
    if (!ReadDevice(Vol, ClusterOffset(Vol, Chain[Index]), Out->data() + Index * Vol.ClusterBytes, Vol.ClusterBytes)) {
      return false;
    }
  }
  return true;
}

uint8_t ShortNameChecksum(const uint8_t *Name) {
  uint8_t Sum = 0;
  for (int Index = 0; Index < 11; ++Index) {
    // Rotates the sum right by one bit and adds the next byte, modulo 256. After 0x41 the sum is
    // 0x41; adding 0x42 gives 0x80 + 0x20 + 0x42 = 0xE2. The input must be the 11 raw bytes,
    // before any change of case.
    Sum = (uint8_t)(((Sum & 1) << 7) + (Sum >> 1) + Name[Index]);
  }
  return Sum;
}

std::u16string ShortName(const uint8_t *Raw) {
  std::u16string Base, Extension;
  // These two bits ask for lower case in base and extension separately: "README  TXT" with both
  // set becomes "readme.txt".
  bool LowerBase = (Raw[12] & 0x08) != 0, LowerExtension = (Raw[12] & 0x10) != 0;
  for (int Index = 0; Index < 11; ++Index) {
    // A name that really begins with 0xE5 is stored with 0x05, because 0xE5 in that place marks a
    // deleted record.
    uint8_t Char = (Index == 0 && Raw[0] == 0x05) ? 0xE5 : Raw[Index];
    bool Lower = Index < 8 ? LowerBase : LowerExtension;
    char16_t Out = (Lower && Char >= 'A' && Char <= 'Z') ? (char16_t)(Char + 32) : (char16_t)Char;
    (Index < 8 ? Base : Extension) += Out;
  }
  while (!Base.empty() && Base.back() == u' ') Base.pop_back();
  while (!Extension.empty() && Extension.back() == u' ') Extension.pop_back();
  return Extension.empty() ? Base : Base + u"." + Extension;
}

// The entries of a directory, long names joined to the short entry that
// follows them when their checksum names it.
std::vector<Entry> ParseDirectory(const std::vector<uint8_t> &Bytes) {
  std::vector<Entry> Entries;
  std::u16string Long;
  // The number of the long-name piece due next. 0 means the name is complete, -1 that no usable
  // name is pending.
  int Expected = -1;
  uint8_t Checksum = 0;
  for (size_t At = 0; At + 32 <= Bytes.size(); At += 32) {
    const uint8_t *Raw = &Bytes[At];
    // A zero first byte ends the directory; whatever follows it is left over and not parsed.
    if (Raw[0] == 0x00) {
      break;
    }
    if (Raw[0] == 0xE5) {
      Expected = -1;
      continue;
    }
    if ((Raw[11] & 0x3F) == kLongName) {
      int Order = Raw[0] & 0x1F;
      // Pieces are stored last one first, and the 0x40 bit marks the one that opens a sequence. A
      // two-piece name arrives as 0x42, 0x01, taking Expected from 2 to 1 and then to 0.
      if ((Raw[0] & 0x40) != 0) {
        Long.clear();
        Expected = Order;
        Checksum = Raw[13];
      }
      // A gap, a wrong order or a different checksum drops the pending name, and the short name is
      // used instead. Order 0 needs its own test, since it would match Expected once a name is
      // complete.
      if (Order != Expected || Order == 0 || Raw[13] != Checksum) {
        Expected = -1;
        continue;
      }
      std::u16string Part;
      // The 13 characters sit in three groups of 5, 6 and 2, with other fields of the record
      // between them.
      static const int Offsets[] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
      for (int Offset : Offsets) {
        char16_t Char = Get16(Raw + Offset);
        if (Char == 0 || Char == 0xFFFF) {
          break;
        }
        Part += Char;
      }
      // Put in front, because later records carry earlier parts of the name.
      Long = Part + Long;
      Expected = Order - 1;
      continue;
    }
    if ((Raw[11] & kVolumeId) != 0) {
      Expected = -1;
      continue;
    }
    Entry Item;
    // The long name must be complete and its checksum must match this short entry; otherwise it
    // belongs to some other, perhaps deleted, file.
    Item.Name = (Expected == 0 && ShortNameChecksum(Raw) == Checksum && !Long.empty()) ? Long : ShortName(Raw);
    Item.Attributes = Raw[11];
    Item.FirstCluster = Get16(Raw + 26) | ((uint32_t)Get16(Raw + 20) << 16);
    Item.Size = Get32(Raw + 28);
    Item.Time = Get16(Raw + 22);
    Item.Date = Get16(Raw + 24);
    Entries.push_back(Item);
    Expected = -1;
    Long.clear();
  }
  return Entries;
}

bool SameName(const std::u16string &A, const std::u16string &B) {
  // Folds only a to z; other letters have to match exactly.
  auto Fold = [](char16_t C) { return (C >= u'a' && C <= u'z') ? (char16_t)(C - 32) : C; };
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [&](char16_t X, char16_t Y) {
           return Fold(X) == Fold(Y);
         });
}

bool IsDirectory(const OpenFile &File) { return File.Path.empty() || (File.Path.back().Attributes & kDirectory) != 0; }

bool LoadListing(OpenFile &File) {
  std::vector<uint8_t> Bytes;
  const Volume &Vol = *File.Owner;
  // First cluster 0 on a directory stands for the root, as FAT writes it in the ".." record of a
  // directory directly below the root.
  bool Root = File.Path.empty() || File.Path.back().FirstCluster == 0;
  uint32_t Cluster = Root ? Vol.RootCluster : File.Path.back().FirstCluster;
  if (!ReadDirectoryBytes(Vol, Cluster, Root && Vol.Kind != FatKind::Fat32, &Bytes)) {
    return false;
  }
  File.Listing = ParseDirectory(Bytes);
  return true;
}

// A date packs the year since 1980, month and day into 7, 4 and 5 bits; a zero month or day is
// raised to 1. A time packs hour, minute and two-second units: 0x6CEA is 13:39:20.
EFI_TIME TimeOf(uint16_t Date, uint16_t Time) {
  EFI_TIME Out{};
  Out.Year = (UINT16)(1980 + (Date >> 9));
  Out.Month = (UINT8)std::clamp((Date >> 5) & 0xF, 1, 12);
  Out.Day = (UINT8)std::clamp(Date & 0x1F, 1, 31);
  Out.Hour = (UINT8)(Time >> 11);
  Out.Minute = (UINT8)((Time >> 5) & 0x3F);
  Out.Second = (UINT8)((Time & 0x1F) * 2);
  Out.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  return Out;
}

// Builds the fixed part of EFI_FILE_INFO followed by the name and its terminator, so "a.txt" adds
// 12 bytes. A null Item means the root, which has no directory record and so reports no times.
std::vector<uint8_t> InfoOf(const Entry *Item, const std::u16string &RootName) {
  std::u16string Name = Item == nullptr ? RootName : Item->Name;
  std::vector<uint8_t> Record(SIZE_OF_EFI_FILE_INFO + (Name.size() + 1) * 2, 0);
  EFI_FILE_INFO Info{};
  Info.Size = Record.size();
  bool Directory = Item == nullptr || (Item->Attributes & kDirectory) != 0;
  Info.FileSize = Directory ? 0 : Item->Size;
  Info.PhysicalSize = Info.FileSize;
  if (Item != nullptr) {
    Info.CreateTime = Info.LastAccessTime = Info.ModificationTime = TimeOf(Item->Date, Item->Time);
  }
  Info.Attribute = EFI_FILE_READ_ONLY | (Directory ? EFI_FILE_DIRECTORY : 0);
  if (Item != nullptr) {
    Info.Attribute |= ((Item->Attributes & kHidden) ? EFI_FILE_HIDDEN : 0) |
                      ((Item->Attributes & kSystem) ? EFI_FILE_SYSTEM : 0) |
                      ((Item->Attributes & kArchive) ? EFI_FILE_ARCHIVE : 0);
  }
  std::memcpy(Record.data(), &Info, SIZE_OF_EFI_FILE_INFO);
  std::memcpy(Record.data() + SIZE_OF_EFI_FILE_INFO, Name.c_str(), (Name.size() + 1) * 2);
  return Record;
}

EFI_STATUS CopyOut(const std::vector<uint8_t> &Record, UINTN *Size, VOID *Buffer) {
  if (Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Tested before the buffer, so a caller may pass a null buffer with size 0 to learn the size
  // needed.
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

OpenFile &FileOf(EFI_FILE_PROTOCOL *This) { return *reinterpret_cast<OpenFile *>(This); }

EFI_FILE_PROTOCOL *NewFile(Volume *Owner, std::vector<Entry> Path);

EFI_STATUS EFIAPI FileOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **New, CHAR16 *Name, UINT64 Mode, UINT64) {
  if (This == nullptr || New == nullptr || Name == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  OpenFile &From = FileOf(This);
  if (From.Owner->Gone) {
    return EFI_MEDIA_CHANGED;
  }
  if ((Mode & (EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE)) != 0) {
    return EFI_WRITE_PROTECTED;
  }
  std::u16string Text(Name);
  // A leading backslash starts from the root; any other name starts from the path of the file it
  // is opened on.
  std::vector<Entry> Path = Text.empty() || Text[0] != u'\\' ? From.Path : std::vector<Entry>{};
  size_t Start = 0;
  // The <= lets an empty name pass once with an empty part, which is skipped, so it reopens the
  // same path. Doubled and trailing backslashes are skipped in the same way.
  while (Start <= Text.size()) {
    size_t End = Text.find(u'\\', Start);
    std::u16string Part = Text.substr(Start, End == std::u16string::npos ? std::u16string::npos : End - Start);
    // Handled by shortening the path, not by looking up the ".." record; going above the root
    // fails.
    if (Part == u"..") {
      if (Path.empty()) {
        return EFI_NOT_FOUND;
      }
      Path.pop_back();
    } else if (!Part.empty() && Part != u".") {
      // A temporary record used only to read the listing of the path so far; its empty protocol
      // table is never called. A plain file in the middle of a path ends the search here.
      OpenFile Directory{{}, From.Owner, Path, 0, {}};
      if (!IsDirectory(Directory)) {
        return EFI_NOT_FOUND;
      }
      if (!LoadListing(Directory)) {
        return EFI_DEVICE_ERROR;
      }
      auto Found = std::find_if(Directory.Listing.begin(), Directory.Listing.end(),
                                [&](const Entry &Item) { return SameName(Item.Name, Part); });
      if (Found == Directory.Listing.end()) {
        return EFI_NOT_FOUND;
      }
      Path.push_back(*Found);
    }
    if (End == std::u16string::npos) {
      break;
    }
    Start = End + 1;
  }
  // New is written only after this succeeds, so it keeps its value on any error.
  EFI_FILE_PROTOCOL *File = NewFile(From.Owner, Path);
  if (File == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  *New = File;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileClose(EFI_FILE_PROTOCOL *This) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  delete &FileOf(This);
  return EFI_SUCCESS;
}

// Closes the file even though nothing is deleted, so the caller must not use the handle
// afterwards.
EFI_STATUS EFIAPI FileDelete(EFI_FILE_PROTOCOL *This) {
  FileClose(This);
  return EFI_WARN_DELETE_FAILURE;
}

EFI_STATUS EFIAPI FileRead(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
  if (This == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  OpenFile &File = FileOf(This);
  const Volume &Vol = *File.Owner;
  if (Vol.Gone) {
    return EFI_MEDIA_CHANGED;
  }
  if (IsDirectory(File)) {
    if (File.Position >= File.Listing.size()) {
      *Size = 0;
      return EFI_SUCCESS;
    }
    // One entry is returned per call. The position moves on only after a successful copy, so a
    // caller told that its buffer is too small gets the same entry when it retries.
    EFI_STATUS Status = CopyOut(InfoOf(&File.Listing[File.Position], u""), Size, Buffer);
    if (!EFI_ERROR(Status)) {
      File.Position++;
    }
    return Status;
  }
  const Entry &Item = File.Path.back();
  std::vector<uint32_t> Chain = ChainOf(Vol, Item.FirstCluster);
  // The data cannot reach past the clusters that hold it.
  uint64_t Length = std::min<uint64_t>(Item.Size, (uint64_t)Chain.size() * Vol.ClusterBytes);
  // At or past the end this is 0, and the read succeeds with no bytes. If the entry claims 10000
  // bytes but the chain has two 4096-byte clusters, the end is at 8192.
  uint64_t Wanted = File.Position >= Length ? 0 : std::min<uint64_t>(*Size, Length - File.Position);
  if (Wanted != 0 && Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  uint64_t Done = 0;
  // Splits the read at cluster borders, since neighbours in the chain need not be neighbours on
  // disk. With 4096-byte clusters, 200 bytes from position 4000 are read as 96 and then 104. An
  // error leaves Position and Size as they were, though the buffer may be partly filled.
  while (Done < Wanted) {
    uint64_t At = File.Position + Done;
    uint32_t Cluster = Chain[At / Vol.ClusterBytes];
    uint64_t Within = At % Vol.ClusterBytes;
    uint64_t Piece = std::min<uint64_t>(Wanted - Done, Vol.ClusterBytes - Within);
    if (!ReadDevice(Vol, ClusterOffset(Vol, Cluster) + Within, static_cast<uint8_t *>(Buffer) + Done, Piece)) {
      return EFI_DEVICE_ERROR;
    }
    Done += Piece;
  }
  File.Position += Done;
  *Size = Done;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileWrite(EFI_FILE_PROTOCOL *, UINTN *, VOID *) { return EFI_WRITE_PROTECTED; }

EFI_STATUS EFIAPI FileGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
  if (This == nullptr || Position == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (IsDirectory(FileOf(This))) {
    return EFI_UNSUPPORTED;
  }
  *Position = FileOf(This).Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  OpenFile &File = FileOf(This);
  if (IsDirectory(File)) {
    // A directory can only be rewound. That replays the listing taken at open time without reading
    // the disk again.
    if (Position != 0) {
      return EFI_UNSUPPORTED;
    }
    File.Position = 0;
    return EFI_SUCCESS;
  }
  // The highest value means the end of the file, taken from the directory entry. Other positions
  // are not limited; FileRead returns no bytes beyond the end.
  File.Position = Position == MAX_UINT64 ? File.Path.back().Size : Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileGetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *Type, UINTN *Size, VOID *Buffer) {
  if (This == nullptr || Type == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  OpenFile &File = FileOf(This);
  const Volume &Vol = *File.Owner;
  if (std::memcmp(Type, &gEfiFileInfoGuid, sizeof(EFI_GUID)) == 0) {
    return CopyOut(InfoOf(File.Path.empty() ? nullptr : &File.Path.back(), u""), Size, Buffer);
  }
  // Volume data with the label appended as a terminated string; the reported block size is that of
  // a cluster, not of a device block.
  if (std::memcmp(Type, &gEfiFileSystemInfoGuid, sizeof(EFI_GUID)) == 0) {
    std::vector<uint8_t> Record(SIZE_OF_EFI_FILE_SYSTEM_INFO + (Vol.Label.size() + 1) * 2, 0);
    EFI_FILE_SYSTEM_INFO Info{};
    Info.Size = Record.size();
    Info.ReadOnly = TRUE;
    Info.VolumeSize = Vol.TotalBytes;
    Info.FreeSpace = 0;
    Info.BlockSize = Vol.ClusterBytes;
    std::memcpy(Record.data(), &Info, SIZE_OF_EFI_FILE_SYSTEM_INFO);
    std::memcpy(Record.data() + SIZE_OF_EFI_FILE_SYSTEM_INFO, Vol.Label.c_str(), (Vol.Label.size() + 1) * 2);
    return CopyOut(Record, Size, Buffer);
  }
  if (std::memcmp(Type, &gEfiFileSystemVolumeLabelInfoIdGuid, sizeof(EFI_GUID)) == 0) {
    std::vector<uint8_t> Record((Vol.Label.size() + 1) * 2, 0);
    std::memcpy(Record.data(), Vol.Label.c_str(), Record.size());
    return CopyOut(Record, Size, Buffer);
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FileSetInfo(EFI_FILE_PROTOCOL *, EFI_GUID *, UINTN, VOID *) { return EFI_WRITE_PROTECTED; }
EFI_STATUS EFIAPI FileFlush(EFI_FILE_PROTOCOL *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI FileOpenEx(EFI_FILE_PROTOCOL *, EFI_FILE_PROTOCOL **, CHAR16 *, UINT64, UINT64, EFI_FILE_IO_TOKEN *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI FileIoEx(EFI_FILE_PROTOCOL *, EFI_FILE_IO_TOKEN *) { return EFI_UNSUPPORTED; }

EFI_FILE_PROTOCOL *NewFile(Volume *Owner, std::vector<Entry> Path) {
  // The caller owns the record until FileClose deletes it. The table's order is fixed by the
  // protocol; its last three members share FileIoEx, which refuses them.
  auto *File = new OpenFile{{0x00010000, FileOpen, FileClose, FileDelete, FileRead, FileWrite, FileGetPosition,
                             FileSetPosition, FileGetInfo, FileSetInfo, FileFlush, FileOpenEx, FileIoEx, FileIoEx,
                             FileIoEx},
                            Owner, std::move(Path), 0, {}};
  // Directories are listed at once, so a failed read shows up when the file is opened and not at
  // the first FileRead.
  if (IsDirectory(*File) && !LoadListing(*File)) {
    delete File;
    return nullptr;
  }
  return &File->Protocol;
}

EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root) {
  if (This == nullptr || Root == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Volume *Vol = reinterpret_cast<Volume *>(This);
  if (Vol->Gone) {
    return EFI_MEDIA_CHANGED;
  }
  *Root = NewFile(Vol, {});
  return *Root == nullptr ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

bool HoldsFat(EFI_BLOCK_IO_PROTOCOL *BlockIo, Volume *Vol) {
  if (BlockIo->Media == nullptr || !BlockIo->Media->MediaPresent || BlockIo->Media->BlockSize < 512) {
    return false;
  }
  // Has to be set before the read, since ReadDevice reaches the device through the volume.
  Vol->BlockIo = BlockIo;
  std::vector<uint8_t> Sector(512);
  return ReadDevice(*Vol, 0, Sector.data(), Sector.size()) && ParseBootSector(*Vol, Sector);
}

EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  EFI_STATUS Status = Bs()->OpenProtocol(Controller, &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo,
                                         This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Only a trial: the parsed volume is dropped and block I/O closed again, so Start has to open
  // and parse anew.
  Volume Probe{};
  bool Fat = HoldsFat(BlockIo, &Probe);
  Bs()->CloseProtocol(Controller, &gEfiBlockIoProtocolGuid, This->DriverBindingHandle, Controller);
  return Fat ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  EFI_STATUS Status = Bs()->OpenProtocol(Controller, &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo,
                                         This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto Vol = std::make_unique<Volume>();
  Vol->Protocol = {EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION, OpenVolume};
  Vol->Controller = Controller;
  if (!HoldsFat(BlockIo, Vol.get())) {
    Bs()->CloseProtocol(Controller, &gEfiBlockIoProtocolGuid, This->DriverBindingHandle, Controller);
    return EFI_UNSUPPORTED;
  }
  EFI_HANDLE Handle = Controller;
  Status = Bs()->InstallProtocolInterface(&Handle, &gEfiSimpleFileSystemProtocolGuid, EFI_NATIVE_INTERFACE,
                                          &Vol->Protocol);
  // Any failure after the open has to close block I/O again, or the controller would stay claimed
  // by this driver. On success it stays open until Stop.
  if (EFI_ERROR(Status)) {
    Bs()->CloseProtocol(Controller, &gEfiBlockIoProtocolGuid, This->DriverBindingHandle, Controller);
    return Status;
  }
  gVolumes.push_back(std::move(Vol));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN, EFI_HANDLE *) {
  for (auto &Vol : gVolumes) {
    // Stopped volumes keep their controller handle, so after a restart several records can match;
    // only the one not yet gone is live.
    if (Vol->Controller != Controller || Vol->Gone) {
      continue;
    }
    EFI_STATUS Status = Bs()->UninstallProtocolInterface(Controller, &gEfiSimpleFileSystemProtocolGuid, &Vol->Protocol);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // Files still open answer "media changed" from now on; the record
    // stays until the next Install so that they never point at nothing.
    Vol->Gone = true;
    return Bs()->CloseProtocol(Controller, &gEfiBlockIoProtocolGuid, This->DriverBindingHandle, Controller);
  }
  return EFI_NOT_STARTED;
}

// The two null handles are filled in by InstallBinding; Supported, Start and Stop depend on
// DriverBindingHandle.
EFI_DRIVER_BINDING_PROTOCOL gBinding = {Supported, Start, Stop, 0x0F, nullptr, nullptr};

}  // namespace

EFI_STATUS InstallFatDriver() {
  // Frees stopped volumes as well. Files opened before this point refer to them and must not be
  // used any more.
  gVolumes.clear();
  return InstallBinding(&gBinding);
}

}  // namespace storage
