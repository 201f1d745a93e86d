// For tests: disk images made by the operating system's own tools, a GPT
// laid out by sgdisk, FAT file systems made by mkfs.fat and filled with
// mtools. The boot manager and the storage stand-ins read them; nothing of
// the project takes part in making them.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace diskimage {

// A folder of its own for the test's images, removed with the object.
class Folder {
 public:
  Folder() {
    char Template[] = "/tmp/quil-disks-XXXXXX";
    Path_ = mkdtemp(Template);
  }
  ~Folder() {
    std::error_code Ignored;
    std::filesystem::remove_all(Path_, Ignored);
  }
  std::string operator/(const std::string &Name) const { return Path_ + "/" + Name; }

 private:
  std::string Path_;
};

inline std::string Quoted(const std::string &Text) { return "'" + Text + "'"; }

// Runs a command line of the tools; a failure fails the test.
inline void Run(const std::string &Command) {
  int Status = std::system((Command + " >/dev/null 2>&1").c_str());
  ASSERT_EQ(Status, 0) << Command;
}

struct FileOnVolume {
  std::string Source;  // host file
  std::string Target;  // path on the volume, "/EFI/BOOT/BOOTX64.EFI"
};

// A FAT volume of SizeKiB with the given files, in a file of its own.
// MkfsOptions go to mkfs.fat as they are ("-F 32 -s 1", say).
inline void MakeFatVolume(const std::string &Image, unsigned SizeKiB, const std::vector<FileOnVolume> &Files,
                          const std::string &Label = "QUILTEST", const std::string &MkfsOptions = "") {
  Run("rm -f " + Quoted(Image));
  Run("mkfs.fat -C " + MkfsOptions + " -n " + Label + " " + Quoted(Image) + " " + std::to_string(SizeKiB));
  for (const FileOnVolume &File : Files) {
    std::string Folder;
    size_t At = 0;
    while ((At = File.Target.find('/', At + 1)) != std::string::npos) {
      Folder = File.Target.substr(0, At);
      std::system(("mmd -D s -i " + Quoted(Image) + " " + Quoted("::" + Folder) + " >/dev/null 2>&1").c_str());
    }
    Run("mcopy -i " + Quoted(Image) + " " + Quoted(File.Source) + " " + Quoted("::" + File.Target));
  }
}

struct PartitionSpec {
  unsigned SizeKiB;
  std::string UniqueGuid;  // sgdisk's text form
  std::string Volume;      // a FAT volume image to copy in, or "" for none
};

// A GPT disk: partitions from LBA 2048 on, one after the other, type
// EFI system partition, each filled from its volume image.
inline void MakeGptDisk(const std::string &Image, const std::vector<PartitionSpec> &Partitions) {
  unsigned TotalKiB = 1024 + 1024;
  for (const PartitionSpec &Part : Partitions) {
    TotalKiB += Part.SizeKiB;
  }
  Run("rm -f " + Quoted(Image));
  Run("truncate -s " + std::to_string(TotalKiB) + "K " + Quoted(Image));
  std::string Command = "sgdisk -o";
  unsigned Lba = 2048;
  for (size_t Index = 0; Index < Partitions.size(); ++Index) {
    std::string Number = std::to_string(Index + 1);
    unsigned Sectors = Partitions[Index].SizeKiB * 2;
    Command += " -n " + Number + ":" + std::to_string(Lba) + ":" + std::to_string(Lba + Sectors - 1) + " -t " + Number +
               ":EF00 -u " + Number + ":" + Partitions[Index].UniqueGuid;
    Lba += Sectors;
  }
  Run(Command + " " + Quoted(Image));
  Lba = 2048;
  for (const PartitionSpec &Part : Partitions) {
    if (!Part.Volume.empty()) {
      Run("dd if=" + Quoted(Part.Volume) + " of=" + Quoted(Image) + " bs=512 seek=" + std::to_string(Lba) +
          " conv=notrunc");
    }
    Lba += Part.SizeKiB * 2;
  }
}

inline std::vector<uint8_t> ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string &Path, const std::vector<uint8_t> &Bytes) {
  std::ofstream Out(Path, std::ios::binary);
  Out.write(reinterpret_cast<const char *>(Bytes.data()), (std::streamsize)Bytes.size());
}

// The 16 bytes of a GUID in its text form, as a device path holds them.
inline std::vector<uint8_t> GuidBytes(const std::string &Text) {
  unsigned A, B, C, D[8];
  std::sscanf(Text.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &A, &B, &C, &D[0], &D[1], &D[2], &D[3], &D[4],
              &D[5], &D[6], &D[7]);
  std::vector<uint8_t> Out = {(uint8_t)A, (uint8_t)(A >> 8), (uint8_t)(A >> 16), (uint8_t)(A >> 24),
                              (uint8_t)B, (uint8_t)(B >> 8), (uint8_t)C,         (uint8_t)(C >> 8)};
  for (unsigned Byte : D) {
    Out.push_back((uint8_t)Byte);
  }
  return Out;
}

}  // namespace diskimage
