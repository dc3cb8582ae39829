// Bundles: a folder and the identifier its Info.json gives it.

#include <string>

#include "services/prefs/JsonFile.h"
#include "system/ExecutablePath.h"
#include "vexbase/Kovex.h"
#include "vexbase/VxBundle.h"

VX_DEFINE_CLASS(VxBundle)

namespace {

// "KvBundleIdentifier" of the folder's Info.json; empty when there is none.
std::string identifierInFolder(const std::string& folder) {
  nlohmann::json info = vx::prefs::readJsonObject(folder + "/Info.json");
  auto found = info.find("KvBundleIdentifier");
  if (found == info.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

// The folder of the running executable; empty when it cannot be found.
std::string executableFolder() {
  const std::string path = vx::system::executablePath();
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

VxBundle* VxBundle::mainBundle() {
  // Made once and kept for the whole run; its strings are constants, so it
  // counts as no live object.
  static VxBundle* const main = []() -> VxBundle* {
    try {
      std::string folder = executableFolder();
      if (folder.empty()) return nullptr;
      VxBundle* bundle = static_cast<VxBundle*>(alloc()->init());
      if (bundle == nullptr) return nullptr;
      bundle->makeImmortal();
      bundle->path_ = VxString::makeConstant(folder.c_str());
      std::string identifier = identifierInFolder(folder);
      if (!identifier.empty()) bundle->identifier_ = VxString::makeConstant(identifier.c_str());
      return bundle;
    } catch (const std::exception&) {
      return nullptr;
    }
  }();
  return main;
}

VxBundle* VxBundle::bundleWithPath(VxString* path) {
  if (path == nullptr) return nullptr;
  const char* folder = path->UTF8String();
  if (folder == nullptr) return nullptr;
  VxBundle* bundle = static_cast<VxBundle*>(alloc()->init());
  if (bundle == nullptr) return nullptr;
  bundle->path_ = path;
  std::string identifier = identifierInFolder(folder);
  if (!identifier.empty()) bundle->identifier_ = adopt(VxString::alloc()->initWithUTF8String(identifier.c_str()));
  return vx::autoreleased(bundle);
}

VxString* VxBundle::bundlePath() const { return path_.get(); }

VxString* VxBundle::bundleIdentifier() const { return identifier_.get(); }


KvBundleRef KvBundleGetMainBundle() { return VxBundle::mainBundle(); }

KvStringRef KvBundleGetIdentifier(KvBundleRef bundle) { return vx::send(bundle, &VxBundle::bundleIdentifier); }
