#include "EngineValues.h"

namespace observer {

VxString* EngineLibrary::string(const char* symbol) const {
  if (handle_ == nullptr) return nullptr;
  // The symbol is a `VxString* const` variable: its address is what we get.
  auto* slot = static_cast<VxString* const*>(GetProcAddress(handle_, symbol));
  return slot == nullptr ? nullptr : *slot;
}

}  // namespace observer
