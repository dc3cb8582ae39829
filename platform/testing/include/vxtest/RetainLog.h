// A test double that writes its retains, releases and its dealloc, in order,
// to a string the test owns: "retain(a) release(a) dealloc(a) ".
#pragma once

#include <string>

#include "vexbase/VxObject.h"

class RetainLogObject : public VxObject {
  VX_OBJECT(RetainLogObject, VxObject)

 public:
  // Owned (count 1). `log` must outlive the object.
  static RetainLogObject* create(std::string* log, std::string name);

  VxObject* retain() override;
  void release() override;
  void dealloc() override;

 protected:
  RetainLogObject() = default;

 private:
  std::string* log_ = nullptr;
  std::string name_;
};
