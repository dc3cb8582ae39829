// The program name: the executable's base name, as the C library keeps it.

#include <errno.h>

#include "vexbase/Kovex.h"

const char** _KvGetProgname() {
  static const char* name = (program_invocation_short_name != nullptr && *program_invocation_short_name != '\0')
                                ? program_invocation_short_name
                                : nullptr;
  return &name;
}
