// vxtest-silent-bus SOCKET [--hello]: a session bus that never answers (with
// --hello: that answers Hello and nothing after it), for whole-tool runs.
// Listens at SOCKET until killed.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "vxtest/SilentBus.h"

int main(int argc, char** argv) {
  const bool hello = argc == 3 && std::strcmp(argv[2], "--hello") == 0;
  if (argc != 2 && !hello) {
    std::fprintf(stderr, "usage: vxtest-silent-bus SOCKET [--hello]\n");
    return 2;
  }
  vxtest::SilentBus bus(argv[1], hello ? vxtest::SilentBus::Answers::HelloOnly : vxtest::SilentBus::Answers::Nothing);
  if (!bus.started()) {
    std::perror("vxtest-silent-bus");
    return 1;
  }
  for (;;) pause();
}
