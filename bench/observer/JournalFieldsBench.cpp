// The listener's handler on a plan start with the console log in the journal
// (standard error a stream that JOURNAL_STREAM names, the native socket a
// datagram socket of the bench's own that a thread drains), without and with
// the plan's journal fields: the cost the fields add to the entries. Each
// call is one report, as a delivery from the bus is.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EngineValues.h"
#include "JournalReporter.h"
#include "Observation.h"
#include "TQNoteListener.h"
#include "core/ConsoleLine.h"
#include "vexbase/Vexbase.h"
#include "win32/Windows.h"

namespace {

// The journal's two sockets for the scope: the native one bound in a
// temporary folder and drained (a passed memory file closed unread), the
// stream on descriptor 2.
class BenchJournal {
 public:
  BenchJournal() {
    char folder[] = "/tmp/vx-journal-bench.XXXXXX";
    folder_ = mkdtemp(folder);
    path_ = folder_ + "/socket";
    native_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    bind(native_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    timeval slice{0, 100000};
    setsockopt(native_, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice);
    setenv("MURRIN_JOURNAL_SOCKET", path_.c_str(), 1);
    drain_ = std::thread([this] {
      std::vector<char> buffer(1 << 20);
      while (!stop_.load()) {
        char control[CMSG_SPACE(sizeof(int))];
        iovec part{buffer.data(), buffer.size()};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (recvmsg(native_, &message, MSG_CMSG_CLOEXEC) < 0) continue;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
          if (c->cmsg_type != SCM_RIGHTS) continue;
          int fd;
          std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
          close(fd);
        }
      }
    });
    int ends[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends);
    struct stat stream {};
    fstat(ends[0], &stream);
    setenv("JOURNAL_STREAM", (std::to_string(stream.st_dev) + ":" + std::to_string(stream.st_ino)).c_str(), 1);
    saved_ = dup(2);
    dup2(ends[0], 2);
    close(ends[0]);
    peer_ = ends[1];
  }
  ~BenchJournal() {
    dup2(saved_, 2);
    close(saved_);
    close(peer_);
    unsetenv("JOURNAL_STREAM");
    unsetenv("MURRIN_JOURNAL_SOCKET");
    stop_.store(true);
    drain_.join();
    close(native_);
    unlink(path_.c_str());
    rmdir(folder_.c_str());
  }
  BenchJournal(const BenchJournal&) = delete;
  BenchJournal& operator=(const BenchJournal&) = delete;

 private:
  std::string folder_;
  std::string path_;
  int native_ = -1;
  int saved_ = -1;
  int peer_ = -1;
  std::atomic<bool> stop_{false};
  std::thread drain_;
};

RefPtr<VxNotification> planStart(int clients) {
  std::vector<RefPtr<VxString>> names;
  std::vector<VxObject*> objects;
  for (int i = 0; i < clients; ++i) {
    names.push_back(adopt(VxString::alloc()->initWithUTF8String(("client-" + std::to_string(i)).c_str())));
    objects.push_back(names.back().get());
  }
  VxObject* entities[] = {VXSTR("X")};
  RefPtr<VxArray> clientList = adopt(VxArray::alloc()->initWithObjects(objects.data(), static_cast<uint32_t>(clients)));
  RefPtr<VxArray> entityList = adopt(VxArray::alloc()->initWithObjects(entities, 1));
  VxObject* values[] = {clientList.get(), entityList.get()};
  VxString* keys[] = {VXSTR("CorvPlanClientIdentifiers"), VXSTR("CorvPlanEntityNames")};
  RefPtr<VxDictionary> userInfo = adopt(VxDictionary::alloc()->initWithObjects(values, keys, 2));
  return adopt(VxNotification::alloc()->initWithName(observer::planChangedNotificationName(),
                                                     observer::planPullingObject(), userInfo.get()));
}

// Arguments: the clients of the plan start; 1 with the plan's fields.
void BM_PlanStartInTheJournal(benchmark::State& state) {
  if (LoadLibraryA("Corvane") == nullptr) {
    state.SkipWithError("libCorvane not found");
    return;
  }
  vx::AutoreleasePoolScope pool;
  BenchJournal journal;
  if (!VxLogToJournal()) {
    state.SkipWithError("the console log is not the journal");
    return;
  }
  observer::observation() = observer::Observation();
  if (state.range(1) != 0) observer::observation().addReporter(std::make_unique<observer::JournalReporter>());
  RefPtr<TQNoteListener> listener = adopt(TQNoteListener::alloc()->init());
  RefPtr<VxNotification> notification = planStart(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    vx::AutoreleasePoolScope batch;
    vx::console::ReportScope report;
    listener->corvPlanChangedNotification(notification.get());
  }
  observer::observation() = observer::Observation();
  if (VxLogLostLines(nullptr, 0) != 0) state.SkipWithError("console lines were lost");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlanStartInTheJournal)
    ->ArgNames({"clients", "fields"})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Args({5000, 0})
    ->Args({5000, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
