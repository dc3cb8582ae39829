// The per-thread assertion handler: turns a contract violation into a raised
// VxException.
#include "vexbase/VxAssertionHandler.h"

#include "core/StringInternal.h"
#include "vexbase/VxException.h"
#include "vexbase/VxString.h"

namespace {

// The thread's handler lives as long as the thread. It is a constant, so
// that a first assertion does not show up as a live object.
class ThreadHandler final : public VxAssertionHandler {
 public:
  ThreadHandler() { makeImmortal(); }
};

}  // namespace

VX_DEFINE_CLASS(VxAssertionHandler)

VxAssertionHandler* VxAssertionHandler::currentHandler() {
  thread_local ThreadHandler handler;
  return &handler;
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
  RefPtr<VxString> reason = vx::formatted(VXSTR("Assertion failure in %@(), %@:%d: %@"), functionName, fileName,
                                          static_cast<int>(lineNumber), detail);
  VxException* exception =
      VxException::alloc()->initWithName(VxInternalInconsistencyException(), reason.get(), nullptr);
  exception->autorelease();
  exception->raise();
}
