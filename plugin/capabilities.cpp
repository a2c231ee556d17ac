/*
 * Reads the capability rules once and answers questions about them afterwards. fromJson checks the
 * rules one after another and returns at the first wrong one, so a partly read set never reaches
 * the caller. Configured origins and requested URLs both pass through transferOriginOf, which lets
 * allowsTransferTo compare plain strings.
 */
#include "plugin/capabilities.h"

#include <algorithm>
#include <cctype>

namespace {
std::string lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // tolower is undefined for negative values other than EOF, so bytes from 0x80 up must become
  // unsigned first.
  for (char c : text) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
}  // namespace

std::string transferOriginOf(std::string_view url) {
  auto schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return {};
  std::string scheme = lower(url.substr(0, schemeEnd));
  if (scheme != "http" && scheme != "https") return {};
  auto rest = url.substr(schemeEnd + 3);
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return {};
  std::string host = lower(authority);
  if (host.starts_with(":")) return {};
  if (scheme == "http" && host.ends_with(":80")) host.resize(host.size() - 3);
  if (scheme == "https" && host.ends_with(":443")) host.resize(host.size() - 4);
  return scheme + "://" + host;
}

std::string notAllowedCallMessage(std::string_view plugin, std::string_view method) {
  return "\"" + std::string(plugin) + "." + std::string(method) + "()\" is not allowed by the app's capabilities";
}

bool Capabilities::allowsCall(std::string_view plugin, std::string_view method) const {
  if (!plugins) return true;
  auto it = plugins->find(std::string(plugin));
  if (it == plugins->end()) return false;
  // Placed after the lookup, so a plugin listed with no methods still takes listeners and an
  // unlisted one does not.
  if (method == "addListener" || method == "removeListener" || method == "removeAllListeners") return true;
  const auto& methods = it->second;
  return std::any_of(methods.begin(), methods.end(), [&](const std::string& m) { return m == "*" || m == method; });
}

bool Capabilities::allowsTransferTo(std::string_view url) const {
  if (!transferOrigins) return true;
  std::string origin = transferOriginOf(url);
  // Text without a usable origin is refused here, but only once an origin list exists.
  if (origin.empty()) return false;
  return std::find(transferOrigins->begin(), transferOrigins->end(), origin) != transferOrigins->end();
}

std::expected<Capabilities, std::string> Capabilities::fromJson(const ScriptObject& json) {
  if (!json.is_object()) return std::unexpected("\"capabilities\" must be an object");
  Capabilities out;
  // An empty "plugins" object sets the table and refuses every call; a missing key leaves it unset
  // and allows all.
  if (auto it = json.find("plugins"); it != json.end()) {
    if (!it->is_object()) return std::unexpected("\"capabilities.plugins\" must be an object of method lists");
    std::map<std::string, std::vector<std::string>> table;
    for (const auto& [name, methods] : it->items()) {
      std::vector<std::string> names;
      // The bare text "*" is stored as a one-item list, so allowsCall handles it like ["*"].
      if (methods.is_string() && methods.get_ref<const std::string&>() == "*") {
        names.push_back("*");
      } else if (methods.is_array()) {
        for (const auto& m : methods) {
          if (!m.is_string())
            return std::unexpected("\"capabilities.plugins." + name + "\" must list method names as texts");
          names.push_back(m.get<std::string>());
        }
      } else {
        return std::unexpected("\"capabilities.plugins." + name + "\" must be a list of method names or \"*\"");
      }
      table[name] = std::move(names);
    }
    out.plugins = std::move(table);
  }
  if (auto it = json.find("rawPaths"); it != json.end()) {
    if (!it->is_boolean()) return std::unexpected("\"capabilities.rawPaths\" must be a boolean");
    out.rawPaths = it->get<bool>();
  }
  if (auto it = json.find("transferOrigins"); it != json.end()) {
    if (!it->is_array()) return std::unexpected("\"capabilities.transferOrigins\" must be a list of origins");
    std::vector<std::string> origins;
    for (const auto& o : *it) {
      std::string origin = o.is_string() ? transferOriginOf(o.get<std::string>() + "/") : std::string();
      // Only a bare origin: a path would read as a rule it is not.
      if (origin.empty() || lower(o.get<std::string>()) != origin)
        return std::unexpected("\"capabilities.transferOrigins\": " + o.dump() +
                               " is not an origin such as \"https://example.org\"");
      origins.push_back(origin);
    }
    out.transferOrigins = std::move(origins);
  }
  if (auto it = json.find("contentSecurityPolicy"); it != json.end()) {
    if (!it->is_string()) return std::unexpected("\"capabilities.contentSecurityPolicy\" must be text");
    const auto& text = it->get_ref<const std::string&>();
    // The policy becomes a header value, where a line break would start another header. NUL needs
    // its own search because it would end the literal of the first.
    if (text.find_first_of("\r\n") != std::string::npos || text.find('\0') != std::string::npos)
      return std::unexpected("\"capabilities.contentSecurityPolicy\" must be one line");
    out.contentSecurityPolicy = text;
  }
  return out;
}
