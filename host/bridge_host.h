// The bridge runtime for one page: constructs and loads the configured
// plugins, routes page calls by method-table name on its own serial call
// queue, delivers answers and events (keeping retained events until a
// listener takes them), and offers plugins the BridgeHandle facilities.
// Owned by its WebHostViewController.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/app_configuration.h"
#include "host/page_connection.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/mutex.h"
#include "platform/dispatch/queue_checker.h"
#include "plugin/bridge_handle.h"
#include "plugin/plugin_base.h"
#include "plugin/plugin_call.h"

class WebHostViewController;

// The page message answering a call, and the "reject" object of a failed one.
ScriptObject answerMessage(const ScriptObject& callbackId, const CallAnswer& answer);
ScriptObject rejectObject(const CallAnswer& answer);

class BridgeHost final : public BridgeHandle, public CallSink, public std::enable_shared_from_this<BridgeHost> {
 public:
  static std::shared_ptr<BridgeHost> create(const std::shared_ptr<WebHostViewController>& controller,
                                            const std::shared_ptr<webkit::WebView>& webView,
                                            std::shared_ptr<PageConnection> connection, AppConfiguration config);
  ~BridgeHost() override;

  // Constructs every configured plugin and calls its load once.
  void loadPlugins();
  // Adds an already constructed plugin and loads it.
  void installPlugin(const std::shared_ptr<PluginBase>& plugin);
  std::shared_ptr<PluginBase> plugin(const std::string& jsName) const;
  std::vector<std::shared_ptr<PluginBase>> plugins() const;

  // Checks a page message's shape; the error text when it is not a call.
  [[nodiscard]] static std::optional<std::string> validateCall(const ScriptObject& message);
  // Queues a validated call for the call queue. Any thread.
  void handleCall(ScriptObject message);
  // The same for a call already read into its parts (`options` an object or null).
  void handleCall(ScriptObject id, std::string pluginName, std::string methodName, ScriptObject options);
  // Waits until every call queued so far has been invoked.
  void flushCalls();
  // Calls created and not yet settled.
  size_t outstandingCalls();
  // Stops listening: later answers are dropped and unanswered calls are no
  // longer a breach.
  void shutdown();

  // BridgeHandle
  std::shared_ptr<uikit::ViewController> viewController() const override;
  std::shared_ptr<webkit::WebView> webView() const override;
  const HostConfiguration& config() const override { return config_.host; }
  void evaluateScript(const std::string& script) override;
  void firePageEvent(const std::string& name, const std::string& target,
                     const std::optional<std::string>& data) override;
  StatusBarStyle statusBarStyle() const override;
  void setStatusBarStyle(StatusBarStyle style) override;
  bool statusBarVisible() const override;
  void setStatusBarVisible(bool visible) override;
  StatusBarAnimation statusBarAnimation() const override;
  void setStatusBarAnimation(StatusBarAnimation animation) override;
  void emitEvent(const std::string& pluginName, const std::string& eventName, const std::optional<ScriptObject>& data,
                 bool retainUntilConsumed) override;
  PluginSettings settingsFor(const std::string& pluginName) const override;

  // CallSink
  void deliver(const PluginCall& call, const CallAnswer& answer) override;
  bool accepting() const override { return accepting_.load(); }
  size_t unreadBytes() const override { return connection_ ? connection_->unreadBytes() : 0; }
  void deliverStreamed(const PluginCall& call, const ScriptObject& data, const std::string& key,
                       StreamedText& text) override;

  const std::shared_ptr<PageConnection>& connection() const { return connection_; }
  dispatch::SerialQueue& callQueue() { return *callQueue_; }
  // Listener ids registered for plugin `pluginName`'s event `eventName`.
  std::vector<std::string> listeners(const std::string& pluginName, const std::string& eventName) const;
  size_t retainedCount(const std::string& pluginName, const std::string& eventName) const;

 private:
  BridgeHost() = default;
  // A call on its way to the call queue. The call queue copies its texts
  // into the PluginCall and hands it back to be freed by a thread that queues
  // calls: memory freed on another thread than the one that allocated it
  // goes through the allocator's locked slow path, on both threads.
  struct QueuedCall {
    ScriptObject id;
    std::string plugin;
    std::string method;
    ScriptObject options;
    // Queued on the call queue itself: its texts are allocated and freed on
    // that thread either way, so they move instead of being copied.
    bool local = false;
  };
  void enqueue(QueuedCall queued);
  // Runs the calls queued so far, on the call queue.
  void runQueued();
  void runCall(QueuedCall& queued) REQUIRES(onCallQueue_);
  void invokeCall(const PluginCallRef& call) REQUIRES(onCallQueue_);
  // The call for `queued`, now open; null when an open (unsettled or
  // kept-alive) call has its id.
  PluginCallRef openCall(QueuedCall& queued);
  void addListener(const PluginCallRef& call);
  void removeListener(const PluginCallRef& call, bool all);
  void sendEvent(const std::string& pluginName, const std::string& eventName, const std::string& listenerId,
                 const std::optional<ScriptObject>& data);

  std::weak_ptr<WebHostViewController> controller_;
  std::weak_ptr<webkit::WebView> webView_;
  std::shared_ptr<PageConnection> connection_;
  AppConfiguration config_;
  std::unique_ptr<dispatch::SerialQueue> callQueue_;
  dispatch::QueueChecker onCallQueue_;
  dispatch::QueueChecker onMain_;
  std::atomic<bool> accepting_{true};

  // A plugin with its script name and method names, read once when it is
  // installed: the table never changes after construction, and reading it
  // per call would copy it.
  struct Route {
    std::string jsName;
    std::shared_ptr<PluginBase> plugin;
    std::vector<std::string> methods;
  };
  using Routes = std::vector<Route>;
  std::shared_ptr<const Routes> routes() const;
  void addRoutes(const std::vector<std::shared_ptr<PluginBase>>& added);

  mutable dispatch::Mutex pluginsMutex_;
  std::vector<std::shared_ptr<PluginBase>> plugins_ GUARDED_BY(pluginsMutex_);
  std::shared_ptr<const Routes> routes_ GUARDED_BY(pluginsMutex_) = std::make_shared<const Routes>();
  std::atomic<uint64_t> routesVersion_{0};
  std::shared_ptr<const Routes> queueRoutes_ GUARDED_BY(onCallQueue_);
  uint64_t queueRoutesVersion_ GUARDED_BY(onCallQueue_) = 0;

  struct Listener {
    std::string id;
    std::string pluginName;
    std::string eventName;
  };
  mutable dispatch::Mutex eventsMutex_;
  std::vector<Listener> listeners_ GUARDED_BY(eventsMutex_);
  std::map<std::pair<std::string, std::string>, std::vector<std::optional<ScriptObject>>> retained_
      GUARDED_BY(eventsMutex_);
  uint64_t nextListenerId_ GUARDED_BY(eventsMutex_) = 1;

  // Calls left open after their method returned; a call answered within its
  // method never enters (none can be opened meanwhile: calls open on the call
  // queue). `openCount_` mirrors the size so the call queue skips the lock
  // while nothing is open, and `invoking_` counts the call being invoked.
  dispatch::Mutex callsMutex_;
  std::vector<std::weak_ptr<PluginCall>> calls_ GUARDED_BY(callsMutex_);
  std::atomic<size_t> openCount_{0};
  std::atomic<size_t> invoking_{0};
  void keepIfOpen(const PluginCallRef& call);

  // Calls wait here instead of in a task each, so queueing one allocates
  // nothing once the vectors have grown; one task runs all that have come.
  dispatch::Mutex inboxMutex_;
  std::vector<QueuedCall> incoming_ GUARDED_BY(inboxMutex_);
  std::vector<QueuedCall> spent_ GUARDED_BY(inboxMutex_);  // run, to be freed by the next handleCall
  bool drainPosted_ GUARDED_BY(inboxMutex_) = false;
  std::vector<QueuedCall> running_ GUARDED_BY(onCallQueue_);
};
