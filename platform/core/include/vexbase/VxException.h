// Platform exceptions. Any object can be thrown with vx::raise and is caught
// as a pointer to its class or to one of its bases (catch (VxException* e),
// catch (VxObject* o)), and thrown again with vx::raise or a plain throw;.
// They are not std::exceptions: catch (const std::exception&) never takes
// them, catch (...) does.
//
// Who owns a thrown object: throwing moves no reference. The exceptions the
// platform makes itself (the assertion handler's, an unknown selector's,
// VxException::raise(name, format, ...)) are autoreleased into the innermost
// pool before they are thrown: a catcher neither releases them nor uses them
// after that pool drains. The one exception to this rule is documented on
// VxAutoreleasePool::init: a failing pool has no pool to put its exception
// in, so that exception's single reference goes to the catcher.
#pragma once

#include "vexbase/Export.h"
#include "vexbase/VxCollections.h"
#include "vexbase/VxObject.h"
#include "vexbase/VxString.h"

class VX_EXPORT VxException : public VxObject {
  VX_OBJECT(VxException, VxObject)

 public:
  // Autoreleased.
  static VxException* exceptionWithName(VxString* name, VxString* reason, VxDictionary* userInfo);
  // Makes an exception with a formatted reason, autoreleases it and raises it.
  [[noreturn]] static void raise(VxString* name, VxString* format, ...);

  VxException* initWithName(VxString* name, VxString* reason, VxDictionary* userInfo);
  // Records the raising thread's call stack (on the first raise only, so a
  // re-raise keeps where it came from), then throws this exception.
  [[noreturn]] void raise();

  VxString* name() const;
  VxString* reason() const;
  VxDictionary* userInfo() const;
  // One string per frame of the stack that raised it; null before raise.
  VxArray* callStackSymbols() const;

  RefPtr<VxString> description() const override;  // the reason

 protected:
  VxException() = default;

 private:
  RefPtr<VxString> name_;
  RefPtr<VxString> reason_;
  RefPtr<VxDictionary> userInfo_;
  RefPtr<VxArray> callStack_;
};

// Names of the exceptions the platform raises.
VX_EXPORT VxString* VxInternalInconsistencyException();
VX_EXPORT VxString* VxInvalidArgumentException();

namespace vx {
// Throws `object` as its most derived class (a VxException also records its
// call stack). A null object raises VxInvalidArgumentException instead.
[[noreturn]] VX_EXPORT void raise(VxObject* object);
}  // namespace vx
