// Test helper: the whole start-up chain over its own command line, with a
// body that returns 0, in a process whose library folder the test lays out.
// Exits with the chain's result, 2147483647 & 255 (255) for a failure.
#include "YSMainInternal.h"

namespace {

int32_t body(int32_t, char**) { return 0; }

int32_t wideMain(int32_t argc, LPWSTR* argv) { return YSMainUTF8(body, argc, argv); }

}  // namespace

int main() { return mainCommandLine(wideMain) & 0xFF; }
