// corvane-post: the engine's side of a plan, on the session bus.
//
//   corvane-post start [--client ID]... [--entity NAME]...
//   corvane-post end
//   corvane-post state NAME
//   options anywhere: --no-object, --count N; --help, --version
//
// Exit 0 when posted, 1 when the bus cannot be reached, 2 for a usage error.
// A usage error is one line and a pointer to --help on standard error, as GNU
// tools write them. A failed post is the one line of the platform's console
// log that says why; nothing is added to it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/Escape.h"
#include "corvane/Corvane.h"
#include "vexbase/Vexbase.h"

#ifndef CORVANE_POST_VERSION
#error "CORVANE_POST_VERSION (the project's version) is set by the build"
#endif

namespace {

const char kUsage[] =
    "usage: corvane-post start [--client ID]... [--entity NAME]... [--no-object] [--count N]\n"
    "       corvane-post end [--no-object] [--count N]\n"
    "       corvane-post state NAME [--no-object] [--count N]\n"
    "       corvane-post --help | --version\n"
    "\n"
    "Posts CorvPlanChangedNotification on the session bus, as the sync engine does.\n"
    "  start         a plan starts: object CorvPlanPulling; user info lists the clients\n"
    "                (CorvPlanClientIdentifiers) and entity names (CorvPlanEntityNames)\n"
    "  end           a plan ends: object CorvPlanEnded\n"
    "  state NAME    another plan state: object NAME\n"
    "  --no-object   post the notification without an object\n"
    "  --count N     post it N times, as fast as the bus takes them\n"
    "  --help        print this help and exit\n"
    "  --version     print the version and exit\n"
    "\n"
    "Exit status: 0 posted, 1 the session bus cannot be reached, 2 usage error.\n";

const char kVersion[] =
    "corvane-post " CORVANE_POST_VERSION "\n"
    "No licence has been granted: all rights reserved.\n";

enum class Action { Post, Help, Version };

struct Request {
  Action action = Action::Post;
  std::string command;
  std::string state;
  std::vector<std::string> clients;
  std::vector<std::string> entities;
  bool noObject = false;
  unsigned long count = 1;
};

// An argument as an error message shows it: in single quotes, with control
// characters (C0, DEL and C1) written as \xHH, so that the message stays one
// line and cannot drive the terminal.
std::string quoted(std::string_view text) {
  constexpr vx::escape::Rules kRules{.namesLineBreaks = false, .upperCaseHex = true, .escapesIllFormed = false};
  std::string out = "'";
  vx::escape::appendText(out, text, kRules);
  return out + "'";
}

int usageError(const std::string& message) {
  std::fprintf(stderr, "corvane-post: %s\nTry 'corvane-post --help' for more information.\n", message.c_str());
  return 2;
}

// Gives an error message, or "" when the arguments are good. --help and
// --version end the parse where they stand, as in GNU tools: what comes after
// them is not read.
std::string parse(int argc, char** argv, Request& request) {
  bool countSeen = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool hasInlineValue = false;
    if (arg.rfind("--", 0) == 0) {
      std::size_t equals = arg.find('=');
      if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
        arg = arg.substr(0, equals);
        hasInlineValue = true;
      }
    }
    auto takeValue = [&](std::string& out) -> bool {
      if (hasInlineValue) {
        out = value;
        return true;
      }
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    if ((arg == "--help" || arg == "--version" || arg == "--no-object") && hasInlineValue) {
      return arg + " takes no value";
    }
    if (arg == "--help" || arg == "-h") {
      request.action = Action::Help;
      return "";
    }
    if (arg == "--version") {
      request.action = Action::Version;
      return "";
    }
    if (arg == "--no-object") {
      request.noObject = true;
    } else if (arg == "--count") {
      std::string text;
      if (!takeValue(text)) return "--count needs a number";
      char* end = nullptr;
      unsigned long n = text.empty() || text[0] == '-' ? 0 : std::strtoul(text.c_str(), &end, 10);
      if (end == nullptr || *end != '\0' || n == 0 || n > 1000000000ul) {
        return "--count needs a number from 1 to 1000000000, not " + quoted(text);
      }
      if (countSeen) return "--count given twice";
      countSeen = true;
      request.count = n;
    } else if (arg == "--client" || arg == "--entity") {
      std::string text;
      if (!takeValue(text)) return arg + " needs a value";
      (arg == "--client" ? request.clients : request.entities).push_back(text);
    } else if (arg.rfind("-", 0) == 0 && arg.size() > 1) {
      return "unknown option " + quoted(arg);
    } else if (request.command.empty()) {
      if (arg != "start" && arg != "end" && arg != "state") return "unknown command " + quoted(arg);
      request.command = arg;
      if (arg == "state") {
        if (i + 1 >= argc) return "state needs a NAME";
        request.state = argv[++i];
        if (request.state.empty()) return "state needs a NAME";
      }
    } else {
      return "unexpected argument " + quoted(arg);
    }
  }
  if (request.command.empty()) return "no command given";
  if (request.command != "start" && (!request.clients.empty() || !request.entities.empty())) {
    return "--client and --entity go with start";
  }
  return "";
}

// An array of strings (owned); null when one is not UTF-8.
RefPtr<VxArray> stringArray(const std::vector<std::string>& items) {
  std::vector<RefPtr<VxString>> strings;
  std::vector<VxObject*> raw;
  for (const std::string& item : items) {
    RefPtr<VxString> string = adopt(VxString::alloc()->initWithUTF8String(item.c_str()));
    if (!string) return nullptr;
    raw.push_back(string.get());
    strings.push_back(std::move(string));
  }
  return adopt(VxArray::alloc()->initWithObjects(raw.data(), static_cast<uint32_t>(raw.size())));
}

}  // namespace

int main(int argc, char** argv) {
  Request request;
  const std::string problem = parse(argc, argv, request);
  if (!problem.empty()) return usageError(problem);
  if (request.action == Action::Help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (request.action == Action::Version) {
    std::fputs(kVersion, stdout);
    return 0;
  }

  vx::AutoreleasePoolScope pool;
  RefPtr<VxString> object;
  RefPtr<VxDictionary> userInfo;
  if (request.command == "start") {
    object = CorvPlanPullingObject;
    RefPtr<VxArray> clients = stringArray(request.clients);
    RefPtr<VxArray> entities = stringArray(request.entities);
    if (!clients || !entities) return usageError("a client or entity name is not UTF-8");
    VxObject* values[] = {clients.get(), entities.get()};
    VxString* keys[] = {VXSTR("CorvPlanClientIdentifiers"), VXSTR("CorvPlanEntityNames")};
    userInfo = adopt(VxDictionary::alloc()->initWithObjects(values, keys, 2));
  } else if (request.command == "end") {
    object = CorvPlanEndedObject;
  } else {
    object = adopt(VxString::alloc()->initWithUTF8String(request.state.c_str()));
    if (!object) return usageError("the state NAME is not UTF-8");
  }
  if (request.noObject) object = nullptr;

  VxDistributedNotificationCenter* centre = VxDistributedNotificationCenter::defaultCenter();
  for (unsigned long i = 0; i < request.count; ++i) {
    // A failed post has already said why on the console log, in one line:
    // the outcome is the exit status.
    if (!centre->postNotificationName(CorvPlanChangedNotification, object.get(), userInfo.get())) return 1;
  }
  return 0;
}
