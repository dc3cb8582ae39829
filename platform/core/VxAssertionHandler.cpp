// The per-thread assertion handler: turns a contract violation into a raised
// VxException.
#include "vexbase/VxAssertionHandler.h"

#include "vexbase/VxException.h"
#include "vexbase/VxString.h"

namespace {

// A handler for the thread, alive as long as the thread. It is made a
// constant so that a first assertion does not show up as a live object.
class ThreadHandler : public VxAssertionHandler {
 public:
  static ThreadHandler* make() {
    auto* handler = new ThreadHandler();
    handler->makeImmortal();
    return handler;
  }
};

struct HandlerSlot {
  VxAssertionHandler* handler = nullptr;
  ~HandlerSlot() {
    if (handler != nullptr) handler->dealloc();
  }
};
thread_local HandlerSlot currentSlot;

// An owned string made from a format and its arguments.
VxString* copyFormatted(VxString* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  VxString* text = nullptr;
  try {
    text = VxString::alloc()->initWithFormat(format, arguments);
  } catch (...) {
    va_end(arguments);
    throw;
  }
  va_end(arguments);
  return text;
}

}  // namespace

VX_DEFINE_CLASS(VxAssertionHandler)

VxAssertionHandler* VxAssertionHandler::currentHandler() {
  if (currentSlot.handler == nullptr) currentSlot.handler = ThreadHandler::make();
  return currentSlot.handler;
}

void VxAssertionHandler::handleFailureInFunction(VxString* functionName, VxString* fileName, int32_t lineNumber,
                                                 VxString* description, ...) {
  VxString* detail = nullptr;
  if (description != nullptr) {
    va_list arguments;
    va_start(arguments, description);
    try {
      detail = VxString::alloc()->initWithFormat(description, arguments);
    } catch (...) {
      va_end(arguments);
      throw;
    }
    va_end(arguments);
  }
  RefPtr<VxString> ownedDetail = adopt(detail);
  RefPtr<VxString> reason = adopt(copyFormatted(VXSTR("Assertion failure in %@(), %@:%d: %@"), functionName,
                                                fileName, static_cast<int>(lineNumber), detail));
  VxException* exception = VxException::alloc()->initWithName(VxInternalInconsistencyException(), reason, nullptr);
  exception->autorelease();
  exception->raise();
}
