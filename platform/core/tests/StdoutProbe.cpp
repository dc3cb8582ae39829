// Run by the standard output test: writes "." to standard output, then "|"
// to standard error. Their order on a shared descriptor shows whether
// standard output was buffered.
#include <cstdio>

#include "vexbase/VxObject.h"

int main() {
  // Keeps libvexbase a needed library of this program, so its start-up runs.
  if (vx::liveObjectCount() < 0) return 1;
  fputs(".", stdout);
  fputs("|", stderr);
  return 0;
}
