// The calling thread's reusable buffer for building a text, so that hot paths
// (formatting, the console log) allocate nothing once it has grown. A buffer
// already in use further up the stack (a description that formats or logs)
// is not shared: the inner user gets a fresh one. Starts empty; a buffer that
// grew past 16 KiB is given back when its user is done.
#pragma once

#include <string>

namespace vx {

template <typename Text>
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  Text& text() { return *text_; }

 private:
  Text own_;
  Text* text_;
  bool borrowed_;
};

extern template class Scratch<std::u16string>;
extern template class Scratch<std::string>;

using ScratchText = Scratch<std::u16string>;  // UTF-16 being built
using ScratchBytes = Scratch<std::string>;    // bytes being built

}  // namespace vx
