// Captures what a process writes to one of its descriptors (1 or 2, say) for
// a scope: the descriptor points at an unlinked temporary file until the
// capture ends. stdio is flushed before the switch and on every read, so
// buffered output lands on the side it was written on.
#pragma once

#include <string>

namespace vxtest {

class CaptureFd {
 public:
  explicit CaptureFd(int fd);
  // Restores the descriptor.
  ~CaptureFd();
  CaptureFd(const CaptureFd&) = delete;
  CaptureFd& operator=(const CaptureFd&) = delete;

  // Everything written so far.
  std::string text() const;
  // Restores the descriptor now and gives everything written.
  std::string finish();

 private:
  void restore();
  int fd_;
  int saved_ = -1;
  int file_ = -1;
};

}  // namespace vxtest
