// Ending a variable-argument list on every way out of the function that
// began it. Depends on nothing, so that every layer of the platform and its
// clients may use it.
#pragma once

#include <cstdarg>

// VX_ENDING_ARGUMENTS(list, statement): runs `statement`, which may use
// `list`, then ends `list` with va_end, whether the statement finishes or
// raises; what it raises goes on once the list is ended. A macro rather than
// a guard object or a function template: va_end belongs in the very function
// that began the list with va_start (or copied it with va_copy).
#define VX_ENDING_ARGUMENTS(list, ...) \
  do {                                 \
    try {                              \
      __VA_ARGS__;                     \
    } catch (...) {                    \
      va_end(list);                    \
      throw;                           \
    }                                  \
    va_end(list);                      \
  } while (false)
