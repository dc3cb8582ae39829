/*
 * Points a descriptor at an in-memory file and keeps a duplicate of the original, so that the text
 * can be read during the capture and the original put back by restore.
 */
#include "vxtest/CaptureFd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vxtest {

CaptureFd::CaptureFd(int fd) : fd_(fd) {
  // Output still buffered by stdio belongs to the time before the capture and must reach the old
  // target.
  std::fflush(nullptr);
  file_ = memfd_create("vxtest-capture", MFD_CLOEXEC);
  // Appending, so that writers on several threads each land after the last.
  if (file_ >= 0) fcntl(file_, F_SETFL, O_APPEND);
  saved_ = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (file_ < 0 || saved_ < 0 || dup2(file_, fd_) < 0) {
    ADD_FAILURE() << "cannot capture descriptor " << fd_ << ": " << std::strerror(errno);
  }
}

CaptureFd::~CaptureFd() {
  restore();
  if (file_ >= 0) close(file_);
}

void CaptureFd::restore() {
  // A saved_ of -1 marks the capture as ended, so the destructor does nothing more after finish.
  if (saved_ < 0) return;
  std::fflush(nullptr);
  dup2(saved_, fd_);
  close(saved_);
  saved_ = -1;
}

std::string CaptureFd::text() const {
  std::fflush(nullptr);
  std::string out;
  if (file_ < 0) return out;
  char buffer[8192];
  off_t at = 0;
  for (;;) {
    // Reads at its own offset, so each call starts from the beginning again.
    const ssize_t n = pread(file_, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return out;
}

std::string CaptureFd::finish() {
  std::string out = text();
  restore();
  return out;
}

}  // namespace vxtest
