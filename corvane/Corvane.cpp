// The engine's values: constant strings, exported as data (the library is
// built with default visibility).
#include "corvane/Corvane.h"

#include "vexbase/VxString.h"

extern "C" {
VxString* const CorvPlanChangedNotification = VxString::makeConstant("CorvPlanChangedNotification");
VxString* const CorvPlanPullingObject = VxString::makeConstant("CorvPlanPulling");
VxString* const CorvPlanEndedObject = VxString::makeConstant("CorvPlanEnded");
}
