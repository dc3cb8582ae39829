#include "ObserverTestSupport.h"

namespace observertest {

VX_DEFINE_CLASS(RaisingDate)

RaisingDate* RaisingDate::create(VxObject* raiseOnRelease) {
  auto* date = static_cast<RaisingDate*>(alloc()->init());
  date->raise_ = raiseOnRelease;
  return date;
}

void RaisingDate::release() {
  if (VxObject* object = std::exchange(raise_, nullptr)) vx::raise(object);
  super::release();
}

}  // namespace observertest
