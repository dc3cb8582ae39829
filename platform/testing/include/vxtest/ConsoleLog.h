// Reading what the console log wrote.
#pragma once

#include <string>
#include <vector>

namespace vxtest {

// The messages of the console log lines in `text` ("YYYY-MM-DD HH:MM:SS.mmm
// PROGRAM[PID:TID] MESSAGE"), in order; a line without that prefix comes
// back as "<not a log line: LINE>", so a test sees what else was written.
std::vector<std::string> consoleMessages(const std::string& text);

}  // namespace vxtest
