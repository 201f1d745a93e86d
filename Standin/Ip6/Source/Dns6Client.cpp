// The DNSv6 children of the stand-in: AAAA queries over UDP to the
// configured servers, the answers' addresses handed back in pool records.
#include "Internal.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace ip6standin {

// Looks up one host name at a time for each child over a UDP socket of its own. HostNameToIp opens
// the socket, builds the query and sends it; after that things move only when the caller polls, as
// Progress reads replies, sends again or gives up. Lookups end through EndLookup, which closes the
// socket, fills in the token and signals its event. A non-null Token marks a lookup under way.
// Protocol must stay the first member, because ChildOf casts its address back to the record.
struct Dns6Child {
  EFI_DNS6_PROTOCOL Protocol{};
  uint64_t Magic = 0;
  Service *Owner = nullptr;
  bool Configured = false;
  std::vector<EFI_IPv6_ADDRESS> Servers;

  EFI_DNS6_COMPLETION_TOKEN *Token = nullptr;
  std::vector<uint8_t> Query;
  uint16_t Id = 0;
  int Fd = -1;
  unsigned Tries = 0;
  // The time, in units of 100 ns, from which Progress sends again or gives up.
  uint64_t NextSend = 0;
};

namespace {

constexpr uint64_t kMagic = 0x364E534449505149ULL;
constexpr uint64_t kRetry = 10000000ULL;  // a second
// The first send counts as one of these.
constexpr unsigned kTries = 3;

Dns6Child *ChildOf(EFI_DNS6_PROTOCOL *This) {
  auto *Child = reinterpret_cast<Dns6Child *>(This);
  return This != nullptr && Child->Magic == kMagic ? Child : nullptr;
}

// Writes a header with recursion desired and one question, then each label behind its length.
// "host.example" becomes 4 "host" 7 "example" and the five closing bytes, 30 bytes in all with the
// 12 of the header. Empty labels are left out, so a trailing dot changes nothing.
std::vector<uint8_t> BuildQuery(const std::string &Name, uint16_t Id) {
  std::vector<uint8_t> Query = {(uint8_t)(Id >> 8), (uint8_t)Id, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  size_t Start = 0;
  while (Start <= Name.size()) {
    size_t Dot = Name.find('.', Start);
    std::string Label = Name.substr(Start, Dot == std::string::npos ? std::string::npos : Dot - Start);
    if (!Label.empty()) {
      Query.push_back((uint8_t)Label.size());
      Query.insert(Query.end(), Label.begin(), Label.end());
    }
    if (Dot == std::string::npos) {
      break;
    }
    Start = Dot + 1;
  }
  Query.insert(Query.end(), {0, 0, 28, 0, 1});  // root, AAAA, IN
  return Query;
}

// Skips a (possibly compressed) name; false when it leaves the message.
bool SkipName(const uint8_t *Message, size_t Length, size_t *At) {
  while (*At < Length) {
    uint8_t Label = Message[*At];
    if (Label == 0) {
      (*At)++;
      return true;
    }
    // Two set top bits mark a pointer of two bytes to an earlier name, which also ends this one.
    // It is stepped over, not followed, so the loop only moves forward.
    if ((Label & 0xC0) == 0xC0) {
      *At += 2;
      return *At <= Length;
    }
    *At += 1 + Label;
  }
  return false;
}

// The AAAA addresses of a reply; Status NOT_FOUND for none.
EFI_STATUS ParseReply(const uint8_t *Message, size_t Length, uint16_t Id, std::vector<EFI_IPv6_ADDRESS> *Found) {
  // EFI_NOT_READY here means "not our reply": too short, another Id, or not a response. Progress
  // drops such a datagram and reads on, whereas the other results end the lookup.
  if (Length < 12 || (Message[0] << 8 | Message[1]) != Id || (Message[2] & 0x80) == 0) {
    return EFI_NOT_READY;
  }
  unsigned Questions = (unsigned)(Message[4] << 8 | Message[5]);
  unsigned Answers = (unsigned)(Message[6] << 8 | Message[7]);
  size_t At = 12;
  for (unsigned Index = 0; Index < Questions; Index++) {
    if (!SkipName(Message, Length, &At) || At + 4 > Length) {
      return EFI_DEVICE_ERROR;
    }
    // Type and class of the question, two bytes each.
    At += 4;
  }
  for (unsigned Index = 0; Index < Answers; Index++) {
    // The ten bytes after the name are type (2), class (2), time to live (4) and data length (2),
    // which is why the length is read at offset 8.
    if (!SkipName(Message, Length, &At) || At + 10 > Length) {
      return EFI_DEVICE_ERROR;
    }
    uint16_t Type = (uint16_t)(Message[At] << 8 | Message[At + 1]);
    size_t DataLength = (size_t)(Message[At + 8] << 8 | Message[At + 9]);
    At += 10;
    if (At + DataLength > Length) {
      return EFI_DEVICE_ERROR;
    }
    // Other records, such as an alias that comes before the addresses, are stepped over by their
    // length.
    if (Type == 28 && DataLength == 16) {
      EFI_IPv6_ADDRESS Address;
      std::memcpy(Address.Addr, Message + At, 16);
      Found->push_back(Address);
    }
    At += DataLength;
  }
  return Found->empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
}

// The child must have a Token; the callers check this first. Found matters only for EFI_SUCCESS,
// where ParseReply makes sure it is not empty.
void EndLookup(Dns6Child *Child, EFI_STATUS Status, const std::vector<EFI_IPv6_ADDRESS> &Found) {
  EFI_DNS6_COMPLETION_TOKEN *Token = Child->Token;
  // Cleared, and the socket closed, before the event is signalled, so that a new HostNameToIp made
  // from the event's handler is not refused.
  Child->Token = nullptr;
  if (Child->Fd >= 0) {
    close(Child->Fd);
    Child->Fd = -1;
  }
  if (Status == EFI_SUCCESS) {
    // Both start as null so that, when an allocation fails, the branch below can tell whether
    // Record has to be given back.
    VOID *Record = nullptr, *List = nullptr;
    if (EFI_ERROR(Bs()->AllocatePool(EfiBootServicesData, sizeof(DNS6_HOST_TO_ADDR_DATA), &Record)) ||
        EFI_ERROR(Bs()->AllocatePool(EfiBootServicesData, Found.size() * sizeof(EFI_IPv6_ADDRESS), &List))) {
      if (Record != nullptr) {
        Bs()->FreePool(Record);
      }
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      std::memcpy(List, Found.data(), Found.size() * sizeof(EFI_IPv6_ADDRESS));
      auto *Reply = static_cast<DNS6_HOST_TO_ADDR_DATA *>(Record);
      Reply->IpCount = (UINT32)Found.size();
      Reply->IpList = static_cast<EFI_IPv6_ADDRESS *>(List);
      // The record and its list are two separate pool blocks. The child keeps no pointer to them,
      // so freeing both is up to the caller.
      Token->RspData.H2AData = Reply;
    }
  }
  Token->Status = Status;
  if (Token->Event != nullptr) {
    Bs()->SignalEvent(Token->Event);
  }
}

void SendQuery(Dns6Child *Child) {
  sockaddr_in6 To{};
  To.sin6_family = AF_INET6;
  To.sin6_port = htons(53);
  // The tries go round the list: with servers A and B the three queries go to A, B and A.
  // HostNameToIp refuses to start with an empty list, by whose size this divides.
  std::memcpy(&To.sin6_addr, Child->Servers[Child->Tries % Child->Servers.size()].Addr, 16);
  // The result is not looked at; a send that fails uses up a try, and the next follows a second
  // later.
  sendto(Child->Fd, Child->Query.data(), Child->Query.size(), 0, reinterpret_cast<sockaddr *>(&To), sizeof To);
  Child->Tries++;
  Child->NextSend = Now100ns() + kRetry;
  MutableStats().DnsQueries++;
}

void Progress(Dns6Child *Child) {
  if (Child->Token == nullptr) {
    return;
  }
  uint8_t Buffer[1500];
  ssize_t Got;
  // Takes in all waiting datagrams without blocking. This comes before the clock is checked, so a
  // reply that has already arrived wins over the timeout.
  while ((Got = recv(Child->Fd, Buffer, sizeof Buffer, MSG_DONTWAIT)) > 0) {
    std::vector<EFI_IPv6_ADDRESS> Found;
    EFI_STATUS Status = ParseReply(Buffer, (size_t)Got, Child->Id, &Found);
    if (Status != EFI_NOT_READY) {
      EndLookup(Child, Status, Found);
      return;
    }
  }
  if (Now100ns() >= Child->NextSend) {
    // With sends at 0, 1 and 2 seconds, the lookup times out at 3 seconds, so the last query gets
    // its full second too.
    if (Child->Tries >= kTries) {
      EndLookup(Child, EFI_TIMEOUT, {});
      return;
    }
    SendQuery(Child);
  }
}

EFI_STATUS EFIAPI GetModeData(EFI_DNS6_PROTOCOL *This, EFI_DNS6_MODE_DATA *Mode) {
  Dns6Child *Child = ChildOf(This);
  if (Child == nullptr || Mode == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // No servers or cache entries are reported; the return value alone tells whether the child is
  // configured.
  std::memset(Mode, 0, sizeof *Mode);
  return Child->Configured ? EFI_SUCCESS : EFI_NOT_STARTED;
}

EFI_STATUS EFIAPI Configure(EFI_DNS6_PROTOCOL *This, EFI_DNS6_CONFIG_DATA *Data) {
  Dns6Child *Child = ChildOf(This);
  if (Child == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Data == nullptr) {
    if (Child->Token != nullptr) {
      EndLookup(Child, EFI_ABORTED, {});
    }
    Child->Configured = false;
    Child->Servers.clear();
    return EFI_SUCCESS;
  }
  if (Data->DnsServerCount != 0 && Data->DnsServerList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Child->Servers.assign(Data->DnsServerList, Data->DnsServerList + Data->DnsServerCount);
  // The controller's servers are copied at this moment; later changes to them reach the child only
  // with another Configure.
  if (Child->Servers.empty()) {
    Child->Servers = ConfiguredDnsServers(Child->Owner);
  }
  Child->Configured = true;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HostNameToIp(EFI_DNS6_PROTOCOL *This, CHAR16 *HostName, EFI_DNS6_COMPLETION_TOKEN *Token) {
  Dns6Child *Child = ChildOf(This);
  if (Child == nullptr || HostName == nullptr || Token == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Child->Configured) {
    return EFI_NOT_STARTED;
  }
  if (Child->Servers.empty()) {
    return EFI_NO_MAPPING;
  }
  if (Child->Token != nullptr) {
    return EFI_ALREADY_STARTED;
  }
  std::string Name;
  for (const CHAR16 *At = HostName; *At != 0; At++) {
    if (*At > 0x7E) {
      return EFI_INVALID_PARAMETER;
    }
    Name += (char)*At;
  }
  Child->Fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (Child->Fd < 0) {
    return EFI_DEVICE_ERROR;
  }
  std::mt19937 Random(std::random_device{}());
  Child->Id = (uint16_t)Random();
  Child->Query = BuildQuery(Name, Child->Id);
  Child->Token = Token;
  Child->Tries = 0;
  // Cleared so that a lookup that fails leaves no old pointer for the caller to free.
  Token->RspData.H2AData = nullptr;
  SendQuery(Child);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI IpToHostName(EFI_DNS6_PROTOCOL *, EFI_IPv6_ADDRESS, EFI_DNS6_COMPLETION_TOKEN *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI GeneralLookUp(EFI_DNS6_PROTOCOL *, CHAR8 *, UINT16, UINT16, EFI_DNS6_COMPLETION_TOKEN *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UpdateDnsCache(EFI_DNS6_PROTOCOL *, BOOLEAN, BOOLEAN, EFI_DNS6_CACHE_ENTRY) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI Poll(EFI_DNS6_PROTOCOL *This) {
  Dns6Child *Child = ChildOf(This);
  if (Child == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Child->Configured) {
    return EFI_NOT_STARTED;
  }
  Progress(Child);
  // Waits only if the first pass left the lookup open, and then looks once more, so a reply that
  // arrives during the wait is handled in the same call.
  if (Child->Token != nullptr) {
    pollfd Wait{Child->Fd, POLLIN, 0};
    // The name is qualified because the Configure of this unnamed namespace hides the settings
    // function. The limit is in nanoseconds, 1000 us giving 1000000, and must stay below a full
    // second, so PollWaitUs has to be under 1000000.
    timespec Limit{0, (long)ip6standin::Configure().PollWaitUs * 1000};
    ppoll(&Wait, 1, &Limit, nullptr);
    Progress(Child);
  }
  return EFI_SUCCESS;
}

// A null Token stands for whichever lookup is pending; with none pending the answer is
// EFI_NOT_FOUND.
EFI_STATUS EFIAPI Cancel(EFI_DNS6_PROTOCOL *This, EFI_DNS6_COMPLETION_TOKEN *Token) {
  Dns6Child *Child = ChildOf(This);
  if (Child == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Child->Token == nullptr || (Token != nullptr && Token != Child->Token)) {
    return EFI_NOT_FOUND;
  }
  EndLookup(Child, EFI_ABORTED, {});
  return EFI_SUCCESS;
}

}  // namespace

Dns6Child *NewDns6Child(Service *Owner) {
  auto *Child = new Dns6Child;
  // The order must match the members of EFI_DNS6_PROTOCOL.
  Child->Protocol = {GetModeData, Configure, HostNameToIp, IpToHostName, GeneralLookUp, UpdateDnsCache, Poll, Cancel};
  Child->Magic = kMagic;
  Child->Owner = Owner;
  return Child;
}

EFI_DNS6_PROTOCOL *Dns6Of(Dns6Child *Child) { return &Child->Protocol; }

void DeleteDns6Child(Dns6Child *Child) {
  // Only a lookup still under way has a socket here, as EndLookup sets Fd back to -1.
  if (Child->Fd >= 0) {
    close(Child->Fd);
  }
  Child->Magic = 0;
  delete Child;
}

}  // namespace ip6standin
