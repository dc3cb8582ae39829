#include "vxtest/RetainLog.h"

VX_DEFINE_CLASS(RetainLogObject)

RetainLogObject* RetainLogObject::create(std::string* log, std::string name) {
  RetainLogObject* object = alloc();
  object->log_ = log;
  object->name_ = std::move(name);
  return object;
}

VxObject* RetainLogObject::retain() {
  *log_ += "retain(" + name_ + ") ";
  return super::retain();
}

void RetainLogObject::release() {
  *log_ += "release(" + name_ + ") ";
  super::release();
}

void RetainLogObject::dealloc() {
  *log_ += "dealloc(" + name_ + ") ";
  super::dealloc();
}
