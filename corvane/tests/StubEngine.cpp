// Broken builds of the engine's library, for the load check: each value is
// exported in the form its macro names (STUB_CHANGED, STUB_PULLING,
// STUB_ENDED):
//   string    the engine's own constant string
//   absent    not defined at all
//   null      a data symbol that holds a null pointer
//   object    a data symbol that holds an object of another class
//   function  a function of that name instead of data
// and with what else it needs of the loader (STUB_NEEDS):
//   nothing   only the platform library
//   symbol    a function that no library defines, bound at load
//   library   a library of its own (NeededByStub.cpp), which the tests
//             leave out of the folders the loader searches
#include "vexbase/Export.h"
#include "vexbase/VxCollections.h"
#include "vexbase/VxString.h"

namespace {

// The object of the "object" form: made when the library loads, released when
// it unloads, so that a refused library leaves nothing behind.
VxObject* madeObject = nullptr;

[[maybe_unused]] VxObject* otherObject() { return madeObject = VxArray::alloc()->initWithObjects(nullptr, 0); }

__attribute__((destructor)) void releaseOtherObject() {
  if (madeObject != nullptr) madeObject->release();
}

}  // namespace

#define STUB_VALUE(symbol, text, form) STUB_VALUE_FORM(symbol, text, form)
#define STUB_VALUE_FORM(symbol, text, form) STUB_VALUE_##form(symbol, text)
#define STUB_VALUE_string(symbol, text) \
  extern "C" {                          \
  VX_EXPORT extern VxString* const symbol; \
  VxString* const symbol = VxString::makeConstant(text); \
  }
#define STUB_VALUE_absent(symbol, text)
#define STUB_VALUE_null(symbol, text) \
  extern "C" {                        \
  VX_EXPORT extern VxString* const symbol; \
  VxString* const symbol = nullptr;   \
  }
#define STUB_VALUE_object(symbol, text) \
  extern "C" {                          \
  VX_EXPORT extern VxObject* const symbol; \
  VxObject* const symbol = otherObject(); \
  }
#define STUB_VALUE_function(symbol, text) \
  extern "C" VX_EXPORT VxString* symbol() { return VxString::makeConstant(text); }

STUB_VALUE(CorvPlanChangedNotification, "CorvPlanChangedNotification", STUB_CHANGED)
STUB_VALUE(CorvPlanPullingObject, "CorvPlanPulling", STUB_PULLING)
STUB_VALUE(CorvPlanEndedObject, "CorvPlanEnded", STUB_ENDED)

#define STUB_NEEDS_FORM(form) STUB_NEEDS_##form
#define STUB_NEEDS_IS(form) STUB_NEEDS_FORM(form)
#define STUB_NEEDS_nothing 0
#define STUB_NEEDS_symbol 1
#define STUB_NEEDS_library 2

#if STUB_NEEDS_IS(STUB_NEEDS) == STUB_NEEDS_symbol
extern "C" int CorvStubFunctionNoLibraryDefines();
#define STUB_VERSION() CorvStubFunctionNoLibraryDefines()
#elif STUB_NEEDS_IS(STUB_NEEDS) == STUB_NEEDS_library
extern "C" int CorvStubNeededVersion();
#define STUB_VERSION() CorvStubNeededVersion()
#else
#define STUB_VERSION() 1
#endif

// Something that every stub exports, so that even one without the values is
// a library with a symbol table of its own.
extern "C" VX_EXPORT int CorvStubEngineVersion() { return STUB_VERSION(); }
