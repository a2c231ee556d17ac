/*
 * Carries page calls from the thread that hands them in to plugin methods, and answers and events
 * back to the page. handleCall puts a call in an inbox; one task on the serial call queue then
 * takes the whole inbox, opens each call, finds its route and invokes the plugin. Answers leave
 * through deliver or deliverStreamed and events through sendEvent, until shutdown clears
 * accepting_. Plugins with their routes, listeners, open calls and the inbox each have their own
 * mutex; loading and invoking plugins and sending to the page happen with none of these held.
 */
#include "host/bridge_host.h"

#include <algorithm>
#include <exception>
#include <type_traits>

#include "host/host_bridge_services.h"
#include "host/plugin_registry.h"
#include "host/web_host_view_controller.h"
#include "platform/dispatch/mutex.h"
#include "platform/foundation/log.h"
#include "platform/webkit/web_view.h"

std::shared_ptr<BridgeHost> BridgeHost::create(const std::shared_ptr<WebHostViewController>& controller,
                                               const std::shared_ptr<webkit::WebView>& webView,
                                               std::shared_ptr<PageConnection> connection, AppConfiguration config) {
  // Plugins reach the host's HTTP requests and launch URL through these.
  installHostBridgeServices();
  // The constructor is private, so make_shared cannot reach it. The bridge must be owned by a
  // shared_ptr from the start, because weak_from_this is handed to plugins, calls and queued
  // tasks.
  std::shared_ptr<BridgeHost> bridge(new BridgeHost());
  bridge->controller_ = controller;
  bridge->webView_ = webView;
  bridge->connection_ = std::move(connection);
  bridge->config_ = std::move(config);
  bridge->callQueue_ = std::make_unique<dispatch::SerialQueue>("bridge.calls");
  // enqueue and runQueued ask this checker whether they are on the call queue, so it must be bound
  // before the first call comes in.
  bridge->onCallQueue_.bind(bridge->callQueue_.get());
  return bridge;
}

BridgeHost::~BridgeHost() {
  // Comes first, so whatever a plugin or a late call still answers during teardown is dropped
  // instead of sent.
  shutdown();
  std::vector<std::shared_ptr<PluginBase>> doomed;
  {
    dispatch::MutexLock lock(pluginsMutex_);
    // Swapped out under the lock and released after it, so no plugin reference is dropped while
    // pluginsMutex_ is held.
    doomed.swap(plugins_);
  }
  doomed.clear();
  // Reset by hand: members are destroyed in reverse order of declaration, so the inbox, the open
  // calls and the listeners would otherwise go before the queue whose tasks use them.
  callQueue_.reset();
}

// Only the way out to the page closes here. Queued calls still run and their methods are still
// invoked; each sending method checks the flag itself. Nothing sets it back to true.
void BridgeHost::shutdown() { accepting_.store(false); }

void BridgeHost::loadPlugins() {
  const auto& wanted = config_.pluginClasses;
  std::vector<std::shared_ptr<PluginBase>> created;
  for (const auto& cls : pluginClasses()) {
    // An empty list in the configuration selects every registered class, not none.
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), cls.className) == wanted.end()) continue;
    auto plugin = cls.create(weak_from_this(), cls.className, cls.jsName);
    if (plugin) created.push_back(plugin);
  }
  {
    dispatch::MutexLock lock(pluginsMutex_);
    // Replaces the list and empties the routes, so plugins installed earlier drop out.
    // installPlugin therefore belongs after loadPlugins.
    plugins_ = created;
    routes_ = std::make_shared<const Routes>();
    routesVersion_.fetch_add(1, std::memory_order_release);
  }
  // Routes for all the new plugins are in place before the first load runs, so a load can already
  // find the others through plugin(). The loads run without pluginsMutex_, which plugin() takes.
  addRoutes(created);
  for (auto& p : created) p->load();
}

void BridgeHost::installPlugin(const std::shared_ptr<PluginBase>& plugin) {
  {
    dispatch::MutexLock lock(pluginsMutex_);
    plugins_.push_back(plugin);
  }
  addRoutes({plugin});
  plugin->load();
}

void BridgeHost::addRoutes(const std::vector<std::shared_ptr<PluginBase>>& added) {
  Routes extra;
  // The plugins are asked for their names and methods before the lock is taken, so the lock covers
  // only the copy and the swap of the table.
  for (const auto& p : added) {
    Route route{p->getJsName(), p, {}};
    for (const auto& entry : p->getPluginMethods()) route.methods.push_back(entry.name);
    extra.push_back(std::move(route));
  }
  dispatch::MutexLock lock(pluginsMutex_);
  // Published tables are never edited: the new routes go into a copy, and a reader holding the old
  // table keeps a complete one. New routes go to the end and lookup takes the first match, so with
  // two plugins of one name the earlier wins.
  auto next = std::make_shared<Routes>(*routes_);
  for (auto& r : extra) next->push_back(std::move(r));
  routes_ = std::move(next);
  // Moves only after the new table is stored. The release pairs with the acquire load in
  // invokeCall, so a call queue that sees the new version also gets at least that table.
  routesVersion_.fetch_add(1, std::memory_order_release);
}

std::shared_ptr<const BridgeHost::Routes> BridgeHost::routes() const {
  dispatch::MutexLock lock(pluginsMutex_);
  return routes_;
}

std::shared_ptr<PluginBase> BridgeHost::plugin(const std::string& jsName) const {
  dispatch::MutexLock lock(pluginsMutex_);
  for (const auto& p : plugins_)
    if (p->getJsName() == jsName) return p;
  return nullptr;
}

std::vector<std::shared_ptr<PluginBase>> BridgeHost::plugins() const {
  // Returns a copy, so the caller can walk the plugins without the lock while others are being
  // installed.
  dispatch::MutexLock lock(pluginsMutex_);
  return plugins_;
}

namespace {

// Run calls wait for their thread to free them up to this many (a backlog
// of a pipelined burst reaches tens of thousands); beyond it the call queue
// frees them itself, so a burst is not kept until the next call.
constexpr size_t kHandedBackCalls = size_t(1) << 16;
// The room the lists keep after a burst.
constexpr size_t kKeptRoom = 4096;

// The members of a call, found in one pass over the message: each lookup by
// name would walk the members again. Message objects hold each key once.
template <class Json>
struct CallMembers {
  Json* id = nullptr;
  Json* plugin = nullptr;
  Json* method = nullptr;
  Json* options = nullptr;
};

// The message must be an object, as get_ref throws otherwise; both callers test that first. The
// pointers lead into the message and hold only while it lives unchanged. A const message gives
// const pointers for validateCall, a mutable one gives handleCall pointers it can move from.
// Unknown keys are ignored.
template <class Json>
CallMembers<Json> findCallMembers(Json& message) {
  using Object = std::conditional_t<std::is_const_v<Json>, const ScriptObject::object_t, ScriptObject::object_t>;
  CallMembers<Json> found;
  for (auto& [key, value] : message.template get_ref<Object&>()) {
    if (key == "id")
      found.id = &value;
    else if (key == "plugin")
      found.plugin = &value;
    else if (key == "method")
      found.method = &value;
    else if (key == "options")
      found.options = &value;
  }
  return found;
}

// Reports the first problem only. A missing member is a null pointer and gets the same text as one
// of the wrong type. Options may be absent or null, but
// {"id":1,"plugin":"A","method":"b","options":[]} fails on its array.
template <class Json>
std::optional<std::string> checkCallMembers(const CallMembers<Json>& m) {
  if (!m.id || !(m.id->is_number() || m.id->is_string())) return "\"id\" must be a number or a string";
  if (!m.plugin || !m.plugin->is_string()) return "\"plugin\" must be a string";
  if (!m.method || !m.method->is_string()) return "\"method\" must be a string";
  if (m.options && !m.options->is_object() && !m.options->is_null()) return "\"options\" must be an object";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> BridgeHost::validateCall(const ScriptObject& message) {
  if (!message.is_object()) return "message is not a JSON object";
  return checkCallMembers(findCallMembers(message));
}

void BridgeHost::handleCall(ScriptObject message) {
  // Only validated messages come here; anything else is dropped with a log
  // line, as the task that failed on it used to be.
  if (!message.is_object()) return foundation::systemLog("Bridge: dropped a call that is not an object");
  auto members = findCallMembers(message);
  if (auto problem = checkCallMembers(members)) {
    foundation::systemLog("Bridge: dropped a call that is not one: " + *problem);
    return;
  }
  // Nothing may read the message's id, plugin or method after this, as their contents have moved
  // into the queued call.
  QueuedCall queued{std::move(*members.id), std::move(members.plugin->template get_ref<std::string&>()),
                    std::move(members.method->template get_ref<std::string&>()), ScriptObject()};
  // Moved, not copied: options may hold a whole file.
  if (members.options && members.options->is_object()) queued.options = std::move(*members.options);
  enqueue(std::move(queued));
}

// Unlike the overload above, nothing is checked or logged here: options that are not an object
// turn into null, and the id goes on as given.
void BridgeHost::handleCall(ScriptObject id, std::string pluginName, std::string methodName, ScriptObject options) {
  enqueue(QueuedCall{std::move(id), std::move(pluginName), std::move(methodName),
                     options.is_object() ? std::move(options) : ScriptObject()});
}

void BridgeHost::enqueue(QueuedCall queued) {
  queued.local = onCallQueue_.onQueue();
  // One list per queueing thread. It is empty between calls, so the swap below hands spent_ an
  // empty vector and takes the run calls in constant time, keeping the lock short.
  thread_local std::vector<QueuedCall> doomed;
  bool post = false;
  {
    dispatch::MutexLock lock(inboxMutex_);
    incoming_.push_back(std::move(queued));
    if (!spent_.empty()) doomed.swap(spent_);
    // Only the first call after a drain posts a task. Three calls queued before the task starts
    // give one task that runs all three.
    post = !drainPosted_;
    drainPosted_ = true;
  }
  // The message was allocated on this thread, and is freed here.
  doomed.clear();
  // clear() keeps the capacity, so only a swap with a new vector gives it back. After a burst of
  // 10,000 calls the capacity is above 4096 and is released; smaller lists keep theirs for reuse.
  if (doomed.capacity() > kKeptRoom) std::vector<QueuedCall>().swap(doomed);
  if (!post) return;
  // A weak reference, so a waiting task does not keep the bridge alive. If the bridge is gone when
  // the task runs, its calls are dropped.
  std::weak_ptr<BridgeHost> weak = weak_from_this();
  callQueue_->async([weak] {
    if (auto self = weak.lock()) self->runQueued();
  });
}

void BridgeHost::runQueued() {
  onCallQueue_.check("BridgeHost::runQueued");
  {
    dispatch::MutexLock lock(inboxMutex_);
    // running_ is empty here, as each run ends by clearing it, so incoming_ gets an empty vector
    // back. Calls queued by a running method go to incoming_ and never move the elements the loop
    // below refers to.
    running_.swap(incoming_);
    // Cleared under the same lock as the swap. A call that arrives later finds false and posts a
    // new task; cleared any later, such a call could be left in the inbox with no task to run it.
    drainPosted_ = false;
  }
  for (size_t i = 0; i < running_.size(); ++i) {
    // What the calls before the last have answered goes out before it runs,
    // as it would before the last task of the queue: the last may take long.
    if (i > 0 && i + 1 == running_.size()) callQueue_->runIdleHandlerIfIdle();
    // One failing call must not take the rest with it.
    try {
      runCall(running_[i]);
    } catch (const std::exception& e) {
      foundation::systemLog(std::string("Bridge: a call failed and was skipped: ") + e.what());
    } catch (...) {
      foundation::systemLog("Bridge: a call failed and was skipped");
    }
  }
  {
    dispatch::MutexLock lock(inboxMutex_);
    // The limit is 65,536 calls. With 60,000 still waiting in spent_ and 10,000 just run, the sum
    // of 70,000 is over it, and the 10,000 are freed below.
    if (spent_.size() + running_.size() <= kHandedBackCalls) {
      if (spent_.empty()) {
        spent_.swap(running_);
      } else {
        for (auto& q : running_) spent_.push_back(std::move(q));
      }
    }
  }
  // What did not go back (the queueing thread has not come for many calls)
  // is freed here.
  running_.clear();
  if (running_.capacity() > kKeptRoom) std::vector<QueuedCall>().swap(running_);
}

// Waits for methods to be invoked, not for answers: a call whose method returned without settling
// it is still open afterwards.
void BridgeHost::flushCalls() { callQueue_->flush(); }

// Calls still waiting in the inbox are not counted, so flush first to include them. Settled calls,
// and those nobody holds any more, are removed before counting.
size_t BridgeHost::outstandingCalls() {
  dispatch::MutexLock lock(callsMutex_);
  std::erase_if(calls_, [](const auto& w) {
    auto c = w.lock();
    return !c || c->isSettled();
  });
  openCount_.store(calls_.size(), std::memory_order_release);
  // A call being invoked counts as open until its method has returned (one
  // just listed may count twice for a moment: never too few).
  return calls_.size() + invoking_.load(std::memory_order_acquire);
}

// The call is listed before invoking_ goes down, so outstandingCalls never misses it in between.
// The list holds weak references and does not keep a call alive; one that settles just after the
// test is removed by the next sweep.
void BridgeHost::keepIfOpen(const PluginCallRef& call) {
  if (!call->isSettled()) {
    dispatch::MutexLock lock(callsMutex_);
    calls_.push_back(call);
    openCount_.store(calls_.size(), std::memory_order_release);
  }
  invoking_.fetch_sub(1, std::memory_order_release);
}

PluginCallRef BridgeHost::openCall(QueuedCall& queued) {
  // Only the call queue adds to the list: nothing listed, nothing to check.
  if (openCount_.load(std::memory_order_acquire) != 0) {
    dispatch::MutexLock lock(callsMutex_);
    // Settled calls leave here, so the list holds only the open ones.
    bool inUse = false;
    // One pass does both jobs: it removes finished calls and looks for the id among those still
    // open. An id is thus free again once its call has settled.
    std::erase_if(calls_, [&](const auto& w) {
      auto c = w.lock();
      if (!c || c->isSettled()) return true;
      if (c->callbackId() == queued.id) inUse = true;
      return false;
    });
    openCount_.store(calls_.size(), std::memory_order_release);
    // Returns before anything is moved out of `queued`, because runCall still needs the id for its
    // message.
    if (inUse) return nullptr;
  }
  // The id and names are copied, so what the queueing thread allocated goes
  // back to it; options are moved: they may hold a whole file.
  ScriptObject options = queued.options.is_object() ? std::move(queued.options) : ScriptObject();
  auto call = queued.local ? std::make_shared<PluginCall>(std::move(queued.id), std::move(queued.plugin),
                                                          std::move(queued.method), std::move(options),
                                                          weak_from_this())
                           : std::make_shared<PluginCall>(queued.id, queued.plugin, queued.method,
                                                          std::move(options), weak_from_this());
  // Counted only once the call exists, so a throw while creating it leaves the count right.
  // keepIfOpen takes it back, exactly once per opened call.
  invoking_.fetch_add(1, std::memory_order_acq_rel);
  return call;
}

void BridgeHost::runCall(QueuedCall& queued) {
  // Any answer to a second call with an open call's id would reach the
  // first call's promise; the second is refused without an answer by id.
  auto call = openCall(queued);
  if (call) {
    // Whichever way the call leaves here (answered, refused, thrown), it is
    // listed if still open.
    struct Keep {
      BridgeHost* host;
      const PluginCallRef& call;
      ~Keep() { host->keepIfOpen(call); }
    } keep{this, call};
    return invokeCall(call);
  }
  {
    const auto& id = queued.id;
    // dump throws on invalid UTF-8 by default; with `replace`, a malformed string id still gives a
    // readable text.
    std::string text = "call id " + id.dump(-1, ' ', false, ScriptObject::error_handler_t::replace) +
                       " is already in use by an open call";
    foundation::systemLog("Bridge: refused a call: " + text);
    // Carries no "id" member: for id 7 the page gets {"error":"call id 7 is already in use by an
    // open call"}, and the first call's promise stays pending.
    if (accepting_.load() && connection_) connection_->send(ScriptObject{{"error", text}});
  }
}

void BridgeHost::invokeCall(const PluginCallRef& call) {
  const std::string& pluginName = call->pluginName();
  const std::string& method = call->methodName();
  // Outside the app's capabilities nothing of the plugin runs.
  if (!config_.host.capabilities.allowsCall(pluginName, method)) {
    call->reject(notAllowedCallMessage(pluginName, method), kNotAllowedCode);
    return;
  }

  // The table changes only when plugins are added: the call queue keeps its
  // own reference and takes a new one when the version moves.
  if (uint64_t version = routesVersion_.load(std::memory_order_acquire);
      !queueRoutes_ || version != queueRoutesVersion_) {
    // The version is read before the table. If plugins are added in between, a newer table is kept
    // under the older version, which costs one more reload on the next call but never leaves a
    // stale table in use.
    queueRoutes_ = routes();
    queueRoutesVersion_ = version;
  }
  const auto& table = queueRoutes_;
  auto route = std::find_if(table->begin(), table->end(), [&](const Route& r) { return r.jsName == pluginName; });
  if (route == table->end()) {
    call->reject("\"" + pluginName + "\" plugin is not implemented", kNotImplementedCode);
    return;
  }
  // The reference stays valid even if the method installs a plugin: that replaces routes_, while
  // queueRoutes_ changes only at a later call.
  const auto& target = route->plugin;
  // The bridge answers these three names itself for any routed plugin, before looking at the
  // plugin's own methods, so a plugin method of the same name is not reached. The capability check
  // above applies to them too.
  if (method == "addListener") return addListener(call);
  if (method == "removeListener") return removeListener(call, false);
  if (method == "removeAllListeners") return removeListener(call, true);

  bool listed = std::find(route->methods.begin(), route->methods.end(), method) != route->methods.end();
  if (!listed) {
    call->reject("\"" + pluginName + "." + method + "()\" is not implemented", kNotImplementedCode);
    return;
  }
  // Nothing a plugin throws may cross the bridge.
  try {
    // False from invoke is answered like an unlisted method, so the page sees one error for both.
    if (!target->invoke(method, call))
      call->reject("\"" + pluginName + "." + method + "()\" is not implemented", kNotImplementedCode);
  } catch (const std::exception& e) {
    foundation::systemLog("Bridge: " + pluginName + "." + method + " threw: " + e.what());
    // The method may have answered before it threw; that answer stands and the exception is only
    // logged.
    if (!call->isSettled()) call->reject(std::string("Internal error: ") + e.what());
  } catch (...) {
    foundation::systemLog("Bridge: " + pluginName + "." + method + " threw");
    if (!call->isSettled()) call->reject("Internal error");
  }
}

void BridgeHost::addListener(const PluginCallRef& call) {
  auto eventName = call->getString("eventName");
  if (!eventName || eventName->empty()) {
    call->reject("Must provide an eventName");
    return;
  }
  std::string id;
  std::vector<std::optional<ScriptObject>> pending;
  {
    // Adding the listener and taking the retained events are one step under the lock. An emitEvent
    // on another thread either retained its event before this or finds the listener after it, so
    // no event falls in between.
    dispatch::MutexLock lock(eventsMutex_);
    id = std::to_string(nextListenerId_++);
    listeners_.push_back(Listener{id, call->pluginName(), *eventName});
    auto it = retained_.find({call->pluginName(), *eventName});
    if (it != retained_.end()) {
      pending = std::move(it->second);
      // Retained events go to the first listener only; a second one for the same event starts with
      // nothing.
      retained_.erase(it);
    }
  }
  // Answered before the retained events are sent, so the page can learn the listener id those
  // events carry.
  call->resolve(ScriptObject{{"listenerId", id}});
  for (const auto& data : pending) sendEvent(call->pluginName(), *eventName, id, data);
}

void BridgeHost::removeListener(const PluginCallRef& call, bool all) {
  std::string plugin = call->pluginName();
  if (all) {
    dispatch::MutexLock lock(eventsMutex_);
    std::erase_if(listeners_, [&](const Listener& l) { return l.pluginName == plugin; });
  } else {
    auto id = call->getString("listenerId");
    if (!id) {
      call->reject("Must provide a listenerId");
      return;
    }
    dispatch::MutexLock lock(eventsMutex_);
    // Both plugin and id must match, so a call to one plugin cannot remove another's listener. An
    // unknown id removes nothing and still resolves.
    std::erase_if(listeners_, [&](const Listener& l) { return l.pluginName == plugin && l.id == *id; });
  }
  call->resolve();
}

std::vector<std::string> BridgeHost::listeners(const std::string& pluginName, const std::string& eventName) const {
  dispatch::MutexLock lock(eventsMutex_);
  std::vector<std::string> out;
  for (const auto& l : listeners_)
    if (l.pluginName == pluginName && l.eventName == eventName) out.push_back(l.id);
  return out;
}

size_t BridgeHost::retainedCount(const std::string& pluginName, const std::string& eventName) const {
  dispatch::MutexLock lock(eventsMutex_);
  auto it = retained_.find({pluginName, eventName});
  return it == retained_.end() ? 0 : it->second.size();
}

void BridgeHost::emitEvent(const std::string& pluginName, const std::string& eventName,
                           const std::optional<ScriptObject>& data, bool retainUntilConsumed) {
  std::vector<std::string> targets;
  {
    dispatch::MutexLock lock(eventsMutex_);
    for (const auto& l : listeners_)
      if (l.pluginName == pluginName && l.eventName == eventName) targets.push_back(l.id);
    // Events are retained only while nobody listens, in the order emitted and without a limit:
    // three emits keep three entries, including those without data. Without retainUntilConsumed
    // the event is dropped.
    if (targets.empty()) {
      if (retainUntilConsumed) retained_[{pluginName, eventName}].push_back(data);
      return;
    }
  }
  // Sent from the copied ids after the lock is released, so a slow connection does not block
  // adding or removing listeners.
  for (const auto& id : targets) sendEvent(pluginName, eventName, id, data);
}

void BridgeHost::sendEvent(const std::string& pluginName, const std::string& eventName, const std::string& listenerId,
                           const std::optional<ScriptObject>& data) {
  if (!accepting_.load() || !connection_) return;
  ScriptObject message = {{"event", eventName}, {"plugin", pluginName}, {"listenerId", listenerId}};
  // An event without data has no "data" member at all, rather than a null one.
  if (data) message["data"] = *data;
  connection_->send(message);
}

ScriptObject answerMessage(const ScriptObject& callbackId, const CallAnswer& answer) {
  ScriptObject message = ScriptObject::object();
  message["id"] = callbackId;
  if (answer.success) {
    // "resolve" is present even without data: call 7 gives {"id":7,"resolve":null}, so a success
    // can be told from a failure by its key.
    message["resolve"] = answer.data ? *answer.data : ScriptObject(nullptr);
  } else {
    message["reject"] = rejectObject(answer);
  }
  return message;
}

// Code and data appear only when set; a plain reject("Internal error") gives {"message":"Internal
// error"}.
ScriptObject rejectObject(const CallAnswer& answer) {
  ScriptObject reject = {{"message", answer.message}};
  if (answer.code) reject["code"] = *answer.code;
  if (answer.data) reject["data"] = *answer.data;
  return reject;
}

void PageConnection::sendAnswer(const ScriptObject& callbackId, const CallAnswer& answer) {
  send(answerMessage(callbackId, answer));
}

void BridgeHost::deliver(const PluginCall& call, const CallAnswer& answer) {
  if (!accepting_.load() || !connection_) return;
  connection_->sendAnswer(call.callbackId(), answer);
}

void PageConnection::sendStreamedAnswer(const ScriptObject& callbackId, const ScriptObject& data,
                                        const std::string& key, StreamedText& text) {
  // The streamed text is gathered into one answer and takes the ordinary path, so it is in memory
  // as a whole before it is sent.
  sendAnswer(callbackId, CallSink::gatherStreamed(data, key, text));
}

void BridgeHost::deliverStreamed(const PluginCall& call, const ScriptObject& data, const std::string& key,
                                 StreamedText& text) {
  if (!accepting_.load() || !connection_) return;
  connection_->sendStreamedAnswer(call.callbackId(), data, key, text);
}

std::shared_ptr<uikit::ViewController> BridgeHost::viewController() const {
  // View objects belong to the main thread. The result is null once the controller is gone, since
  // the bridge holds it weakly.
  onMain_.check("BridgeHost::viewController");
  return controller_.lock();
}

std::shared_ptr<webkit::WebView> BridgeHost::webView() const {
  onMain_.check("BridgeHost::webView");
  return webView_.lock();
}

// Can be called off the main thread, as webView() is reached only inside the task. The script is
// copied because the task outlives this call, and it is silently dropped if the bridge or the view
// has gone by then.
void BridgeHost::evaluateScript(const std::string& script) {
  std::weak_ptr<BridgeHost> weak = weak_from_this();
  dispatch::mainQueue().async([weak, script] {
    auto self = weak.lock();
    if (!self) return;
    if (auto view = self->webView()) view->evaluateJavaScript(script);
  });
}

void BridgeHost::firePageEvent(const std::string& name, const std::string& target,
                               const std::optional<std::string>& data) {
  if (accepting_.load() && connection_) connection_->fireDomEvent(name, target, data);
}

// The status bar state lives in the controller. Once that is gone, the getters here return fixed
// values (default style, not visible, fade) and the setters do nothing.
StatusBarStyle BridgeHost::statusBarStyle() const {
  auto c = controller_.lock();
  return c ? c->statusBarStyle() : StatusBarStyle::defaultStyle;
}

void BridgeHost::setStatusBarStyle(StatusBarStyle style) {
  if (auto c = controller_.lock()) c->setStatusBarStyle(style);
}

bool BridgeHost::statusBarVisible() const {
  auto c = controller_.lock();
  return c ? c->statusBarVisible() : false;
}

void BridgeHost::setStatusBarVisible(bool visible) {
  if (auto c = controller_.lock()) c->setStatusBarVisible(visible);
}

StatusBarAnimation BridgeHost::statusBarAnimation() const {
  auto c = controller_.lock();
  return c ? c->statusBarAnimation() : StatusBarAnimation::fade;
}

void BridgeHost::setStatusBarAnimation(StatusBarAnimation animation) {
  if (auto c = controller_.lock()) c->setStatusBarAnimation(animation);
}

PluginSettings BridgeHost::settingsFor(const std::string& pluginName) const { return config_.settingsFor(pluginName); }
