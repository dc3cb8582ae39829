#include "base/Escape.h"

#include "base/Utf8.h"

namespace vx::escape {
namespace {

// \xHH for a value below 0x100.
void appendHex(std::string& out, unsigned value, Rules rules) {
  const char* digits = rules.upperCaseHex ? "0123456789ABCDEF" : "0123456789abcdef";
  const char escaped[] = {'\\', 'x', digits[(value >> 4) & 0xF], digits[value & 0xF]};
  out.append(escaped, sizeof escaped);
}

}  // namespace

bool appendControl(std::string& out, char32_t c, Rules rules) {
  if ((c >= 0x20 && c < 0x7F) || c > 0x9F) return false;
  if (rules.namesLineBreaks && (c == '\n' || c == '\r' || c == '\t')) {
    out.push_back('\\');
    out.push_back(c == '\n' ? 'n' : c == '\r' ? 'r' : 't');
  } else {
    appendHex(out, static_cast<unsigned>(c), rules);
  }
  return true;
}

bool appendText(std::string& out, std::string_view text, Rules rules, std::size_t most) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (out.size() > most) return false;
    const std::size_t start = i;
    const char32_t c = unicode::decodeUtf8(text, i);
    if (c == unicode::kIllFormed) {
      // A byte at a time: the bytes after the first of a maximal subpart are
      // read again, each as one of its own.
      i = start + 1;
      if (rules.escapesIllFormed) {
        appendHex(out, static_cast<unsigned char>(text[start]), rules);
      } else {
        out.push_back(text[start]);
      }
    } else if (!appendControl(out, c, rules)) {
      out.append(text.data() + start, i - start);
    }
  }
  return true;
}

}  // namespace vx::escape
