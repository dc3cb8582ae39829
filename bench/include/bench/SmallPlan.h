// The user info of the benches' ordinary plan start: clients A and B, entity
// X, as `corvane-post start --client A --client B --entity X` sends it.
#pragma once

#include "vexbase/Vexbase.h"

namespace bench {

inline RefPtr<VxDictionary> smallPlanUserInfo() {
  VxObject* clients[] = {VXSTR("A"), VXSTR("B")};
  VxObject* entities[] = {VXSTR("X")};
  RefPtr<VxArray> clientList = adopt(VxArray::alloc()->initWithObjects(clients, 2));
  RefPtr<VxArray> entityList = adopt(VxArray::alloc()->initWithObjects(entities, 1));
  VxObject* values[] = {clientList.get(), entityList.get()};
  VxString* keys[] = {VXSTR("CorvPlanClientIdentifiers"), VXSTR("CorvPlanEntityNames")};
  return adopt(VxDictionary::alloc()->initWithObjects(values, keys, 2));
}

}  // namespace bench
