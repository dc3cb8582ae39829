/*
 * Checks text against the address form by cutting off one piece at a time: entries at ';', the
 * transport at the first ':', pairs at ',' and a key from its value at the first '='. The pieces
 * are views into the caller's text, so nothing is copied, and the scan stops at the first
 * well-formed entry.
 */
#include "services/runloop/BusAddress.h"

namespace vx::notify {

namespace {

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// One key=value pair of an address.
bool isPair(std::string_view pair) {
  const size_t equals = pair.find('=');
  if (equals == std::string_view::npos || equals == 0) return false;
  const std::string_view value = pair.substr(equals + 1);
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') continue;
    // Both digits must lie inside the value: for "%4", i + 2 is 2 and so is the size, which
    // refuses it, while "%41" passes.
    if (i + 2 >= value.size() || !isHexDigit(value[i + 1]) || !isHexDigit(value[i + 2])) return false;
    i += 2;
  }
  return true;
}

// One address: "transport:" and its pairs.
bool isOneAddress(std::string_view address) {
  const size_t colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view transport = address.substr(0, colon);
  if (transport.find_first_of(",=") != std::string_view::npos) return false;
  std::string_view pairs = address.substr(colon + 1);
  if (pairs.empty()) return true;
  for (;;) {
    const size_t comma = pairs.find(',');
    // Without a comma the count is npos, which takes all that is left; a trailing comma leaves an
    // empty pair, which is refused.
    if (!isPair(pairs.substr(0, comma))) return false;
    if (comma == std::string_view::npos) return true;
    pairs.remove_prefix(comma + 1);
  }
}

}  // namespace

bool isBusAddress(std::string_view text) {
  for (;;) {
    const size_t semicolon = text.find(';');
    if (isOneAddress(text.substr(0, semicolon))) return true;
    if (semicolon == std::string_view::npos) return false;
    text.remove_prefix(semicolon + 1);
  }
}

}  // namespace vx::notify
