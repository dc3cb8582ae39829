#pragma once

#include "vexbase/Export.h"
#include "vexbase/VxObject.h"
#include "vexbase/VxString.h"

// A bundle: a folder with an optional Info.json whose string
// "KvBundleIdentifier" names it. The main bundle is the folder of the running
// executable.
class VX_EXPORT VxBundle : public VxObject {
  VX_OBJECT(VxBundle, VxObject)

 public:
  // Borrowed; null when the executable's folder cannot be found.
  static VxBundle* mainBundle();
  // Autoreleased; the bundle of the folder at `path` (its Info.json read
  // now); null for a null path.
  static VxBundle* bundleWithPath(VxString* path);
  VxString* bundlePath() const;
  VxString* bundleIdentifier() const;  // null when it has none

 protected:
  VxBundle() = default;

 private:
  RefPtr<VxString> path_;
  RefPtr<VxString> identifier_;
};
