// Posts one plan start with K clients ("client-000001" ...) and the entity X,
// through the platform's own centre, the way the engine does. Argument lists
// of corvane-post cannot carry 100,000 clients.
//
//   observer-big-plan-post K
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "vexbase/Vexbase.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CLIENTS\n", argv[0]);
    return 2;
  }
  const long clients = std::strtol(argv[1], nullptr, 10);
  vx::AutoreleasePoolScope pool;
  std::vector<VxObject*> ids;
  ids.reserve(static_cast<size_t>(clients));
  char text[32];
  for (long i = 1; i <= clients; ++i) {
    std::snprintf(text, sizeof text, "client-%06ld", i);
    ids.push_back(VxString::stringWithUTF8String(text));
  }
  RefPtr<VxArray> clientList = adopt(VxArray::alloc()->initWithObjects(ids.data(), static_cast<uint32_t>(ids.size())));
  VxObject* entity = VXSTR("X");
  RefPtr<VxArray> entities = adopt(VxArray::alloc()->initWithObjects(&entity, 1));
  VxObject* values[] = {clientList.get(), entities.get()};
  VxString* keys[] = {VXSTR("CorvPlanClientIdentifiers"), VXSTR("CorvPlanEntityNames")};
  RefPtr<VxDictionary> userInfo = adopt(VxDictionary::alloc()->initWithObjects(values, keys, 2));
  bool posted = VxDistributedNotificationCenter::defaultCenter()->postNotificationName(
      VXSTR("CorvPlanChangedNotification"), VXSTR("CorvPlanPulling"), userInfo.get());
  return posted ? 0 : 1;
}
