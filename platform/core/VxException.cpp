// Platform exceptions: thrown as pointers to their class, never std::exceptions.
#include "vexbase/VxException.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vexbase/Arguments.h"
#include "vexbase/VxCollections.h"
#include "vexbase/VxString.h"

namespace {

// One line per frame: index, module, address, and the symbol with the offset
// into it when the dynamic symbol table knows one. The stack starts at the
// caller of VxException::raise(): the frames of the capture itself are left
// out (their number depends on the build, sanitizers add one).
VxArray* copyCallStack() {
  void* frames[128];
  int depth = backtrace(frames, 128);
  std::vector<Dl_info> infos(depth);
  int first = 0;
  for (int i = 0; i < depth; ++i) {
    // A return address can lie just past its function's end (a call that
    // never returns): look up the call instruction instead.
    void* lookup = static_cast<char*>(frames[i]) - 1;
    if (dladdr(lookup, &infos[i]) == 0) infos[i] = Dl_info{};
    if (first == 0 && infos[i].dli_sname != nullptr && strcmp(infos[i].dli_sname, "_ZN11VxException5raiseEv") == 0) {
      first = i + 1;
    }
  }
  std::vector<VxObject*> lines;
  lines.reserve(depth);
  for (int i = first; i < depth; ++i) {
    const Dl_info& info = infos[i];
    const char* module = "?";
    if (info.dli_fname != nullptr) {
      const char* slash = strrchr(info.dli_fname, '/');
      module = slash ? slash + 1 : info.dli_fname;
    }
    const char* symbol = nullptr;
    char* demangled = nullptr;
    uintptr_t offset = 0;
    if (info.dli_sname != nullptr) {
      int status = 0;
      demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
      symbol = status == 0 && demangled ? demangled : info.dli_sname;
      offset = reinterpret_cast<uintptr_t>(frames[i]) - reinterpret_cast<uintptr_t>(info.dli_saddr);
    }
    std::vector<char> text(strlen(module) + (symbol ? strlen(symbol) : 0) + 96);
    int index = i - first;
    if (symbol != nullptr) {
      snprintf(text.data(), text.size(), "%-3d %-24s %p %s + %lu", index, module, frames[i], symbol,
               static_cast<unsigned long>(offset));
    } else {
      snprintf(text.data(), text.size(), "%-3d %-24s %p", index, module, frames[i]);
    }
    free(demangled);
    VxString* line = VxString::alloc()->initWithUTF8String(text.data());
    if (line != nullptr) lines.push_back(line);
  }
  VxArray* stack = VxArray::alloc()->initWithObjects(lines.data(), static_cast<uint32_t>(lines.size()));
  for (VxObject* line : lines) line->release();
  return stack;
}

}  // namespace

VX_DEFINE_CLASS(VxException)

VxString* VxInternalInconsistencyException() { return VXSTR("VxInternalInconsistencyException"); }
VxString* VxInvalidArgumentException() { return VXSTR("VxInvalidArgumentException"); }

VxException* VxException::exceptionWithName(VxString* name, VxString* reason, VxDictionary* userInfo) {
  return vx::autoreleased(alloc()->initWithName(name, reason, userInfo));
}

void VxException::raise(VxString* name, VxString* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  VxString* reason = nullptr;
  VX_ENDING_ARGUMENTS(arguments, reason = format ? VxString::alloc()->initWithFormat(format, arguments) : nullptr);
  VxException* exception = alloc()->initWithName(name, reason, nullptr);
  if (reason != nullptr) reason->release();
  exception->autorelease();
  exception->raise();
}

VxException* VxException::initWithName(VxString* name, VxString* reason, VxDictionary* userInfo) {
  name_ = name;
  reason_ = reason;
  userInfo_ = userInfo;
  return this;
}

void VxException::raise() {
  // Raising again keeps the stack of the first raise: that is where it came from.
  if (!callStack_) callStack_ = adopt(copyCallStack());
  vxThrowSelf();
  __builtin_unreachable();  // vxThrowSelf throws; the compiler cannot see it through the virtual call
}

VxString* VxException::name() const { return name_.get(); }
VxString* VxException::reason() const { return reason_.get(); }
VxDictionary* VxException::userInfo() const { return userInfo_.get(); }
VxArray* VxException::callStackSymbols() const { return callStack_.get(); }

RefPtr<VxString> VxException::description() const { return reason_; }


namespace vx {

void raise(VxObject* object) {
  if (object == nullptr) VxException::raise(VxInvalidArgumentException(), VXSTR("raise of a null object"));
  if (object->isKindOfClass(VxException::classObject())) static_cast<VxException*>(object)->raise();
  object->vxThrowSelf();
  __builtin_unreachable();
}

}  // namespace vx
