/*
 * Shows the app's page in a WebKitGTK view and carries messages between it and the native side.
 * create() builds the object and setUp() its context, scripts and view; after that serve() answers
 * requests for the app's own scheme. A page message passes through onMessage() to call(), which
 * marks its id with the current document's number, and sendAnswer() takes that number off again to
 * find the document the answer is for. Scripts for the page go through sendInDocument(), which
 * hops over the main queue and drops what belongs to a document since replaced. Signal handlers
 * hold a bare pointer to the page, so the destructor cuts them first.
 */
#include "host/desktop/webkit_page.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <ctime>
#include <vector>

#include "host/bridge_host.h"
#include "host/desktop/container_file_route.h"
#include "host/desktop/page_policy.h"
#include "host/host_environment.h"
#include "platform/dispatch/glib_main_queue.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/container.h"
#include "platform/foundation/log.h"
#include "plugin/message_codec.h"

namespace {
// Unaffected by changes to the wall clock, so differences are true durations. 2 s and 5,000,000 ns
// give 2,000,000 + 5,000 = 2,005,000.
int64_t monotonicMicros() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// At most this much of a payload in a trace line.
std::string traceText(const ScriptObject& value) {
  std::string text = serializeMessage(value);
  if (text.size() > 300) text = text.substr(0, 300) + "...";
  return text;
}
}  // namespace

namespace {

// Lets other code run scripts without keeping the page alive. The page owns this object, so a
// strong pointer back would be a cycle that never ends. Once the page is gone, the completion is
// called at once, inside evaluate(), with an error.
class WebKitScriptBackend final : public webkit::ScriptBackend {
 public:
  explicit WebKitScriptBackend(std::weak_ptr<WebKitPage> page) : page_(std::move(page)) {}
  void evaluate(const std::string& script, webkit::ScriptCompletion completion) override {
    if (auto page = page_.lock()) return page->evaluate(script, std::move(completion));
    if (completion) completion(std::nullopt, foundation::Error{"WKErrorDomain", 1, "The web view is gone"});
  }

 private:
  std::weak_ptr<WebKitPage> page_;
};

// Carries a completion through WebKit's C callback. evaluate() allocates it and evaluated() frees
// it, so each must hand over exactly one.
struct Evaluation {
  webkit::ScriptCompletion completion;
};

// Ends a script started by evaluate() and calls its completion once: with an error, or with the
// result turned into JSON. A result that is undefined, has no JSON form or does not parse arrives
// as absent without an error, so "no value" alone does not mean failure.
void evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  // Nobody waits for the result, but it still had to be collected, and what came back must be
  // released.
  if (!evaluation->completion) {
    if (error) g_error_free(error);
    if (value) g_object_unref(value);
    return;
  }
  if (error) {
    foundation::Error failure{"WKErrorDomain", error->code, error->message ? error->message : "script failed"};
    g_error_free(error);
    evaluation->completion(std::nullopt, failure);
    return;
  }
  std::optional<nlohmann::ordered_json> out;
  if (value && !jsc_value_is_undefined(value)) {
    if (char* json = jsc_value_to_json(value, 0)) {
      auto parsed = parseMessage(json);
      if (parsed) out = std::move(*parsed);
      g_free(json);
    }
  }
  if (value) g_object_unref(value);
  evaluation->completion(out, std::nullopt);
}

// A message handed to the page: its bytes count as unread until the page has
// run it.
struct Delivery {
  // Shared with the page rather than reached through it: the script may finish after the page
  // object is gone, and the count must still go down.
  std::shared_ptr<std::atomic<size_t>> unread;
  size_t size;
};

// Takes the message's bytes off the unread count, whether the script ran or failed. Without that a
// failing page would look as if it never caught up.
void delivered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error) g_error_free(error);
  if (value) g_object_unref(value);
  delivery->unread->fetch_sub(delivery->size);
}

}  // namespace

// The C entry points that WebKit calls. `data` is the page itself, without a reference, so a
// connection must not outlive the page; keeping the connections in signals_ is what ensures that.
struct WebKitPageCallbacks {
  // A WebDriver session began: it names the browser and takes our view as
  // its browsing context (the app has one view; a new window is not made).
  static void automationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "hybrid-app");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // The session is the context's; the connection is the page's.
    static_cast<WebKitPage*>(data)->signals_.emplace_back(session, "create-web-view", G_CALLBACK(automationView), data);
  }
  static WebKitWebView* automationView(WebKitAutomationSession*, gpointer data) {
    return static_cast<WebKitPage*>(data)->view_;
  }
  // The session closed its browsing context (WebDriver's Delete Session).
  static void viewClosed(WebKitWebView*, gpointer data) {
    auto* self = static_cast<WebKitPage*>(data);
    if (self->closeObserver_) self->closeObserver_();
  }
  // Receives what the page posts: a string, or an array whose first item is the message and whose
  // others are large texts sent beside it. Anything else is counted as refused. The texts are
  // owned here and passed on as views, so whoever wants to keep them past onMessage() must copy
  // them.
  static void message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* page = static_cast<WebKitPage*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // Read in place: a call may carry a whole file.
    std::vector<char*> texts;
    bool ok = true;
    if (jsc_value_is_string(value)) {
      texts.push_back(jsc_value_to_string(value));
    } else if (jsc_value_is_array(value)) {
      // [message, large option texts...]
      JSCValue* length = jsc_value_object_get_property(value, "length");
      int32_t count = jsc_value_to_int32(length);
      g_object_unref(length);
      // Checked before any item is read, so an oversized array costs nothing. A count of 3 means
      // the message and two parts; 0 has no message and is refused.
      ok = count >= 1 && static_cast<size_t>(count) <= 1 + kMaxMessageParts;
      for (int32_t i = 0; ok && i < count; ++i) {
        JSCValue* item = jsc_value_object_get_property_at_index(value, static_cast<guint>(i));
        // The first item that is not a string ends the loop and refuses the whole message. The
        // texts read until then are still freed below.
        ok = jsc_value_is_string(item);
        if (ok) texts.push_back(jsc_value_to_string(item));
        g_object_unref(item);
      }
    } else {
      ok = false;
    }
    if (ok && !texts.empty()) {
      std::vector<std::string_view> parts;
      for (size_t i = 1; i < texts.size(); ++i) parts.emplace_back(texts[i] ? texts[i] : "");
      page->onMessage(texts[0] ? std::string_view(texts[0]) : std::string_view(), parts);
    } else {
      page->refused("a bridge message that is not text");
    }
    for (char* text : texts) g_free(text);
    dispatch::GLibMainQueue::runAnswersDueSoon();
  }
  static void scheme(WebKitURISchemeRequest* request, gpointer data) { static_cast<WebKitPage*>(data)->serve(request); }
  // Commit is the moment the new document takes the old one's place. Raising document_ there makes
  // answers still under way for the old document undeliverable, and emptying the script lists
  // keeps an error in the new page from being traced to the old page's files.
  static void loadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* page = static_cast<WebKitPage*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
      ++page->document_;
      page->missingScripts_.clear();
      page->servedScripts_.clear();
      page->touch();
      const char* uri = webkit_web_view_get_uri(view);
      if (page->onCommit_) page->onCommit_(uri ? uri : "");
    } else if (event == WEBKIT_LOAD_FINISHED) {
      page->touch();
      if (page->onLoad_) page->onLoad_(true, {});
    }
  }
  // Returns FALSE throughout, so WebKit goes on with its own handling of the failure; the host is
  // merely told.
  static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto* page = static_cast<WebKitPage*>(data);
    // A navigation the policy stopped is not a failure of the page.
    if (error && error->domain == WEBKIT_POLICY_ERROR) return FALSE;
    // A load that was cancelled, as when another one starts before it is done, is not reported
    // either.
    if (error && error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) return FALSE;
    std::string text = std::string(uri ? uri : "?") + ": " + (error && error->message ? error->message : "load failed");
    if (page->onLoad_) page->onLoad_(false, text);
    return FALSE;
  }
  // Sorts navigations three ways: into the view, refused, or handed to onExternal_. FALSE leaves
  // the decision to WebKit, which goes ahead; TRUE says it was settled here. Decisions about
  // responses are left to WebKit.
  static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer data) {
    auto* page = static_cast<WebKitPage*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    std::string target = uri ? uri : "";
    auto verdict = decideNavigation(target, page->settings_.allowedOrigins);
    // A dev run's pages (and the dev server's own reloads) stay in the view.
    if (!page->settings_.devOrigin.empty() && originOf(target) == page->settings_.devOrigin)
      verdict = NavigationDecision::allow;
    // The sole way into the view: an allowed address and an ordinary navigation. Whatever passes
    // this line is ignored by WebKit, including a new window on an allowed address.
    if (verdict == NavigationDecision::allow && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    webkit_policy_decision_ignore(decision);
    // The app has one view: a new window of its own origin is not opened.
    if (verdict == NavigationDecision::refuse || verdict == NavigationDecision::allow) {
      foundation::systemLog("DesktopHost: refused a navigation to " + target);
    } else if (page->onExternal_) {
      page->onExternal_(target);
    }
    return TRUE;
  }
  // An app's menu has no way to leave or inspect its page unless asked.
  static gboolean contextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) {
    auto* page = static_cast<WebKitPage*>(data);
    if (!page->settings_.developerExtras) {
      // Entries are gathered first and removed afterwards, because removing one changes the list
      // being walked.
      std::vector<WebKitContextMenuItem*> drop;
      for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
        auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
        if (isDeveloperMenuAction(webkit_context_menu_item_get_stock_action(entry))) drop.push_back(entry);
      }
      for (auto* entry : drop) webkit_context_menu_remove(menu, entry);
      // Separators left at the ends or side by side.
      bool previousWasSeparator = true;
      drop.clear();
      for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
        auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
        bool separator = webkit_context_menu_item_is_separator(entry);
        // `previousWasSeparator` starts as true, so a separator at the top counts as doubled. From
        // "- Copy - - Paste -" the first, the third and the last separator go, which leaves "Copy
        // - Paste".
        if (separator && (previousWasSeparator || !item->next)) drop.push_back(entry);
        previousWasSeparator = separator;
      }
      for (auto* entry : drop) webkit_context_menu_remove(menu, entry);
    }
    std::string names;
    auto* actions = static_cast<GEnumClass*>(g_type_class_ref(WEBKIT_TYPE_CONTEXT_MENU_ACTION));
    // Read again after the removals, so the log names the entries the user is really offered.
    for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
      auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
      if (webkit_context_menu_item_is_separator(entry)) continue;
      GEnumValue* value = g_enum_get_value(actions, webkit_context_menu_item_get_stock_action(entry));
      names += std::string(names.empty() ? "" : " ") + (value ? value->value_nick : "?");
    }
    g_type_class_unref(actions);
    foundation::systemLog("DesktopHost: context menu: " + (names.empty() ? std::string("none") : names));
    // Nothing left: no menu at all.
    return webkit_context_menu_get_n_items(menu) == 0;
  }
};

// Picks out the menu entries that leave the page, open windows, download or inspect. Whatever is
// not listed, such as copy and paste, stays in the menu, so an action added to WebKit later is
// shown until it is listed here.
bool isDeveloperMenuAction(int action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
    case WEBKIT_CONTEXT_MENU_ACTION_STOP:
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
      return true;
    default:
      return false;
  }
}

// Made in steps because the backend needs a weak pointer to the page, which exists only once a
// shared pointer owns it; the constructor can't do this itself. setUp() comes last, when the page
// is complete enough to be called back.
std::shared_ptr<WebKitPage> WebKitPage::create(Settings settings) {
  std::shared_ptr<WebKitPage> page(new WebKitPage(std::move(settings)));
  page->backend_ = std::make_shared<WebKitScriptBackend>(page);
  page->setUp();
  return page;
}

WebKitPage::WebKitPage(Settings settings) : settings_(std::move(settings)), token_(makeBridgeToken()) {
  // Every page gets the host's import map; the app's policy lets it through.
  if (!settings_.contentSecurityPolicy.empty())
    settings_.contentSecurityPolicy = policyAllowingImportMap(settings_.contentSecurityPolicy);
  // The routes only name a file; they don't check that it can be read. serve() reads it and turns
  // a failure into a 404, so the 200 given here is provisional. A path that resolveWebPath()
  // rejects is answered with 403.
  std::string root = settings_.webRoot;
  routes_.add("/", [root](std::string_view path) {
    auto file = resolveWebPath(root, "/" + std::string(path));
    if (!file) return ServedResponse{403, "text/plain", "Forbidden", {}};
    return ServedResponse{200, {}, {}, *file};
  });
  // The page API, the same for every page; a page's own _travine/ folder is
  // not served.
  routes_.add(std::string(kPageApiPrefix), [](std::string_view name) {
    auto text = pageApiFile(name);
    if (!text) return ServedResponse{404, "text/plain", "Not Found", {}};
    std::string type = name.ends_with(".mjs") ? "text/javascript" : "text/plain";
    return ServedResponse{200, type, std::string(*text), {}};
  });
}

// The order matters: the context and the content manager are fixed when the view is made, so
// scheme, scripts, message handler and automation are all prepared before it. Nothing is loaded
// here.
void WebKitPage::setUp() {
  if (settings_.dataDirectory.empty()) {
    // Nothing the page stores outlives the run.
    context_ = webkit_web_context_new_ephemeral();
  } else {
    // The app's own store, as a device keeps a web view's data with its app.
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", settings_.dataDirectory.c_str(), "base-cache-directory",
                                        settings_.cacheDirectory.c_str(), nullptr);
    // Cookies need a file named for them. The data manager's folders alone would leave them in
    // memory, and a sign-in would be lost with the run.
    std::string cookies = settings_.dataDirectory + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data), cookies.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
  }
  webkit_web_context_register_uri_scheme(context_, kAppScheme, WebKitPageCallbacks::scheme, this, nullptr);
  auto* security = webkit_web_context_get_security_manager(context_);
  // A secure scheme counts as a secure context, as https does, and is not blocked as mixed
  // content. The CORS registration below is what lets module scripts and fetches, which use CORS,
  // work on it.
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  content_ = content;
  installBridgeScript();
  // Connected before the handler is registered, so that no message can arrive while nobody
  // listens. The part after "::" limits the signal to this handler's name.
  std::string signal = std::string("script-message-received::") + kBridgeHandlerName;
  signals_.emplace_back(content, signal.c_str(), G_CALLBACK(WebKitPageCallbacks::message), this);
  webkit_user_content_manager_register_script_message_handler(content, kBridgeHandlerName);

  if (settings_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    signals_.emplace_back(context_, "automation-started", G_CALLBACK(WebKitPageCallbacks::automationStarted), this);
  }
  // The context, the content manager and the automation flag can be given only at construction;
  // none of them can be set on a finished view.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                                       "is-controlled-by-automation", settings_.automation ? TRUE : FALSE, nullptr));
  signals_.emplace_back(view_, "close", G_CALLBACK(WebKitPageCallbacks::viewClosed), this);
  // The view keeps the content manager alive from here on. content_ is a borrowed pointer, good
  // for as long as the view is.
  g_object_unref(content);
  // Turns the widget's floating reference into one of our own, so the view survives being taken
  // out of its container. The destructor gives it back.
  g_object_ref_sink(view_);
  signals_.emplace_back(view_, "load-changed", G_CALLBACK(WebKitPageCallbacks::loadChanged), this);
  signals_.emplace_back(view_, "load-failed", G_CALLBACK(WebKitPageCallbacks::loadFailed), this);
  signals_.emplace_back(view_, "decide-policy", G_CALLBACK(WebKitPageCallbacks::decidePolicy), this);
  signals_.emplace_back(view_, "context-menu", G_CALLBACK(WebKitPageCallbacks::contextMenu), this);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, settings_.developerExtras);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  // Software drawing into the window, so window captures hold the page
  // (composited GL content reads back blank under Xvfb). A WebDriver
  // session takes its screenshots from the engine, whose snapshot waits for
  // a composited frame that software drawing never sends once the page is
  // still: automation keeps the engine's own policy.
  if (!settings_.automation)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

WebKitPage::~WebKitPage() {
  // Before the view goes: its destruction may still emit.
  signals_.clear();
  if (view_) {
    // Destroying takes the widget out of its parent and makes others drop it; the line after
    // releases our own reference. The context goes last, since the view uses it.
    gtk_widget_destroy(GTK_WIDGET(view_));
    g_object_unref(view_);
  }
  if (context_) {
    g_object_unref(context_);
  }
}

GtkWidget* WebKitPage::widget() const { return GTK_WIDGET(view_); }

// The path comes without its leading slash, which is added here: "index.html?a=1" becomes the
// app's origin followed by "/index.html?a=1".
void WebKitPage::loadAppPath(const std::string& pathAndQuery) {
  std::string uri = std::string(kAppOrigin) + "/" + pathAndQuery;
  webkit_web_view_load_uri(view_, uri.c_str());
}

void WebKitPage::loadUri(const std::string& uri) { webkit_web_view_load_uri(view_, uri.c_str()); }

// The gate for everything sent into the view. A null address, as before the first load, counts as
// not the app's.
bool WebKitPage::bridged(const char* uri) const { return uri && isBridgedPageUri(uri, settings_.devOrigin); }

void WebKitPage::reload() { webkit_web_view_reload(view_); }

void WebKitPage::showInspector() { webkit_web_inspector_show(webkit_web_view_get_inspector(view_)); }

// Puts the bridge script in place with the current token, insets and screen. A user script can't
// be changed once made, so the old one is removed and a new one added. The removal takes all user
// scripts of this content manager, so any other script would have to be added again here.
// Documents already running are not affected.
void WebKitPage::installBridgeScript() {
  webkit_user_content_manager_remove_all_scripts(content_);
  std::string allowed = std::string(kAppOrigin) + "/*";
  // WebKit's URL patterns name no port: the pattern takes the dev host, and
  // the origin check of every message and answer holds the port to the dev
  // origin's.
  std::string dev = settings_.devOrigin.substr(0, settings_.devOrigin.find(':', settings_.devOrigin.find("//"))) + "/*";
  if (settings_.devOrigin.find("[::1]") != std::string::npos)
    dev = settings_.devOrigin.substr(0, settings_.devOrigin.find(']') + 1) + "/*";
  // The list ends at its first null. Without a dev origin the second entry is that null, and only
  // the app's own pages match.
  const char* allowList[] = {allowed.c_str(), settings_.devOrigin.empty() ? nullptr : dev.c_str(), nullptr};
  std::string source = bridgeScript(token_, safeArea_, screen_);
  // Runs before the page's first script and in the top frame only, so frames inside the page are
  // not given the token.
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
}

// Unchanged insets end here, by comparing the serialised text, so repeated layout passes neither
// rebuild the script nor disturb the page.
void WebKitPage::setSafeArea(double top, double right, double bottom, double left) {
  std::string insets =
      serializeMessage(ScriptObject{{"top", top}, {"right", right}, {"bottom", bottom}, {"left", left}});
  if (insets == safeArea_) return;
  safeArea_ = insets;
  // Documents that start later have the insets from their first line; the
  // current one hears of the change.
  installBridgeScript();
  // The guard makes this do nothing in a document without the bridge object. No callback is given,
  // so there is no result to collect.
  std::string script = "window.Travine&&window.Travine.__setSafeArea(" + insets + ")";
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// Works as setSafeArea() does. The bridge script holds both values, so a change of either rebuilds
// it with the latest of the other; screen_ must be stored before that.
void WebKitPage::setScreen(double width, double height, int orientation) {
  std::string screen =
      serializeMessage(ScriptObject{{"width", width}, {"height", height}, {"orientation", orientation}});
  if (screen == screen_) return;
  screen_ = screen;
  installBridgeScript();
  std::string script = "window.Travine&&window.Travine.__setScreen(" + screen + ")";
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// Moves the time of last activity to now. It is called when a load commits or finishes, when the
// page sends a message and when something is sent to the page.
void WebKitPage::touch() { lastActivity_ = monotonicMicros(); }

// Answers one request of the app's scheme. Container files come first, then the routes, which give
// either a ready body or a file to read here. Each path must finish the request exactly once; the
// early returns see to that.
void WebKitPage::serve(void* raw) {
  auto* request = static_cast<WebKitURISchemeRequest*>(raw);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // Takes over the caller's reference to `bytes` and releases it at the end. Refusals and 404
  // answers pass through here too, so they carry the app's policy like any other. The headers are
  // not released, as the response takes them over.
  auto respond = [&](int status, const std::string& type, GBytes* bytes) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    if (!settings_.contentSecurityPolicy.empty()) {
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      soup_message_headers_append(headers, "Content-Security-Policy", settings_.contentSecurityPolicy.c_str());
      webkit_uri_scheme_response_set_http_headers(response, headers);
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  };
  // Copies the text, so it may be a temporary.
  auto text = [](const std::string& t) { return g_bytes_new(t.data(), t.size()); };
  if (!uri || !isAppPageUri(uri) || !path) return respond(403, "text/plain", text("Forbidden"));
  // Container files answer ranges and validators themselves.
  if (routeContainerFile(request, foundation::Container::root(), settings_.contentSecurityPolicy)) return;
  ServedResponse served = routes_.serve(path);
  // No file named: the route already holds the full answer, as for the page API or a refusal.
  if (served.file.empty()) return respond(served.status, served.contentType, text(served.body));
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(served.file.c_str(), &contents, &length, nullptr)) {
    std::string_view p(path);
    if (p.ends_with(".mjs") || p.ends_with(".js")) {
      // A missing module is told with the page error of the script that
      // imports it (missingScript()).
      const char* referer = nullptr;
      if (auto* headers = webkit_uri_scheme_request_get_http_headers(request))
        referer = soup_message_headers_get_one(headers, "Referer");
      // Noted instead of printed, so that the page's fault is told once. loadChanged() empties the
      // list when the next document commits.
      missingScripts_.emplace_back(uri, referer ? referer : "");
      return respond(404, "text/plain", text("Not Found"));
    }
    // A missing file is the page developer's first question: say it here.
    std::string hint =
        std::string_view(path).ends_with("travine.mjs") && !std::string_view(path).starts_with(kPageApiPrefix)
            ? " (the page API is at /_travine/travine.mjs)"
            : "";
    std::fprintf(stderr, "page resource %s: not found%s\n", uri, hint.c_str());
    return respond(404, "text/plain", text("Not Found"));
  }
  std::string type = contentTypeFor(served.file, contents, length);
  // Remembers which file stood behind which address, for locateSpecifier(). HTML is matched by its
  // beginning because its type may carry a charset, while contentTypeFor() gives scripts the bare
  // "text/javascript". The limit of 256 keeps a document that goes on loading from growing the
  // list without end.
  if ((type.starts_with("text/html") || type == "text/javascript") && servedScripts_.size() < 256)
    servedScripts_.emplace_back(uri, served.file);
  if (type.starts_with("text/html")) {
    bool ownMap = false;
    // The page is sent as a changed copy holding the host's import map, so the bytes read can be
    // freed straight away. `ownMap` tells that the page brought a map itself, and its developer is
    // told which line to add.
    std::string html = withPageApiImportMap(std::string_view(contents, length), &ownMap);
    g_free(contents);
    if (ownMap)
      std::fprintf(stderr,
                   "hybrid-app: %s has an import map of its own; add \"travine\": \"/_travine/travine.mjs\" to it to "
                   "import 'travine'\n",
                   uri);
    return respond(200, type, g_bytes_new(html.data(), html.size()));
  }
  // Hands the buffer over without copying it, so `contents` must not be freed here.
  respond(200, type, g_bytes_new_take(contents, length));
}

// Explains a module that failed to load, using the first missing script noted for this document;
// absent when there was none. The entry starts with a general message and the importing script as
// its source. If that script can be read and the import found in it, both are replaced by the
// exact specifier and its line and column.
std::optional<ConsoleEntry> WebKitPage::missingScript(const std::string& failedScript) const {
  if (missingScripts_.empty()) return std::nullopt;
  auto [url, referer] = missingScripts_.front();
  // Imports carry no referrer here: the script that failed is the first
  // place to look.
  if (referer.empty()) referer = failedScript;
  ConsoleEntry entry{"module", {}, referer};
  std::string hint = url.ends_with("/travine.mjs") && url.find(kPageApiPrefix) == std::string::npos
                         ? " (the page API is at /_travine/travine.mjs, or import 'travine')"
                         : "";
  entry.message = "cannot load the module " + url + ": not found" + hint;
  // Where the importing script names it: the first quoted specifier ending
  // in the missing file's name.
  if (referer.starts_with(kAppOrigin) && isAppPageUri(referer)) {
    auto query = referer.find_first_of("?#");
    std::string refPath =
        referer.substr(std::string_view(kAppOrigin).size(),
                       query == std::string::npos ? std::string::npos : query - std::string_view(kAppOrigin).size());
    auto file = resolveWebPath(settings_.webRoot, refPath);
    gchar* contents = nullptr;
    gsize length = 0;
    if (file && g_file_get_contents(file->c_str(), &contents, &length, nullptr)) {
      std::string_view textView(contents, length);
      // Only the file's name is searched for, as the script may write the path relative to itself:
      // for ".../lib/missing.mjs" that is "missing.mjs".
      std::string name = url.substr(url.rfind('/') + 1);
      for (size_t at = textView.find(name); at != std::string_view::npos; at = textView.find(name, at + 1)) {
        size_t end = at + name.size();
        // The name must be followed directly by a closing quote, which skips mentions in comments
        // or longer names.
        if (end >= textView.size() || (textView[end] != '\'' && textView[end] != '"' && textView[end] != '`')) continue;
        // Walks back to the nearest quote or line break. Meeting the line break first means that
        // no quote opens on this line, so the hit is not a specifier. The test for 0 keeps at - 1
        // from wrapping round.
        size_t open = textView.find_last_of("'\"`\n", at == 0 ? 0 : at - 1);
        if (open == std::string_view::npos || textView[open] == '\n') continue;
        // Both numbers count from 1. With the opening quote 22 characters into the second line,
        // one line break lies before it, so line is 2 and column 23.
        size_t line = 1 + static_cast<size_t>(std::count(textView.begin(), textView.begin() + open, '\n'));
        size_t lineStart = textView.rfind('\n', open);
        size_t column = open - (lineStart == std::string_view::npos ? 0 : lineStart + 1) + 1;
        entry.source = referer + ":" + std::to_string(line) + ":" + std::to_string(column);
        entry.message = "cannot import " + std::string(textView.substr(open + 1, end - open - 1)) + ": " + url +
                        " was not found" + hint;
        break;
      }
      g_free(contents);
    }
  }
  return entry;
}

// Gives "address:line:column" for the first served file that holds the specifier in quotes, or an
// empty string. Files are tried in the order they were served and read from disk again, so an edit
// made since then can shift the position.
std::string WebKitPage::locateSpecifier(const std::string& specifier) const {
  for (const auto& [url, file] : servedScripts_) {
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(file.c_str(), &contents, &length, nullptr)) continue;
    auto at = findQuotedSpecifier(std::string_view(contents, length), specifier);
    g_free(contents);
    if (at) return url + ":" + std::to_string(at->first) + ":" + std::to_string(at->second);
  }
  return {};
}

// Looked up on each use instead of stored, so the page never holds on to a bridge that has gone
// from the host's list. Null when no bridge is connected to this page.
std::shared_ptr<BridgeHost> WebKitPage::bridge() const {
  for (auto& bridge : HostEnvironment::shared().bridges())
    if (bridge->connection().get() == this) return bridge;
  return nullptr;
}

// The view's address is read now, at arrival, and goes along with the token, so the router can
// judge the message by the page that is showing. No address is passed as an empty one.
void WebKitPage::onMessage(std::string_view text, std::span<const std::string_view> parts) {
  touch();
  ++pageMessages_;
  const char* uri = webkit_web_view_get_uri(view_);
  routePageMessage(text, parts, uri ? uri : "", token_, *this, settings_.devOrigin);
}

void WebKitPage::refused(const std::string& reason) {
  ++refused_;
  foundation::systemLog("DesktopHost: refused a bridge message: " + reason);
}

void WebKitPage::hostRequest(const std::string& kind, const ScriptObject& payload, const ScriptObject& hostId) {
  std::weak_ptr<WebKitPage> weak = weak_from_this();
  // Taken when the request arrives, not when the reply is made: if the page has moved on by then,
  // sendInDocument() drops the reply. The weak pointer lets a late reply come after the page is
  // gone.
  uint64_t document = document_.load();
  HostReply reply = [weak, hostId, document](std::expected<ScriptObject, std::string> result) {
    auto self = weak.lock();
    if (!self) return;
    std::string script(kReceivePrefix);
    serializeMessageAppend(hostReplyMessage(hostId, result), script);
    script.append(kReceiveSuffix);
    self->sendInDocument(std::move(script), document);
  };
  // Without a handler the page still gets an answer, an error, so its request does not wait for
  // ever.
  if (!hostHandler_) return reply(std::unexpected("the host takes no requests"));
  hostHandler_(kind, payload, std::move(reply));
}

// Passes a page's call to its bridge under an id that also names the document, so equal ids from
// two documents can't be confused. Without a bridge the call is dropped and gets no answer.
void WebKitPage::call(ScriptObject message) {
  auto target = bridge();
  if (!target) return;
  std::string tagged = tagCallId(document_.load(), message["id"]);
  if (settings_.trace) {
    std::string name = message.value("plugin", std::string("?")) + "." + message.value("method", std::string("?"));
    std::fprintf(stderr, "trace: call %s %s %s\n", serializeMessage(message["id"]).c_str(), name.c_str(),
                 traceText(message.value("options", ScriptObject::object())).c_str());
    // The table is also read and trimmed in sendAnswer(), which may run on another thread. It is
    // keyed by the tagged id, the one an answer comes back with.
    dispatch::MutexLock lock(traceMutex_);
    traceCalls_[tagged] = {name, monotonicMicros()};
  }
  message["id"] = std::move(tagged);
  tagCallReferences(document_.load(), message);
  target->handleCall(std::move(message));
}

// The way into the page for messages, answers and events. `document` is the one the script was
// meant for, which may already differ from the current one.
void WebKitPage::sendInDocument(std::string script, uint64_t document) {
  touch();
  std::weak_ptr<WebKitPage> weak = weak_from_this();
  // Every message hops through the main queue, so messages keep the order
  // they were sent in, whatever thread sent them. A message for a document
  // that is gone is dropped, and nothing reaches a page that is not the app's.
  size_t size = script.size();
  // Counted at once on the sender's thread, so the count includes what still waits in the queue.
  // Each size is taken off once: below when the script is dropped, otherwise in delivered().
  unread_->fetch_add(size);
  dispatch::mainQueue().async([weak, unread = unread_, script = std::move(script), document, size] {
    auto self = weak.lock();
    // Checked when the turn comes and not when the script was sent, since the page may have
    // navigated in between.
    if (!self || self->document_.load() != document || !self->bridged(webkit_web_view_get_uri(self->view_))) {
      unread->fetch_sub(size);
      return;
    }
    // WebKit calls delivered() when the script is done, and that frees the Delivery.
    webkit_web_view_evaluate_javascript(self->view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, &delivered, new Delivery{unread, size});
  });
}

// Meant for the document current at this call: if another one commits before the script's turn, it
// is dropped.
void WebKitPage::sendToPage(std::string script) { sendInDocument(std::move(script), document_.load()); }

void WebKitPage::send(const ScriptObject& message) {
  if (settings_.trace && message.is_object() && message.contains("event"))
    std::fprintf(stderr, "trace: event %s %s\n", serializeMessage(message["event"]).c_str(),
                 traceText(message.value("data", ScriptObject(nullptr))).c_str());
  std::string script(kReceivePrefix);
  serializeMessageAppend(message, script);
  script.append(kReceiveSuffix);
  sendToPage(std::move(script));
}

// Answers a call in the document that made it. The id is turned back into the page's own form, and
// the number that was joined to it chooses the document.
void WebKitPage::sendAnswer(const ScriptObject& callbackId, const CallAnswer& answer) {
  auto untagged = untagCallId(callbackId);
  // The host's own calls, and answers for a document that is gone.
  if (!untagged) return;
  if (settings_.trace) {
    // Stays at "?" and 0 when the call is not in the table; the time is then printed as 0.0 ms.
    std::pair<std::string, int64_t> started{"?", 0};
    {
      dispatch::MutexLock lock(traceMutex_);
      auto key = callbackId.get<std::string>();
      if (auto it = traceCalls_.find(key); it != traceCalls_.end()) {
        started = it->second;
        // A callback call answers many times; its end marker ends it.
        if (!answer.success || !answer.data || answer.data->is_null()) traceCalls_.erase(it);
      }
    }
    // Microseconds to milliseconds: 12,500 microseconds print as 12.5 ms.
    double ms = started.second ? double(monotonicMicros() - started.second) / 1000.0 : 0;
    std::fprintf(stderr, "trace: %s %s %s %.1f ms %s\n", answer.success ? "resolve" : "reject",
                 serializeMessage(untagged->second).c_str(), started.first.c_str(), ms,
                 answer.success ? (answer.data ? traceText(*answer.data).c_str() : "")
                                : traceText(rejectObject(answer)).c_str());
  }
  // Serialised straight into the script: a whole file in the answer is
  // neither copied into a message first nor copied again around it.
  std::string script(kReceivePrefix);
  // Writes the message by hand, such as {"id":7,"resolve":null} for a success without data. The
  // pieces must add up to valid JSON, as nothing checks them afterwards.
  script.append("{\"id\":");
  serializeMessageAppend(untagged->second, script);
  if (answer.success) {
    script.append(",\"resolve\":");
    if (answer.data)
      serializeMessageAppend(*answer.data, script);
    else
      script.append("null");
  } else {
    script.append(",\"reject\":");
    serializeMessageAppend(rejectObject(answer), script);
  }
  script.append("}").append(kReceiveSuffix);
  // The document that called, not the current one: an answer that comes after a navigation must
  // not reach a new page that happens to use the same id.
  sendInDocument(std::move(script), untagged->first);
}

// The text goes into the answer script as it is made: a listing is never
// built as objects, a file's text is not gathered and then copied again.
// A text that fails part way is answered with its rejection instead.
void WebKitPage::sendStreamedAnswer(const ScriptObject& callbackId, const ScriptObject& data, const std::string& key,
                                    StreamedText& text) {
  auto untagged = untagCallId(callbackId);
  if (!untagged) return;
  // A traced answer prints its data, so it is gathered as before.
  if (settings_.trace) return PageConnection::sendStreamedAnswer(callbackId, data, key, text);
  std::string script(kReceivePrefix);
  // JSON text goes in as it is; other text becomes the inside of a string literal and has to be
  // escaped. Head and tail are given the same flag because the head opens what the tail closes.
  const bool json = text.isJson();
  appendStreamedAnswerHead(untagged->second, std::nullopt, data, key, json, script);
  std::string piece, scratch;
  for (; text.next(piece); piece.clear())
    script.append(json ? std::string_view(piece) : escapedStringBody(piece, scratch));
  // Asked only when the text has ended, and before anything is sent. The half-built script is
  // simply discarded, so the page sees either the whole answer or a rejection.
  if (auto failed = text.failure())
    return sendAnswer(callbackId, CallAnswer{false, std::nullopt, failed->message, failed->code, std::nullopt});
  script.append(streamedAnswerTail(json)).append(kReceiveSuffix);
  sendInDocument(std::move(script), untagged->first);
}

void WebKitPage::fireDomEvent(const std::string& name, const std::string& target,
                              const std::optional<std::string>& data) {
  sendToPage(domEventScript(name, target, data));
}

// Runs the script directly, without the hop through the main queue, so it may overtake a message
// sent just before it. On a page that is not the app's the script is not run, and the completion
// gets an error straight away.
void WebKitPage::evaluate(const std::string& script, webkit::ScriptCompletion completion) {
  if (!bridged(webkit_web_view_get_uri(view_))) {
    if (completion) completion(std::nullopt, foundation::Error{"WKErrorDomain", 1, "The page is not the app's"});
    return;
  }
  // Owned by evaluated() from here on; it is freed there whether the script succeeds or fails.
  auto* evaluation = new Evaluation{std::move(completion)};
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, evaluated, evaluation);
}

std::string contentTypeFor(const std::string& file, const void* data, size_t length) {
  // Scripts must be served as JavaScript for modules to run, whatever the
  // system's database calls them.
  if (file.ends_with(".js") || file.ends_with(".mjs")) return "text/javascript";
  if (file.ends_with(".wasm")) return "application/wasm";
  gboolean uncertain = FALSE;
  // Guesses from the name and the first bytes together, so a file without a known ending can still
  // get a type. If nothing is found the answer is plain binary.
  gchar* type = g_content_type_guess(file.c_str(), static_cast<const guchar*>(data), length, &uncertain);
  gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
  std::string out = mime ? mime : "application/octet-stream";
  g_free(mime);
  g_free(type);
  // Text is declared as UTF-8 unless the type already names a charset: "text/html" becomes
  // "text/html; charset=utf-8". Scripts have returned above and stay bare, which serve() relies on
  // when it compares their type.
  if (out.starts_with("text/") && out.find("charset") == std::string::npos) out += "; charset=utf-8";
  return out;
}
