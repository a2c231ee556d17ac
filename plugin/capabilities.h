// What an app's pages may do, from the "capabilities" object of its
// configuration: the plugins and methods they may call, whether Filesystem
// paths without a "directory" (raw paths) are taken, the origins downloads
// and uploads may reach, and the content security policy of app pages.
// Each rule that is absent restricts nothing. Held in HostConfiguration.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/script_object.h"

// The code of every rejection by a capability rule.
inline constexpr const char* kNotAllowedCode = "NOT_ALLOWED";

struct Capabilities {
  // Script name to the method names the page may call; "*" allows every
  // method of that plugin. Absent: every plugin and method.
  std::optional<std::map<std::string, std::vector<std::string>>> plugins;
  // Filesystem locations without a root: false refuses them.
  bool rawPaths = true;
  // Origins ("https://example.org", "http://127.0.0.1:8080") of every
  // request and redirect of downloads and uploads. Absent: any http(s).
  std::optional<std::vector<std::string>> transferOrigins;
  // The Content-Security-Policy header of the app's own pages.
  std::optional<std::string> contentSecurityPolicy;

  // Whether the page may call `method` of `plugin` (listeners of an allowed
  // plugin always).
  [[nodiscard]] bool allowsCall(std::string_view plugin, std::string_view method) const;
  // Whether a download or upload may send a request to `url`.
  [[nodiscard]] bool allowsTransferTo(std::string_view url) const;

  // The rules of a "capabilities" object, or what is wrong with it: a rule
  // of the wrong type fails the start instead of being dropped, since
  // dropping it would allow more.
  [[nodiscard]] static std::expected<Capabilities, std::string> fromJson(const ScriptObject& json);
};

// "scheme://host[:port]" of an http(s) URL, lower case, without a default
// port; empty for other schemes, user info or no host.
std::string transferOriginOf(std::string_view url);
// The message of a call refused by the plugin rules.
std::string notAllowedCallMessage(std::string_view plugin, std::string_view method);
