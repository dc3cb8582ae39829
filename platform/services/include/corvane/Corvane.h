// What libCorvane exports: constant strings, as data. The observer never links
// against the library: it reads these through GetProcAddress on the loaded
// library at every use.
#pragma once

class VxString;

extern "C" {
extern VxString* const CorvPlanChangedNotification;
extern VxString* const CorvPlanPullingObject;
extern VxString* const CorvPlanEndedObject;
}
