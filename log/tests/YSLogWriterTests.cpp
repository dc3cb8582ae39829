// The writers, checked on a real socket in the journal's native protocol.

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "FailingMalloc.h"
#include "YSLog.h"
#include "vexbase/Vexbase.h"
#include "vxtest/CaptureFd.h"
#include "vxtest/ConsoleLog.h"
#include "vxtest/LogReceivers.h"

namespace {

// An object whose description raises a platform exception.
class RaisingDescription : public VxObject {
  VX_OBJECT(RaisingDescription, VxObject)

 public:
  // Needs no return statement because raise does not come back.
  RefPtr<VxString> description() const override {
    VxException::raise(VXSTR("YSLogTestException"), VXSTR("description raised"));
  }

 protected:
  RaisingDescription() = default;
};

// An object whose description throws a native exception.
class ThrowingDescription : public VxObject {
  VX_OBJECT(ThrowingDescription, VxObject)

 public:
  RefPtr<VxString> description() const override { throw std::runtime_error("native description failure"); }

 protected:
  ThrowingDescription() = default;
};

}  // namespace

VX_DEFINE_CLASS(RaisingDescription)
VX_DEFINE_CLASS(ThrowingDescription)

namespace {

template <typename T>
RefPtr<T> make() {
  // init gives back a base class pointer, hence the cast. adopt takes over the reference that
  // alloc created instead of adding one, which the live object counts below depend on.
  return adopt(static_cast<T*>(T::alloc()->init()));
}

// Empties the journal as it reads, so each comparison covers just the messages since the previous
// one.
std::vector<std::string> messages(vxtest::JournalReceiver& journal) {
  std::vector<std::string> texts;
  for (auto& fields : journal.pending()) texts.push_back(fields["MESSAGE"]);
  return texts;
}

using Texts = std::vector<std::string>;

// Texts that must arrive byte for byte.
const std::string kTexts[] = {
    "plain",
    "percent signs: 100% %s %@ %n %%",
    "two\nlines",
    "Grüße, 日本語, \xF0\x9F\x98\x80",
};

class YSLogWriter : public ::testing::Test {
 protected:
  vxtest::JournalReceiver journal;
  vx::AutoreleasePoolScope pool;
};

// The text with percent signs shows that the writer does not treat its argument as a format.
// Priority 5 is syslog's "notice".
TEST_F(YSLogWriter, CStringWritesOneNoticeWithFacilityIdentifierAndPid) {
  for (const std::string& text : kTexts) {
    SCOPED_TRACE(text);
    YSL_LogCString(text.c_str());
    auto all = journal.pending();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["MESSAGE"], text);
    EXPECT_EQ(all[0]["PRIORITY"], "5");
    EXPECT_EQ(all[0]["MURRIN_FACILITY"], "YSLog");
    EXPECT_EQ(all[0]["SYSLOG_IDENTIFIER"], vxtest::programName());
    EXPECT_EQ(all[0]["SYSLOG_PID"], std::to_string(vxtest::processId()));
  }
}

// The directory iterator holds a descriptor of its own while counting. It is included in both
// counts and so cancels out.
TEST_F(YSLogWriter, EachCallOpensAndClosesItsOwnClient) {
  auto openDescriptors = [] {
    auto entries = std::filesystem::directory_iterator("/proc/self/fd");
    return std::distance(begin(entries), end(entries));
  };
  const auto before = openDescriptors();
  YSL_LogCString("first");
  YSL_LogCString("second");
  EXPECT_EQ(messages(journal), (Texts{"first", "second"}));
  EXPECT_EQ(openDescriptors(), before);
}

TEST_F(YSLogWriter, NullTextWritesNothing) {
  YSL_LogCString(nullptr);
  EXPECT_TRUE(journal.pending().empty());
}

// The texts are passed as arguments, so their own percent signs must come through untouched. Only
// those in the format are interpreted, where "100%%" becomes "100%".
TEST_F(YSLogWriter, VxFormatsAndWritesTheTextIntact) {
  for (const std::string& text : kTexts) {
    SCOPED_TRACE(text);
    YSL_LogVx(VXSTR("%s"), text.c_str());
    YSL_LogVx(VXSTR("%@"), VxString::stringWithUTF8String(text.c_str()));
    EXPECT_EQ(messages(journal), (Texts{text, text}));
  }
  YSL_LogVx(VXSTR("%@ failed with %lu, 100%% %@"), VXSTR("Load"), 126ul, nullptr);
  EXPECT_EQ(messages(journal), (Texts{"Load failed with 126, 100% (null)"}));
}

// Differs from the core-string writers, which write nothing for an empty result or a null format.
TEST_F(YSLogWriter, VxEmptyOrMissingResultWritesOneEmptyMessage) {
  YSL_LogVx(VXSTR(""));
  EXPECT_EQ(messages(journal), (Texts{""}));
  YSL_LogVx(nullptr);
  EXPECT_EQ(messages(journal), (Texts{""}));
}

TEST_F(YSLogWriter, VxFailureWritesOnlyTheFailureLineAndLeaksNothing) {
  RefPtr<RaisingDescription> raising = make<RaisingDescription>();
  RefPtr<ThrowingDescription> throwing = make<ThrowingDescription>();
  // Counted after the two test objects exist, so that only what the calls leave behind can make a
  // difference.
  const int64_t before = vx::liveObjectCount();
  {
    // Has to close before the second count, since objects released into the pool live until it
    // drains.
    vx::AutoreleasePoolScope inner;
    YSL_LogVx(VXSTR("value %@ and more"), raising.get());
    YSL_LogVx(VXSTR("value %@ and more"), throwing.get());
  }
  EXPECT_EQ(messages(journal), (Texts{"YSL_LogVx failed", "YSL_LogVx failed"}));
  EXPECT_EQ(vx::liveObjectCount(), before);
}

// The single refusal hits the formatted call's heap block. The failure line must then get out by
// itself, and "never written" must not appear.
TEST_F(YSLogWriter, VxAllocationFailureIsCaughtByItsOwnGuard) {
  const int64_t before = vx::liveObjectCount();
  {
    vx::AutoreleasePoolScope inner;
    // Declared after the pool, so that opening the pool cannot use up the one refusal.
    ystest::FailNextMalloc failing;
    YSL_LogVx(VXSTR("never %s"), "written");
    // Shows that the refusal really took place in the call; without it a passing test could mean
    // that nothing was refused.
    EXPECT_EQ(failing.refused(), 1);
  }
  EXPECT_EQ(messages(journal), (Texts{"YSL_LogVx failed"}));
  EXPECT_EQ(vx::liveObjectCount(), before);
  // The switch is off again: the next call writes its text.
  YSL_LogVx(VXSTR("written %s"), "now");
  EXPECT_EQ(messages(journal), (Texts{"written now"}));
}

TEST_F(YSLogWriter, KvFormatsAndWrites) {
  for (const std::string& text : kTexts) {
    SCOPED_TRACE(text);
    YSL_LogKv(KVSTR("%s"), text.c_str());
    YSL_LogKv(KVSTR("%@"), VxString::stringWithUTF8String(text.c_str()));
    EXPECT_EQ(messages(journal), (Texts{text, text}));
  }
  // A null object prints as "(null)" and does not end the message.
  YSL_LogKv(KVSTR("caught %s: %@"), "std::exception", nullptr);
  EXPECT_EQ(messages(journal), (Texts{"caught std::exception: (null)"}));
}

// Covers an empty format, a format whose result is empty, a null format and an empty finished
// string.
TEST_F(YSLogWriter, KvEmptyOrMissingResultWritesNothing) {
  YSL_LogKv(KVSTR(""));
  YSL_LogKv(KVSTR("%s"), "");
  YSL_LogKv(nullptr);
  YSL_LogKvString(KVSTR(""));
  EXPECT_TRUE(journal.pending().empty());
}

// The counterpart of the YSL_LogVx failure test: both kinds of exception reach the caller
// unchanged, no failure line is written in their place, and unwinding must still release what the
// formatter had created.
TEST_F(YSLogWriter, KvLetsTheFormattersExceptionsThrough) {
  RefPtr<RaisingDescription> raising = make<RaisingDescription>();
  RefPtr<ThrowingDescription> throwing = make<ThrowingDescription>();
  const int64_t before = vx::liveObjectCount();
  {
    vx::AutoreleasePoolScope inner;
    // Platform exceptions are thrown as pointers, so they are caught as one. The pointer is used
    // only while the inner pool is open.
    VxException* caught = nullptr;
    try {
      YSL_LogKv(KVSTR("value %@"), raising.get());
    } catch (VxException* exception) {
      caught = exception;
    }
    ASSERT_NE(caught, nullptr);
    EXPECT_STREQ(caught->reason()->UTF8String(), "description raised");
    EXPECT_THROW(YSL_LogKv(KVSTR("value %@"), throwing.get()), std::runtime_error);
  }
  EXPECT_TRUE(journal.pending().empty());
  EXPECT_EQ(vx::liveObjectCount(), before);
}

// Without heap the string is dropped silently: no exception and no failure line, unlike YSL_LogVx.
// The second call shows that the writer works again once malloc does.
TEST_F(YSLogWriter, KvStringAllocationFailureWritesNothing) {
  {
    ystest::FailNextMalloc failing;
    YSL_LogKvString(KVSTR("never written"));
    EXPECT_EQ(failing.refused(), 1);
  }
  EXPECT_TRUE(journal.pending().empty());
  YSL_LogKvString(KVSTR("written"));
  EXPECT_EQ(messages(journal), (Texts{"written"}));
}

// The level is advice for callers; the writers do not consult it.
TEST_F(YSLogWriter, LevelZeroDoesNotStopTheWriters) {
  YSL_SetLogLevel(0);
  ASSERT_EQ(YSL_LogLevel(), 0);
  YSL_LogCString("c string");
  YSL_LogVx(VXSTR("vx %d"), 1);
  YSL_LogKv(KVSTR("kv %d"), 2);
  EXPECT_EQ(messages(journal), (Texts{"c string", "vx 1", "kv 2"}));
  // This fixture does not reset the level, so the test puts back the unsettled state for those
  // that follow.
  YSL_SetLogLevel(999);
}

}  // namespace

namespace {

TEST(YSLogWriterSyslog, WithoutJournalTheTextsReachSyslogWhole) {
  vxtest::SyslogReceiver syslog;
  vx::AutoreleasePoolScope pool;
  for (const std::string& text : kTexts) {
    SCOPED_TRACE(text);
    YSL_LogVx(VXSTR("%s"), text.c_str());
    auto all = syslog.pending();
    ASSERT_EQ(all.size(), 1u);
    // Syslog packs facility and level into one number, facility times 8 plus level: facility 1
    // (user) and level 5 give 13.
    EXPECT_EQ(all[0].priority, 8 + 5);
    EXPECT_EQ(all[0].tag, vxtest::programName());
    EXPECT_EQ(all[0].pid, vxtest::processId());
    EXPECT_EQ(all[0].message, text);
  }
}

// No log daemon at all: every writer's text still arrives, on standard
// error in the console log's form.
TEST(YSLogWriterSyslog, WithNoSocketAtAllEveryTextGoesToStandardError) {
  vxtest::SyslogReceiver syslog;  // for its private folder only
  // Both paths lie in the receiver's folder but name no socket, so neither service can be reached
  // and the receiver itself must stay empty.
  vxtest::ScopedEnvironment journal("MURRIN_JOURNAL_SOCKET", syslog.folder() + "/no-journal");
  vxtest::ScopedEnvironment system("MURRIN_SYSLOG_SOCKET", syslog.folder() + "/no-syslog");
  vx::AutoreleasePoolScope pool;
  vxtest::CaptureFd standardError(2);
  YSL_LogCString("not lost");
  YSL_LogVx(VXSTR("not lost %d\n"), 1);
  YSL_LogKv(KVSTR("not lost %d"), 2);
  const std::string said = standardError.finish();
  // The console form keeps a message on one line: the newline at the end of the second text
  // appears as a backslash and an n.
  EXPECT_EQ(vxtest::consoleMessages(said), (Texts{"not lost", "not lost 1\\n", "not lost 2"})) << said;
  EXPECT_TRUE(syslog.pending().empty());
}

}  // namespace
