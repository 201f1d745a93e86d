// Writes the seeds of the fw_cfg directory fuzz target: directories the
// simulated device builds for files like QEMU's, with their content.
//
//   DirectorySeeds FOLDER
#include <Devices/FwCfgDevice.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Writes one seed in the fuzz target's input layout: DMA flag, content length, content, then the
// raw directory. The length takes a single byte, so Content must stay below 256 bytes. The bytes
// in Files reach the seed only as the sizes in their directory entries.
void Write(const std::string& Path, bool Dma, const std::vector<uint8_t>& Content,
           const std::vector<std::pair<std::string, std::vector<uint8_t>>>& Files) {
  sim::Machine::Current().Reset();
  auto Device = sim::FwCfgDevice::Install(Dma);
  for (const auto& [Name, Bytes] : Files) {
    Device->AddFile(Name, Bytes);
  }
  std::ofstream Out(Path, std::ios::binary);
  Out.put(Dma ? 1 : 0);
  Out.put(static_cast<char>(Content.size()));
  Out.write(reinterpret_cast<const char*>(Content.data()), static_cast<std::streamsize>(Content.size()));
  const std::vector<uint8_t>& Directory = Device->Item(sim::FwCfgDevice::kDirectoryItem);
  Out.write(reinterpret_cast<const char*>(Directory.data()), static_cast<std::streamsize>(Directory.size()));
}

}  // namespace

int main(int Argc, char** Argv) {
  if (Argc != 2) {
    return 2;
  }
  const std::string Folder = Argv[1];
  const std::vector<uint8_t> States = {0x01, 0x00, 0x00, 0x81, 0x00, 0x00};
  // Byte 3 of States is 0x81; its 0x80 bit makes the S3 query answer TRUE.
  Write(Folder + "/states", true, States, {{"etc/system-states", States}, {"etc/e820", std::vector<uint8_t>(40, 0)}});
  Write(Folder + "/boolean", false, {'y', '\r', '\n'}, {{"opt/quil/setting", {'y', '\r', '\n'}}});
  // A name of 56 characters fills the entry's name field and leaves no room for a terminator.
  Write(Folder + "/long-name", true, {'1'}, {{std::string(56, 'n'), {'1'}}, {"opt/quil/setting", {'1'}}});
  Write(Folder + "/empty", false, {}, {});
  return 0;
}
