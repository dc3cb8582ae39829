// A reusable buffer for building a text, so that hot paths (formatting, the
// console log) allocate nothing once it has grown. The buffer lives in a
// slot that the caller hands down (the thread's record, core/ThreadState.h,
// owns one of each kind). A slot already in use further up the stack (a
// description that formats or logs) is not shared, and without a slot the
// user builds in a buffer of its own. Starts empty; a buffer that grew past
// 16 KiB is given back when its user is done.
#pragma once

#include <string>

namespace vx {

template <typename Text>
struct ScratchSlot {
  Text text;
  bool busy = false;
};

template <typename Text>
class Scratch {
 public:
  // `slot` may be null.
  explicit Scratch(ScratchSlot<Text>* slot);
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  Text& text() { return *text_; }

 private:
  Text own_;
  Text* text_;
  ScratchSlot<Text>* slot_;  // the slot borrowed, or null
};

extern template class Scratch<std::u16string>;
extern template class Scratch<std::string>;

using ScratchText = Scratch<std::u16string>;  // UTF-16 being built
using ScratchBytes = Scratch<std::string>;    // bytes being built

}  // namespace vx
