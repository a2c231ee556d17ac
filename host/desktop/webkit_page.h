// One page in a WebKitGTK web view: serves app://localhost/ from the web
// folder, injects the bridge script into the top frame, accepts bridge
// messages only from the app's own page, and is the bridge's PageConnection
// and script backend. Created by the desktop host; its widget lives in the
// desktop window.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/desktop/host_requests.h"
#include "host/desktop/page_policy.h"
#include "host/desktop/signal_connection.h"
#include "host/page_connection.h"
#include "platform/dispatch/mutex.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

class BridgeHost;

class WebKitPage final : public PageConnection,
                         private PageMessageSink,
                         public std::enable_shared_from_this<WebKitPage> {
 public:
  using HostReply = ::HostReply;
  // A request the page makes of the host itself ({"host": kind, ...}).
  using HostHandler = std::function<void(const std::string& kind, const ScriptObject& payload, HostReply reply)>;

  struct Settings {
    std::string webRoot;
    std::vector<std::string> allowedOrigins;
    bool trace = false;
    // A dev run's loopback origin ("http://127.0.0.1:5173"): its top-level
    // pages get the bridge as the app's own do. Empty: none.
    std::string devOrigin;
    // The Content-Security-Policy header of the app's own pages, when set.
    std::string contentSecurityPolicy;
    // Where the engine keeps what the page stores (local storage, IndexedDB,
    // cookies, service workers) and its HTTP cache; both empty: nothing is
    // kept past the run.
    std::string dataDirectory, cacheDirectory;
    // Developer extras and the engine's navigation and inspection menu items.
    bool developerExtras = false;
    // A WebDriver session drives this view (WebKitWebDriver starts the
    // binary with --automation); the view is its browsing context.
    bool automation = false;
  };
  // Main thread, after gtk_init.
  static std::shared_ptr<WebKitPage> create(Settings settings);
  ~WebKitPage() override;

  GtkWidget* widget() const;
  WebKitWebView* webView() const { return view_; }
  // Loads a path of the web folder ("index.html?tour=1").
  void loadAppPath(const std::string& pathAndQuery);
  // Loads a page of the dev run's origin.
  void loadUri(const std::string& uri);
  void setHostHandler(HostHandler handler) { hostHandler_ = std::move(handler); }
  // Called whenever a new document of the view is committed.
  void setCommitObserver(std::function<void(const std::string& uri)> observer) { onCommit_ = std::move(observer); }
  // Called when the document has finished loading, or failed to.
  void setLoadObserver(std::function<void(bool ok, const std::string& error)> observer) {
    onLoad_ = std::move(observer);
  }
  // Called for a top-level navigation away from the app (opened outside).
  void setExternalNavigationObserver(std::function<void(const std::string& uri)> o) { onExternal_ = std::move(o); }
  // Called when the view is asked to close (a WebDriver session ending).
  void setCloseObserver(std::function<void()> observer) { closeObserver_ = std::move(observer); }
  // Messages refused by the origin and token check.
  size_t refusedMessages() const { return refused_.load(); }
  // Messages the page has sent (calls, host requests, console lines).
  uint64_t pageMessages() const { return pageMessages_.load(); }
  // Monotonic microseconds of the last bridge traffic either way.
  int64_t lastActivity() const { return lastActivity_.load(); }
  void reload();
  // Counts as bridge traffic now.
  void touch();
  void showInspector();
  // The first script of the current document that was asked for and not
  // found, as a page error naming it and where it is imported; absent when
  // none was missing. `failedScript`: the script whose load failed. Main thread.
  std::optional<ConsoleEntry> missingScript(const std::string& failedScript) const;
  // "url:line:column" where a script of the current document writes the
  // quoted `specifier`, or empty. Main thread.
  std::string locateSpecifier(const std::string& specifier) const;
  // The web view's safe-area insets for the page's CSS and page API.
  void setSafeArea(double top, double right, double bottom, double left);
  // The simulated screen in points and its turn (0 or 90 degrees): what the
  // page's `screen` and `window.orientation` say; a new turn fires
  // "orientationchange".
  void setScreen(double width, double height, int orientation);

  // Main thread. Runs `script` in the page's main world.
  void evaluate(const std::string& script, webkit::ScriptCompletion completion);

  // PageConnection
  void send(const ScriptObject& message) override;
  void sendAnswer(const ScriptObject& callbackId, const CallAnswer& answer) override;
  void sendStreamedAnswer(const ScriptObject& callbackId, const ScriptObject& data, const std::string& key,
                          StreamedText& text) override;
  void fireDomEvent(const std::string& name, const std::string& target,
                    const std::optional<std::string>& data) override;
  std::shared_ptr<webkit::ScriptBackend> scriptBackend() override { return backend_; }
  // Messages sent that the page has not run yet (queued for the main loop
  // or evaluating).
  size_t unreadBytes() const override { return unread_->load(); }

 private:
  explicit WebKitPage(Settings settings);
  void setUp();
  // PageMessageSink
  void refused(const std::string& reason) override;
  void hostRequest(const std::string& kind, const ScriptObject& payload, const ScriptObject& hostId) override;
  void call(ScriptObject message) override;
  void sendInDocument(std::string script, uint64_t document);
  void installBridgeScript();
  // `parts`: large option texts posted beside the message.
  void onMessage(std::string_view text, std::span<const std::string_view> parts);
  void serve(void* request);
  // The app's own page, or a page of the dev run's origin.
  bool bridged(const char* uri) const;
  std::shared_ptr<BridgeHost> bridge() const;
  void sendToPage(std::string script);
  friend struct WebKitPageCallbacks;

  Settings settings_;
  SchemeRoutes routes_;
  std::string token_;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::shared_ptr<webkit::ScriptBackend> backend_;
  HostHandler hostHandler_;
  std::function<void(const std::string&)> onCommit_;
  std::function<void(bool, const std::string&)> onLoad_;
  std::function<void(const std::string&)> onExternal_;
  std::function<void()> closeObserver_;
  std::atomic<size_t> refused_{0};
  std::atomic<int64_t> lastActivity_{0};
  std::atomic<uint64_t> pageMessages_{0};
  std::shared_ptr<std::atomic<size_t>> unread_ = std::make_shared<std::atomic<size_t>>(0);
  // The committed document: answers and events go only into the one they
  // belong to.
  std::atomic<uint64_t> document_{0};
  std::string safeArea_ = "{}", screen_ = "{}";
  // Scripts of the current document that were not found: URL and the
  // referring script's URL. Main thread.
  std::vector<std::pair<std::string, std::string>> missingScripts_;
  // Pages and scripts served for the current document: URL and file.
  std::vector<std::pair<std::string, std::string>> servedScripts_;
  WebKitUserContentManager* content_ = nullptr;
  // Every handler bound to this page (view, content manager, context and
  // automation sessions), disconnected before the view is destroyed.
  std::vector<SignalConnection> signals_;
  // --trace: the start of each call in flight, by its tagged id.
  dispatch::Mutex traceMutex_;
  std::unordered_map<std::string, std::pair<std::string, int64_t>> traceCalls_ GUARDED_BY(traceMutex_);
};

// True for the engine's context-menu actions that leave the page, open or
// save what it links to, or inspect it (a WebKitContextMenuAction).
bool isDeveloperMenuAction(int action);

// The content type of a served file, from its name and first bytes (GIO's
// guess), with scripts always JavaScript.
std::string contentTypeFor(const std::string& file, const void* data, size_t length);
