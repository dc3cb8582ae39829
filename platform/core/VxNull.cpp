// The null object: one immortal instance per process.
#include "vexbase/VxNull.h"

#include "vexbase/VxString.h"

VX_DEFINE_CLASS(VxNull)

VxNull* VxNull::null() {
  static VxNull* const shared = [] {
    auto* made = new VxNull();
    made->makeImmortal();
    return made;
  }();
  return shared;
}

VxNull* VxNull::init() {
  VxNull* shared = null();
  if (this != shared) release();
  return shared;
}

// Not "(null)", which the console log writes for no object at all: a value
// that was there but could not be held reads differently.
RefPtr<VxString> VxNull::description() const { return RefPtr<VxString>(VXSTR("<null>")); }
void VxNull::appendDescription(std::u16string& out) const { out.append(u"<null>"); }
