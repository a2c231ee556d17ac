// The desktop host's rules for its page, free of GTK: which files of the web
// folder app://localhost/ serves, which bridge messages it accepts, and the
// scripts it runs in the page. Used by WebKitPage.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/desktop/host_requests.h"
#include "plugin/script_object.h"

inline constexpr const char* kAppScheme = "app";
inline constexpr const char* kAppOrigin = "app://localhost";
inline constexpr const char* kBridgeHandlerName = "travine";

// The file under `root` for a request path ("/", "/a/b.js"), or absent when
// the path is refused: a ".." segment (also percent-encoded), a NUL byte, a
// backslash, or bad percent-escapes. "/" and folders give their index.html.
std::optional<std::string> resolveWebPath(const std::string& root, std::string_view requestPath);

// True for URIs of the app's own page: scheme app, host localhost, no port
// or user info.
bool isAppPageUri(std::string_view uri);

// "http(s)://host:port" of a URL on loopback (127.0.0.1, [::1], localhost),
// the only origins a dev run may give the bridge to; empty for any other.
std::string loopbackDevOrigin(std::string_view url);
// The app's own page, or a page of `devOrigin` when it is not empty.
bool isBridgedPageUri(std::string_view uri, std::string_view devOrigin);

// A fresh random token (hex) for one web view's bridge script.
std::string makeBridgeToken();
// The bridge script with its token, the web view's safe-area insets (a JSON
// object of top, right, bottom, left) and the device's screen (width,
// height, orientation in degrees) filled in.
std::string bridgeScript(const std::string& token, const std::string& safeAreaJson = "{}",
                         const std::string& screenJson = "{}");

// A page message, accepted only when it is strict JSON with the view's token
// and the view shows the app's own page (or one of the dev run's origin).
// The token is removed from it.
[[nodiscard]] std::expected<ScriptObject, std::string> acceptBridgeMessage(std::string_view text,
                                                                           std::string_view pageUri,
                                                                           std::string_view token,
                                                                           std::string_view devOrigin = {});

// Large text options travel beside the message text instead of inside it,
// so neither side escapes or parses them: the page posts [message, text...]
// and the message's "parts" names, in order, the options the texts fill in.
inline constexpr size_t kMaxMessageParts = 16;
// Fills the options from `parts` and drops "parts". Refuses (with the
// reason) a count that does not match "parts", names that are not distinct
// texts or are already set, options that are not an object, and parts that
// are not UTF-8.
std::optional<std::string> spliceMessageParts(ScriptObject& message, std::span<const std::string_view> parts);

// Script that delivers a native message to the page's bridge: the
// serialised message between these two texts.
inline constexpr std::string_view kReceivePrefix = "window.Travine&&window.Travine.__receive(";
inline constexpr std::string_view kReceiveSuffix = ")";
std::string receiveScript(const std::string& serializedMessage);
// Script that dispatches a DOM event `name` at `target`; `data` is script
// text for an object (the plugins give it in that form).
std::string domEventScript(const std::string& name, const std::string& target, const std::optional<std::string>& data);

// Where one page message goes, once accepted. WebKitPage is the real sink;
// tests and fuzzing use their own.
class PageMessageSink {
 public:
  virtual ~PageMessageSink() = default;
  virtual void refused(const std::string& reason) = 0;
  // A request of the host itself, answered with hostReplyMessage(hostId, ...).
  virtual void hostRequest(const std::string& kind, const ScriptObject& payload, const ScriptObject& hostId) = 0;
  // A validated plugin call.
  virtual void call(ScriptObject message) = 0;
  // A message to the page (the rejection of a malformed call, a host reply).
  virtual void send(const ScriptObject& message) = 0;
};
// The one path of every message the view receives: accepted by origin and
// token, then a host request, or a call with its parts spliced and checked.
void routePageMessage(std::string_view text, std::span<const std::string_view> parts, std::string_view pageUri,
                      std::string_view token, PageMessageSink& sink, std::string_view devOrigin = {});

ScriptObject hostReplyMessage(const ScriptObject& hostId, const std::expected<ScriptObject, std::string>& result);

// A call id as the bridge sees it: the page's own id tagged with the
// document it came from, so an answer reaches only that document.
std::string tagCallId(uint64_t document, const ScriptObject& pageId);
// The document and the page's own id, or absent for ids the page did not
// make (the host's own calls).
std::optional<std::pair<uint64_t, ScriptObject>> untagCallId(const ScriptObject& id);
// Tags the call ids a call names in its options (stopWatch's "id", which the
// page knows as the text of its own numeric id) as that call was tagged.
void tagCallReferences(uint64_t document, ScriptObject& message);

// Where a top-level navigation of the app's view may go.
enum class NavigationDecision {
  allow,          // the app's own page, or an origin its configuration allows
  systemBrowser,  // http(s) elsewhere: opened outside the app's view
  refuse,         // any other scheme
};
NavigationDecision decideNavigation(std::string_view uri, std::span<const std::string> allowedOrigins);
// "scheme://host[:port]" of an http(s) URI, lower-case, or empty.
std::string originOf(std::string_view uri);

// The files of the page API, served at kPageApiPrefix for every page.
inline constexpr std::string_view kPageApiPrefix = "/_travine/";
// The text of a page API file ("travine.mjs", "types/app.d.ts"), or absent.
std::optional<std::string_view> pageApiFile(std::string_view name);

// The import map every page is served with, so a page imports 'travine'
// (and 'travine/...') without a bundler.
inline constexpr std::string_view kPageApiImportMap =
    R"(<script type="importmap">{"imports":{"travine":"/_travine/travine.mjs","travine/":"/_travine/"}}</script>)";
// `html` with kPageApiImportMap placed before any script: after the <head>
// tag, else after <html>, else after the doctype, else first. A page with an
// import map of its own keeps it alone (a document takes one import map in
// older engines); `ownMap` says so.
std::string withPageApiImportMap(std::string_view html, bool* ownMap = nullptr);
// The app's content security policy with the hash of kPageApiImportMap's
// script among the sources of its script directives, so a strict policy
// still lets the host's import map through (and nothing else inline): added
// to script-src-elem and script-src, or, when only default-src names
// scripts' sources, a script-src of those sources with the hash.
std::string policyAllowingImportMap(std::string_view policy);

// Where `specifier` is written as a quoted text ('x', "x" or `x`) in a
// script's `text`: 1-based line and column of the opening quote.
std::optional<std::pair<size_t, size_t>> findQuotedSpecifier(std::string_view text, std::string_view specifier);

// One place that maps the path prefixes of app://localhost/ to what serves
// them; the longest matching prefix wins.
struct ServedResponse {
  int status = 404;
  std::string contentType;  // empty: guess from the file
  std::string body;         // when `file` is empty
  std::string file;         // a file to send
};
class SchemeRoutes {
 public:
  using Server = std::function<ServedResponse(std::string_view pathBelowPrefix)>;
  void add(std::string prefix, Server server);
  ServedResponse serve(std::string_view path) const;

 private:
  std::vector<std::pair<std::string, Server>> routes_;
};
