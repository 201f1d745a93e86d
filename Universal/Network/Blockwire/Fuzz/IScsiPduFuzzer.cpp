// libFuzzer target: any byte stream as what the target sends, through the
// initiator's PDU receive, either into a whole login (the responses of the
// security stage, with or without CHAP, and of the operational stage) or
// into one SCSI command of the full-feature phase (Data-In, R2T, responses,
// NOP-In). Byte 0 chooses: bit 0 login or command, bits 1-2 the CHAP type,
// bit 3 a read or a write, bits 4-6 the size of the pieces the stream
// arrives in. A TCPv4 child of the target's own serves the rest as the
// received bytes and ends with a FIN; what the initiator sends is dropped.
#include "../IScsiDriver.h"
#include "FuzzFirmware.h"

#include <Protocol/ServiceBinding.h>
#include <Sim/Fuzz.h>

#include <cstring>
#include <vector>

namespace {

// What Receive has still to hand out. Next only borrows the bytes, which belong to the running
// QuilFuzzOneInput call, and Piece caps a single receive.
struct Stream {
  const uint8_t *Next = nullptr;
  size_t Left = 0;
  size_t Piece = 0;
};

// One global serves all TCP children, so each input must set all three fields before a port uses
// the connection.
Stream gStream;

EFI_BOOT_SERVICES *Bs() { return hostfw::SystemTable()->BootServices; }

// Completes a token inside the call that submitted it. The status is stored before the signal, so
// that a notification function run by the signal finds it in place.
void Complete(EFI_TCP4_COMPLETION_TOKEN *Token, EFI_STATUS Status) {
  Token->Status = Status;
  Bs()->SignalEvent(Token->Event);
}

EFI_STATUS EFIAPI GetModeData(EFI_TCP4_PROTOCOL *, EFI_TCP4_CONNECTION_STATE *, EFI_TCP4_CONFIG_DATA *, VOID *,
                              EFI_MANAGED_NETWORK_CONFIG_DATA *, EFI_SIMPLE_NETWORK_MODE *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Configure(EFI_TCP4_PROTOCOL *, EFI_TCP4_CONFIG_DATA *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI Routes(EFI_TCP4_PROTOCOL *, BOOLEAN, EFI_IPv4_ADDRESS *, EFI_IPv4_ADDRESS *, EFI_IPv4_ADDRESS *) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Connect(EFI_TCP4_PROTOCOL *, EFI_TCP4_CONNECTION_TOKEN *Token) {
  Complete(&Token->CompletionToken, EFI_SUCCESS);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Accept(EFI_TCP4_PROTOCOL *, EFI_TCP4_LISTEN_TOKEN *) { return EFI_UNSUPPORTED; }
// Reports success without looking at the packet, so sending never holds up the initiator or alters
// the stream.
EFI_STATUS EFIAPI Transmit(EFI_TCP4_PROTOCOL *, EFI_TCP4_IO_TOKEN *Token) {
  Complete(&Token->CompletionToken, EFI_SUCCESS);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Receive(EFI_TCP4_PROTOCOL *, EFI_TCP4_IO_TOKEN *Token) {
  EFI_TCP4_RECEIVE_DATA *Data = Token->Packet.RxData;
  // The end of the stream is returned as the call's own status and the token is not signalled.
  if (gStream.Left == 0) {
    return EFI_CONNECTION_FIN;
  }
  // The smallest of the fragment, the bytes left and the piece size wins: a 48-byte fragment with
  // 100 bytes left and pieces of 16 receives 16, leaving 84. Only the first fragment is filled.
  size_t Take = Data->FragmentTable[0].FragmentLength;
  Take = Take < gStream.Left ? Take : gStream.Left;
  Take = Take < gStream.Piece ? Take : gStream.Piece;
  memcpy(Data->FragmentTable[0].FragmentBuffer, gStream.Next, Take);
  gStream.Next += Take;
  gStream.Left -= Take;
  // Both lengths are lowered to what was copied, so that a short receive is not taken for a full
  // fragment.
  Data->DataLength = (UINT32)Take;
  Data->FragmentTable[0].FragmentLength = (UINT32)Take;
  Complete(&Token->CompletionToken, EFI_SUCCESS);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Close(EFI_TCP4_PROTOCOL *, EFI_TCP4_CLOSE_TOKEN *Token) {
  Complete(&Token->CompletionToken, EFI_SUCCESS);
  return EFI_SUCCESS;
}
// Tokens are completed or refused within the submitting call, so there is never a pending one to
// cancel.
EFI_STATUS EFIAPI Cancel(EFI_TCP4_PROTOCOL *, EFI_TCP4_COMPLETION_TOKEN *) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI Poll(EFI_TCP4_PROTOCOL *) { return EFI_SUCCESS; }

// The initializer is positional and must follow the member order of EFI_TCP4_PROTOCOL.
EFI_TCP4_PROTOCOL gTcp4 = {GetModeData, Configure, Routes, Connect, Accept, Transmit, Receive, Close, Cancel, Poll};

// If *Child is null, the firmware creates a handle for it. Each child gets the same gTcp4 and so
// reads the same stream.
EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL *, EFI_HANDLE *Child) {
  return Bs()->InstallProtocolInterface(Child, &gEfiTcp4ProtocolGuid, EFI_NATIVE_INTERFACE, &gTcp4);
}
EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *, EFI_HANDLE Child) {
  return Bs()->UninstallProtocolInterface(Child, &gEfiTcp4ProtocolGuid, &gTcp4);
}

EFI_SERVICE_BINDING_PROTOCOL gBinding = {CreateChild, DestroyChild};
EFI_GUID gImageGuid = {0x4D27A9C3, 0x6E15, 0x4B08, {0x93, 0x2F, 0x7C, 0x10, 0xD5, 0x8A, 0x41, 0x66}};

struct Handles {
  EFI_HANDLE Controller = nullptr;
  EFI_HANDLE Image = nullptr;
};

// Creates the two handles on the first call and returns the same ones afterwards.
// LLVMFuzzerInitialize makes that first call, so the handles' allocations precede any PoolCheck.
Handles &Setup() {
  static Handles Once;
  if (Once.Controller == nullptr) {
    Bs()->InstallProtocolInterface(&Once.Controller, &gEfiTcp4ServiceBindingProtocolGuid, EFI_NATIVE_INTERFACE,
                                   &gBinding);
    // The null interface is enough here: installing it serves to obtain a handle to pass as the
    // driver's image.
    Bs()->InstallProtocolInterface(&Once.Image, &gImageGuid, EFI_NATIVE_INTERFACE, nullptr);
  }
  return Once;
}

// Writes the settings straight into the port's session, so it must run after the port is created
// and before a login or command uses them.
void ConfigurePort(IScsiPortInstance *Port, uint8_t ChapType) {
  IScsiPortVariable &NvData = Port->Session.ConfigData.NvData;
  NvData.Enabled = 1;
  const uint8_t Loopback[4] = {127, 0, 0, 1};
  memcpy(NvData.TargetIp, Loopback, 4);
  NvData.TargetPort = ISCSI_WELL_KNOWN_PORT;
  strcpy(NvData.TargetName, "iqn.2026-12.org.quil:disk");
  NvData.BootLun[1] = 1;
  strcpy(Port->Session.InitiatorName, "iqn.2026-12.org.quil:initiator");
  IScsiPortChapVariable &Chap = Port->Session.AuthData.AuthConfig;
  Chap.CHAPType = ChapType;
  strcpy(Chap.CHAPName, "quil-initiator");
  strcpy(Chap.CHAPSecret, "initiator-key1");
  strcpy(Chap.ReverseCHAPName, "quil-target");
  strcpy(Chap.ReverseCHAPSecret, "target-key-02");
}

// A session in the full-feature phase on a connection to the stream.
bool LoggedInByHand(IScsiPortInstance *Port) {
  // Stands in for a login, so that the input's first byte after the mode is already read as
  // full-feature traffic. False means that no connection could be created and no command should
  // run.
  IScsiSessionRecord *Session = &Port->Session;
  IScsiConnectionRecord *Conn = IScsiConnectionCreate(Port, Session);
  if (Conn == nullptr) {
    return false;
  }
  IScsiAttachConnection(Session, Conn);
  Conn->CurrentStage = ISCSI_FULL_FEATURE_PHASE;
  Conn->ExpStatSN = 1;
  Conn->MaxRecvDataSegmentLength = 8192;
  Session->State = ISCSI_SESSION_STATE_LOGGED_IN;
  // Together these open a command window of 16 - 1 + 1 = 16 commands, so the one command sent by
  // RunCommand fits.
  Session->ExpCmdSN = 1;
  Session->MaxCmdSN = 16;
  return true;
}

void RunCommand(IScsiPortInstance *Port, bool Write) {
  // The transfer is twice the 8192-byte receive segment limit set in LoggedInByHand, so filling it
  // takes more than one data segment.
  static std::vector<uint8_t> Buffer(16384);
  uint8_t Cdb[10] = {(uint8_t)(Write ? 0x2A : 0x28)};
  uint8_t Sense[32];
  EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET Packet = {};
  Packet.Cdb = Cdb;
  Packet.CdbLength = sizeof(Cdb);
  Packet.SenseData = Sense;
  Packet.SenseDataLength = sizeof(Sense);
  if (Write) {
    Packet.DataDirection = EFI_EXT_SCSI_DATA_DIRECTION_WRITE;
    Packet.OutDataBuffer = Buffer.data();
    Packet.OutTransferLength = (UINT32)Buffer.size();
  } else {
    Packet.InDataBuffer = Buffer.data();
    Packet.InTransferLength = (UINT32)Buffer.size();
  }
  uint8_t Target[TARGET_MAX_BYTES] = {};
  UINT64 Lun = 0;
  // The eight LUN bytes are copied as they lie in memory; no number is converted.
  memcpy(&Lun, Port->Session.ConfigData.NvData.BootLun, sizeof(Lun));
  // The result is ignored because an arbitrary stream may well fail the command; crashes and
  // leaked pool are what count.
  IScsiRunScsiCommand(&Port->PassThru, Target, Lun, &Packet);
}

}  // namespace

// The firmware must be up first, since Setup reaches the boot services through its system table.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  blockwirefuzz::StartFirmwareOnce();
  Setup();
  return 0;
}

extern "C" int QuilFuzzOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 1) {
    // libFuzzer keeps an input that returns -1 out of its corpus.
    return -1;
  }
  Handles &H = Setup();
  // Declared before the other locals so that it is destroyed last, after the port has been freed
  // on either return.
  blockwirefuzz::PoolCheck Check;

  uint8_t Mode = Data[0];
  // An exactly-sized copy: the stream is never read past its end.
  std::vector<uint8_t> Bytes(Data + 1, Data + Size);
  gStream.Next = Bytes.data();
  gStream.Left = Bytes.size();
  // Pieces grow by fours from 1 byte to 16384. Mode 0x35 means a command, CHAP type 2, a read, and
  // pieces of 1 << 6 = 64 bytes.
  gStream.Piece = (size_t)1 << (((Mode >> 4) & 7) * 2);

  IScsiPortInstance *Port = IScsiCreatePortInstance(H.Image, H.Controller);
  if (Port == nullptr) {
    return 0;
  }
  // The two bits can hold 3, which the remainder folds back to type 0.
  ConfigurePort(Port, (uint8_t)(((Mode >> 1) & 3) % 3));
  if ((Mode & 1) == 0) {
    IScsiLoginSession(Port);
  } else if (LoggedInByHand(Port)) {
    RunCommand(Port, (Mode & 8) != 0);
  }
  // Runs after a login or command, whether or not it succeeded. The session lives inside the port,
  // so it is aborted before the port is freed.
  IScsiAbortSession(&Port->Session);
  IScsiFreePortInstance(Port);
  return 0;
}
