// Run by the standard output tests.
//   (no argument)  writes "." to standard output, then "|" to standard error:
//                  their order on a shared descriptor shows whether standard
//                  output was buffered.
//   progress       writes ".." to standard output, then ends the progress
//                  line, then writes "|" to standard error.
#include <cstdio>
#include <cstring>

#include "vexbase/StandardOutput.h"
#include "vexbase/VxObject.h"

int main(int argc, char** argv) {
  // Keeps libvexbase a needed library of this program, so its start-up runs.
  if (vx::liveObjectCount() < 0) return 1;
  if (argc > 1 && std::strcmp(argv[1], "progress") == 0) {
    fputs("..", stdout);
    vx::endProgressLine();
  } else {
    fputs(".", stdout);
  }
  fputs("|", stderr);
  return 0;
}
