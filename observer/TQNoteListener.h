// The plan note listener: while it exists it is registered with the default
// distributed notification centre for the engine's plan notifications, writes
// each plan start and end to the console log and keeps the observer state
// (ObserverState.h) up to date. No instance data: everything the handler
// changes is module-level observer state, and what the run adds to it is the
// run's observation (Observation.h), which the handler tells of each plan
// event after its console lines.
//
// The runtime knows the class as "TQNoteListener" from the moment the module
// loads, with its handler under the selector "corvPlanChangedNotification:";
// the module also exports the class object under that name.
#pragma once

#include "vexbase/VxObject.h"

class VxNotification;

class TQNoteListener : public VxObject {
  VX_OBJECT(TQNoteListener, VxObject)

 public:
  // Runs VxObject's init, then registers for the engine's plan notifications
  // (any sender, any object). Null, with nothing registered, when the base
  // init fails. A missing engine name registers nothing (a null name would
  // mean every notification).
  TQNoteListener* init() override;

  // The handler, called by the centre once per delivered notification, on the
  // thread running the run loop. Reads only the notification's object, user
  // info and sender. Platform exceptions while the idle deadline is replaced
  // are discarded; every other exception leaves the handler. Once the run
  // has heard the plan ends --plans asks for, it does nothing.
  void corvPlanChangedNotification(VxNotification* notification);

  // Unregisters, then runs VxObject's dealloc.
  void dealloc() override;

 protected:
  TQNoteListener() = default;
};
