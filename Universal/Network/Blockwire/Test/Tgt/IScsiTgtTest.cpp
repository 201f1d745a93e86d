// The initiator against Debian's tgt on 127.0.0.1:3260 (TgtSuite.sh starts
// it in a namespace of its own and names the folder of the LUN files in
// QUIL_TGT_DIR): logins with and without CHAP, the whole LUN read through
// pass-thru and a SCSI disk above it and compared with the file, writes that
// land in the file, small negotiated limits that force R2Ts and unsolicited
// Data-Out, a connection reset mid-read, and a target that has gone away.
#include "../BlockwireTestSupport.h"

#include <ScsiDiskStandin/ScsiDiskStandin.h>
#include <Sim/Machine.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace {

constexpr uint16_t kTgtPort = 3260;
// Reads step by this much, so it has to be a multiple of the block size for an offset to fall on a
// whole block: 1 MiB is 2048 blocks of 512 bytes.
constexpr uint32_t kChunk = 1 << 20;

// An unset variable becomes an empty string, because a std::string may not be built from a null
// pointer. SetUp tests for that empty string.
std::string TgtDir() {
  const char *Dir = getenv("QUIL_TGT_DIR");
  return Dir == nullptr ? "" : Dir;
}

// LunFile and TargetName take the same short name. The file compared with a LUN is right only
// while the target and its image are named alike.
std::string LunFile(const std::string &Name) { return TgtDir() + "/" + Name + ".img"; }

std::string TargetName(const std::string &Name) { return "iqn.2026-12.org.quil:" + Name; }

// sha256sum, an independent reader of the same bytes.
std::string Sha256Of(const std::string &Path) {
  std::string Command = "sha256sum '" + Path + "'";
  FILE *Pipe = popen(Command.c_str(), "r");
  char Line[256] = {};
  std::string Digest;
  if (Pipe != nullptr && fgets(Line, sizeof(Line), Pipe) != nullptr) {
    // The digest comes first on the line as 64 hex digits, so a long path cut off by the buffer
    // does no harm. If the command gives no output, the digest stays empty.
    Digest = std::string(Line).substr(0, 64);
  }
  if (Pipe != nullptr) {
    pclose(Pipe);
  }
  return Digest;
}

// Reads past the initiator, straight from the image. The checks are EXPECT because ASSERT cannot
// be used in a function that returns a value; after a failure the caller still gets a buffer of
// Length bytes.
Bytes FileBytes(const std::string &Path, uint64_t Offset, size_t Length) {
  Bytes Out(Length);
  int Fd = open(Path.c_str(), O_RDONLY);
  EXPECT_GE(Fd, 0) << Path;
  EXPECT_EQ(pread(Fd, Out.data(), Length, (off_t)Offset), (ssize_t)Length);
  close(Fd);
  return Out;
}

uint64_t FileSize(const std::string &Path) {
  int Fd = open(Path.c_str(), O_RDONLY);
  off_t Size = lseek(Fd, 0, SEEK_END);
  close(Fd);
  return (uint64_t)Size;
}

class TgtTest : public PortTest {
 protected:
  void SetUp() override {
    PortTest::SetUp();
    // A fatal failure in SetUp makes googletest skip the test body, but TearDown still runs, with
    // no disk installed.
    ASSERT_FALSE(TgtDir().empty()) << "run through TgtSuite.sh";
  }

  void TearDown() override {
    // The disks stand on the port's pass-thru handle, so they go before the base fixture is torn
    // down. Tests that removed their disks themselves, or installed none, pass through here too.
    scsidiskstandin::Uninstall();
    PortTest::TearDown();
  }

  EFI_STATUS LoginTo(const std::string &Name) {
    Configure(kTgtPort, TargetName(Name).c_str(), 1);
    return IScsiLoginSession(Port);
  }

  // Logs in and brings the LUN up as a disk.
  EFI_BLOCK_IO_PROTOCOL *DiskOf(const std::string &Name, const scsidiskstandin::Options &Options = {}) {
    // A failed login is recorded and the code runs on. Callers must check the result for null,
    // which is what they get when no disk appeared.
    EXPECT_EQ(LoginTo(Name), EFI_SUCCESS);
    std::vector<scsidiskstandin::Disk> Disks = scsidiskstandin::Install(Port->PassThruHandle, Options);
    EXPECT_EQ(Disks.size(), 1u);
    if (Disks.empty()) {
      return nullptr;
    }
    // tgt reports this vendor string for its LUNs, so a match shows that the INQUIRY data came
    // from the target.
    EXPECT_EQ(Disks[0].Vendor, "IET");
    return Disks[0].BlockIo;
  }

  // Call this only while the session has a connection: BASE_CR works the record's address out from
  // the link and checks nothing.
  IScsiConnectionRecord *Connection() {
    return BASE_CR(ListFirstNode(&Port->Session.Conns), IScsiConnectionRecord, Link);
  }

  // The LUN read from the first block to the last, in 1 MiB commands, into a file.
  std::string ReadWholeLun(EFI_BLOCK_IO_PROTOCOL *BlockIo) {
    std::string Copy = TgtDir() + "/copy.img";
    FILE *Out = fopen(Copy.c_str(), "wb");
    // LastBlock is an address, not a count, hence the one added: a last block of 2047 with
    // 512-byte blocks gives 1 MiB.
    uint64_t Size = (BlockIo->Media->LastBlock + 1) * BlockIo->Media->BlockSize;
    Bytes Buffer(kChunk);
    for (uint64_t Offset = 0; Offset < Size; Offset += kChunk) {
      // The last command may be shorter: a LUN of 2.5 MiB is read as 1 MiB, 1 MiB and 512 KiB.
      uint32_t Length = (uint32_t)std::min<uint64_t>(kChunk, Size - Offset);
      EXPECT_EQ(BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, Offset / BlockIo->Media->BlockSize, Length,
                                    Buffer.data()),
                EFI_SUCCESS)
          << "at " << Offset;
      fwrite(Buffer.data(), 1, Length, Out);
    }
    fclose(Out);
    return Copy;
  }

  // Writes seeded bytes at Lba, reads them back and finds them in the file.
  void WriteAndReadBack(EFI_BLOCK_IO_PROTOCOL *BlockIo, const std::string &Name, uint64_t Lba, uint32_t Length,
                        uint32_t Seed) {
    // Callers give different seeds or different places, so data left by an earlier write cannot
    // pass for this one. A failed ASSERT below leaves this helper, not the calling test.
    Bytes Pattern = MessageBytes(Length, Seed);
    uint32_t Media = BlockIo->Media->MediaId;
    ASSERT_EQ(BlockIo->WriteBlocks(BlockIo, Media, Lba, Length, Pattern.data()), EFI_SUCCESS);
    Bytes Back(Length);
    ASSERT_EQ(BlockIo->ReadBlocks(BlockIo, Media, Lba, Length, Back.data()), EFI_SUCCESS);
    EXPECT_EQ(Back, Pattern);
    // Reading back through the same initiator could hide a mistake made alike in both directions,
    // such as a wrong address; the file shows where the bytes really went. Block 64 of 512 bytes
    // is offset 32768.
    EXPECT_EQ(FileBytes(LunFile(Name), Lba * BlockIo->Media->BlockSize, Length), Pattern);
  }
};

TEST_F(TgtTest, LoginWithoutAuthenticationReadsTheWholeLunAsTheFileHoldsIt) {
  EFI_BLOCK_IO_PROTOCOL *BlockIo = DiskOf("plain");
  ASSERT_NE(BlockIo, nullptr);
  EXPECT_EQ(BlockIo->Media->BlockSize, 512u);
  EXPECT_EQ((BlockIo->Media->LastBlock + 1) * 512, FileSize(LunFile("plain")));

  // The session came up with tgt's answers applied and a handle of its own.
  IScsiSessionRecord &Session = Port->Session;
  EXPECT_EQ(Session.State, ISCSI_SESSION_STATE_LOGGED_IN);
  // The target picks this handle at login; zero is what an initiator sends when it asks for a new
  // session.
  EXPECT_NE(Session.Tsih, 0);
  EXPECT_EQ(Session.TargetPortalGroupTag, 1);
  EXPECT_EQ(Session.ErrorRecoveryLevel, 0);
  EXPECT_EQ(Connection()->MaxRecvDataSegmentLength, 8192u);
  EXPECT_EQ(Session.FirstBurstLength, 65536u);

  std::string Copy = ReadWholeLun(BlockIo);
  EXPECT_EQ(Sha256Of(Copy), Sha256Of(LunFile("plain")));
  unlink(Copy.c_str());
}

TEST_F(TgtTest, WritesLandInTheFileWithTenAndSixteenByteCommands) {
  for (bool Sixteen : {false, true}) {
    SCOPED_TRACE(Sixteen ? "16-byte commands" : "10-byte commands");
    scsidiskstandin::Options Options;
    Options.SixteenByteCommands = Sixteen;
    EFI_BLOCK_IO_PROTOCOL *BlockIo = DiskOf("plain", Options);
    ASSERT_NE(BlockIo, nullptr);
    WriteAndReadBack(BlockIo, "plain", Sixteen ? 4000 : 8, 512, 7);
    // 1.5 MiB is 3072 blocks, so the passes cover blocks 100 to 3171 and 5000 to 8071. With the
    // single blocks 8 and 4000 no ranges overlap, and the second pass cannot find the first one's
    // equal patterns.
    WriteAndReadBack(BlockIo, "plain", Sixteen ? 5000 : 100, 3 * kChunk / 2, 8);
    bool SawSixteen = false;
    for (const auto &Request : scsidiskstandin::Requests()) {
      // The top three bits of a SCSI opcode give its command length, and 100b means 16 bytes.
      // These are the read, the write and the service action that reads the capacity.
      SawSixteen |= Request.Opcode == 0x88 || Request.Opcode == 0x8A || Request.Opcode == 0x9E;
    }
    // Checked in both directions. The 10-byte pass runs first, so no request of the other pass can
    // be in the list yet.
    EXPECT_EQ(SawSixteen, Sixteen);
    // The disks go before the session they use, and both go before the next pass logs in again.
    scsidiskstandin::Uninstall();
    IScsiAbortSession(&Port->Session);
  }
}

TEST_F(TgtTest, SmallTargetLimitsBringImmediateDataUnsolicitedDataOutAndR2Ts) {
  EFI_BLOCK_IO_PROTOCOL *BlockIo = DiskOf("bursts");
  ASSERT_NE(BlockIo, nullptr);
  IScsiSessionRecord &Session = Port->Session;
  EXPECT_FALSE(Session.InitialR2T);
  EXPECT_TRUE(Session.ImmediateData);
  EXPECT_EQ(Connection()->MaxRecvDataSegmentLength, 4096u);
  EXPECT_EQ(Session.MaxBurstLength, 16384u);
  EXPECT_EQ(Session.FirstBurstLength, 8192u);

  // 100 KiB: 4 KiB immediate, 4 KiB unsolicited, then bursts of 16 KiB by R2T.
  uint64_t SentBefore = tcpstandin::Stats().BytesSent;
  // After the first 8192 bytes, 94208 remain: five full bursts of 16384 and a last one of 12288.
  WriteAndReadBack(BlockIo, "bursts", 64, 100 * 1024, 21);
  // More than the payload must have gone out, since the PDU headers and the commands are counted
  // too.
  EXPECT_GT(tcpstandin::Stats().BytesSent - SentBefore, 100u * 1024);
  // A single block: immediate data only.
  WriteAndReadBack(BlockIo, "bursts", 1, 512, 22);
}

TEST_F(TgtTest, ReceivesCutIntoSmallPiecesStillGatherEveryPdu) {
  // Set before the login, so its answers arrive in pieces as well. A 48-byte PDU header alone
  // takes at least four receives.
  tcpstandin::Configure().ReceivePieceSize = 13;
  EFI_BLOCK_IO_PROTOCOL *BlockIo = DiskOf("plain");
  ASSERT_NE(BlockIo, nullptr);
  Bytes Buffer(64 * 1024);
  uint64_t Before = tcpstandin::Stats().Receives;
  ASSERT_EQ(BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, 2048, Buffer.size(), Buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(Buffer, FileBytes(LunFile("plain"), 2048 * 512, Buffer.size()));
  // 65536 / 13 gives 5041, a lower bound, because headers need receives of their own.
  EXPECT_GE(tcpstandin::Stats().Receives - Before, Buffer.size() / 13);
}

TEST_F(TgtTest, OneWayChapLogsInAndAWrongSecretIsRefusedByTheTarget) {
  // LoginTo is not used here, as it would log in before the CHAP settings are made.
  Configure(kTgtPort, TargetName("chap").c_str(), 1);
  ConfigureChap(ISCSI_CHAP_UNI, "quil-initiator", "initiator-key1");
  ASSERT_EQ(IScsiLoginSession(Port), EFI_SUCCESS);
  std::vector<scsidiskstandin::Disk> Disks = scsidiskstandin::Install(Port->PassThruHandle);
  ASSERT_EQ(Disks.size(), 1u);
  EFI_BLOCK_IO_PROTOCOL *BlockIo = Disks[0].BlockIo;
  Bytes Block(512);
  ASSERT_EQ(BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, 0, 512, Block.data()), EFI_SUCCESS);
  EXPECT_EQ(Block, FileBytes(LunFile("chap"), 0, 512));
  scsidiskstandin::Uninstall();
  IScsiAbortSession(&Port->Session);

  // The first two rows change one credential of the login that worked above, and the third offers
  // no CHAP at all.
  struct {
    const char *What;
    uint8_t Type;
    const char *Name;
    const char *Secret;
  } Refused[] = {
      {"wrong secret", ISCSI_CHAP_UNI, "quil-initiator", "initiator-key2"},
      {"unknown name", ISCSI_CHAP_UNI, "quil-stranger", "initiator-key1"},
      {"no CHAP where the target wants it", ISCSI_CHAP_AUTH_NONE, "", ""},
  };
  for (const auto &Case : Refused) {
    SCOPED_TRACE(Case.What);
    Configure(kTgtPort, TargetName("chap").c_str(), 1);
    ConfigureChap(Case.Type, Case.Name, Case.Secret);
    EXPECT_EQ(IScsiLoginSession(Port), EFI_PROTOCOL_ERROR);
    // A refused login must leave no connection behind for the next case to trip over.
    EXPECT_EQ(Port->Session.ConnCount, 0u);
  }
}

TEST_F(TgtTest, MutualChapProvesTheTargetAndAWrongTargetSecretOrNameIsASecurityViolation) {
  struct {
    const char *What;
    const char *ReverseName;
    const char *ReverseSecret;
    EFI_STATUS Status;
  } Cases[] = {
      {"right secrets", "quil-target", "target-key-02", EFI_SUCCESS},
      {"wrong target secret", "quil-target", "target-key-03", EFI_SECURITY_VIOLATION},
      {"wrong target name", "quil-other", "target-key-02", EFI_SECURITY_VIOLATION},
  };
  sim::Machine::Current().ClearDebugLog();
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    Configure(kTgtPort, TargetName("mutual").c_str(), 1);
    // The initiator's own name and secret stay right throughout. What fails is therefore its check
    // of the target, reported as a security violation and not as the protocol error of a login the
    // target refuses.
    ConfigureChap(ISCSI_CHAP_MUTUAL, "quil-mutual", "mutual-key-01", Case.ReverseName, Case.ReverseSecret);
    EXPECT_EQ(IScsiLoginSession(Port), Case.Status);
    if (Case.Status == EFI_SUCCESS) {
      EFI_DEVICE_PATH_PROTOCOL *Node = nullptr;
      uint8_t Target[TARGET_MAX_BYTES] = {};
      ASSERT_EQ(PassThru()->BuildDevicePath(PassThru(), Target, BootLun(), &Node), EFI_SUCCESS);
      // Zero in this field stands for no digests and CHAP in both directions.
      EXPECT_EQ(((ISCSI_DEVICE_PATH *)Node)->LoginOption, 0);
      EXPECT_EQ(((ISCSI_DEVICE_PATH *)Node)->TargetPortalGroupTag, 1);
      Bs()->FreePool(Node);
      IScsiAbortSession(&Port->Session);
    }
  }
  const std::string &Log = sim::Machine::Current().DebugLog();
  EXPECT_NE(Log.find("mutual CHAP"), std::string::npos) << "the failures were reported";
  // The wrong secret is searched for as well, since a mistyped one is still worth hiding.
  for (const char *Secret : {"mutual-key-01", "target-key-02", "target-key-03"}) {
    EXPECT_EQ(Log.find(Secret), std::string::npos) << "a secret in the log";
  }
}

TEST_F(TgtTest, AConnectionResetMidReadIsReinstatedAndTheReadCompletes) {
  EFI_BLOCK_IO_PROTOCOL *BlockIo = DiskOf("plain");
  ASSERT_NE(BlockIo, nullptr);
  uint16_t FirstTsih = Port->Session.Tsih;
  uint64_t ConnectsBefore = tcpstandin::Stats().Connects;
  // Armed after the login, so that the reset hits the read: 349525 bytes are let through, well
  // short of the 1 MiB asked for.
  tcpstandin::ResetAfterReceiving(kChunk / 3);
  Bytes Buffer(kChunk);
  ASSERT_EQ(BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, 0, kChunk, Buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(Buffer, FileBytes(LunFile("plain"), 0, kChunk));
  EXPECT_EQ(tcpstandin::Stats().Connects - ConnectsBefore, 1u) << "one new login";
  EXPECT_GE(tcpstandin::Stats().Resets, 1u);
  EXPECT_EQ(Port->Session.State, ISCSI_SESSION_STATE_LOGGED_IN);
  EXPECT_NE(Port->Session.Tsih, FirstTsih) << "a new session with the same ISID";
  // The new session serves writes as well.
  WriteAndReadBack(BlockIo, "plain", 300, 4096, 31);
}

// Run after TgtSuite.sh has stopped tgtd.
TEST_F(TgtTest, TgtStoppedRefusesTheConnection) {
  // The status of the failed TCP connect reaches the caller, distinct from the protocol error of a
  // target that answers and refuses.
  EXPECT_EQ(LoginTo("plain"), EFI_CONNECTION_REFUSED);
  EXPECT_EQ(Port->Session.State, ISCSI_SESSION_STATE_FREE);
  EXPECT_EQ(Port->Session.ConnCount, 0u);
}

}  // namespace
