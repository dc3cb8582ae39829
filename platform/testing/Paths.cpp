#include "vxtest/Paths.h"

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

std::string makeTempDir(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + ".XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  return pattern;
}

}  // namespace vxtest
