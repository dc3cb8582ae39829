// A private copy of the build tree's layout around a chosen engine library,
// for runs of whole programs with a libCorvane.so that is missing or broken.
//
// The named programs are copied (the loader takes $ORIGIN from the real file,
// so a link would lead back into the build tree); every library of the tree's library
// folder (libDir()) but libCorvane.so is linked in, and the chosen one
// stands as its libCorvane.so. The
// folder is removed with the object.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vxtest {

class EngineTree {
 public:
  // `engine`: the library to stand as libDir() + "/libCorvane.so", relative
  // to the build tree (the engine stand-in there,
  // "tests/engines/none/libCorvane.so");
  // none leaves it out. `programs`: relative to the build tree as well
  // ("bin/plan-observer"); each lands at the same place in the copy.
  EngineTree(const std::optional<std::string>& engine, const std::vector<std::string>& programs);
  ~EngineTree();
  EngineTree(const EngineTree&) = delete;
  EngineTree& operator=(const EngineTree&) = delete;

  // The copy's path of `relative`.
  std::string path(const std::string& relative) const { return root_ + "/" + relative; }
  // Where the copy's libCorvane.so stands.
  std::string enginePath() const;
  // Puts a file with these bytes there instead (a broken copy of a library,
  // say), in place of what stood there.
  void placeEngine(const std::string& bytes) const;

 private:
  std::string root_;
};

}  // namespace vxtest
