// The module's entry, called once by the host launcher, and the tool's wide
// main program, which binds the body to the start-up chain.
#include "ObserverMain.h"
#include "YSMainInternal.h"

namespace {

int32_t observerMainW(int32_t argc, LPWSTR* argv) { return YSMainUTF8(observerMain, argc, argv); }

}  // namespace

// Ignores whatever the host passes: the chain reads the command line itself.
extern "C" __attribute__((visibility("default"))) int main() { return mainCommandLine(observerMainW); }
