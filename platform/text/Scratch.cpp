#include "text/Scratch.h"

namespace vx {

namespace {

// A buffer that grew past this is given back when released.
constexpr std::size_t kKeptBytes = 16 * 1024;

}  // namespace

template <typename Text>
Scratch<Text>::Scratch(ScratchSlot<Text>* slot) : text_(&own_), slot_(nullptr) {
  if (slot != nullptr && !slot->busy) {
    slot->busy = true;
    slot->text.clear();
    text_ = &slot->text;
    slot_ = slot;
  }
}

template <typename Text>
Scratch<Text>::~Scratch() {
  if (slot_ == nullptr) return;
  if (slot_->text.capacity() * sizeof(typename Text::value_type) > kKeptBytes) Text().swap(slot_->text);
  slot_->busy = false;
}

template class Scratch<std::u16string>;
template class Scratch<std::string>;

}  // namespace vx
