#include "text/Scratch.h"

namespace vx {

namespace {

// A buffer that grew past this is given back when released.
constexpr std::size_t kKeptBytes = 16 * 1024;

template <typename Text>
struct ThreadSlot {
  Text text;
  bool busy = false;
  ThreadSlot() = default;
  ~ThreadSlot() { gone = true; }
  ThreadSlot(const ThreadSlot&) = delete;
  ThreadSlot& operator=(const ThreadSlot&) = delete;
  // Set once the thread's slot is destroyed (at thread or process exit): a
  // later user builds in a buffer of its own.
  static thread_local bool gone;
};
template <typename Text>
thread_local bool ThreadSlot<Text>::gone = false;

template <typename Text>
ThreadSlot<Text>* threadSlot() {
  if (ThreadSlot<Text>::gone) return nullptr;
  thread_local ThreadSlot<Text> slot;
  return &slot;
}

}  // namespace

template <typename Text>
Scratch<Text>::Scratch() : text_(&own_), borrowed_(false) {
  ThreadSlot<Text>* slot = threadSlot<Text>();
  if (slot != nullptr && !slot->busy) {
    slot->busy = true;
    slot->text.clear();
    text_ = &slot->text;
    borrowed_ = true;
  }
}

template <typename Text>
Scratch<Text>::~Scratch() {
  if (!borrowed_) return;
  ThreadSlot<Text>* slot = threadSlot<Text>();
  if (slot->text.capacity() * sizeof(typename Text::value_type) > kKeptBytes) Text().swap(slot->text);
  slot->busy = false;
}

template class Scratch<std::u16string>;
template class Scratch<std::string>;

}  // namespace vx
