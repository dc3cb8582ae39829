/*
 * Splits captured text into lines and strips the log prefix from each.
 */
#include "vxtest/ConsoleLog.h"

#include <regex>

namespace vxtest {

std::vector<std::string> consoleMessages(const std::string& text) {
  static const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [^ \[]+\[\d+:\d+\] (.*))");
  std::vector<std::string> messages;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string one = text.substr(start, end - start);
    std::smatch match;
    // A line that does not match as a whole stays in the list inside a marker, so stray output
    // shows up in a comparison.
    messages.push_back(std::regex_match(one, match, line) ? match[1].str() : "<not a log line: " + one + ">");
    start = end + 1;
  }
  return messages;
}

}  // namespace vxtest
