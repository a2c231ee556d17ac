// The bridge's builder for HTTP requests made on the page's behalf: URL,
// method, query parameters, headers, timeout and body, plus the container's
// cookies for the site. It refuses what would be unsafe to send: schemes
// other than http and https, and CR, LF or NUL in the method or a header.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "platform/foundation/error.h"
#include "platform/foundation/url_session.h"
#include "plugin/host_configuration.h"
#include "plugin/script_object.h"

class HostHttpRequest {
 public:
  explicit HostHttpRequest(foundation::URLRequest request) : request_(std::move(request)) {}
  // Each value as text: strings as given, other values as JSON; null is skipped.
  void setRequestHeaders(const ScriptObject& headers);
  void setTimeout(double seconds) { request_.timeoutInterval = seconds; }
  // Strings go as their bytes, other values as JSON text. With a content
  // type, that header is set too.
  [[nodiscard]] std::expected<void, foundation::Error> setRequestBody(const ScriptObject& body,
                                                                      const std::optional<std::string>& contentType);
  // The platform request, or why it may not be sent.
  [[nodiscard]] std::expected<foundation::URLRequest, foundation::Error> getUrlRequest() const;
  const foundation::URLRequest& request() const { return request_; }

 private:
  foundation::URLRequest request_;
};

class HostHttpRequestBuilder {
 public:
  // The configuration's container provides the cookies; none without one.
  explicit HostHttpRequestBuilder(std::optional<HostConfiguration> config = std::nullopt)
      : config_(std::move(config)) {}

  // Absolute http or https URL text only.
  [[nodiscard]] std::expected<void, foundation::Error> setUrl(const std::string& urlText);
  HostHttpRequestBuilder& setMethod(const std::string& method);
  // Appends each key and value to the query; a list value repeats its key.
  // With `shouldEncode` keys and values are percent-encoded.
  HostHttpRequestBuilder& setUrlParams(const ScriptObject& params, bool shouldEncode);
  HostHttpRequestBuilder& openConnection();
  HostHttpRequest build() const;

 private:
  std::optional<HostConfiguration> config_;
  std::string url_;
  std::string method_ = "GET";
  bool open_ = false;
};
