// The preference file reader: the input is the file of two domains in a
// private config home, read the ways the tool reads it. Whatever the file
// holds (broken, huge, deeply nested JSON, ill-formed UTF-8), reading never
// fails loudly, the boolean read agrees with the value read, and the log
// level lookup takes any value.
//
// The config home is made once per process (under TMPDIR, which fuzz/run.sh
// puts in memory where it can): both domains' files are one file, linked
// under both names and kept open, which each input overwrites in place.
// Opening, truncating and writing two files on a disk for each input took
// most of the time.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "YSLogInternal.h"
#include "vexbase/Kovex.h"
#include "vexbase/VxAutoreleasePool.h"
#include "vexbase/VxCollections.h"
#include "vexbase/VxString.h"

namespace {

int gInput = -1;  // the one file of both domains, open for writing

// The file's contents become `bytes`, in place.
void setContents(const uint8_t* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pwrite(gInput, bytes + done, size - done, static_cast<off_t>(done));
    FUZZ_CHECK(n > 0);
    done += static_cast<std::size_t>(n);
  }
  FUZZ_CHECK(::ftruncate(gInput, static_cast<off_t>(size)) == 0);
}

bool asciiIs(const std::string& text, const char* word) {
  if (text.size() != std::char_traits<char>::length(word)) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// Walks a value as %@ would, to reach every nested object.
void describe(VxObject* value) {
  if (value == nullptr) return;
  RefPtr<VxString> text = value->description();
  FUZZ_CHECK(text);
}

void checkKey(KvStringRef key) {
  // The value and the boolean, read from the named domain and from the
  // current application's (the program name's) domain: the same file. Where
  // the value read finds nothing (no such key, a null, a file that is not a
  // JSON object), the boolean read would parse the same bytes the same way
  // and find nothing either: it is left out, as the parsing takes most of a
  // run, and the boolean taken as not valid.
  KvPropertyListRef value = KvPreferencesCopyAppValue(key, KVSTR("fuzz.domain"));
  bool valid = false;
  const bool flag =
      value != nullptr && KvPreferencesGetAppBooleanValue(key, kKvPreferencesCurrentApplication, &valid);

  bool expectValid = false, expectFlag = false;
  if (value != nullptr && value->isKindOfClass(VxNumber::classObject())) {
    auto* number = static_cast<VxNumber*>(value);
    expectValid = true;
    switch (number->kind()) {
      case VxNumber::Kind::Boolean: expectFlag = number->boolValue(); break;
      case VxNumber::Kind::Signed: expectFlag = number->int64Value() != 0; break;
      case VxNumber::Kind::Unsigned: expectFlag = number->uint64Value() != 0; break;
      case VxNumber::Kind::Real: expectFlag = number->doubleValue() != 0.0; break;
    }
  } else if (value != nullptr && value->isKindOfClass(VxString::classObject())) {
    const char* utf8 = static_cast<VxString*>(value)->UTF8String();
    FUZZ_CHECK(utf8 != nullptr);  // JSON text is UTF-8
    const std::string text(utf8);
    expectValid = asciiIs(text, "true") || asciiIs(text, "yes") || asciiIs(text, "false") || asciiIs(text, "no");
    expectFlag = asciiIs(text, "true") || asciiIs(text, "yes");
  }
  FUZZ_CHECK(valid == expectValid);
  FUZZ_CHECK(flag == expectFlag);

  const int32_t level = YSL_LevelForString(value);
  FUZZ_CHECK(level == 0 || level == 1 || level == 2 || level == 3 || level == kYSLUnsettledLevel);
  if (value == nullptr || !value->isKindOfClass(VxString::classObject())) FUZZ_CHECK(level == kYSLUnsettledLevel);
  describe(value);
  if (value != nullptr) KvRelease(value);
}

// Whether the file could hold `key`: a JSON key is written in quotes, as it
// is or with escapes. For a key it cannot hold, both reads find nothing and
// check no more than the first key's reads did (the file parsed, nothing
// found): they are left out, since the parsing takes most of a run.
bool mayHold(std::string_view file, std::string_view key) {
  if (file.find('\\') != std::string_view::npos) return true;
  const std::string quoted = "\"" + std::string(key) + "\"";
  return file.find(quoted) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/vx-fuzz-prefs-XXXXXX";
  FUZZ_CHECK(::mkdtemp(base.data()) != nullptr);
  const std::string home(base);
  ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  FUZZ_CHECK(::mkdir((home + "/vexbase").c_str(), 0700) == 0);
  FUZZ_CHECK(::mkdir((home + "/vexbase/preferences").c_str(), 0700) == 0);
  const char** name = _KvGetProgname();
  FUZZ_CHECK(name != nullptr && *name != nullptr);
  const std::string folder = home + "/vexbase/preferences/";
  gInput = ::open((folder + "fuzz.domain.json").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  FUZZ_CHECK(gInput >= 0);
  FUZZ_CHECK(::link((folder + "fuzz.domain.json").c_str(), (folder + *name + ".json").c_str()) == 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  vx::AutoreleasePoolScope pool;
  setContents(bytes, size);
  const std::string_view file(reinterpret_cast<const char*>(bytes), size);
  // The tool's key is always read, so that every input is parsed; the
  // empty key is refused before any read.
  checkKey(KVSTR("ShouldLog"));
  checkKey(KVSTR(""));
  for (const char* key : {"EnableTerminationOnHeapCorruption", "a"}) {
    if (mayHold(file, key)) checkKey(KVSTR(key));
  }
  return 0;
}
