/*
 * Appends an object's retains, releases and deallocation to the caller's string, as in "retain(a)
 * release(a) dealloc(a) "; the string must outlive the object.
 */
#include "vxtest/RetainLog.h"

VX_DEFINE_CLASS(RetainLogObject)

RetainLogObject* RetainLogObject::create(std::string* log, std::string name) {
  // The hook is what calls note().
  vxtest::installRetainHook();
  RetainLogObject* object = alloc();
  object->log_ = log;
  object->name_ = std::move(name);
  return object;
}

void RetainLogObject::note(vxtest::RetainTrace::Event event) {
  *log_ += (event == vxtest::RetainTrace::Event::Retain ? "retain(" : "release(") + name_ + ") ";
}

void RetainLogObject::dealloc() {
  *log_ += "dealloc(" + name_ + ") ";
  super::dealloc();
}
