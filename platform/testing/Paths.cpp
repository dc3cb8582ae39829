/*
 * Finds the build, source and library directories for tests and makes temporary ones; a build or
 * source variable that is unset or empty throws.
 */
#include "vxtest/Paths.h"

#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace vxtest {

static std::string fromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') throw std::runtime_error(std::string(name) + " is not set");
  return value;
}

std::string buildDir() { return fromEnvironment("VX_BUILD_DIR"); }
std::string sourceDir() { return fromEnvironment("VX_SOURCE_DIR"); }
std::string libDir() { return VX_TEST_LIBDIR; }

::testing::AssertionResult built(const std::string& relative) {
  // Throws rather than returning a failure when VX_BUILD_DIR is unset.
  const std::string path = buildDir() + "/" + relative;
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << path << " is not in the build tree";
}

std::string makeTempDir(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + ".XXXXXX";
  // mkdtemp() rewrites the X's in place, so pattern ends up as the real path; removing the
  // directory is left to the caller.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  return pattern;
}

}  // namespace vxtest
