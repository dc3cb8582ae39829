#pragma once

#include <string>

namespace vxtest {
// The build tree under test (bin/, lib/, tests/), from VX_BUILD_DIR.
std::string buildDir();
// The source tree, from VX_SOURCE_DIR.
std::string sourceDir();
// A fresh private folder for one test, removed by the caller when it wishes.
std::string makeTempDir(const std::string& prefix = "vxtest");
}  // namespace vxtest
