// The driver binding, the service and its children, through the protocols
// the image installs on a stand-in NIC.
#include "InetcoreFixture.h"

namespace {

using namespace ip4test;
using ip4wire::Ip;

class Ip4ServiceTest : public InetcoreFixture {};

TEST_F(Ip4ServiceTest, AStaticAddressAnswersAnEcho) {
  SetStatic(Ip("192.0.2.2"), Ip("255.255.255.0"));
  netstandin::SetArpEntry(Card, 0, Ip("192.0.2.1"), kPeerMac);
  Sent();
  ip4wire::Ip4Fields Request;
  Request.Src = Ip("192.0.2.1");
  Request.Dst = Ip("192.0.2.2");
  Request.Payload = ip4wire::IcmpEcho(7, 1, Bytes(56, 0xAB));
  Inject(FromPeer(Request));
  auto Frames = Sent();
  ASSERT_EQ(Frames.size(), 1u);
  EXPECT_TRUE(Frames[0].Ok);
  EXPECT_EQ(Frames[0].Dst4, Ip("192.0.2.1"));
  EXPECT_EQ(Frames[0].Payload[0], 0);
}

}  // namespace
