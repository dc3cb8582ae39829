// Run by the standard output tests.
//   (no argument)  writes "." to standard output, then "|" to standard error:
//                  their order on a shared descriptor shows whether standard
//                  output was buffered.
//   progress       writes two progress marks, then ends the progress line,
//                  then writes "|" to standard error.
//   report         progress marks and console log lines in turn: "..",
//                  "first", "second", ".", "third", the end of the progress
//                  line, ".", the end of the progress line, then "|" on
//                  standard error.
#include <cstdio>
#include <cstring>

#include "vexbase/StandardOutput.h"
#include "vexbase/VxLog.h"
#include "vexbase/VxObject.h"
#include "vexbase/VxString.h"

int main(int argc, char** argv) {
  // Keeps libvexbase a needed library of this program, so its start-up runs.
  if (vx::liveObjectCount() < 0) return 1;
  if (argc > 1 && std::strcmp(argv[1], "progress") == 0) {
    vx::writeProgressMark(".");
    vx::writeProgressMark(".");
    vx::endProgressLine();
  } else if (argc > 1 && std::strcmp(argv[1], "report") == 0) {
    vx::writeProgressMark(".");
    vx::writeProgressMark(".");
    VxLog(VXSTR("first"));
    VxLog(VXSTR("second"));
    vx::writeProgressMark(".");
    VxLog(VXSTR("third"));
    vx::endProgressLine();
    vx::writeProgressMark(".");
    vx::endProgressLine();
  } else {
    fputs(".", stdout);
  }
  fputs("|", stderr);
  return 0;
}
