// Objects for the text tests: one whose description is a fixed text, one
// whose description raises, one whose description writes a log line.
#pragma once

#include <string>

#include "vexbase/VxObject.h"
#include "vexbase/VxString.h"

class TextTestObject : public VxObject {
  VX_OBJECT(TextTestObject, VxObject)

 public:
  // Owned.
  static TextTestObject* create(const char* description);
  RefPtr<VxString> description() const override;
  void dealloc() override;

 protected:
  TextTestObject() = default;
  friend class VxObject;

 private:
  VxString* description_ = nullptr;
};

// Its description raises a VxException (autoreleased, as the platform's are).
class RaisingObject : public VxObject {
  VX_OBJECT(RaisingObject, VxObject)

 public:
  RefPtr<VxString> description() const override;

 protected:
  RaisingObject() = default;
  friend class VxObject;
};

// Its description logs "inner" with VxLog before giving "outer".
class LoggingObject : public VxObject {
  VX_OBJECT(LoggingObject, VxObject)

 public:
  RefPtr<VxString> description() const override;

 protected:
  LoggingObject() = default;
  friend class VxObject;
};

// The string's text as UTF-8 through UTF8String; "<no UTF-8>" when it has none.
std::string utf8Of(VxString* string);
