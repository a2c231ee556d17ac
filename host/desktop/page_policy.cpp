#include "host/desktop/page_policy.h"

#include <sys/stat.h>

#include <array>
#include <random>

#include "host/message_codec.h"
#include "platform/foundation/text_encoding.h"

extern const char* const kBridgeScriptSource;

namespace {
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percentDecode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    if (i + 2 >= in.size()) return std::nullopt;
    int hi = hexValue(in[i + 1]), lo = hexValue(in[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

bool isDirectory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

std::optional<std::string> resolveWebPath(const std::string& root, std::string_view requestPath) {
  auto decoded = percentDecode(requestPath);
  if (!decoded) return std::nullopt;
  if (decoded->find('\0') != std::string::npos || decoded->find('\\') != std::string::npos) return std::nullopt;
  std::string clean;
  size_t start = 0;
  while (start <= decoded->size()) {
    size_t end = decoded->find('/', start);
    if (end == std::string::npos) end = decoded->size();
    std::string_view segment(decoded->data() + start, end - start);
    if (segment == "..") return std::nullopt;
    if (!segment.empty() && segment != ".") {
      clean += '/';
      clean += segment;
    }
    start = end + 1;
  }
  std::string path = root + clean;
  if (clean.empty() || isDirectory(path)) path += "/index.html";
  return path;
}

std::string mimeTypeFor(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> types = {{
      {".html", "text/html"}, {".htm", "text/html"}, {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"}, {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".gif", "image/gif"}, {".txt", "text/plain"},
      {".wasm", "application/wasm"}, {".ico", "image/x-icon"},
  }};
  for (const auto& [ext, type] : types)
    if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) return std::string(type);
  return "application/octet-stream";
}

bool isAppPageUri(std::string_view uri) {
  std::string_view origin = kAppOrigin;
  if (uri.substr(0, origin.size()) != origin) return false;
  // The authority must end right after the host: no port, no longer host.
  return uri.size() == origin.size() || uri[origin.size()] == '/' || uri[origin.size()] == '?' ||
         uri[origin.size()] == '#';
}

std::string makeBridgeToken() {
  std::random_device device;
  std::string token;
  static constexpr char digits[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    unsigned value = device();
    for (int j = 0; j < 8; ++j) token += digits[(value >> (j * 4)) & 15];
  }
  return token;
}

std::string bridgeScript(const std::string& token) {
  std::string script = kBridgeScriptSource;
  static constexpr std::string_view placeholder = "@TRAVINE_TOKEN@";
  if (auto at = script.find(placeholder); at != std::string::npos) script.replace(at, placeholder.size(), token);
  return script;
}

std::expected<ScriptObject, std::string> acceptBridgeMessage(std::string_view text, std::string_view pageUri,
                                                             std::string_view token) {
  if (!isAppPageUri(pageUri)) return std::unexpected("message from a page that is not the app's: " + std::string(pageUri));
  auto parsed = parseMessage(text, DuplicateKeys::reject);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) return std::unexpected("message is not a JSON object");
  auto it = parsed->find("token");
  if (it == parsed->end() || !it->is_string() || it->get_ref<const std::string&>() != token)
    return std::unexpected("message without the page's token");
  parsed->erase(it);
  return std::move(*parsed);
}

std::optional<std::string> spliceMessageParts(ScriptObject& message, std::span<const std::string_view> parts) {
  auto names = message.find("parts");
  if (names == message.end()) {
    if (parts.empty()) return std::nullopt;
    return "texts beside a message without \"parts\"";
  }
  if (!names->is_array() || names->size() != parts.size() || parts.size() > kMaxMessageParts)
    return "\"parts\" does not match the texts beside the message";
  auto options = message.find("options");
  if (options == message.end() || !options->is_object()) return "\"parts\" without an options object";
  for (size_t i = 0; i < parts.size(); ++i) {
    const auto& name = (*names)[i];
    if (!name.is_string()) return "\"parts\" names must be texts";
    if (options->contains(name.get_ref<const std::string&>())) return "\"parts\" names an option twice";
    const auto* bytes = reinterpret_cast<const uint8_t*>(parts[i].data());
    if (!foundation::isValidUtf8({bytes, parts[i].size()})) return "a text beside the message is not valid UTF-8";
    (*options)[name.get_ref<const std::string&>()] = std::string(parts[i]);
  }
  message.erase(names);
  return std::nullopt;
}

std::string receiveScript(const std::string& serializedMessage) {
  std::string script;
  script.reserve(kReceivePrefix.size() + serializedMessage.size() + kReceiveSuffix.size());
  script.append(kReceivePrefix).append(serializedMessage).append(kReceiveSuffix);
  return script;
}

std::string domEventScript(const std::string& name, const std::string& target,
                           const std::optional<std::string>& data) {
  return "window.Travine&&window.Travine.__fireEvent(" + serializeMessage(ScriptObject(name)) + "," +
         serializeMessage(ScriptObject(target)) + "," + (data ? "(" + *data + ")" : std::string("undefined")) + ")";
}
