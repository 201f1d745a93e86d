// The iSCSI boot firmware table as the ACPI table service receives it:
// exported by the ACPI stand-in, read by ibft_check.py (an independent
// reader of the iBFT layout) and by iasl. One port, three ports with CHAP
// and mutual CHAP, a port configured through DHCP, strings that do not fit,
// and the string heap's bound itself.
#include "../IScsiIbft.h"
#include "BlockwireImageTest.h"
#include "FakeDhcp.h"
#include "ScriptedTarget.h"

#include <AcpiTables/TestSupport.h>
#include <Protocol/DriverBinding.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

using blockwiretest::Chap;
using blockwiretest::LoopbackPort;
using scripted::Peer;

// Holding the connection until the other side closes it keeps the session up while a test reads
// the table. After a failed login the script returns at once.
void LogInAndHold(Peer &P, unsigned) {
  if (scripted::PlainLogin(P)) P.WaitForClose();
}

// Only quotes and backslashes are escaped, so the texts passed in must be free of control
// characters to give valid JSON.
std::string Quoted(const std::string &Text) {
  std::string Out = "\"";
  for (char C : Text) {
    if (C == '"' || C == '\\') Out += '\\';
    Out += C;
  }
  return Out + "\"";
}

std::string MacText(const testnic::Mac &Mac) {
  char Text[20];
  std::snprintf(Text, sizeof Text, "%02X-%02X-%02X-%02X-%02X-%02X", Mac[0], Mac[1], Mac[2], Mac[3], Mac[4], Mac[5]);
  return Text;
}

// What one port must look like in the table (JSON for ibft_check.py).
struct PortExpectation {
  // The NIC is referred to, not copied: its handle, address, VLAN and PCI device are read when the
  // JSON is built or the ports are sorted.
  const testnic::Nic *Nic;
  IScsiPortVariable Port;
  IScsiPortChapVariable Auth;
  // The defaults describe a static loopback port, so a test names only what differs. Prefix and
  // Origin are strings but go into the JSON without quotes, as numbers. The order matters, because
  // the DHCP test fills these members by position.
  std::string Ip, Prefix = "8", Origin = "1", Gateway = "0.0.0.0", Dns1 = "0.0.0.0", Dns2 = "0.0.0.0",
                  Dhcp = "0.0.0.0", TargetIp = "127.0.0.1";
};

// The PCI device number sits above three function bits, so device 4 is expected as 32, with bus
// and function zero. A port without a VLAN is expected as 0.
std::string NicJson(const PortExpectation &E, size_t Index) {
  std::ostringstream Out;
  Out << "{\"index\": " << Index << ", \"flags\": 7, \"ip\": " << Quoted(E.Ip) << ", \"prefix\": " << E.Prefix
      << ", \"origin\": " << E.Origin << ", \"gateway\": " << Quoted(E.Gateway) << ", \"dns1\": " << Quoted(E.Dns1)
      << ", \"dns2\": " << Quoted(E.Dns2) << ", \"dhcp\": " << Quoted(E.Dhcp)
      << ", \"vlan\": " << E.Nic->Vlan.value_or(0) << ", \"mac\": " << Quoted(MacText(E.Nic->Address))
      << ", \"pci\": " << (E.Nic->PciDevice << 3) << ", \"hostname\": \"\"}";
  return Out.str();
}

std::string TargetJson(const PortExpectation &E, size_t Index) {
  char Lun[17];
  // Each round writes two digits and a NUL that the next round overwrites; the last NUL lands in
  // Lun[16].
  for (int I = 0; I < 8; I++) std::snprintf(Lun + 2 * I, 3, "%02x", E.Port.BootLun[I]);
  // Names and secrets are expected only where the CHAP type uses them: any type but 0 shows the
  // first pair, and type 2 adds the reverse pair. Otherwise the strings must be empty, whatever
  // the variable holds.
  bool Chap = E.Auth.CHAPType != 0, Mutual = E.Auth.CHAPType == 2;
  std::ostringstream Out;
  Out << "{\"index\": " << Index << ", \"flags\": 3, \"ip\": " << Quoted(E.TargetIp) << ", \"port\": "
      << E.Port.TargetPort << ", \"lun\": " << Quoted(Lun) << ", \"chap_type\": " << (int)E.Auth.CHAPType
      << ", \"nic\": " << Index << ", \"name\": " << Quoted(E.Port.TargetName)
      << ", \"chap_name\": " << Quoted(Chap ? E.Auth.CHAPName : "")
      << ", \"chap_secret\": " << Quoted(Chap ? E.Auth.CHAPSecret : "")
      << ", \"reverse_chap_name\": " << Quoted(Mutual ? E.Auth.ReverseCHAPName : "")
      << ", \"reverse_chap_secret\": " << Quoted(Mutual ? E.Auth.ReverseCHAPSecret : "") << "}";
  return Out.str();
}

class IbftTest : public blockwiretest::BlockwireImageTest {
 protected:
  // Calling Start through the binding returns the driver's own status, such as
  // EFI_CONNECTION_REFUSED, which ConnectController does not pass on.
  EFI_DRIVER_BINDING_PROTOCOL *Binding() {
    EFI_DRIVER_BINDING_PROTOCOL *Found = nullptr;
    EXPECT_EQ(Bs()->HandleProtocol(DriverImage, &gEfiDriverBindingProtocolGuid, (VOID **)&Found), EFI_SUCCESS);
    return Found;
  }

  std::vector<std::vector<uint8_t>> Tables() { return acpistd::TablesWithSignature("iBFT"); }

  // The installed table read by both outside readers; the ports in the
  // order the table must list them (the order of the managed controllers).
  void ExpectTable(const std::vector<PortExpectation> &Ports, const std::string &InitiatorName) {
    // A rebuild must replace the old table, not add a second. A fatal failure here ends only this
    // helper; the calling test goes on.
    ASSERT_EQ(Tables().size(), 1u);
    acpistd::ExportFolder Folder;
    std::vector<std::string> Files = acpistd::ExportTables(Folder.Path());
    std::string File;
    for (const std::string &Path : Files) {
      // The length is tested first because Path.size() - 8 would wrap for a shorter path and
      // compare would throw.
      if (Path.size() >= 8 && Path.compare(Path.size() - 8, 8, "iBFT.dat") == 0) File = Path;
    }
    ASSERT_FALSE(File.empty());

    std::vector<uint8_t> Xsdt = acpistd::Xsdt();
    // The OEM ID and OEM table ID stand at bytes 10 and 16 of every ACPI table header; the iBFT
    // must repeat those of the XSDT.
    std::string OemId(Xsdt.begin() + 10, Xsdt.begin() + 16), OemTableId(Xsdt.begin() + 16, Xsdt.begin() + 24);
    size_t Count = Ports.size();
    // The control structure has 10 fixed bytes and 4 for each NIC and target pair, with room for
    // at least two pairs: 18 bytes for one or two ports, 22 for three. It starts after the 48-byte
    // header and is rounded up to 8, so the initiator is at 48 + 24 = 72 in each of these cases.
    size_t ControlLength = Count > 2 ? 10 + 4 * Count : 18;
    size_t Initiator = 48 + ((ControlLength + 7) & ~(size_t)7);
    std::ostringstream Expect;
    Expect << "{\"oem_id\": " << Quoted(OemId) << ", \"oem_table_id\": " << Quoted(OemTableId)
           << ", \"oem_revision\": 0, \"control\": {\"length\": " << ControlLength << ", \"extensions\": 0"
           << ", \"initiator\": " << Initiator << ", \"pairs\": [";
    for (size_t I = 0; I < std::max<size_t>(Count, 2); I++) {
      // With the initiator at 72, the first NIC is at 152 and its target at 256; the next pair
      // follows 160 bytes later, at 312 and 416. A single port leaves the second pair as zeros.
      size_t Nic = Initiator + 80 + 160 * I;
      Expect << (I ? ", " : "") << "[" << (I < Count ? Nic : 0) << ", " << (I < Count ? Nic + 104 : 0) << "]";
    }
    Expect << "]}, \"initiator\": {\"flags\": 3, \"name\": " << Quoted(InitiatorName) << "}, \"nics\": [";
    for (size_t I = 0; I < Count; I++) Expect << (I ? ", " : "") << NicJson(Ports[I], I);
    Expect << "], \"targets\": [";
    for (size_t I = 0; I < Count; I++) Expect << (I ? ", " : "") << TargetJson(Ports[I], I);
    Expect << "]}";
    std::string ExpectFile = Folder.Path() + "/expect.json";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the script opens it.
    std::ofstream(ExpectFile) << Expect.str();

    std::string Command = std::string(PYTHON_EXECUTABLE) + " " + IBFT_CHECK_SCRIPT + " '" + File + "' '" +
                          ExpectFile + "' 2>&1";
    std::string Output;
    FILE *Pipe = popen(Command.c_str(), "r");
    ASSERT_NE(Pipe, nullptr);
    char Buffer[4096];
    // The pipe is read to its end before pclose, so a long report cannot block the script. Its
    // error output is included and is shown if the exit status is not 0.
    for (size_t Got; (Got = fread(Buffer, 1, sizeof Buffer, Pipe)) > 0;) Output.append(Buffer, Got);
    EXPECT_EQ(pclose(Pipe), 0) << Output;

    // iasl takes table names of upper-case letters only: the table goes to
    // it under the ACPI specification's own name for it, "IBFT", with the
    // checksum moved by the same amount.
    std::vector<uint8_t> Table = Tables()[0];
    Table[0] = 'I';
    // 'I' is 32 below 'i', so the checksum byte goes up by 32 and the sum modulo 256 stays the
    // same. Only the copy is changed, so a checksum error in the installed table would still show.
    Table[9] = (uint8_t)(Table[9] - ('I' - 'i'));
    std::string Renamed = Folder.Path() + "/IBFT.dat";
    std::ofstream(Renamed, std::ios::binary).write((const char *)Table.data(), (std::streamsize)Table.size());
    acpistd::Disassembly Decoded = acpistd::Disassemble(Renamed);
    EXPECT_TRUE(Decoded.Decoded) << Decoded.Log;
    EXPECT_FALSE(Decoded.ChecksumComplaint()) << Decoded.Text;
    // The length is 2048 bytes however many ports are listed.
    EXPECT_NE(Decoded.Text.find("Table Length : 00000800"), std::string::npos) << Decoded.Text;
    EXPECT_NE(Decoded.Text.find("Oem ID : \"" + OemId + "\""), std::string::npos) << Decoded.Text;
  }

  // Sorts the expectations by the handles that carry the driver's tag, which need not be the order
  // in which the ports were started. A port without the tag drops out, and the size comparison
  // reports it.
  std::vector<PortExpectation> InTableOrder(std::vector<PortExpectation> Ports) {
    std::vector<PortExpectation> Ordered;
    for (EFI_HANDLE Handle : HandlesWith(blockwiretest::kControllerTagGuid)) {
      for (const PortExpectation &P : Ports) {
        if (P.Nic->Handle == Handle) Ordered.push_back(P);
      }
    }
    EXPECT_EQ(Ordered.size(), Ports.size());
    return Ordered;
  }
};

constexpr testnic::Mac kFirst = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
constexpr testnic::Mac kSecond = {0x52, 0x54, 0x00, 0x12, 0x34, 0x57};
constexpr testnic::Mac kThird = {0x52, 0x54, 0x00, 0x12, 0x34, 0x58};

TEST_F(IbftTest, OnePortWithoutChapIsTheInitiatorAndOneNicAndTarget) {
  scripted::Target Target(LogInAndHold);
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
  testnic::Nic &Nic = AddNic(kFirst);
  SetInitiatorName();
  PortExpectation Expected{&Nic, LoopbackPort(Target.Port(), "iqn.2026-12.org.quil:disk"), Chap(), "127.0.0.1"};
  // A byte outside the first LUN group shows that more than the first two bytes reach the table.
  Expected.Port.BootLun[2] = 0x3A;
  StorePort(Nic, Expected.Port, Expected.Auth);
  EXPECT_TRUE(Tables().empty());

  ASSERT_EQ(Connect(Nic), EFI_SUCCESS);
  ExpectTable({Expected}, blockwiretest::kInitiatorName);

  // A stop rebuilds the table without the port: none is left.
  EXPECT_EQ(Stop(Nic), EFI_SUCCESS);
  EXPECT_TRUE(Tables().empty());
}

TEST_F(IbftTest, ThreePortsWithChapAndMutualChapAreListedInTheOrderOfTheControllers) {
  scripted::Target Target(LogInAndHold);
  uint16_t Closed = 0;
  {
    // The inner block ends this target before its port number is used, so nothing listens there
    // and a login to it is refused.
    scripted::Target Gone(LogInAndHold);
    Closed = Gone.Port();
  }
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
  SetInitiatorName();
  testnic::Nic &First = AddNic(kFirst, 3);
  testnic::Nic &Second = AddNic(kSecond, 4, 100);
  testnic::Nic &Third = AddNic(kThird, 5);
  PortExpectation Plain{&First, LoopbackPort(Target.Port(), "iqn.2026-12.org.quil:plain"), Chap(), "127.0.0.1"};
  PortExpectation OneWay{&Second, LoopbackPort(Closed, "iqn.2026-12.org.quil:chap"),
                         Chap(ISCSI_CHAP_UNI, "quil-initiator", "initiator-key1"), "127.0.0.1"};
  PortExpectation Mutual{&Third, LoopbackPort(Closed, "iqn.2026-12.org.quil:mutual", 7),
                         Chap(ISCSI_CHAP_MUTUAL, "quil-mutual", "mutual-key-01", "quil-target", "target-key-02"),
                         "10.0.0.3"};
  const uint8_t Address[4] = {10, 0, 0, 3}, Mask[4] = {255, 255, 255, 0}, Gateway[4] = {10, 0, 0, 1};
  std::memcpy(Mutual.Port.LocalIp, Address, 4);
  std::memcpy(Mutual.Port.SubnetMask, Mask, 4);
  std::memcpy(Mutual.Port.Gateway, Gateway, 4);
  // The expected texts are not derived from the stored bytes, so they have to be changed along
  // with the address, mask and gateway above.
  Mutual.Prefix = "24";
  Mutual.Gateway = "10.0.0.1";
  for (PortExpectation *P : {&Plain, &OneWay, &Mutual}) StorePort(*P->Nic, P->Port, P->Auth);

  // Ports whose login fails stay listed with their configuration; the
  // table follows the Start that reaches its end.
  EXPECT_EQ(Binding()->Start(Binding(), Second.Handle, nullptr), EFI_CONNECTION_REFUSED);
  EXPECT_NE(Binding()->Start(Binding(), Third.Handle, nullptr), EFI_SUCCESS);
  // Two failed Starts have left their ports managed but built no table; the first Start to succeed
  // must then list all three.
  EXPECT_TRUE(Tables().empty());
  ASSERT_EQ(Connect(First), EFI_SUCCESS);
  ExpectTable(InTableOrder({Plain, OneWay, Mutual}), blockwiretest::kInitiatorName);

  // A port that never logged in can be stopped like any other. The rebuild renumbers the two that
  // remain as 0 and 1, and the control structure shrinks from 22 to 18 bytes.
  EXPECT_EQ(Stop(Second), EFI_SUCCESS);
  ExpectTable(InTableOrder({Plain, Mutual}), blockwiretest::kInitiatorName);
}

TEST_F(IbftTest, ADhcpPortCarriesItsOriginServersAndTheTargetOfItsRootPath) {
  scripted::Target Target(LogInAndHold);
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
  testnic::Nic &Nic = AddNic(kFirst);
  fakedhcp::FakeDhcp Dhcp;
  Dhcp.ClientAddress = {{127, 0, 0, 1}};
  Dhcp.SubnetMask = {{255, 255, 255, 0}};
  Dhcp.RouterAddress = {{127, 0, 0, 254}};
  // The fields are server, protocol (left empty), port, LUN and target name. The name comes last
  // and contains a colon itself, so it has to be taken as the whole rest of the text.
  std::string RootPath = "iscsi:127.0.0.1::" + std::to_string(Target.Port()) + ":4752-3A4F:iqn.2026-12.org.quil:dhcp";
  Dhcp.Offers = {fakedhcp::DhcpPacket({{17, fakedhcp::Text(RootPath)}})};
  // Option 6 carries two DNS servers in its eight bytes, and option 54 names the DHCP server; they
  // are expected as dns1, dns2 and dhcp.
  Dhcp.Ack = fakedhcp::DhcpPacket({{6, {10, 0, 0, 2, 10, 0, 0, 3}}, {54, {10, 0, 0, 1}}});
  EFI_HANDLE Handle = Nic.Handle;
  ASSERT_EQ(fakedhcp::Install(Dhcp, &Handle), EFI_SUCCESS);
  SetInitiatorName();
  // Port 1 and the name ending in "stored" are decoys: with both DHCP flags set, the values from
  // the root path must replace them in the table.
  IScsiPortVariable Stored = LoopbackPort(1, "iqn.2026-12.org.quil:stored");
  std::memset(Stored.LocalIp, 0, 4);
  std::memset(Stored.TargetIp, 0, 4);
  Stored.InitiatorInfoFromDhcp = 1;
  Stored.TargetInfoFromDhcp = 1;
  StorePort(Nic, Stored);

  ASSERT_EQ(Connect(Nic), EFI_SUCCESS);
  PortExpectation Expected{&Nic, Stored, Chap(), "127.0.0.1", "24", "3", "127.0.0.254", "10.0.0.2", "10.0.0.3",
                           "10.0.0.1"};
  std::strcpy(Expected.Port.TargetName, "iqn.2026-12.org.quil:dhcp");
  Expected.Port.TargetPort = Target.Port();
  // The root path gives two LUN groups; the other four bytes are zero.
  const uint8_t Lun[8] = {0x47, 0x52, 0x3A, 0x4F};
  std::memcpy(Expected.Port.BootLun, Lun, 8);
  ExpectTable({Expected}, blockwiretest::kInitiatorName);
  EXPECT_EQ(Stop(Nic), EFI_SUCCESS);
  // The protocol points into the local Dhcp object, so it has to leave the handle before the test
  // returns, and only after Stop has ended the driver's use of the port.
  ASSERT_EQ(Bs()->UninstallProtocolInterface(Nic.Handle, &gEfiDhcp4ServiceBindingProtocolGuid, &Dhcp.Binding),
            EFI_SUCCESS);
}

TEST_F(IbftTest, PortsWhoseStringsDoNotFitGiveNoTableAndTheNextRebuildFitsAgain) {
  scripted::Target Target(LogInAndHold);
  uint16_t Closed = 0;
  {
    scripted::Target Gone(LogInAndHold);
    Closed = Gone.Port();
  }
  ASSERT_EQ(LoadDriver(), EFI_SUCCESS);
  // The prefix has 21 characters, and 202 more make 223, the longest name iSCSI allows.
  std::string LongName = "iqn.2026-12.org.quil:" + std::string(223 - 21, 'n');
  SetInitiatorName(LongName.c_str());
  std::string ChapName(126, 'c'), Secret(16, 's');
  testnic::Nic &First = AddNic(kFirst, 3);
  testnic::Nic &Second = AddNic(kSecond, 4);
  testnic::Nic &Third = AddNic(kThird, 5);
  PortExpectation Plain{&First, LoopbackPort(Target.Port(), LongName.c_str()), Chap(), "127.0.0.1"};
  // With their NULs, two CHAP names of 127 bytes, two secrets of 17 and a target name of 224 make
  // the 512 bytes each mutual port needs.
  IScsiPortChapVariable Longest = Chap(ISCSI_CHAP_MUTUAL, ChapName.c_str(), Secret.c_str(), ChapName.c_str(),
                                       Secret.c_str());
  PortExpectation Full2{&Second, LoopbackPort(Closed, LongName.c_str()), Longest, "127.0.0.1"};
  PortExpectation Full3{&Third, LoopbackPort(Closed, LongName.c_str()), Longest, "127.0.0.1"};
  for (PortExpectation *P : {&Plain, &Full2, &Full3}) StorePort(*P->Nic, P->Port, P->Auth);
  EXPECT_NE(Binding()->Start(Binding(), Second.Handle, nullptr), EFI_SUCCESS);
  EXPECT_NE(Binding()->Start(Binding(), Third.Handle, nullptr), EFI_SUCCESS);

  // 2 x 512 bytes of the mutual ports and 2 x 224 of the names pass the
  // 1418 bytes above three ports' structures: the port works, there is no table.
  EXPECT_EQ(Binding()->Start(Binding(), First.Handle, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(HandlesWith(gEfiExtScsiPassThruProtocolGuid).size(), 3u);
  EXPECT_TRUE(Tables().empty());

  // Two ports fit in the 1578 bytes above theirs.
  EXPECT_EQ(Stop(Third), EFI_SUCCESS);
  // Without the third port the strings need 512 + 448 = 960 bytes, so the rebuild during Stop
  // installs a table again.
  ExpectTable(InTableOrder({Plain, Full2}), LongName);
}

TEST(IbftHeapTest, AStringThatWouldReachTheStructuresIsRefusedAndNothingIsWritten) {
  std::vector<uint8_t> Table(64, 0xEE);
  // The heap grows down from its top at 64 to the floor at 48. Ten characters and a NUL take 11
  // bytes, so the first string starts at 64 - 11 = 53.
  IbftHeap Heap = {Table.data(), 64, 48};
  UINT16 Offset = 0;
  EXPECT_EQ(IbftHeapAdd(&Heap, "0123456789", 10, &Offset), EFI_SUCCESS);
  EXPECT_EQ(Offset, 53);
  EXPECT_EQ(Table[63], 0);
  EXPECT_EQ(std::string((const char *)&Table[53]), "0123456789");
  // Five bytes are left above the floor: four characters and the NUL fit, five do not.
  EXPECT_EQ(IbftHeapAdd(&Heap, "abcde", 5, &Offset), EFI_BUFFER_TOO_SMALL);
  // A refusal leaves the top where it was, so a shorter string can still use the space.
  EXPECT_EQ(Heap.Top, 53u);
  EXPECT_EQ(IbftHeapAdd(&Heap, "abcd", 4, &Offset), EFI_SUCCESS);
  EXPECT_EQ(Offset, 48);
  EXPECT_EQ(IbftHeapAdd(&Heap, "", 0, &Offset), EFI_BUFFER_TOO_SMALL) << "not even a NUL is left";
  // The bytes below the floor, where the structures would be, keep their filler through both
  // successes and refusals.
  EXPECT_EQ(std::vector<uint8_t>(Table.begin(), Table.begin() + 48), std::vector<uint8_t>(48, 0xEE));
}

}  // namespace
