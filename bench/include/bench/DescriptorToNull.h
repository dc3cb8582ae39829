// A descriptor pointed at /dev/null for a scope: the benches time what a line
// costs to make and write, not what a terminal costs to draw it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

namespace bench {

class DescriptorToNull {
 public:
  explicit DescriptorToNull(int fd) : fd_(fd), saved_(dup(fd)) {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, fd);
    close(null);
  }
  ~DescriptorToNull() {
    dup2(saved_, fd_);
    close(saved_);
  }
  DescriptorToNull(const DescriptorToNull&) = delete;
  DescriptorToNull& operator=(const DescriptorToNull&) = delete;

 private:
  int fd_;
  int saved_;
};

}  // namespace bench
