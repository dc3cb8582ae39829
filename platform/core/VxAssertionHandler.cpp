// The per-thread assertion handler: turns a contract violation into a raised
// VxException.
#include "vexbase/VxAssertionHandler.h"

#include "core/StringInternal.h"
#include "core/ThreadState.h"
#include "vexbase/Arguments.h"
#include "vexbase/VxException.h"
#include "vexbase/VxString.h"

VX_DEFINE_CLASS(VxAssertionHandler)

VxAssertionHandler* VxAssertionHandler::currentHandler() {
  if (vx::ThreadState* state = vx::ThreadState::current()) {
    // Built in place inside the thread's record on the first call, then reused; the pointer is
    // borrowed and ends with that record.
    if (!state->assertionHandler) state->assertionHandler.emplace();
    return &*state->assertionHandler;
  }
  // After the thread's teardown: one handler for every such late caller (it
  // keeps no state).
  static vx::ResidentAssertionHandler* const late = new vx::ResidentAssertionHandler();
  return late;
}

void VxAssertionHandler::handleFailureInFunction(VxString* functionName, VxString* fileName, int32_t lineNumber,
                                                 VxString* description, ...) {
  VxString* detail = nullptr;
  if (description != nullptr) {
    va_list arguments;
    va_start(arguments, description);
    VX_ENDING_ARGUMENTS(arguments, detail = VxString::alloc()->initWithFormat(description, arguments));
  }
  // Takes over the reference from alloc, so unwinding releases the text; detail stays valid below
  // as a borrowed pointer.
  RefPtr<VxString> ownedDetail = adopt(detail);
  RefPtr<VxString> reason = vx::formatted(VXSTR("Assertion failure in %@(), %@:%d: %@"), functionName, fileName,
                                          static_cast<int>(lineNumber), detail);
  VxException* exception =
      VxException::alloc()->initWithName(VxInternalInconsistencyException(), reason.get(), nullptr);
  // Must come before the raise, which leaves this function: the innermost pool then holds the
  // alloc reference that nothing here could release afterwards.
  exception->autorelease();
  exception->raise();
}
