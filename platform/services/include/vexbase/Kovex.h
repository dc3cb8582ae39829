// The core library's functions (Kv...): its strings (vexbase/KvString.h),
// preferences and the bundle.
#pragma once

#include "vexbase/KvString.h"

// Preferences (one JSON file per domain; see the README).
extern const KvStringRef kKvPreferencesCurrentApplication;
// The value of `key` as a boolean; *keyExistsAndHasValidFormat (preset by
// the caller) turns true only when the key holds a valid boolean.
bool KvPreferencesGetAppBooleanValue(KvStringRef key, KvStringRef applicationID,
                                     bool* keyExistsAndHasValidFormat);
// The stored value (string, number, boolean, array or dictionary), owned; null
// when unset.
KvPropertyListRef KvPreferencesCopyAppValue(KvStringRef key, KvStringRef applicationID);

// The bundle of the running executable, borrowed; null when there is none.
KvBundleRef KvBundleGetMainBundle();
// Its identifier, borrowed; null when it has none.
KvStringRef KvBundleGetIdentifier(KvBundleRef bundle);

// Pointer to the program-name pointer (the executable's base name).
const char** _KvGetProgname();
