// What libCorvane exports: constant strings, as data. The observer never links
// against the library: it reads these through GetProcAddress on the loaded
// library at every use.
#pragma once

#include "vexbase/Export.h"

class VxString;

extern "C" {
VX_EXPORT extern VxString* const CorvPlanChangedNotification;
VX_EXPORT extern VxString* const CorvPlanPullingObject;
VX_EXPORT extern VxString* const CorvPlanEndedObject;
}
