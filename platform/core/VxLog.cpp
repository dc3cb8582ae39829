// The console log. The hot path allocates nothing once the thread's scratch
// buffers have grown.
#include "vexbase/VxLog.h"

#include <string>

#include "core/ConsoleLine.h"
#include "core/StringInternal.h"
#include "core/ThreadState.h"
#include "text/Format.h"
#include "text/LogLine.h"
#include "text/Scratch.h"
#include "vexbase/Arguments.h"
#include "vexbase/VxString.h"

void VxLogv(VxString* format, va_list arguments) {
  // The thread's buffers and prefix cache; none once its record is gone.
  vx::ThreadState* state = vx::ThreadState::current();
  vx::ScratchText text(state != nullptr ? &state->scratchText : nullptr);
  // What a description raises leaves here, before anything is written.
  if (format != nullptr) vx::appendFormat(text.text(), format->characters(), arguments, vx::describeForFormat);
  vx::ScratchBytes line(state != nullptr ? &state->scratchBytes : nullptr);
  vx::log::appendPrefix(line.text(), state != nullptr ? &state->logPrefix : nullptr);
  const std::size_t prefixLength = line.text().size();
  vx::log::appendEscaped(line.text(), text.text());
  line.text().push_back('\n');
  // A line that cannot be written is counted there, for the host to report.
  vx::console::writeLine(line.text(), prefixLength);
}

void VxLog(VxString* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  VX_ENDING_ARGUMENTS(arguments, VxLogv(format, arguments));
}
