#pragma once

#include <cstdint>

#include "vexbase/Export.h"
#include "vexbase/VxObject.h"

// Receives contract violations. The handler raises a VxException named
// VxInternalInconsistencyException whose reason reads
// "Assertion failure in FUNCTION(), FILE:LINE: DESCRIPTION" (the description
// formatted with its arguments), autoreleased; it never returns.
class VX_EXPORT VxAssertionHandler : public VxObject {
  VX_OBJECT(VxAssertionHandler, VxObject)

 public:
  // The calling thread's handler, made on first use.
  static VxAssertionHandler* currentHandler();
  [[noreturn]] void handleFailureInFunction(VxString* functionName, VxString* fileName, int32_t lineNumber,
                                            VxString* description, ...);

 protected:
  VxAssertionHandler() = default;
};
