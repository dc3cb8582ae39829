// The platform's fault switch, for tests: arm a failure of one platform step
// (see the points in core/Faults.h), check how often a step ran.
#pragma once

#include "core/Faults.h"
