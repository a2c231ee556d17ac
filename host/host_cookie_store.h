// The bridge's cookie jar for HTTP requests made on the page's behalf: one
// per app container, kept as JSON in the container's HostState/ folder,
// which no directory of the file methods maps to, so cookies survive a
// restart and go with later requests to the same site.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/url_session.h"
#include "plugin/host_configuration.h"

struct StoredCookie {
  std::string name;
  std::string value;
  std::string domain;  // lower case, no leading dot
  std::string path;
  bool hostOnly = true;
  bool secure = false;
  bool httpOnly = false;
  std::optional<double> expires;  // seconds since 1970; absent for a session cookie
  std::string sameSite;           // "strict", "lax", "none", or empty (treated as lax)
};

// The registrable domain of a host (example.co.uk for a.example.co.uk); the
// host itself for an address or a name with no known suffix.
std::string siteOf(const std::string& host);

class HostCookieStore {
 public:
  explicit HostCookieStore(std::string containerPath) : containerPath_(std::move(containerPath)) {}

  std::string filePath() const { return containerPath_ + "/HostState/cookies.json"; }
  // Takes the Set-Cookie values a response to `url` carried; a cookie for a
  // domain the URL's host does not belong to is ignored.
  void store(const std::string& url, const std::vector<std::string>& setCookieValues, double now) const;
  // The Cookie header for a request to `url`, absent when no cookie applies.
  // With `firstUrl` (where a redirect chain started) a request to another
  // site gets no "strict" cookies, and no "lax" ones unless it is a GET.
  std::optional<std::string> cookieHeaderFor(const std::string& url, double now,
                                             const std::optional<std::string>& firstUrl = std::nullopt,
                                             const std::string& method = "GET") const;
  // The store as the URL session asks for it per hop; null without a container.
  std::shared_ptr<foundation::HTTPCookieStorage> storage() const;
  std::vector<StoredCookie> cookies(double now) const;

 private:
  std::string containerPath_;
};

// Keeps the response's cookies in the store of the configuration's
// container. Does nothing without a configuration or a container.
void storeResponseCookies(const foundation::HTTPURLResponse& response, const std::optional<HostConfiguration>& config);
