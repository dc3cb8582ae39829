// Reads a small JSON object file for the preferences and the bundle.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace vx::prefs {

// The object in the file; an empty object when the file is missing, too
// large, not valid JSON or not an object. Never throws a parse error.
nlohmann::json readJsonObject(const std::string& path);

}  // namespace vx::prefs
