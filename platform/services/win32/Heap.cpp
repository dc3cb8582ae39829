// GetProcessHeap and HeapSetInformation over glibc's allocator.
#include <malloc.h>

#include <cstdint>

#include "core/Faults.h"
#include "win32/Windows.h"

namespace {
// The process heap is glibc's allocator; its handle is this tag's address.
char processHeapTag;

HANDLE processHeap() { return &processHeapTag; }

BOOL fail(DWORD code) {
  SetLastError(code);
  return 0;
}
}  // namespace

HANDLE GetProcessHeap() {
  uint32_t code = 0;
  if (vx::faults::shouldFail(vx::faults::Point::GetProcessHeap, &code)) {
    SetLastError(code);
    return nullptr;
  }
  return processHeap();
}

BOOL HeapSetInformation(HANDLE HeapHandle, HEAP_INFORMATION_CLASS HeapInformationClass, PVOID HeapInformation,
                        SIZE_T HeapInformationLength) {
  uint32_t code = 0;
  if (vx::faults::shouldFail(vx::faults::Point::HeapSetInformation, &code)) return fail(code);
  switch (HeapInformationClass) {
    case HeapEnableTerminationOnCorruption:
      // For the whole process: the heap handle is ignored; no information
      // buffer is taken.
      if (HeapInformation != nullptr || HeapInformationLength != 0) return fail(ERROR_INVALID_PARAMETER);
      // glibc already aborts on the corruption it detects; also have it print
      // what it found first (3: message and abort). Allocators that replace
      // glibc's (sanitizers) ignore this, which is fine.
      mallopt(M_CHECK_ACTION, 3);
      return 1;
    case HeapCompatibilityInformation: {
      // Only the low-fragmentation heap (value 2) exists; glibc's arenas
      // already serve that purpose, so it is accepted and changes nothing.
      if (HeapHandle != processHeap()) return fail(ERROR_INVALID_PARAMETER);
      if (HeapInformation == nullptr || HeapInformationLength != sizeof(uint32_t))
        return fail(ERROR_INVALID_PARAMETER);
      if (*static_cast<const uint32_t*>(HeapInformation) != 2) return fail(ERROR_INVALID_PARAMETER);
      return 1;
    }
  }
  return fail(ERROR_INVALID_PARAMETER);
}
