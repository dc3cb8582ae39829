// vxtest-silent-bus SOCKET: a session bus that never answers, for whole-tool
// runs. Listens at SOCKET until killed.
#include <unistd.h>

#include <cstdio>

#include "vxtest/SilentBus.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vxtest-silent-bus SOCKET\n");
    return 2;
  }
  vxtest::SilentBus bus(argv[1]);
  if (!bus.started()) {
    std::perror("vxtest-silent-bus");
    return 1;
  }
  for (;;) pause();
}
