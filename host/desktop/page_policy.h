// The desktop host's rules for its page, free of GTK: which files of the web
// folder app://localhost/ serves, which bridge messages it accepts, and the
// scripts it runs in the page. Used by WebKitPage.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "plugin/script_object.h"

inline constexpr const char* kAppScheme = "app";
inline constexpr const char* kAppOrigin = "app://localhost";
inline constexpr const char* kBridgeHandlerName = "travine";

// The file under `root` for a request path ("/", "/a/b.js"), or absent when
// the path is refused: a ".." segment (also percent-encoded), a NUL byte, a
// backslash, or bad percent-escapes. "/" and folders give their index.html.
std::optional<std::string> resolveWebPath(const std::string& root, std::string_view requestPath);
std::string mimeTypeFor(std::string_view path);

// True for URIs of the app's own page: scheme app, host localhost, no port
// or user info.
bool isAppPageUri(std::string_view uri);

// A fresh random token (hex) for one web view's bridge script.
std::string makeBridgeToken();
// The bridge script with its token filled in.
std::string bridgeScript(const std::string& token);

// A page message, accepted only when it is strict JSON with the view's token
// and the view shows the app's own page. The token is removed from it.
std::expected<ScriptObject, std::string> acceptBridgeMessage(std::string_view text, std::string_view pageUri,
                                                             std::string_view token);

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
std::string domEventScript(const std::string& name, const std::string& target,
                           const std::optional<std::string>& data);
