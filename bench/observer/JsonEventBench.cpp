// The listener's handler on a plan start and on a plan end, without and with
// --json: the cost the JSON events add to the console lines. Standard error
// and standard output go to /dev/null; the notifications are made once.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "EngineValues.h"
#include "ObserverState.h"
#include "TQNoteListener.h"
#include "vexbase/Vexbase.h"
#include "win32/Windows.h"

namespace {

// Descriptor `fd` points at /dev/null for the scope.
class ToNull {
 public:
  explicit ToNull(int fd) : fd_(fd), saved_(dup(fd)) {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, fd);
    close(null);
  }
  ~ToNull() {
    dup2(saved_, fd_);
    close(saved_);
  }
  ToNull(const ToNull&) = delete;
  ToNull& operator=(const ToNull&) = delete;

 private:
  int fd_;
  int saved_;
};

RefPtr<VxNotification> planNotification(bool start) {
  VxObject* clients[] = {VXSTR("A"), VXSTR("B")};
  VxObject* entities[] = {VXSTR("X")};
  RefPtr<VxArray> clientList = adopt(VxArray::alloc()->initWithObjects(clients, 2));
  RefPtr<VxArray> entityList = adopt(VxArray::alloc()->initWithObjects(entities, 1));
  VxObject* values[] = {clientList.get(), entityList.get()};
  VxString* keys[] = {VXSTR("CorvPlanClientIdentifiers"), VXSTR("CorvPlanEntityNames")};
  RefPtr<VxDictionary> userInfo = adopt(VxDictionary::alloc()->initWithObjects(values, keys, 2));
  return adopt(VxNotification::alloc()->initWithName(observer::planChangedNotificationName(),
                                                     start ? observer::planPullingObject()
                                                           : observer::planEndedObject(),
                                                     start ? userInfo.get() : nullptr));
}

// Arguments: 1 for a plan start (0 for an end), 1 with --json.
void BM_HandlePlanNotification(benchmark::State& state) {
  if (LoadLibraryA("Corvane") == nullptr) {
    state.SkipWithError("libCorvane not found");
    return;
  }
  vx::AutoreleasePoolScope pool;
  observer::options.json = state.range(1) != 0;
  RefPtr<TQNoteListener> listener = adopt(TQNoteListener::alloc()->init());
  RefPtr<VxNotification> notification = planNotification(state.range(0) != 0);
  ToNull err(2);
  ToNull out(1);
  for (auto _ : state) {
    vx::AutoreleasePoolScope batch;
    listener->corvPlanChangedNotification(notification.get());
  }
  observer::options.json = false;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandlePlanNotification)->ArgNames({"start", "json"})->Args({1, 0})->Args({1, 1})->Args({0, 0})->Args({0, 1});

}  // namespace

BENCHMARK_MAIN();
