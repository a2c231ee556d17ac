#include "host/headless/headless_host.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <csignal>
#include <thread>

#include "host/bridge_host.h"
#include "host/headless/controls.h"
#include "host/headless/headless_connection.h"
#include "host/headless/line_reader.h"
#include "host/host_environment.h"
#include "platform/dispatch/activity.h"
#include "platform/dispatch/glib_main_queue.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/queue_checker.h"
#include "platform/foundation/log.h"
#include "platform/uikit/application.h"
#include "plugin/message_codec.h"

namespace {

struct HeadlessState {
  HeadlessOptions options;
  std::shared_ptr<LineWriter> writer;
  std::shared_ptr<ScriptResults> results;
  std::shared_ptr<dispatch::ManualQueue> manual;
  std::shared_ptr<dispatch::GLibMainQueue> glib;
  dispatch::QueueChecker onMain;
  // The index the next page connection gets.
  size_t nextPage GUARDED_BY(onMain) = 0;
};

HeadlessState& state() {
  static HeadlessState s;
  return s;
}

void writeError(const std::string& message) { state().writer->write(ScriptObject{{"error", message}}); }

// A refused call echoes its id, so the page learns which call failed.
void refuseCall(const ScriptObject& message, const std::string& error) {
  auto id = message.find("id");
  if (id == message.end() || !(id->is_number() || id->is_string())) return writeError(error);
  state().writer->write(ScriptObject{{"id", *id}, {"error", error}});
}

void flushAllCalls() {
  for (auto& bridge : HostEnvironment::shared().bridges()) bridge->flushCalls();
}

// Answers made on a bridge's call queue gather in the writer and go out when
// the queue runs dry.
void watchCallQueue(const std::shared_ptr<BridgeHost>& bridge) {
  thread_local std::vector<std::weak_ptr<BridgeHost>> watched;
  auto same = [&](const std::weak_ptr<BridgeHost>& w) { return !w.owner_before(bridge) && !bridge.owner_before(w); };
  if (std::any_of(watched.begin(), watched.end(), same)) return;
  std::erase_if(watched, [](const auto& w) { return w.expired(); });
  watched.push_back(bridge);
  std::weak_ptr<LineWriter> writer = state().writer;
  bridge->callQueue().setIdleHandler([writer] {
    if (auto w = writer.lock()) w->flush();
  });
}

void syncMain(const dispatch::Task& task) { dispatch::syncOn(dispatch::mainQueue(), task); }

bool callQueuesIdle() {
  for (auto& bridge : HostEnvironment::shared().bridges())
    if (!bridge->callQueue().idle()) return false;
  return true;
}

// The control barrier: calls before a control have been invoked and the
// main-queue work they scheduled has run, including the work that work
// scheduled in turn (a dismissal's completion, a result on a later turn),
// so a script of lines gives the same answers every time. The virtual
// clock's queue is drained until nothing is ready; the real clock's gets a
// bounded number of turns. Delayed work waits for its time either way.
constexpr int kBarrierTurns = 64;
constexpr int kRealClockTurns = 8;

void barrier() {
  for (int turn = 0; turn < kBarrierTurns; ++turn) {
    flushAllCalls();
    bool idle = false;
    syncMain([&] {
      if (auto& manual = state().manual) {
        manual->drain();
        idle = !manual->hasReadyWork();
      }
    });
    if (!state().manual && turn + 1 >= kRealClockTurns) idle = true;
    if (idle && callQueuesIdle()) return;
  }
}

// Handles one input line. With `controlsHere` false (on the call queue that
// reads input) a control line is left alone and false returned: it waits
// for the calls before it, so it must run off that queue.
// `first`, when given, is the first page's bridge, held by the caller: page 0
// while it lives, as pages are only ever added after it.
bool handleLine(const std::string& line, bool controlsHere = true, const std::shared_ptr<BridgeHost>* first = nullptr) {
  if (line.find_first_not_of(" \t\r") == std::string::npos) return true;
  // The common call for the first page, read without a tree of the whole
  // message; anything else (errors included) takes the full path below.
  if (auto call = parsePlainCall(line)) {
    if (auto bridge = first ? *first : bridgeAt(0)) {
      watchCallQueue(bridge);
      bridge->handleCall(std::move(call->id), std::move(call->plugin), std::move(call->method),
                         std::move(call->options));
      return true;
    }
  }
  auto parsed = parseMessage(line, DuplicateKeys::reject);
  if (!parsed) return writeError(parsed.error().description()), true;
  auto& message = *parsed;
  if (!message.is_object()) return writeError("message is not a JSON object"), true;

  // One pass for the two members the host itself reads.
  const ScriptObject* control = nullptr;
  const ScriptObject* pageIndex = nullptr;
  for (const auto& [key, value] : message.get_ref<const ScriptObject::object_t&>()) {
    if (key == "control")
      control = &value;
    else if (key == "page")
      pageIndex = &value;
  }
  if (control) {
    if (!controlsHere) return false;
    barrier();
    ScriptObject reply;
    syncMain([&] { reply = Controls::shared().run(message); });
    state().writer->write(reply);
    return true;
  }
  if (auto problem = BridgeHost::validateCall(message)) return refuseCall(message, *problem), true;
  size_t page = 0;
  if (pageIndex) {
    if (!pageIndex->is_number_unsigned()) return refuseCall(message, "\"page\" must be a page index"), true;
    page = pageIndex->get<size_t>();
  }
  auto bridge = bridgeAt(page);
  if (!bridge) return refuseCall(message, "no page " + std::to_string(page)), true;
  watchCallQueue(bridge);
  bridge->handleCall(std::move(message));
  return true;
}

// After the last line: wait until the calls made have been answered, unless
// nothing left could answer them (no main-queue work due, nothing in flight).
void drainAfterInput() {
  for (int round = 0;; ++round) {
    flushAllCalls();
    syncMain([] {});
    size_t outstanding = 0;
    for (auto& bridge : HostEnvironment::shared().bridges()) outstanding += bridge->outstandingCalls();
    if (outstanding == 0) return;
    bool busy = dispatch::BackgroundActivity::count().load() > 0;
    if (state().manual) busy = busy || state().manual->hasReadyWork();
    // On the real clock, short timers (layout passes, animations) still run.
    if (!state().manual && round < 200) busy = true;
    if (!busy) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// One line from the input, on whichever thread reads it. Nothing from one
// line may stop the host. False for a control line left to the input thread.
bool takeLine(LineReader::Status status, const std::string& line, bool controlsHere,
              const std::shared_ptr<BridgeHost>* first = nullptr) {
  if (status == LineReader::Status::tooLong) {
    writeError("line longer than " + std::to_string(state().options.maxLineBytes) + " bytes");
    return true;
  }
  try {
    return handleLine(line, controlsHere, first);
  } catch (const std::exception& e) {
    foundation::systemLog(std::string("headless: ") + e.what());
    writeError(std::string("internal error: ") + e.what());
  }
  return true;
}

// Input read by the first page's call queue, as a read source of that
// queue: input that arrives wakes that queue's thread once, and it splits
// the lines and queues their calls in order itself, with no hand-over from
// another thread. A control line waits for the calls before it and for the
// main queue, so it goes to the input thread while reading pauses, and
// reading goes on after its reply; the end of input goes there too.
class InputPump : public std::enable_shared_from_this<InputPump> {
 public:
  InputPump(std::shared_ptr<BridgeHost> bridge, int fd, size_t maxLine)
      : bridge_(std::move(bridge)), queue_(bridge_->callQueue()), onQueue_(&queue_), reader_(fd, maxLine), fd_(fd) {}

  void start() {
    std::weak_ptr<InputPump> weak = weak_from_this();
    // Its thread is known without a round trip to it.
    state().writer->takeInputWhileWaiting(queue_.threadId(), fd_, [weak] {
      auto self = weak.lock();
      return self && self->takeInWhileWaiting();
    });
    queue_.setReadSource(fd_, [weak] {
      if (auto self = weak.lock()) self->pump(true);
    });
  }

  // Input thread: the next control line, or nullopt at the end of input.
  std::optional<std::string> nextForThread() {
    dispatch::MutexLock lock(mutex_);
    while (!handed_ && !ended_) lock.wait(handedWake_);
    if (handed_) return std::exchange(handed_, std::nullopt);
    return std::nullopt;
  }

  // Input thread, after a control's reply: the queue reads on.
  void resume() {
    std::weak_ptr<InputPump> weak = weak_from_this();
    queue_.async([weak] {
      if (auto self = weak.lock()) self->pump(false);
    });
  }

 private:
  enum class Reading { running, waiting, scheduled, paused };

  // On the queue: every line already read, then (when the source fired)
  // one read and its lines; then the source is armed again.
  void pump(bool readable) {
    onQueue_.check("the headless input");
    reading_ = Reading::running;
    bool read = !readable;
    for (;;) {
      auto status = reader_.take(line_);
      if (status == LineReader::Status::more) {
        if (read) {
          reading_ = Reading::waiting;
          queue_.armReadSource();
          return;
        }
        read = true;
        reader_.readSome();
        continue;
      }
      if (status == LineReader::Status::end) {
        reading_ = Reading::paused;
        queue_.setReadSource(-1, nullptr);
        hand(std::nullopt);
        return;
      }
      if (!takeLine(status, line_, false, &bridge_)) {
        reading_ = Reading::paused;
        hand(std::move(line_));
        return;
      }
    }
  }

  // On the queue, while an answer waits for the page to read: one read
  // into the lines still to take, which a pump then takes. Not while a
  // control line is handled (reading pauses then).
  bool takeInWhileWaiting() {
    onQueue_.check("the headless input");
    if (reading_ == Reading::running || reading_ == Reading::paused || reader_.atEnd()) return false;
    if (reading_ == Reading::waiting) {
      reading_ = Reading::scheduled;
      queue_.disarmReadSource();
      resume();
    }
    return reader_.readSome();
  }

  void hand(std::optional<std::string> line) {
    {
      dispatch::MutexLock lock(mutex_);
      if (line)
        handed_ = std::move(line);
      else
        ended_ = true;
    }
    handedWake_.notify_one();
  }

  std::shared_ptr<BridgeHost> bridge_;  // the queue lives as long as the input is read
  dispatch::SerialQueue& queue_;
  dispatch::QueueChecker onQueue_;
  LineReader reader_ GUARDED_BY(onQueue_);
  std::string line_ GUARDED_BY(onQueue_);
  Reading reading_ GUARDED_BY(onQueue_) = Reading::paused;
  int fd_;
  dispatch::Mutex mutex_;
  std::condition_variable handedWake_;
  std::optional<std::string> handed_ GUARDED_BY(mutex_);
  bool ended_ GUARDED_BY(mutex_) = false;
};

void readInput() {
  auto& options = state().options;
  if (auto first = bridgeAt(0)) {
    auto pump = std::make_shared<InputPump>(first, options.inputFd, options.maxLineBytes);
    pump->start();
    while (auto line = pump->nextForThread()) {
      takeLine(LineReader::Status::line, *line, true);
      pump->resume();
    }
    state().writer->stopTakingInput();
  } else {
    // No page to read for: this thread reads.
    LineReader reader(options.inputFd, options.maxLineBytes);
    std::string line;
    for (auto status = reader.next(line); status != LineReader::Status::end; status = reader.next(line))
      takeLine(status, line, true);
  }
  drainAfterInput();
}

int runHeadless(uikit::Application& app) {
  auto& s = state();
  // A page that stops reading must not kill the host: writes then fail with
  // EPIPE (and go nowhere) and the host ends normally when its input ends.
  std::signal(SIGPIPE, SIG_IGN);
  app.connectScene(uikit::kWindowSceneSessionRoleApplication, true, {});
  app.transitionTo(uikit::ApplicationState::active);

  std::thread input([] {
    readInput();
    auto& st = state();
    if (st.manual) st.manual->quit();
    if (st.glib) dispatch::mainQueue().async([] { state().glib->quit(); });
  });
  if (s.manual) s.manual->run();
  if (s.glib) s.glib->run();
  input.join();
  s.writer->flush();
  // A call can be answered before the work behind it has let go of what it
  // holds (a download's callbacks, say); the process must not end under it.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (dispatch::BackgroundActivity::count().load() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));

  for (auto& bridge : HostEnvironment::shared().bridges()) bridge->shutdown();
  app.reset();
  if (s.manual) s.manual->drain();
  return 0;
}

}  // namespace

namespace {
// A pipe holds 64 KiB by default: a large answer (a file, a listing) then
// crosses in as many writes, each waiting for the reader to wake and take
// it. A larger pipe lets the host write on while the reader catches up.
// Only a pipe is changed, and only upwards; the system's limit may refuse.
void widenOutputPipe(FILE* output) {
  if (!output) return;
  int fd = ::fileno(output);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  constexpr int kPipeBytes = 1 << 20;
  if (::fcntl(fd, F_GETPIPE_SZ) < kPipeBytes) (void)::fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
}
}  // namespace

void installHeadlessHost(const HeadlessOptions& options) {
  auto& s = state();
  s.options = options;
  widenOutputPipe(options.output);
  s.writer = std::make_shared<LineWriter>(options.output);
  s.results = std::make_shared<ScriptResults>();
  if (options.virtualClock) {
    s.manual = std::make_shared<dispatch::ManualQueue>(std::make_shared<dispatch::VirtualClock>());
    s.manual->bindToCurrentThread();
    dispatch::installMainQueue(s.manual);
  } else {
    s.glib = std::make_shared<dispatch::GLibMainQueue>();
    dispatch::installMainQueue(s.glib);
  }
  Controls::shared().manualQueue = s.manual;
  Controls::shared().scriptResults = s.results;
  registerAllControls();
  HostEnvironment::shared().setConnectionFactory(
      [] {
        auto& s = state();
        s.onMain.check("the headless host's next page");
        return std::make_shared<HeadlessConnection>(s.writer, s.results, s.nextPage++);
      });
  uikit::setApplicationRunner(runHeadless);
}
