#include "host/host_cookie_store.h"

#include <fcntl.h>
#include <libpsl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/dispatch/clock.h"
#include "platform/dispatch/mutex.h"
#include "platform/foundation/http_syntax.h"
#include "platform/foundation/log.h"
#include "platform/foundation/shared_library.h"
#include "platform/foundation/url.h"
#include "plugin/message_codec.h"

namespace {

// Every container's file goes through one lock: responses of parallel
// downloads store their cookies from different queues. It guards the file,
// not a member: what reads or writes it REQUIRES it.
constinit dispatch::Mutex storeMutex;

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char can hold for bytes above 127.
std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trim(std::string_view text) {
  return std::string(foundation::trimming(text, foundation::kAsciiWhitespace));
}

struct Target {
  std::string scheme;
  std::string host;
  std::string path;
};

// Reduces a URL to what cookie matching needs. Scheme and host are lowered because later
// comparisons are exact; a URL without a host gives nothing, and a missing path becomes "/", so a
// Target's path starts with a slash.
std::optional<Target> target(const std::string& url) {
  auto parsed = foundation::URL::parse(url);
  if (!parsed || parsed->host().empty()) return std::nullopt;
  Target t{lower(parsed->scheme()), lower(parsed->host()), parsed->urlPath()};
  if (t.path.empty() || t.path.front() != '/') t.path = "/";
  return t;
}

bool isIpAddress(const std::string& host) {
  return host.find(':') != std::string::npos || std::all_of(host.begin(), host.end(), [](char c) {
           return std::isdigit(static_cast<unsigned char>(c)) || c == '.';
         });
}

// libpsl, loaded with the first cookie: linked directly, it and the IDN and
// Unicode libraries it needs are mapped and bound in every start of a host.
struct PublicSuffixList {
  const psl_ctx_t* ctx;
  decltype(&::psl_is_public_suffix2) isPublicSuffix;
  decltype(&::psl_registrable_domain) registrableDomain;
};

// The system's public suffix list (the newer of libpsl's own and the
// packaged file), so a cookie can never be set for "com" or "co.uk".
const PublicSuffixList& publicSuffixes() {
  static const PublicSuffixList list = [] {
    foundation::SharedLibrary psl("libpsl.so.5");
    const psl_ctx_t* latest = psl.function<decltype(&::psl_latest)>("psl_latest")(nullptr);
    return PublicSuffixList{latest ? latest : psl.function<decltype(&::psl_builtin)>("psl_builtin")(),
                            psl.function<decltype(&::psl_is_public_suffix2)>("psl_is_public_suffix2"),
                            psl.function<decltype(&::psl_registrable_domain)>("psl_registrable_domain")};
  }();
  return list;
}

bool isPublicSuffix(const std::string& domain) {
  const PublicSuffixList& psl = publicSuffixes();
  return psl.ctx && psl.isPublicSuffix(psl.ctx, domain.c_str(), PSL_TYPE_ANY | PSL_TYPE_NO_STAR_RULE);
}

}  // namespace

std::string siteOf(const std::string& host) {
  std::string h = lower(host);
  if (h.empty() || isIpAddress(h)) return h;
  const PublicSuffixList& psl = publicSuffixes();
  const char* registrable = psl.ctx ? psl.registrableDomain(psl.ctx, h.c_str()) : nullptr;
  return registrable ? std::string(registrable) : h;
}

namespace {

// True for the domain itself or a subdomain of it. The dot check keeps label boundaries: for
// domain "example.com" (11 characters), host "a.example.com" (13) has a dot at index 1 and
// matches, while "badexample.com" (14) has "d" at index 2 and does not.
bool domainMatches(const std::string& host, const std::string& domain) {
  if (host == domain) return true;
  return !isIpAddress(host) && host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

// A prefix match that ends at a path segment: "/docs" covers "/docs" and "/docs/a" but not
// "/docsets". At the last line the request path is longer than the cookie path, so the index is in
// range.
bool pathMatches(const std::string& requestPath, const std::string& cookiePath) {
  if (requestPath == cookiePath) return true;
  if (!requestPath.starts_with(cookiePath)) return false;
  return cookiePath.ends_with('/') || requestPath[cookiePath.size()] == '/';
}

// The path for a cookie that names none: the request path up to its last slash, so "/a/b" gives
// "/a", and "/a" gives "/".
std::string defaultPath(const std::string& requestPath) {
  auto slash = requestPath.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return requestPath.substr(0, slash);
}

// Tries three date layouts in turn and takes the first that fits. Text after the seconds, such as
// "GMT", is not looked at; timegm() reads the fields as UTC whatever the local time zone.
std::optional<double> parseHttpDate(const std::string& text) {
  std::tm tm{};
  for (const char* format : {"%a, %d %b %Y %H:%M:%S", "%A, %d-%b-%y %H:%M:%S", "%a, %d-%b-%Y %H:%M:%S"}) {
    // Reset for each attempt, as a failed strptime() may have filled some fields already.
    tm = {};
    if (strptime(text.c_str(), format, &tm)) return static_cast<double>(timegm(&tm));
  }
  return std::nullopt;
}

// Parses one Set-Cookie value, with domain and path preset from the origin until an attribute
// replaces them. An absent result means the cookie is refused as a whole; unknown attributes are
// skipped.
std::optional<StoredCookie> parseSetCookie(const std::string& header, const Target& origin, double now) {
  std::vector<std::string> parts;
  size_t start = 0;
  // The "<=" makes an empty header yield one empty part, so parts[0] below exists.
  while (start <= header.size()) {
    size_t end = header.find(';', start);
    if (end == std::string::npos) end = header.size();
    parts.push_back(header.substr(start, end - start));
    start = end + 1;
  }
  auto eq = parts[0].find('=');
  if (eq == std::string::npos) return std::nullopt;
  StoredCookie cookie;
  cookie.name = trim(parts[0].substr(0, eq));
  cookie.value = trim(parts[0].substr(eq + 1));
  if (cookie.name.empty()) return std::nullopt;
  cookie.domain = origin.host;
  cookie.path = defaultPath(origin.path);
  // Collected apart and combined after the loop, so that Max-Age wins over Expires in whichever
  // order they come.
  std::optional<double> maxAge, expires;
  for (size_t i = 1; i < parts.size(); ++i) {
    auto attrEq = parts[i].find('=');
    std::string key = lower(trim(parts[i].substr(0, attrEq)));
    std::string value = attrEq == std::string::npos ? "" : trim(parts[i].substr(attrEq + 1));
    if (key == "domain" && !value.empty()) {
      std::string domain = lower(value);
      if (domain.front() == '.') domain.erase(0, 1);
      // A host may set cookies for itself or a parent domain: from "a.example.com", "example.com"
      // is accepted, while the sibling "b.example.com" refuses the whole cookie.
      if (!domainMatches(origin.host, domain)) return std::nullopt;
      // A public suffix names no site: refused, unless it is the host itself,
      // which then gets a cookie of its own only.
      bool suffix = !isIpAddress(domain) && isPublicSuffix(domain);
      if (suffix && domain != origin.host) return std::nullopt;
      cookie.domain = domain;
      // A Domain attribute widens the cookie to subdomains, except for addresses.
      cookie.hostOnly = isIpAddress(domain) || suffix;
    } else if (key == "path" && value.starts_with('/')) {
      cookie.path = value;
    } else if (key == "max-age") {
      char* endp = nullptr;
      double seconds = std::strtod(value.c_str(), &endp);
      // Taken only when the whole value is a finite number. At now = 1000, "3600" gives 4600; "0"
      // gives 1000, which store() treats as already expired.
      if (endp && *endp == '\0' && !value.empty() && std::isfinite(seconds)) maxAge = now + seconds;
    } else if (key == "expires") {
      expires = parseHttpDate(value);
    } else if (key == "secure") {
      cookie.secure = true;
    } else if (key == "httponly") {
      cookie.httpOnly = true;
    } else if (key == "samesite") {
      std::string mode = lower(value);
      // An unknown mode is not stored, so without another SameSite attribute the field stays empty
      // and is handled as lax.
      if (mode == "strict" || mode == "lax" || mode == "none") cookie.sameSite = mode;
    }
  }
  // A cookie meant for other sites' requests must at least need https.
  if (cookie.sameSite == "none" && !cookie.secure) return std::nullopt;
  cookie.expires = maxAge ? maxAge : expires;
  return cookie;
}

// A session cookie is written without "expires", and parseStore() reads the missing key back as no
// expiry.
nlohmann::json toJson(const StoredCookie& c) {
  nlohmann::json j = {{"name", c.name},         {"value", c.value},       {"domain", c.domain},
                      {"path", c.path},         {"hostOnly", c.hostOnly}, {"secure", c.secure},
                      {"httpOnly", c.httpOnly}, {"sameSite", c.sameSite}};
  if (c.expires) j["expires"] = *c.expires;
  return j;
}

bool save(const std::string& file, const std::vector<StoredCookie>& cookies) REQUIRES(storeMutex);

constexpr off_t kMaxStoreBytes = 4 << 20;

// Copies one JSON value into a field. A missing key fails only when required; otherwise the field
// keeps its StoredCookie default. The type is checked first because get() throws on a mismatch.
template <typename T>
bool readField(const ScriptObject& entry, const char* key, T& out, bool required) {
  auto it = entry.find(key);
  if (it == entry.end()) return !required;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return false;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return false;
  }
  out = it->get<T>();
  return true;
}

// The whole store, or absent when it is not one we wrote: any entry of the
// wrong shape makes it untrusted.
std::optional<std::vector<StoredCookie>> parseStore(const std::string& text) {
  auto j = parseMessage(text);
  if (!j || !j->is_array()) return std::nullopt;
  std::vector<StoredCookie> out;
  for (const auto& e : *j) {
    if (!e.is_object()) return std::nullopt;
    StoredCookie c;
    if (!readField(e, "name", c.name, true) || !readField(e, "value", c.value, true) ||
        !readField(e, "domain", c.domain, true) || !readField(e, "path", c.path, false) ||
        !readField(e, "hostOnly", c.hostOnly, false) || !readField(e, "secure", c.secure, false) ||
        !readField(e, "httpOnly", c.httpOnly, false) || !readField(e, "sameSite", c.sameSite, false))
      return std::nullopt;
    if (auto it = e.find("expires"); it != e.end()) {
      if (!it->is_number() || !std::isfinite(it->get<double>())) return std::nullopt;
      c.expires = it->get<double>();
    }
    if (c.name.empty() || c.domain.empty()) return std::nullopt;
    // A line break, NUL or semicolon in a stored field could add a header or a second cookie to
    // the Cookie line, as these values are joined into it unescaped.
    auto bad = [](const std::string& t) {
      return foundation::hasLineBreakOrNul(t) || t.find(';') != std::string::npos;
    };
    if (bad(c.name) || bad(c.value) || bad(c.domain) || bad(c.path)) return std::nullopt;
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<StoredCookie> load(const std::string& file, double now) REQUIRES(storeMutex) {
  std::vector<StoredCookie> out;
  // Only a regular file of a sane size is read; a FIFO or a device never
  // blocks the session's queue.
  int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return out;
  std::optional<std::string> text;
  struct stat info;
  if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxStoreBytes) {
    std::string bytes;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && bytes.size() <= static_cast<size_t>(kMaxStoreBytes))
      bytes.append(buffer, static_cast<size_t>(n));
    if (n == 0) text = std::move(bytes);
  }
  if (fd >= 0) ::close(fd);
  auto parsed = text ? parseStore(*text) : std::nullopt;
  if (!parsed) {
    // Never trusted, never fatal: a store we cannot read starts again empty.
    foundation::systemLog("Cookie store " + file + " could not be read; it is replaced by an empty one");
    save(file, {});
    return out;
  }
  for (auto& c : *parsed) {
    if (c.expires && *c.expires <= now) continue;
    out.push_back(std::move(c));
  }
  return out;
}

bool save(const std::string& file, const std::vector<StoredCookie>& cookies) REQUIRES(storeMutex) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
  if (ec) return false;
  nlohmann::json j = nlohmann::json::array();
  for (const auto& c : cookies) j.push_back(toJson(c));
  // Written beside and renamed: a killed process leaves the old store or the
  // new one, never half of one. Not synced (a store is written for every
  // response that sets a cookie): after a power cut it may come back older,
  // or unreadable where the file system does not write the data before the
  // rename, and load() then starts an empty store.
  std::string temp = file + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::trunc);
    out << j.dump(1);
    if (!out.flush()) return false;
  }
  std::filesystem::rename(temp, file, ec);
  return !ec;
}

}  // namespace

void HostCookieStore::store(const std::string& url, const std::vector<std::string>& setCookieValues, double now) const {
  if (containerPath_.empty() || setCookieValues.empty()) return;
  auto origin = target(url);
  if (!origin) return;
  dispatch::MutexLock lock(storeMutex);
  auto cookies = load(filePath(), now);
  for (const auto& header : setCookieValues) {
    auto cookie = parseSetCookie(header, *origin, now);
    if (!cookie) continue;
    std::erase_if(cookies, [&](const StoredCookie& c) {
      return c.name == cookie->name && c.domain == cookie->domain && c.path == cookie->path;
    });
    if (cookie->expires && *cookie->expires <= now) continue;  // an expired cookie deletes its namesake
    cookies.push_back(std::move(*cookie));
  }
  save(filePath(), cookies);
}

std::optional<std::string> HostCookieStore::cookieHeaderFor(const std::string& url, double now,
                                                            const std::optional<std::string>& firstUrl,
                                                            const std::string& method) const {
  if (containerPath_.empty()) return std::nullopt;
  auto request = target(url);
  if (!request) return std::nullopt;
  // A native loader has no page behind its requests: a chain is same-site
  // unless a redirect took it to another site than the one it started at.
  bool crossSite = false;
  if (firstUrl) {
    auto first = target(*firstUrl);
    crossSite = !first || siteOf(first->host) != siteOf(request->host);
  }
  bool safeMethod = method == "GET" || method == "HEAD";
  std::vector<StoredCookie> matching;
  {
    dispatch::MutexLock lock(storeMutex);
    for (auto& c : load(filePath(), now)) {
      bool hostOk = c.hostOnly ? request->host == c.domain : domainMatches(request->host, c.domain);
      if (!hostOk || !pathMatches(request->path, c.path)) continue;
      if (c.secure && request->scheme != "https") continue;
      if (crossSite && (c.sameSite == "strict" || (c.sameSite != "none" && !safeMethod))) continue;
      matching.push_back(std::move(c));
    }
  }
  if (matching.empty()) return std::nullopt;
  // Longer paths first, ties in stored order (an index sort: std::stable_sort
  // trips clang's deprecation of libstdc++'s temporary buffer).
  std::vector<size_t> order(matching.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    size_t la = matching[a].path.size(), lb = matching[b].path.size();
    return la != lb ? la > lb : a < b;
  });
  std::string header;
  for (size_t i : order) header += (header.empty() ? "" : "; ") + matching[i].name + "=" + matching[i].value;
  return header;
}

std::vector<StoredCookie> HostCookieStore::cookies(double now) const {
  dispatch::MutexLock lock(storeMutex);
  return load(filePath(), now);
}

namespace {

// Adapts the store to the URL session's interface, supplying the current time. The first URL is
// passed on each call, so every hop is judged against where its chain began.
class ContainerCookieStorage final : public foundation::HTTPCookieStorage {
 public:
  explicit ContainerCookieStorage(std::string containerPath) : store_(std::move(containerPath)) {}
  void storeCookies(const std::string& url, const std::vector<std::string>& setCookieValues) override {
    store_.store(url, setCookieValues, dispatch::realClock()->wallNow());
  }
  std::optional<std::string> cookieHeaderFor(const std::string& url, const std::string& firstURL,
                                             const std::string& method) override {
    return store_.cookieHeaderFor(url, dispatch::realClock()->wallNow(), firstURL, method);
  }

 private:
  HostCookieStore store_;
};

}  // namespace

// The returned object has its own copy of the path and may outlive this store.
std::shared_ptr<foundation::HTTPCookieStorage> HostCookieStore::storage() const {
  if (containerPath_.empty()) return nullptr;
  return std::make_shared<ContainerCookieStorage>(containerPath_);
}

// A temporary store is enough here, because the jar lives in the file.
void storeResponseCookies(const foundation::HTTPURLResponse& response, const std::optional<HostConfiguration>& config) {
  if (!config || config->containerPath.empty()) return;
  HostCookieStore(config->containerPath)
      .store(response.url(), response.valuesForHTTPHeaderField("Set-Cookie"), dispatch::realClock()->wallNow());
}
