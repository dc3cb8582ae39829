// A test double that writes its retains, releases and its dealloc, in order,
// to a string the test owns: "retain(a) release(a) dealloc(a) ". Retains and
// releases reach it through the platform's retain trace, so those made
// through handles and pools are written too.
#pragma once

#include <string>

#include "vexbase/VxObject.h"
#include "vxtest/RetainTrace.h"

class RetainLogObject : public VxObject {
  VX_OBJECT(RetainLogObject, VxObject)

 public:
  // Owned (count 1). `log` must outlive the object.
  static RetainLogObject* create(std::string* log, std::string name);

  void dealloc() override;
  // Called by the trace.
  void note(vxtest::RetainTrace::Event event);

 protected:
  RetainLogObject() = default;

 private:
  std::string* log_ = nullptr;
  std::string name_;
};
