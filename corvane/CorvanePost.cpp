// corvane-post: the engine's side of a plan, on the session bus.
//
//   corvane-post start [--client ID]... [--entity NAME]...
//   corvane-post end
//   corvane-post state NAME
//   options anywhere: --no-object, --count N; --help
//
// Exit 0 when posted, 1 when the bus cannot be reached, 2 for a usage error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "corvane/Corvane.h"
#include "vexbase/Vexbase.h"

namespace {

const char kUsage[] =
    "usage: corvane-post start [--client ID]... [--entity NAME]... [--no-object] [--count N]\n"
    "       corvane-post end [--no-object] [--count N]\n"
    "       corvane-post state NAME [--no-object] [--count N]\n"
    "       corvane-post --help\n"
    "\n"
    "Posts CorvPlanChangedNotification on the session bus, as the sync engine does.\n"
    "  start         a plan starts: object CorvPlanPulling; user info lists the clients\n"
    "                (CorvPlanClientIdentifiers) and entity names (CorvPlanEntityNames)\n"
    "  end           a plan ends: object CorvPlanEnded\n"
    "  state NAME    another plan state: object NAME\n"
    "  --no-object   post the notification without an object\n"
    "  --count N     post it N times, as fast as the bus takes them\n"
    "\n"
    "Exit status: 0 posted, 1 the session bus cannot be reached, 2 usage error.\n";

struct Request {
  std::string command;
  std::string state;
  std::vector<std::string> clients;
  std::vector<std::string> entities;
  bool noObject = false;
  unsigned long count = 1;
  bool help = false;
};

int usageError(const std::string& message) {
  std::fprintf(stderr, "corvane-post: %s\n%s", message.c_str(), kUsage);
  return 2;
}

// Gives an error message, or "" when the arguments are good.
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
    if (arg == "--help" || arg == "-h") {
      request.help = true;
    } else if (arg == "--no-object" && !hasInlineValue) {
      request.noObject = true;
    } else if (arg == "--count") {
      std::string text;
      if (!takeValue(text)) return "--count needs a number";
      char* end = nullptr;
      unsigned long n = text.empty() || text[0] == '-' ? 0 : std::strtoul(text.c_str(), &end, 10);
      if (end == nullptr || *end != '\0' || n == 0 || n > 1000000000ul) return "--count needs a number from 1 to 1000000000";
      if (countSeen) return "--count given twice";
      countSeen = true;
      request.count = n;
    } else if (arg == "--client" || arg == "--entity") {
      std::string text;
      if (!takeValue(text)) return arg + " needs a value";
      (arg == "--client" ? request.clients : request.entities).push_back(text);
    } else if (arg.rfind("-", 0) == 0 && arg.size() > 1) {
      return "unknown option " + arg;
    } else if (request.command.empty()) {
      if (arg != "start" && arg != "end" && arg != "state") return "unknown command " + arg;
      request.command = arg;
      if (arg == "state") {
        if (i + 1 >= argc) return "state needs a NAME";
        request.state = argv[++i];
        if (request.state.empty()) return "state needs a NAME";
      }
    } else {
      return "unexpected argument " + arg;
    }
  }
  if (request.help) return "";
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
  if (request.help) {
    std::fputs(kUsage, stdout);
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
    if (!centre->postNotificationName(CorvPlanChangedNotification, object.get(), userInfo.get())) {
      std::fprintf(stderr, "corvane-post: the session bus cannot be reached (%lu of %lu posted)\n", i,
                   request.count);
      return 1;
    }
  }
  return 0;
}
