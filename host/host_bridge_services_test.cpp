// What plugins reach through bridgeServices() is the host's own: the same
// requests (or refusals) as its builder makes, and the relay's launch URL.
#include "host/host_bridge_services.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/host_app_delegate_relay.h"
#include "host/host_http_request_builder.h"
#include "plugin/bridge_services.h"

namespace {

// One request as plain values, run through both paths below. The defaults keep a case down to what
// it tests, and an absent body means setRequestBody() is not called at all.
struct RequestCase {
  std::string url;
  std::string method;
  ScriptObject params = ScriptObject::object();
  ScriptObject headers = ScriptObject::object();
  std::optional<ScriptObject> body = std::nullopt;
  std::optional<std::string> contentType = std::nullopt;
};

// Turns an error into text, so a refusal can be compared with EXPECT_EQ just like a finished
// request.
std::string refused(const foundation::Error& error) { return "refused: " + error.description(); }

// The parts of a request that go on the wire, or the refusal.
std::string describe(const std::expected<foundation::URLRequest, foundation::Error>& request) {
  if (!request) return refused(request.error());
  std::string out = request->httpMethod + " " + request->url + " timeout " + std::to_string(request->timeoutInterval);
  for (const auto& [name, value] : request->headers) out += "\n" + name + ": " + value;
  if (request->httpBody) out += "\n\n" + *request->httpBody;
  return out;
}

// Builds the case directly with the host's classes, as the reference result. The steps and their
// order mirror viaServices(), so a step changed here must be changed there too, or the comparison
// means nothing.
std::string viaHostBuilder(const RequestCase& c) {
  HostHttpRequestBuilder builder;
  if (auto set = builder.setUrl(c.url); !set) return refused(set.error());
  builder.setMethod(c.method).setUrlParams(c.params, true).openConnection();
  HostHttpRequest request = builder.build();
  request.setRequestHeaders(c.headers);
  // The 7 must match the one in viaServices(): describe() prints the timeout, so a value lost on
  // one side shows up as a difference.
  request.setTimeout(7);
  if (c.body)
    if (auto set = request.setRequestBody(*c.body, c.contentType); !set) return refused(set.error());
  return describe(request.getUrlRequest());
}

// The same steps through the plugin interface, where builder and request are reached through
// pointers.
std::string viaServices(const BridgeServices& services, const RequestCase& c) {
  auto builder = services.httpRequestBuilder(std::nullopt);
  if (auto set = builder->setUrl(c.url); !set) return refused(set.error());
  builder->setMethod(c.method).setUrlParams(c.params, true).openConnection();
  auto request = builder->build();
  request->setRequestHeaders(c.headers);
  request->setTimeout(7);
  if (c.body)
    if (auto set = request->setRequestBody(*c.body, c.contentType); !set) return refused(set.error());
  return describe(request->getUrlRequest());
}

TEST(HostBridgeServices, RequestsAreTheHostBuildersOwn) {
  installHostBridgeServices();
  auto services = bridgeServices();
  ASSERT_TRUE(services);
  // No expected text is written down: a case passes when both paths give the same string, be it a
  // request or a refusal. The last three carry another scheme, a line break in the method and a
  // line break in a header value.
  const RequestCase cases[] = {
      {"http://h/x", "GET", {{"q", "a b"}, {"list", {1, 2}}}},
      {"https://h/y?k=v", "POST", {}, {{"X-Text", "v"}, {"X-Number", 3}}, ScriptObject{{"a", 1}}, "application/json"},
      {"https://h/z", "PUT", {}, {}, ScriptObject("plain text")},
      {"ftp://h/x", "GET"},
      {"http://h/x", "GE\r\nT"},
      {"http://h/x", "GET", {}, {{"X-Bad", "a\nb"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.url);
    EXPECT_EQ(viaServices(*services, c), viaHostBuilder(c));
  }
}

TEST(HostBridgeServices, TheLaunchUrlIsTheRelaysLatest) {
  installHostBridgeServices();
  auto services = bridgeServices();
  ASSERT_TRUE(services);
  // Two URLs in a row show that the second replaces the first.
  HostAppDelegateRelay::shared().setLastUrl(foundation::URL::parse("myapp://first"));
  HostAppDelegateRelay::shared().setLastUrl(foundation::URL::parse("myapp://second"));
  auto url = services->launchUrl();
  ASSERT_TRUE(url);
  EXPECT_EQ(url->absoluteString(), "myapp://second");
  // Clearing also leaves the shared relay empty for tests that run later in this process.
  HostAppDelegateRelay::shared().setLastUrl(std::nullopt);
  EXPECT_FALSE(services->launchUrl());
}

}  // namespace
