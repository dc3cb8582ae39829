/*
 * Lays out a temporary tree like the build tree, in which the test decides what stands as
 * libCorvane.so: nothing, a link to a built file, or bytes from placeEngine. The tree is removed
 * with the object.
 */
#include "vxtest/EngineTree.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "vxtest/Paths.h"

namespace fs = std::filesystem;

namespace vxtest {

EngineTree::EngineTree(const std::optional<std::string>& engine, const std::vector<std::string>& programs)
    : root_(makeTempDir("vxengine")) {
  const fs::path build = buildDir();
  const fs::path root = root_;
  const fs::path lib = libDir();
  fs::create_directories(root / lib);
  for (const auto& entry : fs::directory_iterator(build / lib)) {
    if (entry.is_regular_file() && entry.path().filename() != "libCorvane.so") {
      fs::create_symlink(entry.path(), root / lib / entry.path().filename());
    }
  }
  if (engine && !fs::exists(build / *engine)) throw std::runtime_error(*engine + " is not in the build tree");
  if (engine) fs::create_symlink(build / *engine, root / lib / "libCorvane.so");
  for (const std::string& program : programs) {
    fs::create_directories((root / program).parent_path());
    // Copied, not linked: /proc/self/exe resolves symbolic links, so a linked program would find
    // itself in the build tree.
    fs::copy_file(build / program, root / program);
  }
}

std::string EngineTree::enginePath() const { return (fs::path(root_) / libDir() / "libCorvane.so").string(); }

void EngineTree::placeEngine(const std::string& bytes) const {
  const fs::path engine = enginePath();
  // Opening a link for writing would follow it and overwrite the library in the build tree, so the
  // link goes first.
  fs::remove(engine);
  std::ofstream out(engine, std::ios::binary);
  out << bytes;
  if (!out.flush()) throw std::runtime_error("cannot write " + engine.string());
}

EngineTree::~EngineTree() {
  // With an error code remove_all reports failure without throwing, as a destructor needs.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

}  // namespace vxtest
