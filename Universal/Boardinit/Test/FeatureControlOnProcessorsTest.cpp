// The feature-control value on every processor: the platform module's
// notify on the MP services PPI, answered by Corewake's PPI on simulated
// processors (host threads).
#include <MpTestBed.h>

#include "BoardinitBed.h"

#include "../../Corewake/Corewake.h"

namespace boardinittest {
namespace {

class FeatureControlOnProcessors : public mptest::MpBed {
 protected:
  void SetUp() override {
    ResetTokens();
    BoardinitResetState();
    MpBed::SetUp();
  }
};

TEST_F(FeatureControlOnProcessors, TheValueReachesEveryProcessorOnceCorewakeIsThere) {
  std::shared_ptr<sim::FwCfgDevice> Device = sim::FwCfgDevice::Install();
  Device->AddFile("etc/msr_feature_control", Le64(0x100005));
  ASSERT_EQ(QemuFwCfgInitialize(), RETURN_SUCCESS);
  InstallFeatureControlCallback();
  Machine({0, 1, 2, 3});
  ASSERT_EQ(CorewakeInit(nullptr, Foundation->Services()), EFI_SUCCESS);
  ASSERT_TRUE(Processors->Quiet());
  for (unsigned Index = 0; Index < 4; ++Index) {
    EXPECT_EQ(sim::Machine::Current().Cpu(Index).Msr[0x3A], 0x100005u) << "processor " << Index;
  }
}

}  // namespace
}  // namespace boardinittest
