/*
 * Turns text that reaches the host, such as request paths, URIs, page messages and HTML, into a
 * checked value or a refusal. A page message enters through routePageMessage, which has
 * acceptBridgeMessage check page and token, then gives the sink either a host request or a call
 * that spliceMessageParts has completed. originOf is the common ground of the http(s) origin
 * checks, so they compare lower-case text without default ports. Besides the routes a SchemeRoutes
 * holds and the hash policyAllowingImportMap computes once, nothing is kept between calls.
 */
#include "host/desktop/page_policy.h"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <random>

#include "host/bridge_host.h"
#include "platform/foundation/http_syntax.h"
#include "platform/foundation/percent_encoding.h"
#include "platform/foundation/text_encoding.h"
#include "plugin/message_codec.h"

extern const char* const kBridgeScriptSource;
struct PageApiFile {
  const char* name;
  const char* const* text;
};
extern const PageApiFile kPageApiFiles[];
extern const size_t kPageApiFileCount;

namespace {
bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

// Decodes the whole path before splitting it, so "%2e%2e" and "a%2f..%2fx" are judged by the
// segments they really hold. The result is a path only: the file need not exist.
std::optional<std::string> resolveWebPath(const std::string& root, std::string_view requestPath) {
  auto decoded = foundation::percentDecode(requestPath, foundation::PercentDecoding::strict);
  if (!decoded) return std::nullopt;
  // A NUL would cut the path short at c_str() in isDirectory, so the path tested would differ from
  // the path returned.
  if (decoded->find('\0') != std::string::npos || decoded->find('\\') != std::string::npos) return std::nullopt;
  std::string clean;
  size_t start = 0;
  // With <=, an empty path or one ending in '/' still gets its last, empty segment; the step to
  // end + 1 after the final segment then ends the loop.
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

bool isAppPageUri(std::string_view uri) {
  std::string_view origin = kAppOrigin;
  if (uri.substr(0, origin.size()) != origin) return false;
  // The authority must end right after the host: no port, no longer host.
  return uri.size() == origin.size() || uri[origin.size()] == '/' || uri[origin.size()] == '?' ||
         uri[origin.size()] == '#';
}

std::string loopbackDevOrigin(std::string_view url) {
  std::string origin = originOf(url);
  if (origin.empty()) return {};
  std::string_view rest = std::string_view(origin).substr(origin.find("://") + 3);
  std::string_view host = rest;
  // An IPv6 host has colons of its own, so it ends at its bracket: "[::1]:8080" splits into
  // "[::1]" and ":8080".
  if (rest.starts_with("[")) {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return {};
    host = rest.substr(0, close + 1);
    rest.remove_prefix(close + 1);
  } else {
    auto colon = rest.find(':');
    host = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon);
  }
  if (host != "127.0.0.1" && host != "[::1]" && host != "localhost") return {};
  if (!rest.empty()) {
    if (rest.size() < 2 || rest.size() > 6 || rest[0] != ':') return {};
    for (char c : rest.substr(1))
      if (c < '0' || c > '9') return {};
  }
  return origin;
}

bool isBridgedPageUri(std::string_view uri, std::string_view devOrigin) {
  if (isAppPageUri(uri)) return true;
  // originOf gives an empty text for a URI that is not http(s), so without the emptiness test a
  // file: page would match an unset devOrigin. devOrigin must be spelled the way originOf spells
  // it.
  return !devOrigin.empty() && originOf(uri) == devOrigin;
}

// Eight draws of 32 bits, eight hex digits each, make 64 characters. The lowest four bits come
// first, so 0x1234abcd adds "dcba4321".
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

namespace {
// Inside a single-quoted script text: the JSON has no quotes of that kind
// or backslashes once escaped.
void replaceQuoted(std::string& script, std::string_view placeholder, const std::string& json) {
  std::string quoted;
  for (char c : json) {
    // Reading the script text removes one level of backslashes, so the backslash of a JSON escape
    // must be doubled to reach the JSON parser whole.
    if (c == '\\' || c == '\'') quoted += '\\';
    // A raw line break would end a single-quoted script text. In valid JSON it can stand only
    // between tokens, so dropping it changes no value.
    if (c == '\n' || c == '\r') continue;
    quoted += c;
  }
  if (auto at = script.find(placeholder); at != std::string::npos) script.replace(at, placeholder.size(), quoted);
}
}  // namespace

// The token goes in without escaping, which suits the hex digits of makeBridgeToken; the JSON
// texts need replaceQuoted. Only the first occurrence of each placeholder is filled.
std::string bridgeScript(const std::string& token, const std::string& safeAreaJson, const std::string& screenJson) {
  std::string script = kBridgeScriptSource;
  static constexpr std::string_view placeholder = "@TRAVINE_TOKEN@";
  if (auto at = script.find(placeholder); at != std::string::npos) script.replace(at, placeholder.size(), token);
  replaceQuoted(script, "@TRAVINE_SAFE_AREA@", safeAreaJson);
  replaceQuoted(script, "@TRAVINE_SCREEN@", screenJson);
  return script;
}

std::expected<ScriptObject, std::string> acceptBridgeMessage(std::string_view text, std::string_view pageUri,
                                                             std::string_view token, std::string_view devOrigin) {
  if (!isBridgedPageUri(pageUri, devOrigin))
    return std::unexpected("message from a page that is not the app's: " + std::string(pageUri));
  auto parsed = parseMessage(text, DuplicateKeys::reject);
  if (!parsed) return std::unexpected(parsed.error().description());
  if (!parsed->is_object()) return std::unexpected("message is not a JSON object");
  auto it = parsed->find("token");
  if (it == parsed->end() || !it->is_string() || it->get_ref<const std::string&>() != token)
    return std::unexpected("message without the page's token");
  parsed->erase(it);
  return std::move(*parsed);
}

// A returned text is the reason for refusal; absence means success. Options are filled while later
// names are still unchecked, so after a refusal the message may be half changed and must be
// dropped.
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
    // Catches a repeated name too: for ["a","a"] the first round has set "a" by the time the
    // second one looks.
    if (options->contains(name.get_ref<const std::string&>())) return "\"parts\" names an option twice";
    const auto* bytes = reinterpret_cast<const uint8_t*>(parts[i].data());
    if (!foundation::isValidUtf8({bytes, parts[i].size()})) return "a text beside the message is not valid UTF-8";
    (*options)[name.get_ref<const std::string&>()] = std::string(parts[i]);
  }
  // Left until the end, as the loop reads the names through this iterator.
  message.erase(names);
  return std::nullopt;
}

std::string receiveScript(const std::string& serializedMessage) {
  std::string script;
  script.reserve(kReceivePrefix.size() + serializedMessage.size() + kReceiveSuffix.size());
  script.append(kReceivePrefix).append(serializedMessage).append(kReceiveSuffix);
  return script;
}

// name and target become JSON strings, so quotes in them stay inside the literal. data is inserted
// as it is; the parentheses keep a text with a top-level comma one argument.
std::string domEventScript(const std::string& name, const std::string& target, const std::optional<std::string>& data) {
  return "window.Travine&&window.Travine.__fireEvent(" + serializeMessage(ScriptObject(name)) + "," +
         serializeMessage(ScriptObject(target)) + "," + (data ? "(" + *data + ")" : std::string("undefined")) + ")";
}

void routePageMessage(std::string_view text, std::span<const std::string_view> parts, std::string_view pageUri,
                      std::string_view token, PageMessageSink& sink, std::string_view devOrigin) {
  auto accepted = acceptBridgeMessage(text, pageUri, token, devOrigin);
  if (!accepted) return sink.refused(accepted.error());
  auto& message = *accepted;
  // Reports the problem and also answers the page's call by its id, if that is a number or a text.
  // It reads message, so it may run only before the move at the end of the function.
  auto rejectCall = [&](const std::string& problem) {
    sink.refused("bad call: " + problem);
    if (auto id = message.find("id"); id != message.end() && (id->is_number() || id->is_string()))
      sink.send(ScriptObject{{"id", *id}, {"reject", {{"message", problem}}}});
  };
  // The "host" key alone decides the branch, whatever else the message holds. A malformed host
  // request is refused without an answer to the page.
  if (auto kind = message.find("host"); kind != message.end()) {
    auto hostId = message.find("hostId");
    if (!kind->is_string() || !parts.empty() || hostId == message.end() ||
        !(hostId->is_number() || hostId->is_string()))
      return sink.refused("a host request needs a text kind and a number or text hostId, and no parts");
    ScriptObject id = *hostId;
    ScriptObject payload = message.value("payload", ScriptObject(nullptr));
    std::string name = kind->get<std::string>();
    sink.hostRequest(name, payload, id);
    return;
  }
  // Splicing comes before validation, so validateCall sees the options in their final form.
  if (auto problem = spliceMessageParts(message, parts)) return rejectCall(*problem);
  if (auto problem = BridgeHost::validateCall(message)) return rejectCall(*problem);
  sink.call(std::move(message));
}

// The id is serialised to keep its type: in document 42 the number 1 becomes d42:1 and the text
// "1" becomes d42:"1".
std::string tagCallId(uint64_t document, const ScriptObject& pageId) {
  return "d" + std::to_string(document) + ":" + serializeMessage(pageId);
}

// Changes options.id in place and must run once per message, since a tagged id is itself a text
// and would be tagged again.
void tagCallReferences(uint64_t document, ScriptObject& message) {
  auto text = [&](const char* key) {
    auto it = message.find(key);
    return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (text("plugin") != "Filesystem" || text("method") != "stopWatch") return;
  auto options = message.find("options");
  if (options == message.end() || !options->is_object()) return;
  auto id = options->find("id");
  if (id == options->end()) return;
  ScriptObject named = *id;
  if (named.is_string()) {
    // The page's ids are numbers; its watch() answers one as text.
    auto parsed = parseMessage(named.get_ref<const std::string&>());
    // "5" becomes 5, which gives d7:5 in document 7, the same id the watch call got. A text that
    // is no integer, such as "w", stays a text.
    if (parsed && parsed->is_number_integer()) named = *parsed;
  }
  if (named.is_number() || named.is_string()) *id = tagCallId(document, named);
}

// Undoes tagCallId. The first colon is the tag's own, because only digits may stand between the
// 'd' and it, so d42:"a:b" gives 42 and "a:b".
std::optional<std::pair<uint64_t, ScriptObject>> untagCallId(const ScriptObject& id) {
  if (!id.is_string()) return std::nullopt;
  const auto& text = id.get_ref<const std::string&>();
  if (text.size() < 3 || text[0] != 'd') return std::nullopt;
  auto colon = text.find(':');
  if (colon == std::string::npos || colon == 1 || colon > 21) return std::nullopt;
  uint64_t document = 0;
  for (size_t i = 1; i < colon; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    document = document * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  auto parsed = parseMessage(std::string_view(text).substr(colon + 1));
  if (!parsed || !(parsed->is_number() || parsed->is_string())) return std::nullopt;
  return std::pair{document, std::move(*parsed)};
}

std::string originOf(std::string_view uri) {
  std::string lower;
  auto schemeEnd = uri.find("://");
  if (schemeEnd == std::string_view::npos) return {};
  for (char c : uri.substr(0, schemeEnd)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!foundation::isHttpScheme(lower)) return {};
  auto rest = uri.substr(schemeEnd + 3);
  auto end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, end);
  // User info is refused, so a name written before an '@' cannot be taken for the host.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return {};
  std::string host;
  for (char c : authority) host += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The default port is the same origin.
  if (lower == "http" && host.ends_with(":80")) host.resize(host.size() - 3);
  if (lower == "https" && host.ends_with(":443")) host.resize(host.size() - 4);
  return lower + "://" + host;
}

NavigationDecision decideNavigation(std::string_view uri, std::span<const std::string> allowedOrigins) {
  // about:blank and about:srcdoc are the empty and inline frames of the page.
  if (isAppPageUri(uri) || uri == "about:blank" || uri == "about:srcdoc") return NavigationDecision::allow;
  std::string origin = originOf(uri);
  if (origin.empty()) return NavigationDecision::refuse;
  // Entries pass through originOf as well, so their case and default port do not matter. One that
  // is not http(s) gives an empty origin, which cannot equal the non-empty one here.
  for (const auto& allowed : allowedOrigins)
    if (!allowed.empty() && originOf(allowed + "/") == origin) return NavigationDecision::allow;
  return NavigationDecision::systemBrowser;
}

std::optional<std::string_view> pageApiFile(std::string_view name) {
  for (size_t i = 0; i < kPageApiFileCount; ++i)
    if (name == kPageApiFiles[i].name) return std::string_view(*kPageApiFiles[i].text);
  return std::nullopt;
}

void SchemeRoutes::add(std::string prefix, Server server) {
  // Longest prefix first; among equals, the first added.
  auto at = std::find_if(routes_.begin(), routes_.end(),
                         [&](const auto& route) { return route.first.size() < prefix.size(); });
  // Placing the route before the first shorter one keeps the list sorted, so serve can stop at its
  // first match: "/_travine/" added after "/" still lands ahead of it.
  routes_.emplace(at, std::move(prefix), std::move(server));
}

ServedResponse SchemeRoutes::serve(std::string_view path) const {
  for (const auto& [prefix, server] : routes_)
    if (path.starts_with(prefix)) return server(path.substr(prefix.size()));
  return ServedResponse{404, "text/plain", "Not Found", {}};
}

ScriptObject hostReplyMessage(const ScriptObject& hostId, const std::expected<ScriptObject, std::string>& result) {
  ScriptObject answer = {{"hostReply", hostId}};
  if (result)
    answer["result"] = *result;
  else
    answer["error"] = result.error();
  return answer;
}

namespace {
// Works byte by byte and keeps the length, so an offset found in the lower-case copy is valid in
// the original text too.
std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The end of the first tag `<name` (followed by space, '>' or '/'), or npos.
size_t afterTag(const std::string& lower, std::string_view name) {
  // Looks past longer names: searching for the head tag, a header tag fails on the 'e' that
  // follows and the search goes on. name must be given in lower case.
  for (size_t at = lower.find(name); at != std::string::npos; at = lower.find(name, at + 1)) {
    size_t next = at + name.size();
    if (next < lower.size() &&
        (lower[next] == '>' || lower[next] == '/' || std::isspace(static_cast<unsigned char>(lower[next])))) {
      size_t close = lower.find('>', next);
      return close == std::string::npos ? std::string::npos : close + 1;
    }
  }
  return std::string::npos;
}
}  // namespace

std::string withPageApiImportMap(std::string_view html, bool* ownMap) {
  std::string lower = lowerAscii(html);
  bool own = lower.find("type=\"importmap\"") != std::string::npos ||
             lower.find("type='importmap'") != std::string::npos || lower.find("type=importmap") != std::string::npos;
  if (ownMap) *ownMap = own;
  if (own) return std::string(html);
  size_t at = afterTag(lower, "<head");
  // Only a <head> before the first script counts.
  size_t firstScript = lower.find("<script");
  // at lies just behind the tag, so a script that follows the head tag directly has the same
  // offset and is fine; only a greater at comes too late.
  if (at != std::string::npos && firstScript != std::string::npos && at > firstScript) at = std::string::npos;
  if (at == std::string::npos) at = afterTag(lower, "<html");
  if (at != std::string::npos && firstScript != std::string::npos && at > firstScript) at = std::string::npos;
  // The map has to follow a doctype, since a script ahead of it would put the page in quirks mode.
  if (at == std::string::npos && lower.starts_with("<!doctype")) {
    size_t close = lower.find('>');
    at = close == std::string::npos ? std::string::npos : close + 1;
  }
  if (at == std::string::npos) at = 0;
  std::string out;
  out.reserve(html.size() + kPageApiImportMap.size());
  out.append(html.substr(0, at)).append(kPageApiImportMap).append(html.substr(at));
  return out;
}

std::string policyAllowingImportMap(std::string_view policy) {
  // Computed once, on the first call, from kPageApiImportMap itself, so a changed map changes the
  // hash with it.
  static const std::string hash = [] {
    std::string_view map = kPageApiImportMap;
    auto open = map.find('>') + 1;
    auto body = map.substr(open, map.rfind("</script>") - open);
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(body.data()), static_cast<gssize>(body.size()));
    guint8 digest[32];
    gsize length = sizeof digest;
    g_checksum_get_digest(checksum, digest, &length);
    g_checksum_free(checksum);
    gchar* text = g_base64_encode(digest, length);
    std::string out = std::string("'sha256-") + text + "'";
    g_free(text);
    return out;
  }();
  struct Directive {
    std::string name, sources;
  };
  std::vector<Directive> directives;
  size_t start = 0;
  while (start <= policy.size()) {
    size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view part = policy.substr(start, end - start);
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.front()))) part.remove_prefix(1);
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.back()))) part.remove_suffix(1);
    if (!part.empty()) {
      size_t space = part.find_first_of(" \t");
      Directive d{lowerAscii(part.substr(0, space)),
                  space == std::string_view::npos ? "" : std::string(part.substr(space + 1))};
      directives.push_back(std::move(d));
    }
    start = end + 1;
  }
  auto find = [&](std::string_view name) {
    return std::find_if(directives.begin(), directives.end(), [&](const Directive& d) { return d.name == name; });
  };
  bool named = false;
  // script-src-elem governs script elements where a browser knows it, and other browsers read
  // script-src, so each one present gets the hash.
  for (std::string_view name : {"script-src-elem", "script-src"}) {
    auto it = find(name);
    if (it == directives.end()) continue;
    it->sources += (it->sources.empty() ? "" : " ") + hash;
    named = true;
  }
  // A new script-src replaces default-src for scripts, so it starts from the same sources:
  // "default-src 'self'" gains "script-src 'self'" plus the hash.
  if (!named) {
    auto fallback = find("default-src");
    // With none of the three directives, the policy does not limit script elements; adding a
    // script-src would start to.
    if (fallback == directives.end()) return std::string(policy);
    directives.push_back({"script-src", fallback->sources + (fallback->sources.empty() ? "" : " ") + hash});
  }
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    if (!d.sources.empty()) out += " " + d.sources;
  }
  return out;
}

std::optional<std::pair<size_t, size_t>> findQuotedSpecifier(std::string_view text, std::string_view specifier) {
  if (specifier.empty()) return std::nullopt;
  for (size_t at = text.find(specifier); at != std::string_view::npos; at = text.find(specifier, at + 1)) {
    if (at == 0) continue;
    char quote = text[at - 1];
    size_t end = at + specifier.size();
    // The same quote must stand on both sides: "lodash" is not found in `lodash/fp`, as a '/'
    // follows the name there.
    if ((quote != '\'' && quote != '"' && quote != '`') || end >= text.size() || text[end] != quote) continue;
    size_t open = at - 1;
    size_t line =
        1 + static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(open), '\n'));
    // The column counts bytes from 1: a quote 14 bytes into its line has column 15. On the first
    // line there is no line break to find, so the line starts at 0.
    size_t lineStart = text.rfind('\n', open);
    size_t column = open - (lineStart == std::string_view::npos ? 0 : lineStart + 1) + 1;
    return std::pair{line, column};
  }
  return std::nullopt;
}
