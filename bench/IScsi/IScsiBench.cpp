// Reads of an iSCSI LUN through the initiator's pass-thru protocol and a
// SCSI disk above it, one request at a time (pass-thru is synchronous):
// sequential 1 MiB reads and random 4 KiB reads, each for a fixed time.
//
// usage: IScsiBench TARGET-NAME SECONDS   (target on 127.0.0.1:3260, LUN 1)
// prints: sequential-MBps N / random-iops N
#include <IScsiDriver.h>

#include <HostFirmware/Harness.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <ScsiDiskStandin/ScsiDiskStandin.h>
#include <Sim/Machine.h>
#include <TcpStandin/TcpStandin.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

EFI_GUID kBenchImageGuid = {0x1F6A2C58, 0x4B3D, 0x47E9, {0x82, 0x1C, 0x6D, 0x0A, 0x59, 0x3E, 0x74, 0x2B}};

// Bytes per second of Read calls over Seconds.
template <typename ReadOne>
double Measure(double Seconds, uint64_t *Count, ReadOne Read) {
  auto Start = Clock::now();
  auto End = Start + std::chrono::duration<double>(Seconds);
  *Count = 0;
  // The clock is checked only between reads, so a read that began before End runs to completion
  // and is counted.
  while (Clock::now() < End) {
    // Read receives the number of reads already finished, 0 for the first, which the sequential
    // pass uses as its position.
    if (!Read(*Count)) {
      std::fprintf(stderr, "a read failed\n");
      std::exit(1);
    }
    (*Count)++;
  }
  // The real elapsed time is taken again because the last read can overrun Seconds; the callers
  // divide by this figure.
  return std::chrono::duration<double>(Clock::now() - Start).count();
}

}  // namespace

int main(int Argc, char **Argv) {
  if (Argc != 3) {
    std::fprintf(stderr, "usage: %s TARGET-NAME SECONDS\n", Argv[0]);
    return 2;
  }
  double Seconds = std::atof(Argv[2]);
  hostfw::Start();
  EFI_SYSTEM_TABLE *Table = hostfw::SystemTable();
  // No image entry point runs the library constructors here, so they are called by hand before
  // code that relies on gBS or gRT.
  UefiBootServicesTableLibConstructor(hostfw::FirmwareImageHandle(), Table);
  UefiRuntimeServicesTableLibConstructor(hostfw::FirmwareImageHandle(), Table);

  EFI_HANDLE Controller = tcpstandin::Install();
  EFI_HANDLE Image = nullptr;
  // Installing on a null handle makes the boot services create a new one; the GUID with its null
  // interface only gives that handle something to carry.
  Table->BootServices->InstallProtocolInterface(&Image, &kBenchImageGuid, EFI_NATIVE_INTERFACE, nullptr);
  IScsiPortInstance *Port = IScsiCreatePortInstance(Image, Controller);
  IScsiPortVariable &NvData = Port->Session.ConfigData.NvData;
  const uint8_t Loopback[4] = {127, 0, 0, 1};
  std::memcpy(NvData.LocalIp, Loopback, 4);
  std::memcpy(NvData.TargetIp, Loopback, 4);
  NvData.TargetPort = ISCSI_WELL_KNOWN_PORT;
  std::snprintf(NvData.TargetName, sizeof(NvData.TargetName), "%s", Argv[1]);
  // In the eight-byte SCSI LUN format a small unit number sits in the second byte, so this selects
  // LUN 1.
  NvData.BootLun[1] = 1;
  const uint8_t Isid[6] = {0x12, 0x54, 0x00, 0x12, 0x34, 0x57};
  std::memcpy(NvData.IsId, Isid, sizeof(Isid));
  std::strcpy(Port->Session.InitiatorName, "iqn.2026-12.org.quil:bench");
  EFI_STATUS Status = IScsiLoginSession(Port);
  if (EFI_ERROR(Status)) {
    std::fprintf(stderr, "login failed: 0x%llx\n%s", (unsigned long long)Status,
                 sim::Machine::Current().DebugLog().c_str());
    return 1;
  }
  std::vector<scsidiskstandin::Disk> Disks = scsidiskstandin::Install(Port->PassThruHandle);
  if (Disks.size() != 1) {
    std::fprintf(stderr, "no disk\n");
    return 1;
  }
  EFI_BLOCK_IO_PROTOCOL *BlockIo = Disks[0].BlockIo;
  uint32_t BlockSize = BlockIo->Media->BlockSize;
  // LastBlock is the address of the last block, one less than the number of blocks.
  uint64_t Blocks = BlockIo->Media->LastBlock + 1;

  std::vector<uint8_t> Buffer(1 << 20);
  // Division drops a tail shorter than 1 MiB. The LUN must hold at least one whole chunk, since
  // Chunks is the divisor below.
  uint64_t Chunks = Blocks * BlockSize / Buffer.size();
  uint64_t Count = 0;
  double Elapsed = Measure(Seconds, &Count, [&](uint64_t Index) {
    // With 512-byte blocks a chunk is 2048 blocks, so index 3 reads from LBA 6144; index Chunks
    // wraps back to LBA 0.
    EFI_LBA Lba = (Index % Chunks) * (Buffer.size() / BlockSize);
    return BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, Lba, Buffer.size(), Buffer.data()) == EFI_SUCCESS;
  });
  // Megabytes are decimal: 1000 reads in 10 seconds print 104.9.
  std::printf("sequential-MBps %.1f\n", Count * (double)Buffer.size() / 1e6 / Elapsed);

  // The fixed seed repeats the same sequence of offsets in every run on a LUN of the same size.
  std::mt19937_64 Random(42);
  uint64_t Slots = Blocks * BlockSize / 4096;
  Elapsed = Measure(Seconds, &Count, [&](uint64_t) {
    // Offsets are aligned to 4 KiB: with 512-byte blocks slot 5 starts at LBA 40. The block size
    // must divide 4096.
    EFI_LBA Lba = (Random() % Slots) * (4096 / BlockSize);
    return BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, Lba, 4096, Buffer.data()) == EFI_SUCCESS;
  });
  std::printf("random-iops %.0f\n", Count / Elapsed);

  // Teardown runs from the top layer down: the disk uses the port's pass-thru handle, the session
  // lives inside the port, and the port was created on the TCP controller.
  scsidiskstandin::Uninstall();
  IScsiAbortSession(&Port->Session);
  IScsiFreePortInstance(Port);
  tcpstandin::Uninstall(Controller);
  hostfw::Stop();
  return 0;
}
