// Development driver: runs the tool's body the way the start-up chain does
// (engine library loaded, one pool), without the chain itself. Not installed.
#include <cstdio>

#include "ObserverMain.h"
#include "vexbase/VxAutoreleasePool.h"
#include "win32/Windows.h"

int main(int argc, char** argv) {
  if (LoadLibraryA("Corvane") == nullptr) {
    std::fprintf(stderr, "plan-observer-dev: cannot load Corvane (error %u)\n", GetLastError());
    return 1;
  }
  vx::AutoreleasePoolScope pool;
  return observerMain(argc, argv);
}
