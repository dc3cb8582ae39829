#include "EngineValues.h"

#include "win32/Windows.h"

namespace observer {

VxString* engineString(const char* symbol) {
  HMODULE library = GetModuleHandleA("Corvane");
  if (library == nullptr) return nullptr;
  // The symbol is a `VxString* const` variable: its address is what we get.
  auto* slot = static_cast<VxString* const*>(GetProcAddress(library, symbol));
  return slot == nullptr ? nullptr : *slot;
}

}  // namespace observer
