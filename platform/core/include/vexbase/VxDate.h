#pragma once

#include "vexbase/Export.h"
#include "vexbase/VxObject.h"

// A point in time on the platform clock, which is monotonic: setting the
// system time never moves a date nearer or farther. Tests can replace the
// clock with one they drive (vexbase/testing/DrivenClock.h).
class VX_EXPORT VxDate : public VxObject {
  VX_OBJECT(VxDate, VxObject)

 public:
  // Autoreleased.
  static VxDate* dateWithTimeIntervalSinceNow(double seconds);
  VxDate* init() override;  // now
  VxDate* initWithTimeIntervalSinceNow(double seconds);
  // Seconds from now to the date; negative once it has passed.
  double timeIntervalSinceNow() const;
  // The date on the platform clock, in seconds.
  double clockTime() const { return when_; }
  RefPtr<VxString> description() const override;

 protected:
  VxDate() = default;

 private:
  double when_ = 0;
};
