#include "ObserverTestSupport.h"

#include <memory>

#include "vxtest/PrivateBus.h"

namespace {

// One private bus for the whole test program, so that the centre's one
// connection per thread stays up from the first test to the last and no
// "bus lost" line can land in a test's captured console log.
class PrivateBusEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    bus_ = std::make_unique<vxtest::PrivateBus>();
    ASSERT_TRUE(bus_->started());
  }
  void TearDown() override { bus_.reset(); }

 private:
  std::unique_ptr<vxtest::PrivateBus> bus_;
};

[[maybe_unused]] ::testing::Environment* const privateBus =
    ::testing::AddGlobalTestEnvironment(new PrivateBusEnvironment);

}  // namespace
