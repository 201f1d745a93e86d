// The pass-thru protocol's members that need no target: the mode, the one
// target and LUN, the iSCSI device-path node, and the requests refused
// before anything is sent.
#include "BlockwireTestSupport.h"

#include <Library/DevicePathLib.h>

#include <gtest/gtest.h>

namespace {

// Calls the pass-thru protocol of a port that is configured but never logged in. SetUp gives the
// session a boot LUN, and the tests check that the protocol answers for target 0 with that LUN and
// turns down everything else. Whatever it reports comes from the configuration alone.
class PassThruTest : public PortTest {
 protected:
  void SetUp() override {
    PortTest::SetUp();
    // Eight different bytes, so a LUN copied in the wrong order cannot pass.
    uint8_t Lun[8] = {0x47, 0x52, 0x3A, 0x4F, 0x6B, 0x7E, 0x2F, 0x99};
    memcpy(Port->Session.ConfigData.NvData.BootLun, Lun, 8);
  }
  // A target of all 0xFF bytes asks the protocol to start its enumeration from the beginning.
  static Bytes Start() { return Bytes(TARGET_MAX_BYTES, 0xFF); }
};

TEST_F(PassThruTest, TheProtocolIsInstalledWithItsModeAndNamesOneTargetAndOneLun) {
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL *Found = nullptr;
  ASSERT_EQ(Bs()->HandleProtocol(Port->PassThruHandle, &gEfiExtScsiPassThruProtocolGuid, (VOID **)&Found),
            EFI_SUCCESS);
  EXPECT_EQ(Found, PassThru());
  EXPECT_EQ(Found->Mode->AdapterId, 2u);
  // The physical and logical attribute bits, 1 and 2, together.
  EXPECT_EQ(Found->Mode->Attributes, 3u);
  EXPECT_EQ(Found->Mode->IoAlign, 4u);

  Bytes Target = Start();
  // The members take the address of a pointer, but the target is written into the buffer it points
  // to, so Target itself changes.
  UINT8 *TargetPointer = Target.data();
  UINT64 Lun = 0;
  ASSERT_EQ(Found->GetNextTargetLun(Found, &TargetPointer, &Lun), EFI_SUCCESS);
  Bytes One = Start();
  One[0] = 0;
  EXPECT_EQ(Target, One) << "byte 0 is 0, the rest stays 0xFF";
  EXPECT_EQ(Lun, BootLun());
  // Target and Lun now hold what the first call returned. Passing them back asks for the next
  // pair, and there is none.
  EXPECT_EQ(Found->GetNextTargetLun(Found, &TargetPointer, &Lun), EFI_NOT_FOUND);
  Lun = 0;
  EXPECT_EQ(Found->GetNextTargetLun(Found, &TargetPointer, &Lun), EFI_INVALID_PARAMETER) << "not the boot LUN";
  Target[0] = 1;
  EXPECT_EQ(Found->GetNextTargetLun(Found, &TargetPointer, &Lun), EFI_INVALID_PARAMETER);

  // Back to the start value, since the refused calls above left a target id that was never handed
  // out.
  std::fill(Target.begin(), Target.end(), 0xFF);
  ASSERT_EQ(Found->GetNextTarget(Found, &TargetPointer), EFI_SUCCESS);
  EXPECT_EQ(Target, One);
  EXPECT_EQ(Found->GetNextTarget(Found, &TargetPointer), EFI_NOT_FOUND);
  Target[0] = 3;
  EXPECT_EQ(Found->GetNextTarget(Found, &TargetPointer), EFI_INVALID_PARAMETER);

  EXPECT_EQ(Found->ResetChannel(Found), EFI_UNSUPPORTED);
  EXPECT_EQ(Found->ResetTargetLun(Found, One.data(), BootLun()), EFI_UNSUPPORTED);
}

TEST_F(PassThruTest, TheDevicePathNodeCarriesTheLoginOptionLunTagAndName) {
  // Bit 11 stands for no authentication and bit 12 for one-way CHAP. Mutual CHAP sets neither, so
  // its option is 0.
  struct {
    uint8_t ChapType;
    uint16_t LoginOption;
  } Cases[] = {{ISCSI_CHAP_AUTH_NONE, 0x0800}, {ISCSI_CHAP_UNI, 0x1000}, {ISCSI_CHAP_MUTUAL, 0x0000}};
  // Its two bytes differ, so the node shows the order they are stored in: 0x02, then 0x03.
  Port->Session.TargetPortalGroupTag = 0x0302;
  const std::string Name = "iqn.2026-12.org.quil:disk";
  Bytes Target(TARGET_MAX_BYTES, 0);
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.ChapType);
    Port->Session.AuthData.AuthConfig.CHAPType = Case.ChapType;
    EFI_DEVICE_PATH_PROTOCOL *Node = nullptr;
    ASSERT_EQ(PassThru()->BuildDevicePath(PassThru(), Target.data(), BootLun(), &Node), EFI_SUCCESS);
    // 19 is the 4-byte node header, 2 bytes of protocol, 2 of login option, 8 of LUN, 2 of tag and
    // the name's NUL. With the 25-character name the node is 44 bytes long.
    Bytes Raw((uint8_t *)Node, (uint8_t *)Node + 19 + Name.size());
    Bytes Expected = {3, 0x13, (uint8_t)(19 + Name.size()), 0, 0, 0, (uint8_t)Case.LoginOption,
                      (uint8_t)(Case.LoginOption >> 8), 0x47, 0x52, 0x3A, 0x4F, 0x6B, 0x7E, 0x2F, 0x99, 0x02, 0x03};
    Expected.insert(Expected.end(), Name.begin(), Name.end());
    Expected.push_back(0);
    EXPECT_EQ(Raw, Expected);

    // The node leads back to the one target and LUN.
    Bytes Back(TARGET_MAX_BYTES, 0x11);
    UINT8 *BackPointer = Back.data();
    UINT64 Lun = 0;
    EXPECT_EQ(PassThru()->GetTargetLun(PassThru(), Node, &BackPointer, &Lun), EFI_SUCCESS);
    EXPECT_EQ(Back[0], 0);
    EXPECT_EQ(Back[15], 0xFF);
    EXPECT_EQ(Lun, BootLun());
    // BuildDevicePath allocates the node from pool and leaves it to the caller to free.
    Bs()->FreePool(Node);
  }

  EFI_DEVICE_PATH_PROTOCOL *Node = nullptr;
  EXPECT_EQ(PassThru()->BuildDevicePath(PassThru(), Target.data(), BootLun(), nullptr), EFI_INVALID_PARAMETER);
  // A LUN or target this port does not have gives EFI_NOT_FOUND, unlike the missing output pointer
  // above, which is an invalid parameter.
  EXPECT_EQ(PassThru()->BuildDevicePath(PassThru(), Target.data(), 0, &Node), EFI_NOT_FOUND);
  Target[0] = 1;
  EXPECT_EQ(PassThru()->BuildDevicePath(PassThru(), Target.data(), BootLun(), &Node), EFI_NOT_FOUND);
}

TEST_F(PassThruTest, ANodeOfAnotherTargetOrKindIsNotThisPorts) {
  // The 14 zero bytes are the fixed fields before the name. A Keep other than 0 cuts the payload
  // to that size: 14 + 25 drops just the NUL, and 14 leaves no name at all.
  auto IScsiNode = [](const std::string &Name, size_t Keep) {
    Bytes Payload(14, 0);
    Payload.insert(Payload.end(), Name.begin(), Name.end());
    Payload.push_back(0);
    Payload.resize(Keep == 0 ? Payload.size() : Keep);
    return hostfw::PathOf({hostfw::NodeOf(3, 0x13, Payload)});
  };
  // The name is bounded by the node's length, so its NUL may be missing, but it has to match in
  // full: a shorter name that agrees as far as it goes is another target.
  struct {
    const char *What;
    Bytes Path;
    EFI_STATUS Status;
  } Cases[] = {
      {"the configured name", IScsiNode("iqn.2026-12.org.quil:disk", 0), EFI_SUCCESS},
      {"another target", IScsiNode("iqn.2026-12.org.quil:other", 0), EFI_UNSUPPORTED},
      {"a prefix of the name", IScsiNode("iqn.2026-12.org.quil:dis", 0), EFI_UNSUPPORTED},
      {"the name without its NUL", IScsiNode("iqn.2026-12.org.quil:disk", 14 + 25), EFI_SUCCESS},
      {"a node without a name", IScsiNode("", 14), EFI_UNSUPPORTED},
      {"a MAC node", hostfw::PathOf({hostfw::NodeOf(3, 11, Bytes(33, 0))}), EFI_UNSUPPORTED},
  };
  for (auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    Bytes Target(TARGET_MAX_BYTES, 0x11);
    UINT8 *TargetPointer = Target.data();
    UINT64 Lun = 0;
    EXPECT_EQ(PassThru()->GetTargetLun(PassThru(), hostfw::AsPath(Case.Path), &TargetPointer, &Lun), Case.Status);
  }
  Bytes Path = IScsiNode("iqn.2026-12.org.quil:disk", 0);
  UINT64 Lun = 0;
  EXPECT_EQ(PassThru()->GetTargetLun(PassThru(), hostfw::AsPath(Path), nullptr, &Lun), EFI_INVALID_PARAMETER);
}

TEST_F(PassThruTest, RequestsForAnotherTargetOrWithoutAPacketAreRefusedAndAPortNeverLoggedInDoesNotLogIn) {
  uint8_t Cdb[6] = {};
  // Each call below spoils one thing, and it is put right before the next, so every refusal has a
  // single cause. The first passes LUN 0, which is not the boot LUN.
  EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET Packet = {};
  Packet.Cdb = Cdb;
  Packet.CdbLength = 6;
  Bytes Target(TARGET_MAX_BYTES, 0);
  EXPECT_EQ(PassThru()->PassThru(PassThru(), Target.data(), 0, &Packet, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PassThru()->PassThru(PassThru(), Target.data(), BootLun(), nullptr, nullptr), EFI_INVALID_PARAMETER);
  Packet.Cdb = nullptr;
  EXPECT_EQ(PassThru()->PassThru(PassThru(), Target.data(), BootLun(), &Packet, nullptr), EFI_INVALID_PARAMETER);
  Packet.Cdb = Cdb;
  Target[0] = 1;
  EXPECT_EQ(PassThru()->PassThru(PassThru(), Target.data(), BootLun(), &Packet, nullptr), EFI_INVALID_PARAMETER);
  Target[0] = 0;
  // Nothing is wrong with this request. It fails because the port has no session, and the count
  // below shows that no connection was tried.
  EXPECT_EQ(PassThru()->PassThru(PassThru(), Target.data(), BootLun(), &Packet, nullptr), EFI_DEVICE_ERROR);
  EXPECT_EQ(tcpstandin::Stats().Connects, 0u) << "the first login is the driver's Start";
}

}  // namespace
