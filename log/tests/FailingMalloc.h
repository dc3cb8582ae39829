// The test program's malloc is wrapped at link time (-Wl,--wrap=malloc):
// only calls made from code linked into the program itself pass through the
// wrapper. Of the code under test that is the logging module alone (the
// platform is a shared library), but the program's own C++ runtime and
// GoogleTest pass through it too when they are linked in: arm it right
// before the call whose heap block is to fail, with nothing in between. So a
// test can make the module's next heap block fail without any switch in the
// module.
#pragma once

namespace ystest {

// While it lives, the next `count` wrapped mallocs yield null.
class FailNextMalloc {
 public:
  explicit FailNextMalloc(int count = 1);
  ~FailNextMalloc();
  FailNextMalloc(const FailNextMalloc&) = delete;
  FailNextMalloc& operator=(const FailNextMalloc&) = delete;
  // Wrapped mallocs that were refused so far.
  int refused() const;
};

}  // namespace ystest
