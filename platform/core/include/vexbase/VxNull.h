// The null object: the one value that stands where a collection must hold
// something but nothing can be held (a collection refuses C++ null entries).
// The notification centre puts it in the place of a received value that the
// platform has no form for.
#pragma once

#include "vexbase/Export.h"
#include "vexbase/VxObject.h"

class VX_EXPORT VxNull : public VxObject {
  VX_OBJECT(VxNull, VxObject)

 public:
  // The one instance of the process, shared by every thread. It lives for
  // the whole run: retain and release do nothing, so a reference to it is
  // owned and borrowed alike.
  static VxNull* null();
  // Gives the shared instance (the fresh one from alloc is released).
  VxNull* init() override;
  RefPtr<VxString> description() const override;  // "<null>"
  void appendDescription(std::u16string& out) const override;

 protected:
  VxNull() = default;
  friend class VxObject;
};
