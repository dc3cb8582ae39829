// The core library's functions (Kv...): its strings (vexbase/KvString.h),
// preferences and the bundle.
#pragma once

#include "vexbase/Export.h"
#include "vexbase/KvString.h"

// Preferences (one JSON file per domain; see the README).
VX_EXPORT extern const KvStringRef kKvPreferencesCurrentApplication;
// The value of `key` as a boolean; *keyExistsAndHasValidFormat (preset by
// the caller) turns true only when the key holds a valid boolean.
VX_EXPORT bool KvPreferencesGetAppBooleanValue(KvStringRef key, KvStringRef applicationID,
                                     bool* keyExistsAndHasValidFormat);
// The stored value (string, number, boolean, array or dictionary), owned; null
// when unset.
VX_EXPORT KvPropertyListRef KvPreferencesCopyAppValue(KvStringRef key, KvStringRef applicationID);

// The bundle of the running executable, borrowed; null when there is none.
VX_EXPORT KvBundleRef KvBundleGetMainBundle();
// Its identifier, borrowed; null when it has none.
VX_EXPORT KvStringRef KvBundleGetIdentifier(KvBundleRef bundle);

// Pointer to the program-name pointer (the executable's base name).
VX_EXPORT const char** _KvGetProgname();
