/*
 * Checks reading preferences from JSON files, turning their values into platform objects, and
 * finding the main bundle and the program name. Tests that use ConfigHome write a domain's file
 * there and read it back through the public calls, which open the file again each time, so a file
 * can be replaced between two calls. Copied values are owned by the caller and go into a RefPtr at
 * once. Two tests compare the count of live objects before and after, so everything made in
 * between must be released, or its pool drained, before the second count.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "services/prefs/PrefsInternal.h"
#include "vexbase/Vexbase.h"
#include "vxtest/LogReceivers.h"
#include "vxtest/Paths.h"

namespace {

// An owned value handed to a RefPtr, so every test releases what it copies.
RefPtr<VxObject> copyValue(const char* key, const std::string& domain) {
  // adopt takes over the reference the copy call returns without adding one. The domain passes
  // through c_str(), so a name with a NUL inside would be cut here; the tests for such names build
  // their strings from characters instead.
  return adopt(KvPreferencesCopyAppValue(KVSTR(key), VxString::makeConstant(domain.c_str())));
}

std::string text(const RefPtr<VxObject>& object) {
  // Null and objects of another class give a marker, so a wrong type shows up as a failed
  // comparison and not as a bad cast.
  if (!object || !object->isKindOfClass(VxString::classObject())) return "<not text>";
  return static_cast<VxString*>(object.get())->UTF8String();
}

// The limit is tried on both sides, with 250 bytes accepted and 251 refused. Two dots inside a
// name are harmless because no slash can stand beside them, while a leading dot is refused. The
// entry with a NUL is built with its length, or it would shrink to the valid name "a".
TEST(PreferencesDomain, OnlyPlainFileNamesAreDomains) {
  struct Row {
    std::string domain;
    bool plain;
  } rows[] = {
      {"plan-observer", true}, {"com.example.Tool_2", true}, {"a", true}, {"a..b", true},
      {"", false}, {".hidden", false}, {"..", false}, {"../x", false}, {"/etc/passwd", false},
      {"a/b", false}, {"a b", false}, {"a\\b", false}, {"caf\xC3\xA9", false}, {std::string(251, 'x'), false},
      {std::string(250, 'x'), true}, {std::string("a\0b", 3), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.domain);
    EXPECT_EQ(vx::prefs::isPlainDomain(row.domain), row.plain);
  }
}

TEST(PreferencesRead, EachJsonTypeBecomesItsPlatformObject) {
  vxtest::ConfigHome home;
  // The value of "u" is the largest unsigned 64-bit number and does not fit a signed one, while -3
  // needs the signed form, so both integer kinds are covered. The escaped surrogate pair in "s"
  // must become one character.
  home.writeDomain("types", R"({"s": "Grüße \ud83d\ude00", "nul": "a\u0000b", "i": -3, "u": 18446744073709551615,
                              "f": 2.5, "t": true, "a": ["x", 1, null], "o": {"k": "v"}, "n": null})");
  // Counted after the file is written. The block that follows releases each RefPtr before the
  // second count, so a reference leaked during conversion shows as a difference.
  const int64_t before = vx::liveObjectCount();
  {
    EXPECT_EQ(text(copyValue("s", "types")), "Grüße \xF0\x9F\x98\x80");
    RefPtr<VxObject> withNul = copyValue("nul", "types");
    ASSERT_TRUE(withNul && withNul->isKindOfClass(VxString::classObject()));
    // Compared as UTF-16 with a given length, because a C string would end at the NUL and hide a
    // lost "b".
    EXPECT_EQ(static_cast<VxString*>(withNul.get())->characters(), std::u16string(u"a\0b", 3));

    RefPtr<VxObject> i = copyValue("i", "types");
    ASSERT_TRUE(i && i->isKindOfClass(VxNumber::classObject()));
    EXPECT_EQ(static_cast<VxNumber*>(i.get())->int64Value(), -3);
    RefPtr<VxObject> u = copyValue("u", "types");
    ASSERT_TRUE(u && u->isKindOfClass(VxNumber::classObject()));
    EXPECT_EQ(static_cast<VxNumber*>(u.get())->uint64Value(), UINT64_MAX);
    RefPtr<VxObject> f = copyValue("f", "types");
    ASSERT_TRUE(f && f->isKindOfClass(VxNumber::classObject()));
    EXPECT_EQ(static_cast<VxNumber*>(f.get())->doubleValue(), 2.5);
    RefPtr<VxObject> t = copyValue("t", "types");
    ASSERT_TRUE(t && t->isKindOfClass(VxNumber::classObject()));
    // Booleans and numbers share one class, so only the kind tells true from 1.
    EXPECT_EQ(static_cast<VxNumber*>(t.get())->kind(), VxNumber::Kind::Boolean);
    EXPECT_TRUE(static_cast<VxNumber*>(t.get())->boolValue());

    RefPtr<VxObject> a = copyValue("a", "types");
    ASSERT_TRUE(a && a->isKindOfClass(VxArray::classObject()));
    auto* array = static_cast<VxArray*>(a.get());
    ASSERT_EQ(array->count(), 2u);  // the null entry is left out
    EXPECT_EQ(text(array->objectAtIndex(0)), "x");
    RefPtr<VxObject> o = copyValue("o", "types");
    ASSERT_TRUE(o && o->isKindOfClass(VxDictionary::classObject()));
    EXPECT_EQ(text(static_cast<VxDictionary*>(o.get())->objectForKey(KVSTR("k"))), "v");

    // A JSON null, a missing key and a missing file look the same to the caller: no object.
    EXPECT_FALSE(copyValue("n", "types"));
    EXPECT_FALSE(copyValue("missing", "types"));
    EXPECT_FALSE(copyValue("s", "no-such-domain"));
  }
  EXPECT_EQ(vx::liveObjectCount(), before);
}

TEST(PreferencesRead, FilesThatHoldNoObjectCountAsEmpty) {
  vxtest::ConfigHome home;
  // Valid JSON, so only its size can rule it out: the padding alone fills the limit and the text
  // around it adds 21 bytes.
  const std::string huge = R"({"k": "v", "pad": ")" + std::string(vx::prefs::kMaxFileBytes, ' ') + "\"}";
  // These fail at different steps: some do not parse, including the one with a byte that is not
  // UTF-8, and some parse but are an array, a string or null where an object is needed.
  const std::string contents[] = {"", "not json", R"({"k": "v")", R"(["k", "v"])", R"("k")", "null",
                                  "{\"k\": \"\xFF\"}", huge};
  for (const std::string& content : contents) {
    SCOPED_TRACE(content.substr(0, 40));
    home.writeDomain("broken", content);
    EXPECT_FALSE(copyValue("k", "broken"));
    // The call only ever sets the flag to true, so it has to start as false for the check below to
    // mean anything.
    bool valid = false;
    EXPECT_FALSE(KvPreferencesGetAppBooleanValue(KVSTR("k"), KVSTR("broken"), &valid));
    EXPECT_FALSE(valid);
  }
  // Just under the cap still counts.
  home.writeDomain("broken", R"({"k": "v", "pad": ")" + std::string(vx::prefs::kMaxFileBytes - 64, ' ') + "\"}");
  // The padding is 64 bytes short of the limit and the text around it takes 21, so the file ends
  // 43 bytes below it and is read in full.
  EXPECT_EQ(text(copyValue("k", "broken")), "v");
}

// Conversion calls itself for each level and gives up beyond depth 256. The value of "k" is depth
// 0, so 257 nested arrays are made and the innermost is empty, where following all 100,000 levels
// could exhaust the stack.
TEST(PreferencesRead, DeepNestingIsCutNotFollowed) {
  vxtest::ConfigHome home;
  home.writeDomain("deep", "{\"k\": " + std::string(100000, '[') + std::string(100000, ']') + "}");
  RefPtr<VxObject> value = copyValue("k", "deep");
  ASSERT_TRUE(value && value->isKindOfClass(VxArray::classObject()));
}

TEST(PreferencesRead, EveryCallSeesTheFileAsItIsNow) {
  vxtest::ConfigHome home;
  EXPECT_FALSE(copyValue("k", "live"));
  home.writeDomain("live", R"({"k": "first"})");
  EXPECT_EQ(text(copyValue("k", "live")), "first");
  // The same domain and key must give the new value, which a cache kept between calls would break.
  home.writeDomain("live", R"({"k": "second"})");
  EXPECT_EQ(text(copyValue("k", "live")), "second");
  home.removeDomain("live");
  EXPECT_FALSE(copyValue("k", "live"));
}

TEST(PreferencesRead, DomainsThatAreNoPlainNameOpenNoFile) {
  vxtest::ConfigHome home;
  // Plant a file wherever each name would lead if it were used as a path.
  const struct {
    std::string domain;
    // Relative to the config folder, and found by adding ".json" to the name inside
    // vexbase/preferences: "../x" leads to vexbase/x.json, and ".." to a file called "...json".
    std::string plantedAt;
  } rows[] = {
      {"../x", "vexbase/x.json"},
      {"../../escape", "escape.json"},
      {"sub/inner", "vexbase/preferences/sub/inner.json"},
      {"", "vexbase/preferences/.json"},
      {".hidden", "vexbase/preferences/.hidden.json"},
      {"..", "vexbase/preferences/...json"},
      {home.path() + "/abs", "abs.json"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.domain);
    // The planted value is true, so a file opened by mistake would give both an object and a true
    // result.
    home.writeFile(row.plantedAt, R"({"k": true})");
    EXPECT_FALSE(copyValue("k", row.domain));
    bool valid = false;
    EXPECT_FALSE(KvPreferencesGetAppBooleanValue(KVSTR("k"), VxString::makeConstant(row.domain.c_str()), &valid));
    EXPECT_FALSE(valid);
  }
  EXPECT_FALSE(copyValue("root", "/etc/passwd"));
  // A NUL inside the name must not cut it down to a plain one.
  home.writeDomain("plain", R"({"k": true})");
  // Eight units: "plain", the NUL, the dot and "x". Text with a NUL is turned into an empty name,
  // which is no domain.
  RefPtr<VxString> withNul = adopt(VxString::alloc()->initWithCharacters(u"plain\0.x", 8));
  EXPECT_EQ(KvPreferencesCopyAppValue(KVSTR("k"), withNul.get()), nullptr);
  RefPtr<VxString> keyWithNul = adopt(VxString::alloc()->initWithCharacters(u"k\0z", 3));
  EXPECT_EQ(KvPreferencesCopyAppValue(keyWithNul.get(), KVSTR("plain")), nullptr);
  // The same key and domain without a NUL do find the value, so the nulls above come from the NULs
  // and not from an unreadable file.
  EXPECT_TRUE(copyValue("k", "plain"));
}

TEST(PreferencesRead, NullKeyOrDomainHasNoValue) {
  vxtest::ConfigHome home;
  home.writeDomain("d", R"({"k": "v"})");
  EXPECT_EQ(KvPreferencesCopyAppValue(nullptr, KVSTR("d")), nullptr);
  // A null domain is treated as an empty name, which has no file.
  EXPECT_EQ(KvPreferencesCopyAppValue(KVSTR("k"), nullptr), nullptr);
  bool valid = false;
  EXPECT_FALSE(KvPreferencesGetAppBooleanValue(nullptr, KVSTR("d"), &valid));
  EXPECT_FALSE(valid);
}

TEST(PreferencesLocation, RelativeOrMissingConfigHomeFallsBackToDotConfig) {
  const std::string home = vxtest::makeTempDir("vxhome");
  // HOME has to be set here, since without an absolute HOME the folder would come from the user
  // database.
  vxtest::ScopedEnvironment homeVariable("HOME", home);
  std::filesystem::create_directories(home + "/.config/vexbase/preferences");
  { FILE* file = std::fopen((home + "/.config/vexbase/preferences/d.json").c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(R"({"k": "from home"})", file);
    std::fclose(file); }
  // Only a value that starts with a slash is used, so an unset, a relative and an empty variable
  // must all lead to the same folder.
  for (const std::optional<std::string>& configHome : {std::optional<std::string>(), std::optional<std::string>("rel/dir"),
                                                       std::optional<std::string>("")}) {
    vxtest::ScopedEnvironment variable("XDG_CONFIG_HOME", configHome);
    EXPECT_EQ(vx::prefs::preferencesDirectory(), home + "/.config/vexbase/preferences");
    EXPECT_EQ(text(copyValue("k", "d")), "from home");
  }
  std::filesystem::remove_all(home);
}

// A number is true when it is not zero, so -7 and 2.5 count as true. A string must be exactly
// true, yes, false or no, in either case: "1" as a string and " true" with its space are invalid,
// although the number 1 is valid.
TEST(PreferencesBoolean, ValidBooleansSetTheFlag) {
  vxtest::ConfigHome home;
  struct Row {
    std::string json;
    bool value;
    bool valid;
  } rows[] = {
      {"true", true, true},      {"false", false, true},     {"1", true, true},        {"0", false, true},
      {"-7", true, true},        {"2.5", true, true},        {"0.0", false, true},     {"18446744073709551615", true, true},
      {"\"true\"", true, true},  {"\"TRUE\"", true, true},   {"\"Yes\"", true, true},  {"\"yes\"", true, true},
      {"\"false\"", false, true}, {"\"No\"", false, true},   {"\"NO\"", false, true},  {"\"1\"", false, false},
      {"\"maybe\"", false, false}, {"\"\"", false, false},   {"\" true\"", false, false}, {"null", false, false},
      {"[]", false, false},      {"{}", false, false},       {"[true]", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    home.writeDomain("flags", "{\"Flag\": " + row.json + "}");
    bool valid = false;
    EXPECT_EQ(KvPreferencesGetAppBooleanValue(KVSTR("Flag"), KVSTR("flags"), &valid), row.value);
    EXPECT_EQ(valid, row.valid);
    // The flag is optional; passing null must not change the result.
    EXPECT_EQ(KvPreferencesGetAppBooleanValue(KVSTR("Flag"), KVSTR("flags"), nullptr), row.value);
  }
  // A flag the caller preset stays as it was when the key is missing.
  bool preset = true;
  EXPECT_FALSE(KvPreferencesGetAppBooleanValue(KVSTR("Missing"), KVSTR("flags"), &preset));
  EXPECT_TRUE(preset);
}

TEST(PreferencesCurrentApplication, IsTheProgramNameWithoutBundleIdentifier) {
  // The test program's folder ships no Info.json.
  ASSERT_NE(KvBundleGetMainBundle(), nullptr);
  // With no identifier, the current application's domain falls back to the program name, under
  // which the file below is written.
  ASSERT_EQ(KvBundleGetIdentifier(KvBundleGetMainBundle()), nullptr);
  vxtest::ConfigHome home;
  home.writeDomain(vxtest::programName(), R"({"EnableTerminationOnHeapCorruption": "yes", "k": "mine"})");
  bool valid = false;
  EXPECT_TRUE(KvPreferencesGetAppBooleanValue(KVSTR("EnableTerminationOnHeapCorruption"),
                                              kKvPreferencesCurrentApplication, &valid));
  EXPECT_TRUE(valid);
  // The constant itself is passed, not a string made from its text, because the current
  // application is recognised by comparing pointers.
  EXPECT_EQ(text(adopt(KvPreferencesCopyAppValue(KVSTR("k"), kKvPreferencesCurrentApplication))), "mine");
}

TEST(Bundle, MainBundleIsTheExecutablesFolder) {
  VxBundle* main = VxBundle::mainBundle();
  ASSERT_NE(main, nullptr);
  // Both ways in must give the same object, since the main bundle is made once and kept.
  EXPECT_EQ(main, KvBundleGetMainBundle());
  EXPECT_EQ(std::string(main->bundlePath()->UTF8String()),
            std::filesystem::read_symlink("/proc/self/exe").parent_path().string());
}

TEST(Bundle, IdentifierComesFromInfoJson) {
  // The outer pool stays open during the final count, so an object that ended up in it instead of
  // the inner one would still be counted.
  vx::AutoreleasePoolScope pool;
  const std::string folder = vxtest::makeTempDir("vxbundle");
  const int64_t before = vx::liveObjectCount();
  struct Row {
    std::string info;  // empty: no Info.json
    const char* identifier;
  } rows[] = {
      {R"({"KvBundleIdentifier": "com.example.tool"})", "com.example.tool"},
      {R"({"KvBundleIdentifier": 7})", nullptr},
      {R"({"Other": "x"})", nullptr},
      {"not json", nullptr},
      {"", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.info);
    // Removes the file of the row before; otherwise the last row, which writes none, would still
    // find the old one.
    std::filesystem::remove(folder + "/Info.json");
    if (!row.info.empty()) {
      FILE* file = std::fopen((folder + "/Info.json").c_str(), "w");
      ASSERT_NE(file, nullptr);
      std::fputs(row.info.c_str(), file);
      std::fclose(file);
    }
    // The bundle is autoreleased, so this pool keeps it alive for the checks and lets it go at the
    // end of each row. The identifier is only borrowed from the bundle and must not be used after
    // that.
    vx::AutoreleasePoolScope inner;
    VxBundle* bundle = VxBundle::bundleWithPath(VxString::stringWithUTF8String(folder.c_str()));
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(std::string(bundle->bundlePath()->UTF8String()), folder);
    KvStringRef identifier = KvBundleGetIdentifier(bundle);
    if (row.identifier == nullptr) EXPECT_EQ(identifier, nullptr);
    else {
      ASSERT_NE(identifier, nullptr);
      EXPECT_STREQ(identifier->UTF8String(), row.identifier);
    }
  }
  EXPECT_EQ(vx::liveObjectCount(), before);
  EXPECT_EQ(VxBundle::bundleWithPath(nullptr), nullptr);
  // A null bundle has no identifier and must not crash.
  EXPECT_EQ(KvBundleGetIdentifier(nullptr), nullptr);
  std::filesystem::remove_all(folder);
}

TEST(Progname, IsTheExecutablesBaseName) {
  const char** name = _KvGetProgname();
  ASSERT_NE(name, nullptr);
  ASSERT_NE(*name, nullptr);
  EXPECT_EQ(std::string(*name), std::filesystem::read_symlink("/proc/self/exe").filename().string());
  // The returned pointer is to static storage, so a second call gives the same address and the
  // caller must not free it.
  EXPECT_EQ(_KvGetProgname(), name);
}

}  // namespace
