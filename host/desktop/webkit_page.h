// One page in a WebKitGTK web view: serves app://localhost/ from the web
// folder, injects the bridge script into the top frame, accepts bridge
// messages only from the app's own page, and is the bridge's PageConnection
// and script backend. Created by the desktop host; its widget lives in the
// desktop window.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <span>
#include <string_view>

#include "host/page_connection.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

class BridgeHost;

class WebKitPage final : public PageConnection, public std::enable_shared_from_this<WebKitPage> {
 public:
  using HostReply = std::function<void(std::expected<ScriptObject, std::string>)>;
  // A request the page makes of the host itself ({"host": kind, ...}).
  using HostHandler = std::function<void(const std::string& kind, const ScriptObject& payload, HostReply reply)>;

  // Main thread, after gtk_init.
  static std::shared_ptr<WebKitPage> create(std::string webRoot);
  ~WebKitPage() override;

  GtkWidget* widget() const;
  WebKitWebView* webView() const { return view_; }
  // Loads a path of the web folder ("index.html?tour=1").
  void loadAppPath(const std::string& pathAndQuery);
  void setHostHandler(HostHandler handler) { hostHandler_ = std::move(handler); }
  // Called whenever a new document of the view is committed.
  void setCommitObserver(std::function<void(const std::string& uri)> observer) { onCommit_ = std::move(observer); }
  // Messages refused by the origin and token check.
  size_t refusedMessages() const { return refused_.load(); }

  // Main thread. Runs `script` in the page's main world.
  void evaluate(const std::string& script, webkit::ScriptCompletion completion);

  // PageConnection
  void send(const ScriptObject& message) override;
  void sendAnswer(const ScriptObject& callbackId, const CallAnswer& answer) override;
  void fireDomEvent(const std::string& name, const std::string& target,
                    const std::optional<std::string>& data) override;
  std::shared_ptr<webkit::ScriptBackend> scriptBackend() override { return backend_; }

 private:
  explicit WebKitPage(std::string webRoot);
  void setUp();
  // `parts`: large option texts posted beside the message.
  void onMessage(std::string_view text, std::span<const std::string_view> parts);
  void serve(void* request);
  std::shared_ptr<BridgeHost> bridge() const;
  void sendToPage(std::string script);
  friend struct WebKitPageCallbacks;

  std::string root_;
  std::string token_;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::shared_ptr<webkit::ScriptBackend> backend_;
  HostHandler hostHandler_;
  std::function<void(const std::string&)> onCommit_;
  std::atomic<size_t> refused_{0};
};
