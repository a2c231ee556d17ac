// What the bridge runtime lends plugins besides their BridgeHandle: HTTP
// requests made on the page's behalf, built with the container's cookies,
// and the URL the app was last opened with. The host installs its
// implementation at start; plugins see only these interfaces.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/error.h"
#include "platform/foundation/url.h"
#include "platform/foundation/url_session.h"
#include "plugin/host_configuration.h"
#include "plugin/script_object.h"

// A request being prepared; see HttpRequestBuilder.
class HttpRequest {
 public:
  virtual ~HttpRequest() = default;
  // Each value as text: strings as given, other values as JSON; null is skipped.
  virtual void setRequestHeaders(const ScriptObject& headers) = 0;
  virtual void setTimeout(double seconds) = 0;
  // Strings go as their bytes, other values as JSON text. With a content
  // type, that header is set too.
  [[nodiscard]] virtual std::expected<void, foundation::Error> setRequestBody(
      const ScriptObject& body, const std::optional<std::string>& contentType) = 0;
  // The platform request, or why it may not be sent.
  [[nodiscard]] virtual std::expected<foundation::URLRequest, foundation::Error> getUrlRequest() const = 0;
};

// URL, method and query of a request; it refuses what would be unsafe to
// send (schemes other than http and https, CR, LF or NUL in the method or a
// header).
class HttpRequestBuilder {
 public:
  virtual ~HttpRequestBuilder() = default;
  // Absolute http or https URL text only.
  [[nodiscard]] virtual std::expected<void, foundation::Error> setUrl(const std::string& urlText) = 0;
  virtual HttpRequestBuilder& setMethod(const std::string& method) = 0;
  // Appends each key and value to the query; a list value repeats its key.
  // With `shouldEncode` keys and values are percent-encoded.
  virtual HttpRequestBuilder& setUrlParams(const ScriptObject& params, bool shouldEncode) = 0;
  virtual HttpRequestBuilder& openConnection() = 0;
  virtual std::unique_ptr<HttpRequest> build() const = 0;
};

class BridgeServices {
 public:
  virtual ~BridgeServices() = default;
  // A builder whose requests carry the cookies of the configuration's
  // container; none without a configuration.
  virtual std::unique_ptr<HttpRequestBuilder> httpRequestBuilder(
      const std::optional<HostConfiguration>& config) const = 0;
  // Keeps the response's cookies in the store of the configuration's
  // container. Does nothing without a configuration or a container.
  virtual void storeResponseCookies(const foundation::HTTPURLResponse& response,
                                    const std::optional<HostConfiguration>& config) const = 0;
  // The most recent URL the application was opened with.
  virtual std::optional<foundation::URL> launchUrl() const = 0;
};

// Why a request was refused when no host installed its services.
inline constexpr const char* kNoHttpMessage = "This host makes no HTTP requests";

// The host's services, or null before a host installed them. Any thread.
std::shared_ptr<const BridgeServices> bridgeServices();
void installBridgeServices(std::shared_ptr<const BridgeServices> services);
