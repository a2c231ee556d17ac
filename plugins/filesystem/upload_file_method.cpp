#include "plugins/filesystem/upload_file_method.h"

#include <sys/stat.h>

#include <chrono>
#include <mutex>

#include "platform/dispatch/mutex.h"
#include "platform/foundation/text_encoding.h"
#include "platform/foundation/url_upload.h"
#include "plugin/bridge_services.h"
#include "plugins/filesystem/download_file_method.h"
#include "plugins/filesystem/file_api_methods.h"
#include "plugins/filesystem/filesystem_location_resolver.h"
#include "plugins/filesystem/rooted_open.h"

namespace {

// A string passes as its bare text, without quotes; other values become compact JSON, so the
// number 5 gives "5" and true gives "true". The replace handler keeps dump from throwing on text
// that is not UTF-8.
std::string optionText(const ScriptObject& value) {
  return value.is_string() ? value.get<std::string>()
                           : value.dump(-1, ' ', false, ScriptObject::error_handler_t::replace);
}

// Progress at most every 0.1 s, as downloads report it, and the last one always.
class UploadProgressReporter {
 public:
  UploadProgressReporter(std::weak_ptr<PluginBase> plugin, std::string url)
      : plugin_(std::move(plugin)), url_(std::move(url)) {}
  void operator()(int64_t sent, int64_t total) {
    auto now = std::chrono::steady_clock::now();
    {
      dispatch::MutexLock lock(mutex_);
      if (sent == lastSent_) return;
      bool last = sent >= total;
      if (!last && reported_ && now - lastReport_ < std::chrono::milliseconds(100)) return;
      reported_ = true;
      lastReport_ = now;
      lastSent_ = sent;
    }
    if (auto plugin = plugin_.lock()) emitTransferProgress(*plugin, url_, sent, total);
  }

 private:
  std::weak_ptr<PluginBase> plugin_;
  std::string url_;
  dispatch::Mutex mutex_;
  bool reported_ GUARDED_BY(mutex_) = false;
  int64_t lastSent_ GUARDED_BY(mutex_) = -1;
  std::chrono::steady_clock::time_point lastReport_ GUARDED_BY(mutex_){};
};

}  // namespace

std::string validUtf8Text(const std::string& text) {
  auto bytes = std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  if (foundation::isValidUtf8(bytes)) return text;
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // The longest valid sequence here, else one replacement for one byte.
    size_t taken = 0;
    // The first length that passes is one whole character, because a shorter cut of a multi-byte
    // character is not valid. The bytes 61 FF 62 give "a", one replacement and "b"; a character
    // cut off after two of its three bytes gives two replacements.
    for (size_t n = 1; n <= 4 && i + n <= text.size(); ++n) {
      if (foundation::isValidUtf8(bytes.subspan(i, n))) {
        taken = n;
        break;
      }
    }
    if (taken) {
      out.append(text, i, taken);
      i += taken;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

void runUploadFile(PluginBase& plugin, const FilesystemLocationResolver& locations, const PluginCallRef& call) {
  auto url = call->getString("url");
  auto path = call->getString("path");
  if (!url || !path) return file_api_error::invalidInput(*call);
  std::string method = call->getString("method", "POST");
  ScriptObject headers = call->getObject("headers").value_or(ScriptObject::object());
  ScriptObject params = call->getObject("params").value_or(ScriptObject::object());
  auto fieldName = call->getString("fieldName");
  ScriptObject fields = call->getObject("fields").value_or(ScriptObject::object());
  auto connectTimeout = call->getDouble("connectTimeout");
  auto readTimeout = call->getDouble("readTimeout");
  bool progress = call->getBool("progress", false);

  std::optional<HostConfiguration> config;
  if (auto bridge = plugin.bridge()) config = bridge->config();
  if (config && !config->capabilities.allowsTransferTo(*url))
    return call->reject("Uploading to " + *url + " is not allowed by the app's capabilities", kNotAllowedCode);

  // The location first: nothing is sent for a file the page may not read.
  auto searchPath = searchPathOption(call->getString("directory"));
  auto location = locations.url(*path, searchPath);
  if (!location) return call->reject(location.error().message(), location.error().code());

  std::optional<foundation::MultipartFile> form;
  if (fieldName) {
    foundation::MultipartFile part;
    part.fieldName = *fieldName;
    part.fileName = call->getString("fileName", location->lastPathComponent());
    part.contentType = call->getString("contentType", "application/octet-stream");
    for (const auto& [key, value] : fields.items()) part.fields.emplace_back(key, optionText(value));
    form = std::move(part);
  }

  auto services = bridgeServices();
  if (!services) return call->reject(kNoHttpMessage);
  auto builder = services->httpRequestBuilder(config);
  if (auto set = builder->setUrl(*url); !set) return call->reject(set.error().description());
  builder->setMethod(method).setUrlParams(params, true).openConnection();
  auto request = builder->build();
  request->setRequestHeaders(headers);
  request->setTimeout(connectTimeout.value_or(readTimeout.value_or(600000)) / 1000);
  auto urlRequest = request->getUrlRequest();
  if (!urlRequest) return call->reject(urlRequest.error().description());
  if (!form && !urlRequest->valueForHTTPHeaderField("Content-Type"))
    urlRequest->setValue(call->getString("contentType", "application/octet-stream"), "Content-Type");

  foundation::UploadRequest upload;
  upload.request = std::move(*urlRequest);
  upload.multipart = std::move(form);
  // Every text that reaches a header line, and the headers that only the
  // upload may set, before the file is even opened.
  if (auto refused = foundation::refuseUnsafeUpload(upload)) return call->reject(refused->description());

  auto fd = openLocationForReading(locations.service, searchPath, *location);
  if (!fd) return file_api_error::fromErrno(*call, *path, *location, fd.error(), "open");
  struct stat info;
  if (::fstat(fd->get(), &info) != 0) return file_api_error::fromErrno(*call, *path, *location, errno, "stat");
  if (!S_ISREG(info.st_mode)) return file_api_error::fromErrno(*call, *path, *location, EISDIR, "read");
  upload.size = info.st_size;
  upload.fd = fd->release();

  foundation::UploadProgress onProgress;
  if (progress) {
    auto reporter = std::make_shared<UploadProgressReporter>(plugin.weak_from_this(), *url);
    onProgress = [reporter](int64_t sent, int64_t total) { (*reporter)(sent, total); };
  }
  foundation::startUpload(std::move(upload), std::move(onProgress),
                          [call](std::expected<foundation::UploadResponse, foundation::Error> outcome) {
                            if (!outcome) {
                              call->reject(outcome.error().description(), kUploadErrorCode, outcome.error());
                              return;
                            }
                            ScriptObject answerHeaders = ScriptObject::object();
                            for (const auto& [name, value] : outcome->headers) {
                              std::string key = validUtf8Text(name);
                              std::string text = validUtf8Text(value);
                              if (answerHeaders.contains(key))
                                answerHeaders[key] = answerHeaders[key].get<std::string>() + ", " + text;
                              else
                                answerHeaders[key] = text;
                            }
                            ScriptObject answer = ScriptObject::object();
                            answer["status"] = outcome->statusCode;
                            answer["headers"] = std::move(answerHeaders);
                            answer["body"] = validUtf8Text(outcome->body);
                            if (outcome->bodyTruncated) answer["bodyTruncated"] = true;
                            call->setKeepAlive(false);
                            call->resolve(std::move(answer));
                          });
}
