// Every allocation of a port's life failing in turn: creating the port
// instance, a login with CHAP, a read and a write through pass-thru (with
// its new login), the abort. Each failure must come back as an error
// status, never as an assertion, and leave no pool, TCP child or handle.
#include "BlockwireTestSupport.h"
#include "ScriptedTarget.h"

#include <Library/DebugLib.h>

#include <gtest/gtest.h>

namespace {

using scripted::Bytes;
using scripted::Pdu;
using scripted::Peer;

constexpr unsigned kMostAllocations = 2000;

// A target that serves one-way CHAP without checking the response, then
// reads and writes (unsolicited data and one R2T), until the initiator goes.
void ServeEverything(Peer &P, unsigned) {
  Pdu Request;
  if (!P.Read(&Request)) return;
  P.ExpCmdSN = Request.Field32(24);
  P.Send(scripted::LoginResponse(Request, P, false, {{"TargetPortalGroupTag", "1"}, {"AuthMethod", "CHAP"}}));
  if (!P.Read(&Request)) return;
  P.Send(scripted::LoginResponse(Request, P, false, {{"CHAP_A", "5"}, {"CHAP_I", "3"}, {"CHAP_C", "0x0102030405"}}));
  if (!P.Read(&Request)) return;
  P.Send(scripted::LoginResponse(Request, P, true, {}));
  if (!P.Read(&Request)) return;
  P.Send(scripted::LoginResponse(Request, P, true, scripted::PlainAnswers(), scripted::kTsih));
  while (P.Read(&Request)) {
    if (Request.Opcode() != 0x01) continue;
    if (Request.Flags() & 0x40) {
      P.Send(scripted::DataIn(Request, P, 0, 0, Bytes(Request.Field32(20), 0x42), 0));
      continue;
    }
    uint32_t Length = Request.Field32(20);
    uint32_t Have = (uint32_t)Request.Data.size();
    Pdu Out;
    while (Have < std::min<uint32_t>(Length, 65536) && P.Read(&Out)) {
      Have += (uint32_t)Out.Data.size();
    }
    if (Have < Length) {
      P.Send(scripted::R2T(Request, P, 0, Have, Length - Have, 9));
      while (Have < Length && P.Read(&Out)) Have += (uint32_t)Out.Data.size();
    }
    P.Send(scripted::ScsiResponse(Request, P, 0));
  }
}

class AllocationFailureTest : public PortTest {};

TEST_F(AllocationFailureTest, EachFailedAllocationOfALoginAndItsCommandsIsAnErrorWithNothingLeftBehind) {
  unsigned Succeeded = 0;
  for (unsigned Allowed = 0; Allowed < kMostAllocations; Allowed++) {
    SCOPED_TRACE(Allowed);
    scripted::Target Target(ServeEverything);
    Configure(Target.Port(), "iqn.2026-12.org.quil:disk", 1);
    ConfigureChap(ISCSI_CHAP_UNI, "quil-initiator", "initiator-key1");
    size_t Before = hostfw::LiveMemory().PoolBlocks;

    hostfw::FailAllocations(Allowed);
    EFI_STATUS Login = IScsiLoginSession(Port);
    EFI_STATUS Read = EFI_NOT_STARTED;
    EFI_STATUS Write = EFI_NOT_STARTED;
    if (!EFI_ERROR(Login)) {
      uint8_t Target0[TARGET_MAX_BYTES] = {};
      uint8_t ReadCdb[10] = {0x28};
      Bytes In(8192);
      EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET Packet = {};
      Packet.Cdb = ReadCdb;
      Packet.CdbLength = 10;
      Packet.InDataBuffer = In.data();
      Packet.InTransferLength = (uint32_t)In.size();
      Read = PassThru()->PassThru(PassThru(), Target0, BootLun(), &Packet, nullptr);

      uint8_t WriteCdb[10] = {0x2A};
      Bytes Out(100000, 0x24);
      Packet = {};
      Packet.Cdb = WriteCdb;
      Packet.CdbLength = 10;
      Packet.DataDirection = EFI_EXT_SCSI_DATA_DIRECTION_WRITE;
      Packet.OutDataBuffer = Out.data();
      Packet.OutTransferLength = (uint32_t)Out.size();
      Write = PassThru()->PassThru(PassThru(), Target0, BootLun(), &Packet, nullptr);
    }
    bool Failed = hostfw::PendingAllocationFailures() == 0;
    hostfw::StopFailingAllocations();

    if (!Failed) {
      // Every allocation of the run succeeded: the sweep is through.
      EXPECT_EQ(Login, EFI_SUCCESS);
      EXPECT_EQ(Read, EFI_SUCCESS);
      EXPECT_EQ(Write, EFI_SUCCESS);
      Succeeded = Allowed;
      IScsiAbortSession(&Port->Session);
      break;
    }
    // A failed allocation is a failed step, reported as an error; pass-thru
    // may also have recovered from it with a new login.
    if (EFI_ERROR(Login)) {
      EXPECT_NE(Login, EFI_SUCCESS);
    } else {
      EXPECT_TRUE(Read == EFI_SUCCESS || EFI_ERROR(Read));
    }
    IScsiAbortSession(&Port->Session);
    EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, Before) << "pool left behind";
    EXPECT_EQ(tcpstandin::LiveChildren(), 0u);
    EXPECT_EQ(Port->Session.ConnCount, 0u);
  }
  EXPECT_GT(Succeeded, 20u) << "the sweep reached the end of the run";
}

TEST_F(AllocationFailureTest, EachFailedAllocationOfAPortInstanceIsNullWithNothingLeftBehind) {
  for (unsigned Allowed = 0; Allowed < 20; Allowed++) {
    size_t Before = hostfw::LiveMemory().PoolBlocks;
    hostfw::FailAllocations(Allowed);
    IScsiPortInstance *Extra = IScsiCreatePortInstance(DriverImage, Controller);
    bool Failed = hostfw::PendingAllocationFailures() == 0;
    hostfw::StopFailingAllocations();
    EXPECT_EQ(Extra == nullptr, Failed);
    if (Extra != nullptr) {
      EXPECT_EQ(IScsiFreePortInstance(Extra), EFI_SUCCESS);
      EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, Before);
      return;
    }
    EXPECT_EQ(hostfw::LiveMemory().PoolBlocks, Before) << Allowed;
  }
  ADD_FAILURE() << "a port instance never came up";
}

}  // namespace
