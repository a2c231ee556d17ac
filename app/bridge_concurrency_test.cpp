// Many page threads at once through two in-process bridges, with the main
// queue on a thread of its own and the system posting keyboard and
// application-state notifications meanwhile: every call is answered exactly
// once. File calls share some paths between threads and keep others apart.
// Run under ThreadSanitizer by `make test-tsan`.
// HYBRID_STRESS_CALLS sets the calls per thread (default 10000).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "app/app_classes.h"
#include "app/app_delegate.h"
#include "host/bridge_host.h"
#include "host/host_environment.h"
#include "host/web_host_view_controller.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/container.h"
#include "platform/foundation/log.h"
#include "platform/uikit/application.h"
#include "platform/uikit/keyboard.h"
#include "platform/uikit/scene.h"
#include "tests/support/test_support.h"

namespace {

// Counts answers per call id and keeps the listener ids the bridge handed out.
class CountingConnection : public PageConnection {
 public:
  // Sorts a message under the lock into event, stray or answer. Events end here because they
  // answer no call; further down they would be taken for strays.
  void send(const ScriptObject& message) override {
    std::lock_guard lock(mutex_);
    if (message.contains("event")) {
      ++events_;
      return;
    }
    auto id = message.value("id", ScriptObject());
    // The test sends its ids as uint64_t, so a missing, negative or non-numeric id cannot belong
    // to one of its calls. The test expects no such message.
    if (!id.is_number_unsigned()) {
      ++strays_;
      return;
    }
    // A second answer to one id raises both its own count and the total. The total can therefore
    // be reached while another id is still unanswered, which is why the test also checks the count
    // of each id.
    ++answers_[id.get<uint64_t>()];
    ++answered_;
    // Ids are never taken out of this list, so a later pick may name a listener that was already
    // removed.
    if (auto r = message.find("resolve"); r != message.end() && r->is_object() && r->contains("listenerId"))
      listenerIds_.push_back((*r)["listenerId"].get<std::string>());
    changed_.notify_all();
  }
  void fireDomEvent(const std::string&, const std::string&, const std::optional<std::string>&) override {}
  std::shared_ptr<webkit::ScriptBackend> scriptBackend() override { return nullptr; }

  // Returns false if the total is not reached in time. It counts answers, not distinct ids.
  bool waitForAnswers(size_t total, std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return answered_ >= total; });
  }
  // The modulo brings any random number into range: with 3 ids, pick 7 gives index 1. An empty
  // list must be caught first, as it would mean a modulo by zero.
  std::optional<std::string> someListenerId(size_t pick) {
    std::lock_guard lock(mutex_);
    if (listenerIds_.empty()) return std::nullopt;
    return listenerIds_[pick % listenerIds_.size()];
  }
  // Hands out a copy, so the caller can walk it without holding the lock while late answers may
  // still arrive.
  std::map<uint64_t, int> answers() {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  size_t strays() {
    std::lock_guard lock(mutex_);
    return strays_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<uint64_t, int> answers_;
  std::vector<std::string> listenerIds_;
  size_t answered_ = 0, events_ = 0, strays_ = 0;
};

// The main queue on the real clock, looping on a thread of its own.
class ThreadedMain {
 public:
  // Waits until the new thread has bound the queue to itself before installing it, so no block is
  // sent to a main queue that has no thread yet. The queue installed before is kept for the
  // destructor.
  ThreadedMain() : queue_(std::make_shared<dispatch::ManualQueue>(dispatch::realClock())) {
    previous_ = dispatch::mainQueuePtr();
    std::promise<void> bound;
    auto ready = bound.get_future();
    thread_ = std::thread([this, &bound] {
      queue_->bindToCurrentThread();
      bound.set_value();
      queue_->run();
    });
    ready.wait();
    dispatch::installMainQueue(queue_);
  }
  // The loop has to be told to quit before the join, which would otherwise wait for a thread that
  // keeps running. The previous queue returns after the join, so blocks still running on the
  // thread see this one as the main queue.
  ~ThreadedMain() {
    queue_->quit();
    thread_.join();
    dispatch::installMainQueue(previous_);
  }

 private:
  std::shared_ptr<dispatch::ManualQueue> queue_;
  std::shared_ptr<dispatch::DispatchQueue> previous_;
  std::thread thread_;
};

// Text without a leading number parses as 0 and, like 0 or a negative value, falls back to the
// default: "500" gives 500, "abc" gives 10000.
size_t callsPerThread() {
  if (const char* env = std::getenv("HYBRID_STRESS_CALLS")) {
    long n = std::strtol(env, nullptr, 10);
    if (n > 0) return static_cast<size_t>(n);
  }
  return 10000;
}

// A file call on a path shared by all threads or on one of thread `t` alone.
ScriptObject fileCall(uint64_t id, size_t i, size_t t, std::mt19937& rng) {
  static const char* const methods[] = {"writeFile", "readFile", "appendFile", "readdir", "deleteFile", "stat"};
  bool shared = rng() & 1;
  std::string folder = shared ? "shared" : "own" + std::to_string(t);
  std::string file = folder + "/f" + std::to_string(rng() % 4) + ".txt";
  const char* method = methods[i % std::size(methods)];
  ScriptObject options{{"path", std::string(method) == "readdir" ? folder : file}, {"directory", "DOCUMENTS"}};
  // Among the six names, the first letters w and a pick out writeFile and appendFile, the two that
  // carry data. No call here creates a folder by itself, so the folders checked at the end of the
  // test come from these recursive writes.
  if (method[0] == 'w' || method[0] == 'a') {
    options["data"] = "line " + std::to_string(id) + "\n";
    options["encoding"] = "utf8";
    options["recursive"] = true;
  }
  if (std::string(method) == "readFile") options["encoding"] = "utf8";
  return ScriptObject{{"id", id}, {"plugin", "Filesystem"}, {"method", method}, {"options", std::move(options)}};
}

// One mixed call for slot `i`; listener calls pick ids the bridge gave out.
ScriptObject mixedCall(uint64_t id, size_t i, size_t t, std::mt19937& rng, CountingConnection& page) {
  static const char* const events[] = {"keyboardWillShow", "keyboardDidHide", "appStateChange",
                                       "statusBarVisibilityChanged", "statusBarOverlayChanged"};
  auto m = [&](const char* plugin, const char* method, ScriptObject options = ScriptObject::object()) {
    return ScriptObject{{"id", id}, {"plugin", plugin}, {"method", method}, {"options", std::move(options)}};
  };
  bool flag = rng() & 1;
  if (i % 24 >= 16) return fileCall(id, i / 24, t, rng);
  switch (i % 16) {
    case 0:
      return m("StatusBar", "setStyle", {{"style", flag ? "DARK" : "LIGHT"}});
    case 1:
      return m("StatusBar", "setBackgroundColor", {{"color", flag ? "#11223344" : "#abcdef"}});
    case 2:
      return m("StatusBar", flag ? "show" : "hide", {{"animation", "NONE"}});
    case 3:
      return m("StatusBar", "getInfo");
    case 4:
      return m("StatusBar", "setOverlaysWebView", {{"overlay", flag}});
    case 5:
      return m("Keyboard", "setAccessoryBarVisible", {{"isVisible", flag}});
    case 6:
      return m("Keyboard", "setStyle", {{"style", flag ? "DARK" : "LIGHT"}});
    case 7:
      return m("Keyboard", "setResizeMode", {{"mode", flag ? "body" : "native"}});
    case 8:
      return m("Keyboard", "getResizeMode");
    case 9:
      return m("Keyboard", "setScroll", {{"isDisabled", flag}});
    case 10:
      return m("Keyboard", "hide");
    case 11:
      return m("App", flag ? "getState" : "getInfo");
    case 12:
      return m("App", "getLaunchUrl");
    case 13: {
      const char* name = events[rng() % std::size(events)];
      // The first letter of the event name leads to the plugin asked for it: "appStateChange" goes
      // to App, and the two names starting with s go to StatusBar.
      const char* plugin = name[0] == 'k' ? "Keyboard" : name[0] == 'a' ? "App" : "StatusBar";
      return m(plugin, "addListener", {{"eventName", name}});
    }
    // The plugin is chosen by `flag`, not by where the listener came from, so the id may be
    // unknown to it. Such a call must be answered as well, and so must the one with "none", used
    // until a first id has been handed out.
    case 14: {
      auto listener = page.someListenerId(rng());
      const char* plugin = flag ? "Keyboard" : "App";
      if (!listener) return m(plugin, "removeListener", {{"listenerId", "none"}});
      return m(plugin, "removeListener", {{"listenerId", *listener}});
    }
    default:
      return m(flag ? "StatusBar" : "Keyboard", "removeAllListeners");
  }
}

TEST(BridgeConcurrency, EveryCallFromManyThreadsIsAnsweredExactlyOnce) {
  constexpr size_t kThreads = 16;
  const size_t perThread = callsPerThread();
  // Declared before the folder, the page and the bridges, so the loop is still running when those
  // are destroyed.
  ThreadedMain main;
  testing_support::TempDir temp;
  ASSERT_TRUE(foundation::Container::setRoot(temp.file("Container")));
  // Thousands of ordinary diagnostics; not the subject here.
  foundation::setLogSink([](const std::string&) {}, true);
  // Both bridges answer to this one page, so call ids must be unique across the two and not just
  // within one.
  auto page = std::make_shared<CountingConnection>();
  auto& app = uikit::Application::shared();
  std::vector<std::shared_ptr<BridgeHost>> bridges;
  // The setup touches application state, so it runs on the main queue's thread. The factory is set
  // before the scenes connect, because connecting them is what brings up the two bridges counted
  // below.
  dispatch::syncOn(dispatch::mainQueue(), [&] {
    registerAppClasses();
    HostEnvironment::shared().reset();
    HostEnvironment::shared().setConnectionFactory([page] { return page; });
    app.reset();
    app.setDelegate(std::make_shared<AppDelegate>());
    app.connectScene(uikit::kWindowSceneSessionRoleApplication, true, {});
    app.connectScene(uikit::kWindowSceneSessionRoleApplication, true, {});
    app.transitionTo(uikit::ApplicationState::active);
    bridges = HostEnvironment::shared().bridges();
  });
  ASSERT_EQ(bridges.size(), 2u);

  // The system meanwhile: the keyboard comes and goes, the app changes state.
  std::atomic<bool> stop{false};
  // Even rounds show the keyboard at height 300 and odd ones hide it; each third round makes the
  // app inactive. Round 0 is show and inactive, 1 hide and active, 2 show and active, 3 hide and
  // inactive. Waiting for the main queue in each round keeps the posts from piling up.
  std::thread system([&] {
    for (int n = 0; !stop.load(); ++n) {
      dispatch::syncOn(dispatch::mainQueue(), [n] {
        auto frame = uikit::Keyboard::frameForHeight(n % 2 ? 0 : 300);
        uikit::Keyboard::post(n % 2 ? uikit::kKeyboardWillHideNotification : uikit::kKeyboardWillShowNotification,
                              frame, 0.01);
        uikit::Application::shared().transitionTo(n % 3 ? uikit::ApplicationState::active
                                                        : uikit::ApplicationState::inactive);
      });
    }
  });

  std::vector<std::thread> callers;
  for (size_t t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      // A fixed seed per thread repeats the same random draws in each run; which listener id a
      // draw leads to still depends on timing.
      std::mt19937 rng(static_cast<unsigned>(t));
      for (size_t i = 0; i < perThread; ++i) {
        // The id ranges of the threads do not overlap and together fill 0 to total - 1: with 10000
        // calls, thread 2 uses 20000 to 29999.
        uint64_t id = t * perThread + i;
        // Adding `t` to the slot puts the threads at different kinds of call at the same moment.
        // Thread 3 at i = 4 sends slot 7 to bridge 1.
        bridges[(t + i) % bridges.size()]->handleCall(mixedCall(id, i + t, t, rng, *page));
      }
    });
  }
  // Joined callers have handed over their calls, but answers may still be on their way, hence the
  // separate wait. The system thread goes on until that wait ends, so its notifications overlap
  // the late answers too.
  for (auto& c : callers) c.join();
  const size_t total = kThreads * perThread;
  bool all = page->waitForAnswers(total, std::chrono::seconds(300));
  stop.store(true);
  system.join();
  // The wait ends as soon as the total is reached. Flushing the calls and then passing an empty
  // block through the main queue gives a surplus answer the chance to arrive before the counts are
  // read.
  for (auto& b : bridges) b->flushCalls();
  dispatch::syncOn(dispatch::mainQueue(), [] {});
  EXPECT_TRUE(all);

  auto answers = page->answers();
  // The size shows that no id is missing but would not reveal a duplicate; the loop below finds
  // those, along with ids outside the range.
  EXPECT_EQ(answers.size(), total);
  size_t wrong = 0;
  for (const auto& [id, count] : answers)
    if (count != 1 || id >= total) ++wrong;
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(page->strays(), 0u);
  for (auto& b : bridges) EXPECT_EQ(b->outstandingCalls(), 0u);
  // The file calls really ran: the shared folder and every thread's own one.
  EXPECT_TRUE(std::filesystem::is_directory(foundation::Container::documents() + "/shared"));
  for (size_t t = 0; t < kThreads; ++t)
    EXPECT_TRUE(std::filesystem::is_directory(foundation::Container::documents() + "/own" + std::to_string(t))) << t;

  // The test lets go of its own references first, so they do not keep the bridges alive past the
  // reset.
  bridges.clear();
  dispatch::syncOn(dispatch::mainQueue(), [&] {
    app.reset();
    HostEnvironment::shared().reset();
  });
  foundation::setLogSink(nullptr);
}

}  // namespace
