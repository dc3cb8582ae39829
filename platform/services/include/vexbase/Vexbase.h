// Everything the object platform offers, in one include.
#pragma once

#include "vexbase/Kovex.h"
#include "vexbase/Ref.h"
#include "vexbase/StandardOutput.h"
#include "vexbase/VxAssertionHandler.h"
#include "vexbase/VxAutoreleasePool.h"
#include "vexbase/VxBundle.h"
#include "vexbase/VxCollections.h"
#include "vexbase/VxDate.h"
#include "vexbase/VxException.h"
#include "vexbase/VxLog.h"
#include "vexbase/VxNotificationCenter.h"
#include "vexbase/VxNull.h"
#include "vexbase/VxObject.h"
#include "vexbase/VxRunLoop.h"
#include "vexbase/VxString.h"
