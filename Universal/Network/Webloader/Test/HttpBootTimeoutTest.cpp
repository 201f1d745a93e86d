// Every wait of a boot attempt has an end: lower layers that take a token
// (or start an exchange) and never report back leave HTTP boot with
// EFI_TIMEOUT, the token cancelled, instead of a hang. The layers here are
// fakes that do exactly that.
#include "WebloaderTestSupport.h"

#include <Protocol/ServiceBinding.h>

#include <functional>

namespace {

// Protocols that accept work and never finish it.
struct SilentLayers {
  EFI_HTTP_PROTOCOL Http{};
  EFI_DNS6_PROTOCOL Dns6{};
  EFI_DHCP6_PROTOCOL Dhcp6{};
  EFI_IP6_PROTOCOL Ip6{};
  EFI_IP6_CONFIG_PROTOCOL Ip6Config{};
  EFI_SERVICE_BINDING_PROTOCOL HttpBinding{};
  EFI_SERVICE_BINDING_PROTOCOL DnsBinding{};
  // Both cancel fakes add to this one counter, so a test compares its value before and after a
  // wait instead of expecting an absolute number.
  unsigned Cancels = 0;
};
// The fakes receive protocol pointers and no context argument, so they reach the record through
// this pointer. It has to be set from before the first call into a fake until after the last one,
// because they dereference it without a check.
SilentLayers *gLayers = nullptr;

// Fills the slots whose call should look accepted. It takes no parameters and touches no token, so
// the caller's event is never signalled and the token's status never changes. That leaves the
// caller's own time limit as the way out of the wait.
EFI_STATUS EFIAPI Accept() { return EFI_SUCCESS; }
EFI_STATUS EFIAPI HttpCancel(EFI_HTTP_PROTOCOL *, EFI_HTTP_TOKEN *) {
  gLayers->Cancels++;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI DnsCancel(EFI_DNS6_PROTOCOL *, EFI_DNS6_COMPLETION_TOKEN *) {
  gLayers->Cancels++;
  return EFI_SUCCESS;
}
// A manual address stays in detection for ever.
EFI_STATUS EFIAPI SetData(EFI_IP6_CONFIG_PROTOCOL *, EFI_IP6_CONFIG_DATA_TYPE Type, UINTN, VOID *) {
  // Policy, gateway and DNS writes succeed at once, so the code under test gets as far as the
  // manual address. EFI_NOT_READY is the protocol's answer for an address that was accepted but is
  // still being checked.
  return Type == Ip6ConfigDataTypeManualAddress ? EFI_NOT_READY : EFI_SUCCESS;
}
EFI_STATUS EFIAPI NoData(EFI_IP6_CONFIG_PROTOCOL *, EFI_IP6_CONFIG_DATA_TYPE, UINTN *, VOID *) {
  // The counterpart of SetData: code that polls for the manual address finds none, however often
  // it asks.
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI Ip6Mode(EFI_IP6_PROTOCOL *, EFI_IP6_MODE_DATA *Mode, EFI_MANAGED_NETWORK_CONFIG_DATA *,
                          EFI_SIMPLE_NETWORK_MODE *) {
  // A zeroed record reports an interface that is not configured, with counts of 0 and null list
  // pointers, so the caller has no lists to read or free.
  std::memset(Mode, 0, sizeof *Mode);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Dhcp6Mode(EFI_DHCP6_PROTOCOL *, EFI_DHCP6_MODE_DATA *Mode, EFI_DHCP6_CONFIG_DATA *) {
  // Mode may be null when a caller wants just the configuration data, which this fake leaves
  // unwritten. Null ClientId and Ia mean that there is no client identifier and no address yet,
  // and nothing for the caller to free.
  if (Mode != nullptr) {
    Mode->ClientId = nullptr;
    Mode->Ia = nullptr;
  }
  return EFI_SUCCESS;
}

template <typename Fn>
Fn Cast(EFI_STATUS(EFIAPI *Function)()) {
  return reinterpret_cast<Fn>(Function);
}

// Serves both service bindings; the address of This tells which one was called. A null *Child
// makes the boot services create a new handle. Each child of a kind carries the same interface, so
// state in Layers is shared between children.
EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *Child) {
  bool Dns = This == &gLayers->DnsBinding;
  return gBS->InstallProtocolInterface(Child, Dns ? &gEfiDns6ProtocolGuid : &gEfiHttpProtocolGuid,
                                       EFI_NATIVE_INTERFACE, Dns ? (VOID *)&gLayers->Dns6 : (VOID *)&gLayers->Http);
}
EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE Child) {
  // The choice has to match the one in CreateChild, because uninstalling looks for the same GUID
  // and the same interface pointer on the handle.
  bool Dns = This == &gLayers->DnsBinding;
  return gBS->UninstallProtocolInterface(Child, Dns ? &gEfiDns6ProtocolGuid : &gEfiHttpProtocolGuid,
                                         Dns ? (VOID *)&gLayers->Dns6 : (VOID *)&gLayers->Http);
}

// Replaces the lower layers of the base fixture's controller with the silent ones for the length
// of a test. Layers is a member, so the interfaces stay valid until TearDown has removed them.
class HttpBootTimeoutTest : public WebloaderTest {
 protected:
  void SetUp() override {
    WebloaderTest::SetUp();
    // Set before the fakes are installed, as a service binding call goes through gLayers straight
    // away.
    gLayers = &Layers;
    Layers.Http = {Cast<EFI_HTTP_GET_MODE_DATA>(Accept), Cast<EFI_HTTP_CONFIGURE>(Accept),
                   Cast<EFI_HTTP_REQUEST>(Accept),      HttpCancel,
                   Cast<EFI_HTTP_RESPONSE>(Accept),     Cast<EFI_HTTP_POLL>(Accept)};
    Layers.Dns6 = {Cast<EFI_DNS6_GET_MODE_DATA>(Accept), Cast<EFI_DNS6_CONFIGURE>(Accept),
                   Cast<EFI_DNS6_HOST_NAME_TO_IP>(Accept), Cast<EFI_DNS6_IP_TO_HOST_NAME>(Accept),
                   Cast<EFI_DNS6_GENERAL_LOOKUP>(Accept), Cast<EFI_DNS6_UPDATE_DNS_CACHE>(Accept),
                   Cast<EFI_DNS6_POLL>(Accept),         DnsCancel};
    Layers.Dhcp6.GetModeData = Dhcp6Mode;
    Layers.Dhcp6.Configure = Cast<EFI_DHCP6_CONFIGURE>(Accept);
    Layers.Dhcp6.Start = Cast<EFI_DHCP6_START>(Accept);
    Layers.Dhcp6.Stop = Cast<EFI_DHCP6_STOP>(Accept);
    Layers.Ip6.GetModeData = Ip6Mode;
    Layers.Ip6.Configure = Cast<EFI_IP6_CONFIGURE>(Accept);
    Layers.Ip6.Poll = Cast<EFI_IP6_POLL>(Accept);
    Layers.Ip6Config = {SetData, NoData,
                        Cast<EFI_IP6_CONFIG_REGISTER_NOTIFY>(Accept), Cast<EFI_IP6_CONFIG_UNREGISTER_NOTIFY>(Accept)};
    Layers.HttpBinding = {CreateChild, DestroyChild};
    Layers.DnsBinding = {CreateChild, DestroyChild};

    // The silent HTTP service takes the stand-in's place.
    httpstandin::Uninstall(Controller);
    // HTTP, DNSv6 and IPv6 configuration are installed on the controller's handle. The pointers
    // written into Private below cover the layers that the private data holds directly.
    ASSERT_EQ(Bs()->InstallMultipleProtocolInterfaces(&Controller, &gEfiHttpServiceBindingProtocolGuid,
                                                      &Layers.HttpBinding, &gEfiDns6ServiceBindingProtocolGuid,
                                                      &Layers.DnsBinding, &gEfiIp6ConfigProtocolGuid,
                                                      &Layers.Ip6Config, nullptr),
              EFI_SUCCESS);
    Private->Ip6 = &Layers.Ip6;
    Private->Ip6Config = &Layers.Ip6Config;
    Private->Dhcp6 = &Layers.Dhcp6;
    Private->Ip6Nic = &Nic;
    // Measured last, so that what the installation above allocated is already part of the
    // baseline.
    Baseline = hostfw::LiveMemory();
  }
  void TearDown() override {
    // The reverse of SetUp: the fakes leave, the HTTP service that SetUp removed returns, and then
    // the base class tears down. gLayers is cleared at the very end because the fakes read it
    // without a null check.
    Bs()->UninstallMultipleProtocolInterfaces(Controller, &gEfiHttpServiceBindingProtocolGuid, &Layers.HttpBinding,
                                              &gEfiDns6ServiceBindingProtocolGuid, &Layers.DnsBinding,
                                              &gEfiIp6ConfigProtocolGuid, &Layers.Ip6Config, nullptr);
    httpstandin::Install(Controller);
    Private->Ip6Nic = nullptr;
    WebloaderTest::TearDown();
    gLayers = nullptr;
  }

  // Runs Wait and returns its status; *Seconds the virtual time it took.
  EFI_STATUS Timed(const std::function<EFI_STATUS()> &Wait, double *Seconds) {
    // The clock is the host firmware's virtual one, so a 90 second wait need not take 90 real
    // seconds. A difference of 5000000000 ns gives 5.0.
    uint64_t Start = hostfw::NowNs();
    EFI_STATUS Status = Wait();
    *Seconds = (double)(hostfw::NowNs() - Start) / 1e9;
    return Status;
  }

  SilentLayers Layers;
};

TEST_F(HttpBootTimeoutTest, EveryWaitEnds) {
  UseUri("http://[fd77::1]/a.efi");
  // The lower bound shows that the code really waited instead of failing early with the same
  // status, and the upper bound that it stopped soon after its limit. A request must end between 5
  // and 6 virtual seconds, for instance.
  struct {
    const char *What;
    std::function<EFI_STATUS()> Wait;
    double AtLeast, AtMost;  // seconds of virtual time
  } Cases[] = {
      {"a request the HTTP driver never sends",
       [&] {
         std::vector<uint8_t> None;
         UINTN Size;
         HttpBootImageKind Kind;
         return Fetch(true, None, &Size, &Kind);
       },
       5, 6},
      {"a name the resolver never answers",
       [&] {
         EFI_IPv6_ADDRESS Address;
         return HttpBootResolveIp6Host(Private.get(), (CHAR16 *)u"boot.test", &Address);
       },
       10, 11},
      {"a DHCPv6 exchange that never ends", [&] { return HttpBootDhcp6Exchange(Private.get()); }, 90, 91},
      {"duplicate address detection that never ends", [&] { return HttpBootApplyIp6Address(Private.get()); }, 10,
       25},
  };
  for (const auto &Case : Cases) {
    // The counter runs on through all cases: the request case takes it from 0 to 1 and the name
    // case from 1 to 2, so each is measured from its own start.
    unsigned CancelsBefore = Layers.Cancels;
    double Seconds = 0;
    EXPECT_EQ(Timed(Case.Wait, &Seconds), EFI_TIMEOUT) << Case.What;
    EXPECT_GE(Seconds, Case.AtLeast) << Case.What;
    EXPECT_LE(Seconds, Case.AtMost) << Case.What;
    // The check is selected by words in the description: "request" matches the first case and
    // "name" the second. Rewording those texts changes which cases are checked. The other two
    // waits have no token that the fakes could count as cancelled.
    if (std::string(Case.What).find("request") != std::string::npos ||
        std::string(Case.What).find("name") != std::string::npos) {
      EXPECT_EQ(Layers.Cancels, CancelsBefore + 1) << Case.What << ": the token is cancelled";
    }
    // A wait may leave an HTTP instance behind. It is destroyed here so that the next case starts
    // without one, and the flag is cleared with it so that Private does not claim an instance that
    // is gone.
    if (Private->HttpCreated) {
      HttpBootIoDestroy(&Private->HttpIo);
      Private->HttpCreated = FALSE;
    }
  }
}

}  // namespace
