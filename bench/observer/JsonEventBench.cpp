// The listener's handler on a plan start and on a plan end, without and with
// --json: the cost the JSON events add to the console lines. Standard error
// and standard output go to /dev/null; the notifications are made once; each
// call is one report, as a delivery from the bus is.
#include <benchmark/benchmark.h>

#include <memory>

#include "EngineValues.h"
#include "bench/DescriptorToNull.h"
#include "bench/SmallPlan.h"
#include "JsonReporter.h"
#include "Observation.h"
#include "TQNoteListener.h"
#include "core/ConsoleLine.h"
#include "vexbase/Vexbase.h"
#include "win32/Windows.h"

namespace {

RefPtr<VxNotification> planNotification(bool start) {
  RefPtr<VxDictionary> userInfo = bench::smallPlanUserInfo();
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
  observer::observation() = observer::Observation();
  if (state.range(1) != 0) observer::observation().addReporter(std::make_unique<observer::JsonReporter>());
  RefPtr<TQNoteListener> listener = adopt(TQNoteListener::alloc()->init());
  RefPtr<VxNotification> notification = planNotification(state.range(0) != 0);
  bench::DescriptorToNull err(2);
  bench::DescriptorToNull out(1);
  for (auto _ : state) {
    vx::AutoreleasePoolScope batch;
    vx::console::ReportScope report;
    listener->corvPlanChangedNotification(notification.get());
  }
  observer::observation() = observer::Observation();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandlePlanNotification)->ArgNames({"start", "json"})->Args({1, 0})->Args({1, 1})->Args({0, 0})->Args({0, 1});

}  // namespace

BENCHMARK_MAIN();
