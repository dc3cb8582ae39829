#pragma once

#include <gtest/gtest.h>

#include <string>

namespace vxtest {
// The build tree under test (bin/, libDir(), tests/), from VX_BUILD_DIR.
std::string buildDir();
// The folder of libvexbase.so, libCorvane.so and the tool's module, relative
// to the build tree and to an install prefix: the tree's VX_LIBDIR, "lib" or
// a private folder such as the Debian package's lib/<triplet>/plan-observer.
std::string libDir();
// The source tree, from VX_SOURCE_DIR.
std::string sourceDir();
// Success when `relative` (say libDir() + "/libCorvane.so") exists in the
// build tree.
// Tests assert it rather than skip: in the project's own tree every target
// is built, so a missing file is a fault (a rename, a dropped target).
::testing::AssertionResult built(const std::string& relative);
// A fresh private folder for one test, removed by the caller when it wishes.
std::string makeTempDir(const std::string& prefix = "vxtest");
}  // namespace vxtest
