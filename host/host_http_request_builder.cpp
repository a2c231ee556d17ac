/*
 * Turns a page's request description into a platform URLRequest in two stages. The builder takes
 * the URL, method and query, and build() adds the container's cookies and redirect rule; the
 * HostHttpRequest it returns then takes headers and body. setUrl must succeed before setUrlParams,
 * which does nothing on an empty URL. The check of method and headers waits for getUrlRequest(),
 * when all of them are in place.
 */
#include "host/host_http_request_builder.h"

#include "host/host_cookie_store.h"
#include "platform/dispatch/clock.h"
#include "platform/foundation/http_syntax.h"
#include "platform/foundation/percent_encoding.h"
#include "platform/foundation/url.h"

namespace {

// Strings skip dump(), which would wrap them in JSON quotes; the number 5 becomes "5", and null
// yields no text so that callers can leave the entry out.
std::optional<std::string> asText(const ScriptObject& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

[[nodiscard]] foundation::Error refusal(const std::string& what) {
  return foundation::urlError(foundation::kURLErrorBadURL, "Refused the request: " + what);
}

}  // namespace

void HostHttpRequest::setRequestHeaders(const ScriptObject& headers) {
  if (!headers.is_object()) return;
  for (const auto& [name, value] : headers.items()) {
    if (auto text = asText(value)) request_.setValue(*text, name);
  }
}

std::expected<void, foundation::Error> HostHttpRequest::setRequestBody(const ScriptObject& body,
                                                                       const std::optional<std::string>& contentType) {
  // Null is not skipped here as it is for headers: it is sent as the JSON text "null".
  request_.httpBody = body.is_string() ? body.get<std::string>() : body.dump();
  if (contentType) request_.setValue(*contentType, "Content-Type");
  return {};
}

std::expected<foundation::URLRequest, foundation::Error> HostHttpRequest::getUrlRequest() const {
  if (auto unsafe = foundation::findUnsafeHttpField(request_.httpMethod, request_.headers))
    return std::unexpected(refusal(unsafe->description()));
  return request_;
}

// A missing host is reported before the scheme is looked at. On failure the earlier URL stays in
// place.
std::expected<void, foundation::Error> HostHttpRequestBuilder::setUrl(const std::string& urlText) {
  auto url = foundation::URL::parse(urlText);
  if (!url || url->host().empty())
    return std::unexpected(foundation::urlError(foundation::kURLErrorBadURL, "Invalid URL: " + urlText));
  if (!foundation::isHttpScheme(url->scheme()))
    return std::unexpected(foundation::urlError(foundation::kURLErrorUnsupportedURL,
                                                "Only http and https URLs can be fetched: " + urlText));
  url_ = urlText;
  return {};
}

HostHttpRequestBuilder& HostHttpRequestBuilder::setMethod(const std::string& method) {
  method_ = method;
  return *this;
}

// Adds to whatever query is there, so repeated calls accumulate. With {"k": [1, 2]}, a URL ending
// in "/p?x=1#top" comes to end in "/p?x=1&k=1&k=2#top". Null values, also inside lists, add
// nothing.
HostHttpRequestBuilder& HostHttpRequestBuilder::setUrlParams(const ScriptObject& params, bool shouldEncode) {
  if (!params.is_object() || params.empty() || url_.empty()) return *this;
  auto encode = [&](const std::string& text) {
    if (!shouldEncode) return text;
    return foundation::addingPercentEncoding(text, foundation::PercentEncodingSet::urlQueryComponent).value_or(text);
  };
  std::string query;
  auto add = [&](const std::string& key, const ScriptObject& value) {
    auto text = asText(value);
    if (!text) return;
    query += (query.empty() ? "" : "&") + encode(key) + "=" + encode(*text);
  };
  for (const auto& [key, value] : params.items()) {
    if (value.is_array()) {
      for (const auto& element : value) add(key, element);
    } else {
      add(key, value);
    }
  }
  if (query.empty()) return *this;
  std::string fragment;
  // The fragment comes off first, so that the query lands before it and a "?" inside it is not
  // taken for the start of a query.
  if (auto hash = url_.find('#'); hash != std::string::npos) {
    fragment = url_.substr(hash);
    url_.erase(hash);
  }
  url_ += (url_.find('?') == std::string::npos ? "?" : (url_.ends_with('?') || url_.ends_with('&') ? "" : "&")) +
          query + fragment;
  return *this;
}

HostHttpRequestBuilder& HostHttpRequestBuilder::openConnection() {
  open_ = true;
  return *this;
}

HostHttpRequest HostHttpRequestBuilder::build() const {
  foundation::URLRequest request;
  request.url = url_;
  request.httpMethod = method_;
  if (config_) {
    HostCookieStore store(config_->containerPath);
    if (auto cookies = store.cookieHeaderFor(url_, dispatch::realClock()->wallNow())) {
      request.setValue(*cookies, "Cookie");
      request.storeCookieHeader = *cookies;
    }
    // Each hop of a redirect gets the cookies for its own URL.
    request.cookieStorage = store.storage();
    if (config_->capabilities.transferOrigins) {
      // Captures its own copy of the capabilities, because the request can outlive this builder.
      request.redirectAllowed = [capabilities = config_->capabilities](const std::string& target) {
        return capabilities.allowsTransferTo(target);
      };
    }
  }
  return HostHttpRequest(std::move(request));
}
