// A module loaded by the class registry test: registers a class of its own
// when it loads. Its one method, keep:, holds on to its argument until the
// object goes.
#include "vexbase/VxObject.h"

class RuntimeTestPluginThing : public VxObject {
  VX_OBJECT(RuntimeTestPluginThing, VxObject)

 public:
  static void keep(VxObject* self, VxObject* argument) {
    auto* thing = static_cast<RuntimeTestPluginThing*>(self);
    if (argument) argument->retain();
    if (thing->kept_) thing->kept_->release();
    thing->kept_ = argument;
  }
  void dealloc() override {
    if (kept_) kept_->release();
    super::dealloc();
  }

 protected:
  RuntimeTestPluginThing() = default;

 private:
  VxObject* kept_ = nullptr;
};

VX_DEFINE_CLASS(RuntimeTestPluginThing)

namespace {
[[maybe_unused]] const bool methodsAdded = [] {
  RuntimeTestPluginThing::classObject()->addMethod(vx::selector("keep:"), &RuntimeTestPluginThing::keep);
  return true;
}();
}  // namespace
