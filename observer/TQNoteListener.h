// The plan note listener: while it exists it is registered with the default
// distributed notification centre for the engine's plan notifications, writes
// each plan start and end to the console log and keeps the observer state
// (ObserverState.h) up to date. No instance data: everything the handler
// changes is module-level observer state.
//
// The runtime knows the class as "TQNoteListener" from the moment the module
// loads, with its handler under the selector "corvPlanChangedNotification:"
// and the centre's own notifications under "sessionBusListening:",
// "sessionBusNotAvailable:" and "sessionBusConnectedAgain:"; the module also
// exports the class object under that name.
#pragma once

#include "vexbase/VxObject.h"

class VxNotification;

class TQNoteListener : public VxObject {
  VX_OBJECT(TQNoteListener, VxObject)

 public:
  // Runs VxObject's init, then registers for the engine's plan notifications
  // (any sender, any object). Null, with nothing registered, when the base
  // init fails. A missing engine name registers nothing (a null name would
  // mean every notification). Also registers for the centre's
  // VxSessionBusListeningNotification, VxSessionBusNotAvailableNotification
  // and VxSessionBusConnectedAgainNotification.
  TQNoteListener* init() override;

  // The handler, called by the centre once per delivered notification, on the
  // thread running the run loop. Reads only the notification's object, user
  // info and sender. Platform exceptions while the idle deadline is replaced
  // are discarded; every other exception leaves the handler. With --json it
  // also writes the plan-start and plan-end events; with --plans N, the Nth
  // plan end requests termination and the handler does nothing from then on.
  void corvPlanChangedNotification(VxNotification* notification);

  // The plan match is in place: the service manager is told the tool is
  // ready (when NOTIFY_SOCKET names one), and with --json the listening
  // event is written.
  void sessionBusListening(VxNotification* notification);

  // An outage began: with --json, the bus-lost event (the console line is
  // the centre's).
  void sessionBusNotAvailable(VxNotification* notification);

  // The session bus is back after an outage: with a plan in progress, its
  // end may have been sent while the bus was away, so one console line says
  // why the tool goes on waiting. With --json, the bus-back event.
  void sessionBusConnectedAgain(VxNotification* notification);

  // Unregisters them all, then runs VxObject's dealloc.
  void dealloc() override;

 protected:
  TQNoteListener() = default;
};
