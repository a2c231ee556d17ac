#include "host/desktop/webkit_page.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <vector>

#include "host/bridge_host.h"
#include "host/desktop/container_file_route.h"
#include "host/desktop/page_policy.h"
#include "host/host_environment.h"
#include "host/message_codec.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/container.h"
#include "platform/foundation/log.h"

namespace {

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

struct Evaluation {
  webkit::ScriptCompletion completion;
};

void evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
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

}  // namespace

struct WebKitPageCallbacks {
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
      ok = count >= 1 && static_cast<size_t>(count) <= 1 + kMaxMessageParts;
      for (int32_t i = 0; ok && i < count; ++i) {
        JSCValue* item = jsc_value_object_get_property_at_index(value, static_cast<guint>(i));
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
      ++page->refused_;
      foundation::systemLog("DesktopHost: refused a bridge message that is not text");
    }
    for (char* text : texts) g_free(text);
  }
  static void scheme(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<WebKitPage*>(data)->serve(request);
  }
  static void loadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* page = static_cast<WebKitPage*>(data);
    if (event != WEBKIT_LOAD_COMMITTED || !page->onCommit_) return;
    const char* uri = webkit_web_view_get_uri(view);
    page->onCommit_(uri ? uri : "");
  }
};

std::shared_ptr<WebKitPage> WebKitPage::create(std::string webRoot) {
  std::shared_ptr<WebKitPage> page(new WebKitPage(std::move(webRoot)));
  page->backend_ = std::make_shared<WebKitScriptBackend>(page);
  page->setUp();
  return page;
}

WebKitPage::WebKitPage(std::string webRoot) : root_(std::move(webRoot)), token_(makeBridgeToken()) {}

void WebKitPage::setUp() {
  // Ephemeral: no cache, cookies or storage land in the user's home.
  context_ = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context_, kAppScheme, WebKitPageCallbacks::scheme, this, nullptr);
  auto* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string allowed = std::string(kAppOrigin) + "/*";
  const char* allowList[] = {allowed.c_str(), nullptr};
  std::string source = bridgeScript(token_);
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  std::string signal = std::string("script-message-received::") + kBridgeHandlerName;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(WebKitPageCallbacks::message), this);
  webkit_user_content_manager_register_script_message_handler(content, kBridgeHandlerName);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                                       nullptr));
  g_object_unref(content);
  g_object_ref_sink(view_);
  g_signal_connect(view_, "load-changed", G_CALLBACK(WebKitPageCallbacks::loadChanged), this);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  // Software drawing into the window, so window captures hold the page
  // (composited GL content reads back blank under Xvfb).
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

WebKitPage::~WebKitPage() {
  if (view_) {
    g_signal_handlers_disconnect_by_data(view_, this);
    if (auto* content = webkit_web_view_get_user_content_manager(view_))
      g_signal_handlers_disconnect_by_data(content, this);
    gtk_widget_destroy(GTK_WIDGET(view_));
    g_object_unref(view_);
  }
  if (context_) g_object_unref(context_);
}

GtkWidget* WebKitPage::widget() const { return GTK_WIDGET(view_); }

void WebKitPage::loadAppPath(const std::string& pathAndQuery) {
  std::string uri = std::string(kAppOrigin) + "/" + pathAndQuery;
  webkit_web_view_load_uri(view_, uri.c_str());
}

void WebKitPage::serve(void* raw) {
  auto* request = static_cast<WebKitURISchemeRequest*>(raw);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto respond = [&](int status, const std::string& type, GBytes* bytes) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  };
  auto text = [](const char* t) { return g_bytes_new(t, strlen(t)); };
  if (uri && isAppPageUri(uri) && routeContainerFile(request, foundation::Container::root())) return;
  std::optional<std::string> file;
  if (uri && isAppPageUri(uri) && path) file = resolveWebPath(root_, path);
  if (!file) return respond(403, "text/plain", text("Forbidden"));
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(file->c_str(), &contents, &length, nullptr))
    return respond(404, "text/plain", text("Not Found"));
  respond(200, mimeTypeFor(*file), g_bytes_new_take(contents, length));
}

std::shared_ptr<BridgeHost> WebKitPage::bridge() const {
  for (auto& bridge : HostEnvironment::shared().bridges())
    if (bridge->connection().get() == this) return bridge;
  return nullptr;
}

void WebKitPage::onMessage(std::string_view text, std::span<const std::string_view> parts) {
  const char* uri = webkit_web_view_get_uri(view_);
  auto accepted = acceptBridgeMessage(text, uri ? uri : "", token_);
  if (!accepted) {
    ++refused_;
    foundation::systemLog("DesktopHost: refused a bridge message: " + accepted.error());
    return;
  }
  auto& message = *accepted;
  if (auto kind = message.find("host"); kind != message.end()) {
    if (!kind->is_string() || !parts.empty()) return;
    ScriptObject hostId = message.value("hostId", ScriptObject(nullptr));
    std::weak_ptr<WebKitPage> weak = weak_from_this();
    HostReply reply = [weak, hostId](std::expected<ScriptObject, std::string> result) {
      auto self = weak.lock();
      if (!self) return;
      ScriptObject answer = {{"hostReply", hostId}};
      if (result) answer["result"] = *result;
      else answer["error"] = result.error();
      self->send(answer);
    };
    if (!hostHandler_) return reply(std::unexpected("the host takes no requests"));
    hostHandler_(kind->get<std::string>(), message.value("payload", ScriptObject(nullptr)), std::move(reply));
    return;
  }
  if (auto problem = spliceMessageParts(message, parts)) {
    foundation::systemLog("DesktopHost: bad call: " + *problem);
    if (auto id = message.find("id"); id != message.end() && (id->is_number() || id->is_string()))
      send(ScriptObject{{"id", *id}, {"reject", {{"message", *problem}}}});
    return;
  }
  if (auto problem = BridgeHost::validateCall(message)) {
    foundation::systemLog("DesktopHost: bad call: " + *problem);
    auto id = message.find("id");
    if (id != message.end() && (id->is_number() || id->is_string()))
      send(ScriptObject{{"id", *id}, {"reject", {{"message", *problem}}}});
    return;
  }
  auto target = bridge();
  if (!target) return;
  target->handleCall(std::move(message));
}

void WebKitPage::sendToPage(std::string script) {
  std::weak_ptr<WebKitPage> weak = weak_from_this();
  // Every message hops through the main queue, so messages keep the order
  // they were sent in, whatever thread sent them.
  dispatch::mainQueue().async([weak, script = std::move(script)] {
    auto self = weak.lock();
    if (!self) return;
    webkit_web_view_evaluate_javascript(self->view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  });
}

void WebKitPage::send(const ScriptObject& message) {
  std::string script(kReceivePrefix);
  serializeMessageAppend(message, script);
  script.append(kReceiveSuffix);
  sendToPage(std::move(script));
}

void WebKitPage::sendAnswer(const ScriptObject& callbackId, const CallAnswer& answer) {
  // Serialised straight into the script: a whole file in the answer is
  // neither copied into a message first nor copied again around it.
  std::string script(kReceivePrefix);
  script.append("{\"id\":");
  serializeMessageAppend(callbackId, script);
  if (answer.success) {
    script.append(",\"resolve\":");
    if (answer.data) serializeMessageAppend(*answer.data, script);
    else script.append("null");
  } else {
    script.append(",\"reject\":");
    serializeMessageAppend(rejectObject(answer), script);
  }
  script.append("}").append(kReceiveSuffix);
  sendToPage(std::move(script));
}

void WebKitPage::fireDomEvent(const std::string& name, const std::string& target,
                              const std::optional<std::string>& data) {
  sendToPage(domEventScript(name, target, data));
}

void WebKitPage::evaluate(const std::string& script, webkit::ScriptCompletion completion) {
  auto* evaluation = new Evaluation{std::move(completion)};
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, evaluated, evaluation);
}
