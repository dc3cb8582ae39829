/*
 * Gives the text tests objects whose description returns, raises or logs, so that formatting can
 * be checked against each outcome, and copies a VxString's text out for comparison.
 */
#include "TestObjects.h"

#include "vexbase/VxException.h"
#include "vexbase/VxLog.h"

VX_DEFINE_CLASS(TextTestObject)
VX_DEFINE_CLASS(RaisingObject)
VX_DEFINE_CLASS(LoggingObject)

TextTestObject* TextTestObject::create(const char* description) {
  auto* object = static_cast<TextTestObject*>(alloc()->init());
  object->description_ = VxString::alloc()->initWithUTF8String(description);
  return object;
}

RefPtr<VxString> TextTestObject::description() const { return description_; }

void TextTestObject::dealloc() {
  // Holds the reference from alloc in create; null when initWithUTF8String refused the text.
  if (description_ != nullptr) description_->release();
  super::dealloc();
}

RefPtr<VxString> RaisingObject::description() const {
  VxException::raise(VxInvalidArgumentException(), VXSTR("description of %s failed"), "RaisingObject");
}

RefPtr<VxString> LoggingObject::description() const {
  VxLog(VXSTR("inner"));
  return VXSTR("outer");
}

std::string utf8Of(VxString* string) {
  const char* text = string == nullptr ? nullptr : string->UTF8String();
  return text == nullptr ? "<no UTF-8>" : text;
}
