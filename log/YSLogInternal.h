// The steps of YSL_LogLevel, for the module's tests. Each gives a level, or
// kYSLUnsettledLevel when its source has no answer.
#pragma once

#include <cstdint>

#include "vexbase/Kovex.h"

constexpr int32_t kYSLUnsettledLevel = 999;

// The level in the domain of the bundle's identifier (bundle borrowed).
int32_t YSL_LevelForBundle(KvBundleRef bundle);
// The level in the domain of the program name.
int32_t YSL_LevelForProgramName();
// Reads "ShouldLog" in `domain` (borrowed) and writes the lookup line.
int32_t YSL_LevelForDomain(KvStringRef domain);
// The level of the word that `value` (borrowed) equals, case ignored; text
// values only.
int32_t YSL_LevelForString(KvPropertyListRef value);
