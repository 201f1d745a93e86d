// The full-feature phase against targets the tests script: the SCSI
// Command PDU and its additional header segments, immediate, unsolicited
// and solicited write data, Data-In at its offsets, status, residuals and
// sense, and every target answer that must end a command; then what the
// pass-thru protocol does with the outcome (a new login or not).
#include "BlockwireTestSupport.h"
#include "ScriptedTarget.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

using scripted::Bytes;
using scripted::KeyList;
using scripted::Pdu;
using scripted::Peer;

// Runs SCSI commands through the initiator against a target whose replies each test scripts, then
// checks the caller's packet, the returned status and the number of connections made. A test
// builds the target first, logs in on its port, and then issues the command either directly, for a
// single attempt, or through the pass-thru protocol, which may log in again and repeat it. Scripts
// capture the test's locals by reference, so those locals are declared before the target and
// outlive it.
constexpr uint64_t kOneSecond = 10000000;  // 100 ns units

// Owns the buffers that the raw request points into. The raw pointers are set only in Get, so a
// packet can be returned by value from Read or Write and its vectors resized before use; after any
// such change Get has to be called again.
struct Packet {
  EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET Raw = {};
  Bytes Cdb;
  Bytes In;
  Bytes Out;
  Bytes Sense = Bytes(96, 0);

  // The 0xEE fill makes bytes the command never stored recognisable. The default CDB does not
  // follow Length; the scripts go by the expected transfer length in the command header instead.
  static Packet Read(uint32_t Length, Bytes Cdb = {0x28, 0, 0, 0, 0, 0, 0, 0, 8, 0}) {
    Packet P;
    P.Cdb = Cdb;
    P.In.assign(Length, 0xEE);
    P.Raw.DataDirection = EFI_EXT_SCSI_DATA_DIRECTION_READ;
    return P;
  }
  static Packet Write(Bytes Data, Bytes Cdb = {0x2A, 0, 0, 0, 0, 0, 0, 0, 8, 0}) {
    Packet P;
    P.Cdb = Cdb;
    P.Out = Data;
    P.Raw.DataDirection = EFI_EXT_SCSI_DATA_DIRECTION_WRITE;
    return P;
  }
  // Besides the pointers this resets the lengths, which a command overwrites with its results. An
  // empty vector becomes a null buffer of length 0. Other fields, such as Timeout, keep what the
  // test put in Raw, but a length that should differ from its vector's size must be set after this
  // call.
  EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET *Get() {
    Raw.Cdb = Cdb.data();
    Raw.CdbLength = (uint8_t)Cdb.size();
    Raw.InDataBuffer = In.empty() ? nullptr : In.data();
    Raw.InTransferLength = (uint32_t)In.size();
    Raw.OutDataBuffer = Out.empty() ? nullptr : Out.data();
    Raw.OutTransferLength = (uint32_t)Out.size();
    Raw.SenseData = Sense.data();
    Raw.SenseDataLength = (uint8_t)Sense.size();
    return &Raw;
  }
};

class CommandTest : public PortTest {
 protected:
  void LogIn(scripted::Target &Target) {
    Configure(Target.Port(), "iqn.2026-12.org.quil:disk", 1);
    ASSERT_EQ(IScsiLoginSession(Port), EFI_SUCCESS);
  }

  // Calls the command routine directly, so the test sees the status of that one attempt, with no
  // new login in between.
  EFI_STATUS Run(EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET *Raw) {
    uint8_t Target[TARGET_MAX_BYTES] = {};
    return IScsiRunScsiCommand(PassThru(), Target, BootLun(), Raw);
  }

  // Goes through the protocol's own entry point, where the choice between returning the status and
  // repeating the command on a new login is made. The null event asks for blocking operation.
  EFI_STATUS PassThruOnce(EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET *Raw) {
    uint8_t Target[TARGET_MAX_BYTES] = {};
    return PassThru()->PassThru(PassThru(), Target, BootLun(), Raw, nullptr);
  }
};

// A target that logs in and answers each command with Answer.
scripted::Script Serving(std::function<void(Peer &, const Pdu &)> Answer, KeyList Answers = scripted::PlainAnswers()) {
  // Both arguments are captured by value because the script runs after this function has returned.
  // The connection number is ignored, so each connection is served alike, and PDUs other than SCSI
  // Commands (opcode 0x01) are read and dropped.
  return [Answer, Answers](Peer &P, unsigned) {
    if (!scripted::PlainLogin(P, Answers)) return;
    Pdu Command;
    while (P.Read(&Command)) {
      if (Command.Opcode() == 0x01) Answer(P, Command);
    }
  };
}

// Needs no port or target: the PDU is built from session, connection and task records filled in by
// hand.
class CommandPduTest : public BlockwireFirmwareTest {};

TEST_F(CommandPduTest, TheCdbAndItsAdditionalHeaderSegmentsAreLaidOutByLength) {
  // A segment is a two-byte length, a type byte and the counted bytes, padded to four. The length
  // includes one reserved byte: a 32-byte CDB leaves 16 bytes over, so the length is 17 and the
  // segment 20 bytes, or 5 words. A 17-byte CDB leaves one, giving length 2 and three pad bytes, 2
  // words. The bidirectional segment holds the four-byte read length 0x1000 and precedes the CDB
  // segment.
  struct {
    const char *What;
    uint8_t CdbLength;
    uint8_t Direction;
    uint8_t TotalAhs;
    Bytes Ahs;  // expected, with the CDB bytes 16.. as i
  } Cases[] = {
      {"10-byte CDB", 10, EFI_EXT_SCSI_DATA_DIRECTION_READ, 0, {}},
      {"16-byte CDB", 16, EFI_EXT_SCSI_DATA_DIRECTION_WRITE, 0, {}},
      {"32-byte CDB", 32, EFI_EXT_SCSI_DATA_DIRECTION_READ, 5,
       {0, 17, 1, 0, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31}},
      {"17-byte CDB", 17, EFI_EXT_SCSI_DATA_DIRECTION_READ, 2, {0, 2, 1, 0, 16, 0, 0, 0}},
      {"bidirectional", 10, EFI_EXT_SCSI_DATA_DIRECTION_BIDIRECTIONAL, 2, {0, 5, 2, 0, 0, 0, 0x10, 0}},
      {"bidirectional with a 20-byte CDB", 20, EFI_EXT_SCSI_DATA_DIRECTION_BIDIRECTIONAL, 4,
       {0, 5, 2, 0, 0, 0, 0x10, 0, 0, 5, 1, 0, 16, 17, 18, 19}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    IScsiSessionRecord Session = {};
    IScsiSessionDefaults(&Session, FALSE);
    // With InitialR2T on, a write is followed by no unsolicited Data-Out, so the final bit is
    // expected in every direction.
    Session.InitialR2T = TRUE;
    IScsiConnectionRecord Conn = {};
    Conn.Session = &Session;
    Conn.ExpStatSN = 0x55;
    Conn.MaxRecvDataSegmentLength = 8192;
    IScsiTaskRecord Task = {};
    Task.Conn = &Conn;
    Task.InitiatorTaskTag = 0x0A0B0C0D;
    Task.CmdSN = 0x11;
    Bytes Cdb(Case.CdbLength);
    // Each CDB byte holds its own index, so a byte copied to the wrong place shows up by its
    // value.
    for (size_t Index = 0; Index < Cdb.size(); Index++) Cdb[Index] = (uint8_t)Index;
    EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET Raw = {};
    Raw.Cdb = Cdb.data();
    Raw.CdbLength = Case.CdbLength;
    Raw.DataDirection = Case.Direction;
    Raw.InTransferLength = 0x1000;
    // The header's transfer length is the write length when the command writes. Zero here keeps it
    // apart from the read length, which for a bidirectional command may appear only in its
    // additional segment.
    Raw.OutTransferLength = 0;
    NetBuf *Pdu = IScsiBuildCommandPdu(&Raw, LunValue(1), &Task);
    ASSERT_NE(Pdu, nullptr);
    // The PDU is copied into one flat vector before its release, since the checks below index it
    // freely. Its size must be exactly the 48-byte header plus the segments, as there is no
    // immediate data.
    Bytes Header(Pdu->TotalSize);
    NbufCopyOut(Pdu, 0, Pdu->TotalSize, Header.data());
    NbufRelease(Pdu);
    ASSERT_EQ(Header.size(), 48u + Case.Ahs.size());
    EXPECT_EQ(Header[0], 0x01);
    // 0x80 is the final bit and 0x01 the simple task attribute; 0x40 marks a read and 0x20 a
    // write, so a bidirectional command carries both.
    uint8_t Flags = 0x80 | 0x01;
    Flags |= Case.Direction != EFI_EXT_SCSI_DATA_DIRECTION_WRITE ? 0x40 : 0;
    Flags |= Case.Direction != EFI_EXT_SCSI_DATA_DIRECTION_READ ? 0x20 : 0;
    EXPECT_EQ(Header[1], Flags);
    EXPECT_EQ(Header[4], Case.TotalAhs);
    EXPECT_EQ(scripted::Get24(Header, 5), 0u);
    EXPECT_EQ(Bytes(Header.begin() + 8, Header.begin() + 16), Bytes({0, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(scripted::Get32(Header, 16), 0x0A0B0C0Du);
    EXPECT_EQ(scripted::Get32(Header, 20), Case.Direction == EFI_EXT_SCSI_DATA_DIRECTION_READ ? 0x1000u : 0u);
    EXPECT_EQ(scripted::Get32(Header, 24), 0x11u);
    EXPECT_EQ(scripted::Get32(Header, 28), 0x55u);
    for (size_t Index = 0; Index < 16; Index++) {
      EXPECT_EQ(Header[32 + Index], Index < Case.CdbLength ? Index : 0) << "CDB byte " << Index;
    }
    EXPECT_EQ(Bytes(Header.begin() + 48, Header.end()), Case.Ahs);
  }
  // Every PDU built in the loop was released, so nothing may remain allocated from the pool.
  EXPECT_EQ(PoolTaken(), 0);
}

// The 100000 bytes split into 8192 immediate, 7 * 8192 = 57344 unsolicited up to offset 65536, and
// 34464 solicited. The last part takes four full PDUs and one of 1696 bytes at 65536 + 32768 =
// 98304, which makes 7 + 5 = 12 Data-Out PDUs in the trace.
TEST_F(CommandTest, AWriteSendsImmediateThenUnsolicitedThenSolicitedDataEachWithinTheTargetsLimit) {
  Bytes Data = MessageBytes(100000, 5);
  Bytes Received(Data.size(), 0);
  std::vector<std::string> Trace;
  // The script and the test body both use Received and Trace. The script holds the lock for its
  // whole exchange, so the body's checks wait until it has finished, even though the command may
  // complete as soon as the response is sent.
  std::mutex Lock;
  scripted::Target Target(Serving([&](Peer &P, const Pdu &Command) {
    std::lock_guard<std::mutex> Guard(Lock);
    EXPECT_EQ(Command.Flags() & 0x80, 0) << "unsolicited Data-Out follows";
    EXPECT_EQ(Command.Data.size(), 8192u);
    std::copy(Command.Data.begin(), Command.Data.end(), Received.begin());
    // Takes one Data-Out sequence. DataSN starts from 0 in each sequence, and the target transfer
    // tag tells them apart: 0xFFFFFFFF for unsolicited data, the R2T's own tag for solicited data.
    auto TakeSequence = [&](uint32_t Ttt, size_t Count, bool WithLun) {
      for (size_t Index = 0; Index < Count; Index++) {
        Pdu Out = P.Next();
        EXPECT_EQ(Out.Opcode(), 0x05);
        EXPECT_EQ(Out.Itt(), Command.Itt());
        EXPECT_EQ(Out.Field32(20), Ttt);
        EXPECT_EQ(Out.Field32(36), Index) << "DataSN";
        EXPECT_EQ((Out.Flags() & 0x80) != 0, Index + 1 == Count) << "F on the last";
        EXPECT_EQ(Out.Header[9], WithLun ? 1 : 0) << "LUN only for solicited data";
        EXPECT_LE(Out.Data.size(), 8192u);
        uint32_t Offset = Out.Field32(40);
        // The offset comes from the wire, so it is checked before the copy; a bad one ends this
        // sequence instead of writing outside Received.
        ASSERT_LE(Offset + Out.Data.size(), Received.size());
        std::copy(Out.Data.begin(), Out.Data.end(), Received.begin() + Offset);
        Trace.push_back(std::to_string(Offset) + "+" + std::to_string(Out.Data.size()));
      }
    };
    TakeSequence(0xFFFFFFFF, 7, false);
    P.Send(scripted::R2T(Command, P, 0, 65536, 34464, 0x77));
    TakeSequence(0x77, 5, true);
    P.Send(scripted::ScsiResponse(Command, P, 0));
  }));
  LogIn(Target);
  Packet Write = Packet::Write(Data);
  ASSERT_EQ(Run(Write.Get()), EFI_SUCCESS);
  std::lock_guard<std::mutex> Guard(Lock);
  EXPECT_EQ(Received, Data);
  EXPECT_EQ(Trace.size(), 12u);
  EXPECT_EQ(Trace.back(), "98304+1696");
}

TEST_F(CommandTest, DataInLandsAtItsOffsetsAndTheStatusMayRideOnTheLastOne) {
  Bytes Data = MessageBytes(12288, 9);
  scripted::Target Target(Serving([&](Peer &P, const Pdu &Command) {
    // One script serves both commands of this test and tells them apart by the expected transfer
    // length in the header.
    uint32_t Wanted = Command.Field32(20);
    if (Wanted == 12288) {
      // The offsets arrive as 8192, 0, 4096 while DataSN runs 0, 1, 2: order is kept by DataSN and
      // placement by offset. The third PDU carries the status, so no separate response follows.
      P.Send(scripted::DataIn(Command, P, 0, 8192, Bytes(Data.begin() + 8192, Data.end())));
      P.Send(scripted::DataIn(Command, P, 1, 0, Bytes(Data.begin(), Data.begin() + 4096)));
      P.Send(scripted::DataIn(Command, P, 2, 4096, Bytes(Data.begin() + 4096, Data.begin() + 8192), 0));
    } else {
      // 3 KiB of a 4 KiB read: an underflow.
      P.Send(scripted::DataIn(Command, P, 0, 0, Bytes(Data.begin(), Data.begin() + 3072), 0, 0x02, 1024));
    }
  }));
  LogIn(Target);
  Packet Read = Packet::Read(12288);
  ASSERT_EQ(Run(Read.Get()), EFI_SUCCESS);
  EXPECT_EQ(Read.In, Data);
  EXPECT_EQ(Read.Raw.TargetStatus, 0);
  EXPECT_EQ(Read.Raw.InTransferLength, 12288u);

  Packet Short = Packet::Read(4096);
  ASSERT_EQ(Run(Short.Get()), EFI_SUCCESS);
  // The length reported is the request less the residual, 4096 - 1024 = 3072.
  EXPECT_EQ(Short.Raw.InTransferLength, 3072u);
  EXPECT_EQ(Bytes(Short.In.begin(), Short.In.begin() + 3072), Bytes(Data.begin(), Data.begin() + 3072));
  EXPECT_EQ(Short.In[3072], 0xEE) << "nothing written past what came";
}

TEST_F(CommandTest, OverflowAndSenseAreReportedAsTheTargetGaveThemWithoutANewLogin) {
  // No Data-In is sent, so the read length follows from the residual alone: 1024 + 512 = 1536 on
  // overflow, 1024 - 24 = 1000 on underflow. The sense copied is the smallest of the length
  // claimed, the bytes present and the caller's room, so 200 claimed with 18 present gives 18, and
  // 18 with room for 8 gives 8.
  struct {
    const char *What;
    uint8_t Flags;
    uint32_t Residual;
    uint16_t SenseLength;  // claimed
    size_t SenseBytes;     // present
    uint8_t Room;
    EFI_STATUS Status;
    uint32_t InLength;
    uint8_t SenseCopied;
  } Cases[] = {
      {"overflow of 512 on a 1024-byte read", 0x04, 512, 0, 0, 96, EFI_BAD_BUFFER_SIZE, 1536, 0},
      {"18 bytes of sense with room for 96", 0, 0, 18, 18, 96, EFI_SUCCESS, 1024, 18},
      {"sense claimed longer than the PDU holds", 0, 0, 200, 18, 96, EFI_SUCCESS, 1024, 18},
      {"sense longer than the caller's room", 0, 0, 18, 18, 8, EFI_SUCCESS, 1024, 8},
      {"underflow and sense", 0x02, 24, 18, 18, 96, EFI_SUCCESS, 1000, 18},
  };
  // Shared with the script, which uses it to pick the case. The loop moves it on only after the
  // command has returned, so each command is answered from its own row.
  size_t Index = 0;
  scripted::Target Target(Serving([&](Peer &P, const Pdu &Command) {
    const auto &Case = Cases[Index];
    Bytes Sense = MessageBytes((uint32_t)Case.SenseBytes, 3);
    Pdu Response = scripted::ScsiResponse(Command, P, Case.SenseBytes ? 2 : 0, Case.Flags, Case.Residual);
    if (Case.SenseBytes != 0) {
      // In the data segment the sense bytes follow a two-byte big-endian length, which a case may
      // set larger than what really follows.
      Response.Data = {(uint8_t)(Case.SenseLength >> 8), (uint8_t)Case.SenseLength};
      Response.Data.insert(Response.Data.end(), Sense.begin(), Sense.end());
    }
    P.Send(Response);
  }));
  LogIn(Target);
  for (Index = 0; Index < sizeof(Cases) / sizeof(Cases[0]); Index++) {
    const auto &Case = Cases[Index];
    SCOPED_TRACE(Case.What);
    Packet Read = Packet::Read(1024);
    Read.Sense.assign(Case.Room, 0xCC);
    // The vector stays at 96 bytes whatever the room, so the byte just past the copy exists and
    // can be checked for its 0xCC.
    Read.Sense.resize(96, 0xCC);
    EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET *Raw = Read.Get();
    // Must come after Get, which has just set the length to the full 96 bytes.
    Raw->SenseDataLength = Case.Room;
    EXPECT_EQ(PassThruOnce(Raw), Case.Status);
    EXPECT_EQ(Raw->InTransferLength, Case.InLength);
    EXPECT_EQ(Raw->SenseDataLength, Case.SenseCopied);
    Bytes Expected = MessageBytes(Case.SenseCopied, 3);
    EXPECT_EQ(Bytes(Read.Sense.begin(), Read.Sense.begin() + Case.SenseCopied), Expected);
    EXPECT_EQ(Read.Sense[Case.SenseCopied], 0xCC) << "no sense byte past the copy";
  }
  EXPECT_EQ(Target.Connections(), 1u) << "a complete answer is no reason for a new login";
}

// One rule-breaking answer per case; the command ends with Status.
struct BrokenAnswer {
  const char *What;
  // Selects a 4096-byte write instead of a 4096-byte read, which the R2T cases need.
  bool Write;
  std::function<void(Peer &, const Pdu &)> Answer;
  EFI_STATUS Status;
};

TEST_F(CommandTest, TargetAnswersThatBreakTheRulesEndTheCommand) {
  Bytes Block(4096, 0x5A);
  // The sizes are chosen against a 4096-byte transfer: 3584 + 1024 = 4608 and 2048 + 4096 = 6144
  // both end past it. The 32-bit cases would look harmless if the sum wrapped: 0xFFFFFF00 + 512
  // becomes 0x100, and 0xFFFFF000 + 0x2000 becomes 0x1000, exactly the end of the write. A
  // repeated DataSN is the one case that ends with EFI_NOT_READY.
  BrokenAnswer Cases[] = {
      {"a Data-In with its DataSN repeated", false,
       [&](Peer &P, const Pdu &C) {
         P.Send(scripted::DataIn(C, P, 0, 0, Bytes(1024, 1)));
         P.Send(scripted::DataIn(C, P, 0, 1024, Bytes(1024, 1)));
       },
       EFI_NOT_READY},
      {"a Data-In past the read buffer", false,
       [&](Peer &P, const Pdu &C) { P.Send(scripted::DataIn(C, P, 0, 3584, Bytes(1024, 1), 0)); }, EFI_PROTOCOL_ERROR},
      {"a Data-In whose offset and length pass 32 bits", false,
       [&](Peer &P, const Pdu &C) { P.Send(scripted::DataIn(C, P, 0, 0xFFFFFF00, Bytes(512, 1), 0)); },
       EFI_PROTOCOL_ERROR},
      {"a Data-In with status but not final", false,
       [&](Peer &P, const Pdu &C) {
         Pdu D = scripted::DataIn(C, P, 0, 0, Bytes(4096, 1), 0);
         // Clears the final bit but leaves the status bit, a pair that may not occur.
         D.Header[1] &= 0x7F;
         P.Send(D);
       },
       EFI_PROTOCOL_ERROR},
      {"a Data-In with overflow and underflow", false,
       [&](Peer &P, const Pdu &C) { P.Send(scripted::DataIn(C, P, 0, 0, Bytes(4096, 1), 0, 0x06, 1)); },
       EFI_PROTOCOL_ERROR},
      {"a Data-In for another task", false,
       [&](Peer &P, const Pdu &C) {
         Pdu D = scripted::DataIn(C, P, 0, 0, Bytes(4096, 1), 0);
         scripted::Put32(D.Header, 16, C.Itt() + 1);
         P.Send(D);
       },
       EFI_PROTOCOL_ERROR},
      {"a data segment longer than the initiator receives", false,
       [&](Peer &P, const Pdu &C) {
         Pdu D = scripted::DataIn(C, P, 0, 0, {}, 0);
         // The header claims 70000 bytes though the PDU was built without data, so the refusal has
         // to come from the length field itself.
         scripted::Put24(D.Header, 5, 70000);
         P.Send(D, true);
       },
       EFI_PROTOCOL_ERROR},
      {"additional header segments on a response", false,
       [&](Peer &P, const Pdu &C) {
         Pdu R = scripted::ScsiResponse(C, P, 0);
         R.Header[4] = 1;
         P.Send(R);
       },
       EFI_PROTOCOL_ERROR},
      {"a response with both bidirectional residual bits", false,
       [&](Peer &P, const Pdu &C) { P.Send(scripted::ScsiResponse(C, P, 0, 0x18, 0)); }, EFI_PROTOCOL_ERROR},
      {"an underflow larger than the transfer", false,
       [&](Peer &P, const Pdu &C) { P.Send(scripted::ScsiResponse(C, P, 0, 0x02, 4097)); }, EFI_PROTOCOL_ERROR},
      {"an overflow that would pass 32 bits", false,
       [&](Peer &P, const Pdu &C) { P.Send(scripted::ScsiResponse(C, P, 0, 0x04, 0xFFFFF800)); }, EFI_PROTOCOL_ERROR},
      {"a response with a later StatSN", false,
       [&](Peer &P, const Pdu &C) {
         // Skipping a number makes the response look as if an earlier status had been lost.
         P.StatSN++;
         P.Send(scripted::ScsiResponse(C, P, 0));
       },
       EFI_PROTOCOL_ERROR},
      {"an R2T past the write", true, [&](Peer &P, const Pdu &C) { P.Send(scripted::R2T(C, P, 0, 2048, 4096, 5)); },
       EFI_PROTOCOL_ERROR},
      {"an R2T whose offset and length pass 32 bits", true,
       [&](Peer &P, const Pdu &C) { P.Send(scripted::R2T(C, P, 0, 0xFFFFF000, 0x2000, 5)); }, EFI_PROTOCOL_ERROR},
      {"an R2T for nothing", true, [&](Peer &P, const Pdu &C) { P.Send(scripted::R2T(C, P, 0, 0, 0, 5)); },
       EFI_PROTOCOL_ERROR},
      {"an R2T with the reserved tag", true,
       [&](Peer &P, const Pdu &C) { P.Send(scripted::R2T(C, P, 0, 0, 4096, 0xFFFFFFFF)); }, EFI_PROTOCOL_ERROR},
      {"an R2T with a StatSN of its own", true,
       [&](Peer &P, const Pdu &C) {
         // An R2T shows the next StatSN without using it up, so one that is already ahead breaks
         // the sequence.
         P.StatSN++;
         P.Send(scripted::R2T(C, P, 0, 0, 4096, 5));
       },
       EFI_PROTOCOL_ERROR},
      {"an R2T with its R2TSN skipped ahead", true,
       [&](Peer &P, const Pdu &C) { P.Send(scripted::R2T(C, P, 1, 0, 4096, 5)); }, EFI_PROTOCOL_ERROR},
      {"a target NOP-In with a StatSN of its own", false,
       [&](Peer &P, const Pdu &C) { P.Send(scripted::NopIn(P, 0xFFFFFFFF, P.StatSN + 1)); }, EFI_PROTOCOL_ERROR},
      {"an asynchronous message", false,
       [&](Peer &P, const Pdu &C) {
         // The number is taken and advanced as a status-bearing PDU should do, so the command ends
         // because of the opcode set below and not because of a wrong StatSN.
         Pdu A = scripted::NopIn(P, 0xFFFFFFFF, P.StatSN++);
         A.Header[0] = 0x32;
         P.Send(A);
       },
       EFI_PROTOCOL_ERROR},
      {"a logout response nobody asked for", false,
       [&](Peer &P, const Pdu &C) {
         Pdu L = scripted::ScsiResponse(C, P, 0);
         L.Header[0] = 0x26;
         P.Send(L);
       },
       EFI_PROTOCOL_ERROR},
  };
  for (const BrokenAnswer &Case : Cases) {
    SCOPED_TRACE(Case.What);
    // Each case gets a target of its own, since the previous answer has ended its session. Without
    // immediate data and with InitialR2T on, a write sends nothing but the command until an R2T
    // arrives, so the R2T under test is the first thing to be judged.
    scripted::Target Target(Serving(Case.Answer, [] {
      KeyList Answers = scripted::PlainAnswers();
      // The answers are changed by position, so these indexes depend on the order of the list
      // PlainAnswers returns.
      Answers[3].second = "Yes";  // InitialR2T: writes wait for an R2T
      Answers[4].second = "No";   // ImmediateData
      return Answers;
    }()));
    LogIn(Target);
    Packet P = Case.Write ? Packet::Write(Block) : Packet::Read(4096);
    EXPECT_EQ(Run(P.Get()), Case.Status);
    // The session is dropped while its target still exists, and the next case then logs in from
    // the start.
    IScsiAbortSession(&Port->Session);
    Configure(0, "", 1);
  }
}

TEST_F(CommandTest, NopInsAndVendorPdusDuringACommandAreTakenInStride) {
  scripted::Target Target(Serving([&](Peer &P, const Pdu &C) {
    P.Send(scripted::NopIn(P, 0xFFFFFFFF, P.StatSN));  // a ping: the next number, unused
    // Like the ping before it, this PDU carries the next StatSN without advancing it, so the
    // Data-In with the status can still use that number.
    Pdu Vendor = scripted::NopIn(P, 0xFFFFFFFF, P.StatSN);
    Vendor.Header[0] = 0x3C;
    Vendor.Data = {1, 2, 3};
    P.Send(Vendor);
    P.Send(scripted::DataIn(C, P, 0, 0, Bytes(512, 7), 0));
  }));
  LogIn(Target);
  Packet Read = Packet::Read(512);
  EXPECT_EQ(Run(Read.Get()), EFI_SUCCESS);
  EXPECT_EQ(Read.In, Bytes(512, 7));
}

TEST_F(CommandTest, ATargetResponseCodeIsTheHostAdapterStatusWithoutATargetStatus) {
  scripted::Target Target(Serving([&](Peer &P, const Pdu &C) { P.Send(scripted::ScsiResponse(C, P, 0, 0, 0, {}, 1)); }));
  LogIn(Target);
  Packet Read = Packet::Read(512);
  // The preset shows whether the field is touched: with a non-zero response code the target's
  // status byte means nothing and must not be stored, though the call itself succeeds.
  Read.Raw.TargetStatus = 0x77;
  EXPECT_EQ(Run(Read.Get()), EFI_SUCCESS);
  EXPECT_EQ(Read.Raw.HostAdapterStatus, 1);
  EXPECT_EQ(Read.Raw.TargetStatus, 0x77);
}

TEST_F(CommandTest, AClosedCommandWindowIsNotReadyAndBringsNoNewLogin) {
  KeyList Answers = scripted::PlainAnswers();
  scripted::Target Target([&](Peer &P, unsigned) {
    // Set before the login because the login responses carry the window to the initiator.
    P.MaxCmdSN = 0;  // ExpCmdSN 1: no command may be sent
    scripted::PlainLogin(P);
    P.WaitForClose();
  });
  LogIn(Target);
  Packet Read = Packet::Read(512);
  // Goes through the protocol on purpose: a closed window is a temporary state, and repeating the
  // login for it would show up as a second connection.
  EXPECT_EQ(PassThruOnce(Read.Get()), EFI_NOT_READY);
  EXPECT_EQ(Target.Connections(), 1u);
  EXPECT_EQ(Port->Session.CmdSN, 1u) << "no number consumed";
}

using SlowCommandTest = FastClock<CommandTest>;

TEST_F(SlowCommandTest, ASilentTargetEndsTheCommandAfterTwiceItsTimeOut) {
  scripted::Target Target([&](Peer &P, unsigned) {
    scripted::PlainLogin(P);
    P.Next();  // the command, never answered
    P.WaitForClose();
  });
  LogIn(Target);
  Packet Read = Packet::Read(512);
  Read.Raw.Timeout = 3 * kOneSecond;
  // The time is taken from the host firmware's clock. A time-out of 3 seconds must give a wait of
  // at least 6, and the upper bound of 8 keeps a further repeat from passing unnoticed.
  uint64_t Start = hostfw::NowNs();
  EXPECT_EQ(Run(Read.Get()), EFI_TIMEOUT);
  EXPECT_GE(hostfw::NowNs() - Start, 6000000000ull) << "twice the packet's time-out";
  EXPECT_LT(hostfw::NowNs() - Start, 8000000000ull);
}

TEST_F(SlowCommandTest, PassThruSendsATimedOutCommandOnceMoreOnANewLogin) {
  // The first connection stays silent after login in both rounds. The second either answers the
  // repeated read or takes one PDU and ends without a login answer, which turns the result into
  // EFI_DEVICE_ERROR. Two connections in both rounds mean that there is no third attempt.
  for (bool SecondLoginWorks : {true, false}) {
    SCOPED_TRACE(SecondLoginWorks ? "the new login works" : "the new login fails");
    scripted::Target Target([&](Peer &P, unsigned Connection) {
      if (Connection == 0) {
        scripted::PlainLogin(P);
        P.Next();
        P.WaitForClose();
      } else if (SecondLoginWorks) {
        scripted::PlainLogin(P);
        Pdu Command = P.Next();
        P.Send(scripted::DataIn(Command, P, 0, 0, Bytes(512, 3), 0));
        P.WaitForClose();
      } else {
        P.Next();
      }
    });
    LogIn(Target);
    Packet Read = Packet::Read(512);
    Read.Raw.Timeout = kOneSecond;
    EXPECT_EQ(PassThruOnce(Read.Get()), SecondLoginWorks ? EFI_SUCCESS : EFI_DEVICE_ERROR);
    if (SecondLoginWorks) {
      EXPECT_EQ(Read.In, Bytes(512, 3));
    }
    EXPECT_EQ(Target.Connections(), 2u);
    IScsiAbortSession(&Port->Session);
    Configure(0, "", 1);
  }
}

TEST_F(CommandTest, ATargetThatEndsTheConnectionMidReadIsLoggedInAgainAndTheReadRepeated) {
  Bytes Data = MessageBytes(8192, 4);
  scripted::Target Target([&](Peer &P, unsigned Connection) {
    scripted::PlainLogin(P);
    Pdu Command = P.Next();
    if (Connection == 0) {
      // Half a Data-In, then the end of the connection.
      Pdu D = scripted::DataIn(Command, P, 0, 0, Data, 0);
      scripted::Put24(D.Header, 5, (uint32_t)Data.size());
      // The PDU is put together by hand because its header promises 8192 bytes and only 3000 are
      // to follow. The connection then ends inside the data segment.
      Bytes Raw = D.Header;
      Raw.insert(Raw.end(), Data.begin(), Data.begin() + 3000);
      P.SendBytes(Raw);
      P.Finish();
      P.WaitForClose();
      return;
    }
    P.Send(scripted::DataIn(Command, P, 0, 0, Data, 0));
    P.WaitForClose();
  });
  LogIn(Target);
  uint32_t FirstCmdSN = Port->Session.CmdSN;
  Packet Read = Packet::Read(8192);
  EXPECT_EQ(PassThruOnce(Read.Get()), EFI_SUCCESS);
  EXPECT_EQ(Read.In, Data);
  EXPECT_EQ(Target.Connections(), 2u);
  // The repeated read takes number 1 of the new session and leaves 2 as the next. Had the old
  // numbering continued, the lost command and its repeat would have left 3.
  EXPECT_EQ(Port->Session.CmdSN, 2u) << "the new session numbers its commands from 1 again";
  EXPECT_EQ(FirstCmdSN, 1u);
}

}  // namespace
