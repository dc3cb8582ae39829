// Where the preferences live and which domains may have any; visible to the
// platform's own tests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "vexbase/Export.h"

namespace vx::prefs {

// A preference or Info.json file larger than this counts as empty.
constexpr std::size_t kMaxFileBytes = 1024 * 1024;

// Letters, digits, '.', '_' and '-', not starting with '.', at most 250
// bytes: a domain that can only name a file inside the preferences folder.
VX_VISIBLE_TO_TESTS bool isPlainDomain(std::string_view domain);

// $XDG_CONFIG_HOME/vexbase/preferences (when absolute), else
// ~/.config/vexbase/preferences; empty when neither can be found.
VX_VISIBLE_TO_TESTS std::string preferencesDirectory();

// The file holding `domain`, or empty for a domain that has no preferences.
VX_VISIBLE_TO_TESTS std::string domainFile(std::string_view domain);

// The contents of a regular file of at most `cap` bytes; false for anything
// else (missing, not a regular file, larger, unreadable).
VX_VISIBLE_TO_TESTS bool readSmallFile(const std::string& path, std::size_t cap, std::string& contents);

}  // namespace vx::prefs
