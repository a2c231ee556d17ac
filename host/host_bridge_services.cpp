/*
 * Puts the host's HTTP request builder, cookie function and remembered launch URL behind the
 * interfaces in plugin/bridge_services.h. After installHostBridgeServices() has run, a caller asks
 * the service for a builder, sets it up and calls build(), which wraps the finished request. The
 * wrappers only forward, so an error from the host classes reaches the caller unchanged.
 */
#include "host/host_bridge_services.h"

#include <memory>

#include "host/host_app_delegate_relay.h"
#include "host/host_cookie_store.h"
#include "host/host_http_request_builder.h"
#include "plugin/bridge_services.h"

namespace {

// Holds its request by value, so it does not refer back to the builder that made it.
class Request final : public HttpRequest {
 public:
  explicit Request(HostHttpRequest request) : request_(std::move(request)) {}
  void setRequestHeaders(const ScriptObject& headers) override { request_.setRequestHeaders(headers); }
  void setTimeout(double seconds) override { request_.setTimeout(seconds); }
  [[nodiscard]] std::expected<void, foundation::Error> setRequestBody(
      const ScriptObject& body, const std::optional<std::string>& contentType) override {
    return request_.setRequestBody(body, contentType);
  }
  [[nodiscard]] std::expected<foundation::URLRequest, foundation::Error> getUrlRequest() const override {
    return request_.getUrlRequest();
  }

 private:
  HostHttpRequest request_;
};

class RequestBuilder final : public HttpRequestBuilder {
 public:
  explicit RequestBuilder(std::optional<HostConfiguration> config) : builder_(std::move(config)) {}
  [[nodiscard]] std::expected<void, foundation::Error> setUrl(const std::string& urlText) override {
    return builder_.setUrl(urlText);
  }
  // Returns this wrapper, not the inner builder, so a chain of calls stays on the interface.
  HttpRequestBuilder& setMethod(const std::string& method) override {
    builder_.setMethod(method);
    return *this;
  }
  HttpRequestBuilder& setUrlParams(const ScriptObject& params, bool shouldEncode) override {
    builder_.setUrlParams(params, shouldEncode);
    return *this;
  }
  HttpRequestBuilder& openConnection() override {
    builder_.openConnection();
    return *this;
  }
  std::unique_ptr<HttpRequest> build() const override { return std::make_unique<Request>(builder_.build()); }

 private:
  HostHttpRequestBuilder builder_;
};

class HostBridgeServices final : public BridgeServices {
 public:
  std::unique_ptr<HttpRequestBuilder> httpRequestBuilder(
      const std::optional<HostConfiguration>& config) const override {
    return std::make_unique<RequestBuilder>(config);
  }
  // The body needs its leading `::`, since the plain name would find this member instead of the
  // free function.
  void storeResponseCookies(const foundation::HTTPURLResponse& response,
                            const std::optional<HostConfiguration>& config) const override {
    ::storeResponseCookies(response, config);
  }
  std::optional<foundation::URL> launchUrl() const override { return HostAppDelegateRelay::shared().lastUrl(); }
};

}  // namespace

void installHostBridgeServices() {
  // Created on the first call; a repeated call installs the same object again.
  static const auto services = std::make_shared<const HostBridgeServices>();
  installBridgeServices(services);
}
