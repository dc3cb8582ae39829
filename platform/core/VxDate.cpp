// Dates on the platform clock.
#include "vexbase/VxDate.h"

#include <cstdio>

#include "core/Clock.h"
#include "vexbase/VxString.h"

// Keeps each date as one absolute clock reading, the current time plus the given interval, so the
// clock is read again whenever an interval is asked for.
VX_DEFINE_CLASS(VxDate)

VxDate* VxDate::dateWithTimeIntervalSinceNow(double seconds) {
  return vx::autoreleased(alloc()->initWithTimeIntervalSinceNow(seconds));
}

VxDate* VxDate::init() { return initWithTimeIntervalSinceNow(0); }

VxDate* VxDate::initWithTimeIntervalSinceNow(double seconds) {
  when_ = vx::clock().now() + seconds;
  return this;
}

// Positive while the date lies ahead, negative once the clock has passed it.
double VxDate::timeIntervalSinceNow() const { return when_ - vx::clock().now(); }

RefPtr<VxString> VxDate::description() const {
  char text[64];
  snprintf(text, sizeof text, "%.3f s on the platform clock", when_);
  return adopt(VxString::alloc()->initWithUTF8String(text));
}
