// The host firmware with what an iSCSI port needs around it, for runs of
// Blockwire in a real terminal: the HII services, the form browser, the
// ACPI tables, one network controller (MAC 52-54-00-12-34-56) whose TCP
// stack is the TCP stand-in on Linux sockets, and the SCSI disk stand-in
// above every pass-thru handle once the controllers are connected.
//
//   blockwire-run --engine Formview.so --driver Blockwire.so [--variables FILE]
//                 [--terminal] [--forms] [--read-lun FILE] [--export-acpi FOLDER]
//
// --forms shows the iSCSI configuration form set; --read-lun writes the
// whole LUN of the first disk to FILE after the form has ended;
// --export-acpi writes the installed ACPI tables (the iBFT among them).
// Prints one line per disk found. Exit status 0, or 1 when something asked
// for could not be done.
#include "../TestNic.h"

#include <AcpiTables/AcpiTables.h>
#include <Devices/Devices.h>
#include <FormBrowser/FormBrowser.h>
#include <HiiServices/HiiServices.h>
#include <HostFirmware/Harness.h>
#include <ScsiDiskStandin/ScsiDiskStandin.h>

#include <Protocol/ScsiPassThruExt.h>

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr EFI_GUID kFormSet = {0x6456ED61, 0x3579, 0x41C9, {0x8A, 0x26, 0x0A, 0x0B, 0xD6, 0x2B, 0x78, 0xFC}};
constexpr testnic::Mac kMac = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};

struct Options {
  std::string Engine, Driver, Variables, LunFile, AcpiFolder;
  bool Terminal = false, Forms = false;
};

int Usage() {
  std::fputs("usage: blockwire-run --engine Formview.so --driver Blockwire.so [--variables FILE] [--terminal]\n"
             "                     [--forms] [--read-lun FILE] [--export-acpi FOLDER]\n",
             stderr);
  return 2;
}

bool StartImage(const std::string &Path) {
  EFI_HANDLE Image = nullptr;
  EFI_STATUS Status = hostfw::LoadImageFile(Path, &Image);
  if (!EFI_ERROR(Status)) Status = hostfw::SystemTable()->BootServices->StartImage(Image, nullptr, nullptr);
  if (EFI_ERROR(Status)) std::fprintf(stderr, "blockwire-run: %s: status 0x%llx\n", Path.c_str(), (unsigned long long)Status);
  return !EFI_ERROR(Status);
}

std::vector<EFI_HANDLE> PassThruHandles() {
  EFI_BOOT_SERVICES *Bs = hostfw::SystemTable()->BootServices;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(Bs->LocateHandleBuffer(ByProtocol, &gEfiExtScsiPassThruProtocolGuid, nullptr, &Count, &Handles))) return {};
  std::vector<EFI_HANDLE> Out(Handles, Handles + Count);
  Bs->FreePool(Handles);
  return Out;
}

bool ReadWholeDisk(EFI_BLOCK_IO_PROTOCOL *BlockIo, const std::string &File) {
  FILE *Out = std::fopen(File.c_str(), "wb");
  if (Out == nullptr) return false;
  uint64_t Blocks = BlockIo->Media->LastBlock + 1;
  uint32_t BlockSize = BlockIo->Media->BlockSize;
  std::vector<uint8_t> Chunk(1 << 20);
  bool Ok = true;
  for (uint64_t Lba = 0; Ok && Lba < Blocks;) {
    uint64_t Count = std::min<uint64_t>(Blocks - Lba, Chunk.size() / BlockSize);
    Ok = !EFI_ERROR(BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, Lba, Count * BlockSize, Chunk.data())) &&
         std::fwrite(Chunk.data(), BlockSize, Count, Out) == Count;
    Lba += Count;
  }
  return std::fclose(Out) == 0 && Ok;
}

int Run(const Options &Settings) {
  hostfw::Config Config;
  Config.VariableFile = Settings.Variables;
  Config.TerminalConsole = Settings.Terminal;
  winsize Size = {};
  if (Settings.Terminal && ioctl(STDOUT_FILENO, TIOCGWINSZ, &Size) == 0 && Size.ws_col >= 80 && Size.ws_row >= 25) {
    Config.TextModes = {{Size.ws_col, Size.ws_row}};
  }
  hostfw::Start(Config);
  EFI_SYSTEM_TABLE *St = hostfw::SystemTable();
  if (EFI_ERROR(hiisvc::Install(St)) || EFI_ERROR(formbrowser::Install(St)) || EFI_ERROR(acpistd::Install(St)) ||
      EFI_ERROR(devices::Install(St))) {
    std::fputs("blockwire-run: the services around the driver could not be installed\n", stderr);
    return 1;
  }
  auto Nic = testnic::Add(kMac, 3);
  if (Nic == nullptr || !StartImage(Settings.Engine) || !StartImage(Settings.Driver)) return 1;
  hostfw::ConnectAll();

  int Exit = 0;
  if (Settings.Forms && EFI_ERROR(formbrowser::SendFormSet(kFormSet))) {
    std::fputs("blockwire-run: the form set could not be shown\n", stderr);
    Exit = 1;
  }

  std::vector<scsidiskstandin::Disk> Disks;
  for (EFI_HANDLE Handle : PassThruHandles()) {
    for (const scsidiskstandin::Disk &Disk : scsidiskstandin::Install(Handle)) Disks.push_back(Disk);
  }
  for (const scsidiskstandin::Disk &Disk : Disks) {
    std::fprintf(stderr, "blockwire-run: disk %s %s of %llu blocks of %u bytes\n", Disk.Vendor.c_str(),
                 Disk.Product.c_str(), (unsigned long long)(Disk.BlockIo->Media->LastBlock + 1),
                 Disk.BlockIo->Media->BlockSize);
  }
  if (!Settings.LunFile.empty() && (Disks.empty() || !ReadWholeDisk(Disks[0].BlockIo, Settings.LunFile))) {
    std::fputs("blockwire-run: no LUN could be read\n", stderr);
    Exit = 1;
  }
  if (!Settings.AcpiFolder.empty() && acpistd::ExportTables(Settings.AcpiFolder).empty()) {
    std::fputs("blockwire-run: the ACPI tables could not be exported\n", stderr);
    Exit = 1;
  }
  scsidiskstandin::Uninstall();
  hostfw::Stop();
  return Exit;
}

}  // namespace

int main(int Argc, char **Argv) {
  Options Settings;
  for (int I = 1; I < Argc; I++) {
    std::string Arg = Argv[I];
    auto Value = [&](std::string *Into) {
      if (I + 1 >= Argc) return false;
      *Into = Argv[++I];
      return true;
    };
    bool Ok = true;
    if (Arg == "--engine") Ok = Value(&Settings.Engine);
    else if (Arg == "--driver") Ok = Value(&Settings.Driver);
    else if (Arg == "--variables") Ok = Value(&Settings.Variables);
    else if (Arg == "--read-lun") Ok = Value(&Settings.LunFile);
    else if (Arg == "--export-acpi") Ok = Value(&Settings.AcpiFolder);
    else if (Arg == "--terminal") Settings.Terminal = true;
    else if (Arg == "--forms") Settings.Forms = true;
    else Ok = false;
    if (!Ok) return Usage();
  }
  if (Settings.Engine.empty() || Settings.Driver.empty()) return Usage();
  return Run(Settings);
}
