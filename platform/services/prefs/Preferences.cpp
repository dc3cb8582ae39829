// Preferences: one JSON object per domain, read afresh on every call, so a
// reader always sees the file as it is now.

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "services/prefs/JsonFile.h"
#include "services/prefs/PrefsInternal.h"
#include "text/PlainName.h"
#include "text/Unicode.h"
#include "vexbase/Kovex.h"
#include "vexbase/VxBundle.h"
#include "vexbase/VxCollections.h"

const KvStringRef kKvPreferencesCurrentApplication = VxString::makeConstant("kKvPreferencesCurrentApplication");

namespace vx::prefs {

namespace {

constexpr std::size_t kMaxDomainBytes = 250;  // leaves room for ".json" in a file name
constexpr int kMaxDepth = 256;                // deeper values are left out

bool isAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

std::string homeDirectory() {
  const char* home = std::getenv("HOME");
  if (isAbsolute(home)) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      isAbsolute(found->pw_dir))
    return found->pw_dir;
  return {};
}

// The text of a JSON string (UTF-8 that the parser checked, may hold NUL) as
// an owned VxString.
VxString* makeString(const std::string& utf8) {
  const std::u16string text = unicode::utf8ToUtf16Replacing(utf8);
  return VxString::alloc()->initWithCharacters(text.data(), static_cast<uint32_t>(text.size()));
}

// An owned platform object for a JSON value; null for JSON null and for
// values nested deeper than kMaxDepth.
VxObject* makeObject(const nlohmann::json& value, int depth) {
  if (depth > kMaxDepth) return nullptr;
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      return makeString(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::boolean:
      return VxNumber::alloc()->initWithBool(value.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return VxNumber::alloc()->initWithInt64(value.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return VxNumber::alloc()->initWithUInt64(value.get<uint64_t>());
    case nlohmann::json::value_t::number_float:
      return VxNumber::alloc()->initWithDouble(value.get<double>());
    case nlohmann::json::value_t::array: {
      std::vector<RefPtr<VxObject>> held;  // releases what was made if a later element throws
      std::vector<VxObject*> objects;
      for (const auto& element : value) {
        VxObject* object = makeObject(element, depth + 1);
        if (object == nullptr) continue;  // an array holds no null entries
        held.push_back(adopt(object));
        objects.push_back(object);
      }
      return VxArray::alloc()->initWithObjects(objects.data(), static_cast<uint32_t>(objects.size()));
    }
    case nlohmann::json::value_t::object: {
      std::vector<RefPtr<VxObject>> held;
      std::vector<VxObject*> objects;
      std::vector<VxString*> keys;
      for (const auto& [key, element] : value.items()) {
        VxObject* object = makeObject(element, depth + 1);
        if (object == nullptr) continue;
        held.push_back(adopt(object));
        VxString* keyString = makeString(key);
        if (keyString == nullptr) continue;
        held.push_back(adopt(static_cast<VxObject*>(keyString)));
        objects.push_back(object);
        keys.push_back(keyString);
      }
      return VxDictionary::alloc()->initWithObjects(objects.data(), keys.data(), static_cast<uint32_t>(keys.size()));
    }
    default:
      return nullptr;
  }
}

// The whole text as UTF-8; empty for text that UTF-8 cannot carry or that
// holds a NUL, which would otherwise cut the name short.
std::string utf8Text(VxString* string) {
  if (string->characters().find(u'\0') != std::u16string_view::npos) return {};
  const char* text = string->UTF8String();
  return text != nullptr ? std::string(text) : std::string();
}

// The domain's text, or empty when it has none; kKvPreferencesCurrentApplication
// stands for the current application.
std::string domainText(KvStringRef applicationID) {
  if (applicationID == nullptr) return {};
  if (applicationID == kKvPreferencesCurrentApplication) {
    if (KvStringRef identifier = KvBundleGetIdentifier(KvBundleGetMainBundle())) applicationID = identifier;
    else {
      const char** name = _KvGetProgname();
      return (name != nullptr && *name != nullptr) ? std::string(*name) : std::string();
    }
  }
  return utf8Text(applicationID);
}

// The value under `key` in the domain's file, or null JSON.
nlohmann::json lookUp(KvStringRef key, KvStringRef applicationID) {
  if (key == nullptr) return nullptr;
  const std::string keyText = utf8Text(key);
  if (keyText.empty()) return nullptr;
  std::string path = domainFile(domainText(applicationID));
  if (path.empty()) return nullptr;
  nlohmann::json object = readJsonObject(path);
  auto found = object.find(keyText);
  if (found == object.end()) return nullptr;
  return std::move(*found);
}

bool equalsIgnoringAsciiCase(const std::string& text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

}  // namespace

bool isPlainDomain(std::string_view domain) { return isPlainName(domain, "", kMaxDomainBytes); }

std::string preferencesDirectory() {
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (isAbsolute(configHome)) {
    base = configHome;
  } else {
    std::string home = homeDirectory();
    if (home.empty()) return {};
    base = home + "/.config";
  }
  return base + "/vexbase/preferences";
}

std::string domainFile(std::string_view domain) {
  if (!isPlainDomain(domain)) return {};
  std::string directory = preferencesDirectory();
  if (directory.empty()) return {};
  return directory + "/" + std::string(domain) + ".json";
}

bool readSmallFile(const std::string& path, std::size_t cap, std::string& contents) {
  // Non-blocking open so that a FIFO in place of the file cannot stall us.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat status {};
  bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && static_cast<uint64_t>(status.st_size) <= cap;
  contents.clear();
  if (ok) {
    char buffer[16384];
    for (;;) {
      ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) { ok = false; break; }
      if (got == 0) break;
      contents.append(buffer, static_cast<std::size_t>(got));
      if (contents.size() > cap) { ok = false; break; }  // grew while we read
    }
  }
  ::close(fd);
  if (!ok) contents.clear();
  return ok;
}

nlohmann::json readJsonObject(const std::string& path) {
  std::string text;
  if (!readSmallFile(path, kMaxFileBytes, text)) return nlohmann::json::object();
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return nlohmann::json::object();
  return parsed;
}

}  // namespace vx::prefs

KvPropertyListRef KvPreferencesCopyAppValue(KvStringRef key, KvStringRef applicationID) {
  try {
    nlohmann::json value = vx::prefs::lookUp(key, applicationID);
    return vx::prefs::makeObject(value, 0);
  } catch (const std::exception&) {
    return nullptr;  // out of memory: as if unset
  }
}

bool KvPreferencesGetAppBooleanValue(KvStringRef key, KvStringRef applicationID, bool* keyExistsAndHasValidFormat) {
  try {
    nlohmann::json value = vx::prefs::lookUp(key, applicationID);
    bool valid = true;
    bool result = false;
    if (value.is_boolean()) {
      result = value.get<bool>();
    } else if (value.is_number_integer()) {
      result = value.get<int64_t>() != 0;
    } else if (value.is_number_unsigned()) {
      result = value.get<uint64_t>() != 0;
    } else if (value.is_number_float()) {
      result = value.get<double>() != 0.0;
    } else if (value.is_string()) {
      const std::string& text = value.get_ref<const std::string&>();
      if (vx::prefs::equalsIgnoringAsciiCase(text, "true") || vx::prefs::equalsIgnoringAsciiCase(text, "yes"))
        result = true;
      else if (vx::prefs::equalsIgnoringAsciiCase(text, "false") || vx::prefs::equalsIgnoringAsciiCase(text, "no"))
        result = false;
      else
        valid = false;
    } else {
      valid = false;
    }
    if (valid && keyExistsAndHasValidFormat != nullptr) *keyExistsAndHasValidFormat = true;
    return valid && result;
  } catch (const std::exception&) {
    return false;
  }
}
