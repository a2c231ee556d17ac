// "cancelDownload" against a server on 127.0.0.1 that keeps sending: the time
// from the cancel call to the download's DOWNLOAD_CANCELLED rejection, and to
// the server seeing the connection closed. After each rejection nothing of
// the download may be left: no file at the destination or anywhere in the
// container, and no open descriptor to its unnamed body. The anchor, in the
// same run, is a plain libcurl easy handle whose write callback starts
// answering CURL_WRITEFUNC_ERROR at the same point of the same transfer.
//
//   build/bin/benchmarks --benchmark_filter=CancelDownload
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_download.h"
#include "bench/bench_support.h"
#include "host/host_bridge_services.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/container.h"
#include "plugins/filesystem/download_file_method.h"
#include "tests/support/fake_bridge.h"
#include "tests/support/test_http_server.h"
#include "tests/support/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// Bytes the server has sent before the cancel: the transfer is well under way.
constexpr uint64_t kBeforeCancel = uint64_t{8} << 20;
// A connection the client never closes ends here, so an iteration always ends.
constexpr auto kConnectionLimit = std::chrono::seconds(10);
constexpr auto kWaitLimit = std::chrono::seconds(10);

// Answers every request with an announced 1 TiB body and sends until the
// client goes away, one connection at a time, and notes when it went.
class EndlessServer {
 public:
  EndlessServer() {
    listenFd_ = testing_support::listenOnLoopback(8, port_);
    thread_ = std::thread([this] { loop(); });
  }
  ~EndlessServer() {
    stopping_ = true;
    thread_.join();
    ::close(listenFd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/endless"; }

  struct Connection {
    uint64_t generation = 0;  // connections served so far, this one included
    uint64_t sent = 0;
    bool closed = false;
    bool byClient = false;  // false: the server gave up at its time limit
    Clock::time_point closedAt;
  };
  // The state once `pred` holds for connection `generation`, or absent after kWaitLimit.
  template <typename Pred>
  std::optional<Connection> waitFor(uint64_t generation, Pred pred) {
    std::unique_lock lock(mutex_);
    bool ok = wake_.wait_for(lock, kWaitLimit, [&] { return current_.generation >= generation && pred(current_); });
    if (!ok) return std::nullopt;
    return current_;
  }
  uint64_t generation() {
    std::lock_guard lock(mutex_);
    return current_.generation;
  }

 private:
  void loop() {
    while (!stopping_) {
      pollfd p{listenFd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0 || !(p.revents & POLLIN)) continue;
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) continue;
      {
        std::lock_guard lock(mutex_);
        Connection next;
        next.generation = current_.generation + 1;
        current_ = next;
      }
      wake_.notify_all();
      serve(fd);
      ::close(fd);
    }
  }

  void note(uint64_t sent) {
    std::lock_guard lock(mutex_);
    current_.sent = sent;
  }

  void serve(int fd) {
    auto deadline = Clock::now() + kConnectionLimit;
    std::string request;
    char buffer[4096];
    // The request head; its contents do not matter.
    while (request.find("\r\n\r\n") == std::string::npos && Clock::now() < deadline && !stopping_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return closed(true);
      request.append(buffer, static_cast<size_t>(n));
    }
    static const std::string block = [] {
      std::string b(256 * 1024, '\0');
      for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>('a' + i % 26);
      return b;
    }();
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 1099511627776\r\n"
        "Connection: close\r\n\r\n";
    size_t headSent = 0, offset = 0;
    uint64_t sent = 0, noted = 0;
    while (Clock::now() < deadline && !stopping_) {
      pollfd p{fd, POLLOUT | POLLRDHUP, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return closed(true);
      ssize_t n;
      if (headSent < head.size()) {
        n = ::send(fd, head.data() + headSent, head.size() - headSent, MSG_NOSIGNAL);
        if (n > 0) headSent += static_cast<size_t>(n);
      } else {
        n = ::send(fd, block.data() + offset, block.size() - offset, MSG_NOSIGNAL);
        if (n > 0) {
          offset = (offset + static_cast<size_t>(n)) % block.size();
          sent += static_cast<uint64_t>(n);
        }
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return closed(true);
      if (sent - noted >= (uint64_t{1} << 20)) {
        note(sent);
        noted = sent;
        wake_.notify_all();
      }
    }
    closed(false);
  }

  void closed(bool byClient) {
    {
      std::lock_guard lock(mutex_);
      current_.closed = true;
      current_.byClient = byClient;
      current_.closedAt = Clock::now();
    }
    wake_.notify_all();
  }

  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  Connection current_;
  std::thread thread_;
};

struct Environment {
  Environment() {
    dispatch::mainQueuePtr();
    bench_support::removeAtExit(container.path());
    foundation::Container::setRoot(container.path());
    // The plugin's HTTP requests go through the services a host installs.
    installHostBridgeServices();
  }
  testing_support::TempDir container;
  EndlessServer server;
};

Environment& environment() {
  static Environment env;
  // Other benchmarks point the container elsewhere; this one owns it while it runs.
  foundation::Container::setRoot(env.container.path());
  return env;
}

class WaitingSink : public CallSink {
 public:
  void deliver(const PluginCall&, const CallAnswer& delivered) override {
    auto now = Clock::now();
    std::lock_guard lock(mutex);
    answer = delivered;
    at = now;
    wake.notify_all();
  }
  bool accepting() const override { return true; }
  std::optional<CallAnswer> wait() {
    std::unique_lock lock(mutex);
    wake.wait_for(lock, kWaitLimit, [&] { return answer.has_value(); });
    return answer;
  }
  std::mutex mutex;
  std::condition_variable wake;
  std::optional<CallAnswer> answer;
  Clock::time_point at;
};

std::vector<std::string> filesUnder(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (!it->is_directory()) out.push_back(it->path().string());
  return out;
}

// Open descriptors of this process to removed files in the container: an
// unnamed body still held shows as "<folder>/#123 (deleted)".
int deletedFilesHeld(const std::string& container) {
  int held = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code linkError;
    std::string target = std::filesystem::read_symlink(it->path(), linkError).string();
    if (!linkError && target.starts_with(container + "/") && target.ends_with(" (deleted)")) ++held;
  }
  return held;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t index = static_cast<size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

struct Stop {
  Clock::duration answered{};  // to the rejection, or curl_easy_perform returning
  Clock::duration closed{};    // to the server seeing the connection closed
};

// libcurl alone: the write callback refuses the next block once `stop` is set.
std::optional<Stop> curlStop(EndlessServer& server, std::string& problem) {
  struct Shared {
    std::atomic<bool> stop{false};
  } shared;
  uint64_t generation = server.generation() + 1;
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, server.url().c_str());
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 512L * 1024);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &shared);
  curl_easy_setopt(
      easy, CURLOPT_WRITEFUNCTION, +[](char*, size_t, size_t n, void* user) -> size_t {
        return static_cast<Shared*>(user)->stop.load() ? CURL_WRITEFUNC_ERROR : n;
      });
  CURLcode code = CURLE_OK;
  Clock::time_point returned;
  std::thread transfer([&] {
    code = curl_easy_perform(easy);
    returned = Clock::now();
  });
  auto started = server.waitFor(generation, [](const auto& c) { return c.sent >= kBeforeCancel || c.closed; });
  auto stopAt = Clock::now();
  shared.stop = true;
  transfer.join();
  curl_easy_cleanup(easy);
  auto closed = server.waitFor(generation, [](const auto& c) { return c.closed; });
  if (!started || started->closed || !closed || !closed->byClient || code != CURLE_WRITE_ERROR) {
    problem = "the libcurl transfer did not stop as expected";
    return std::nullopt;
  }
  return Stop{returned - stopAt, closed->closedAt - stopAt};
}

// "downloadFile" with an id, cancelled by "cancelDownload" mid-transfer.
std::optional<Stop> cancelStop(EndlessServer& server, bench_support::DownloadPlugin& plugin, bool progress,
                               int& leftovers, std::string& problem) {
  uint64_t generation = server.generation() + 1;
  auto sink = std::make_shared<WaitingSink>();
  auto call = std::make_shared<PluginCall>(
      ScriptObject(1), "Filesystem", "downloadFile",
      ScriptObject{{"url", server.url()}, {"path", "cancel/bench.bin"}, {"id", "bench"}, {"progress", progress}}, sink);
  plugin.invoke("downloadFile", call);
  call.reset();
  auto started = server.waitFor(generation, [](const auto& c) { return c.sent >= kBeforeCancel || c.closed; });
  auto cancelSink = std::make_shared<WaitingSink>();
  auto cancel = std::make_shared<PluginCall>(ScriptObject(2), "Filesystem", "cancelDownload",
                                             ScriptObject{{"id", "bench"}}, cancelSink);
  auto cancelAt = Clock::now();
  plugin.invoke("cancelDownload", cancel);
  cancel.reset();
  auto answer = sink->wait();
  // What is left is looked at as soon as the page has heard.
  std::string root = foundation::Container::root();
  leftovers = static_cast<int>(filesUnder(root).size()) + deletedFilesHeld(root);
  auto closed = server.waitFor(generation, [](const auto& c) { return c.closed; });
  auto cancelled = cancelSink->wait();
  if (!started || started->closed) {
    problem = "the download did not get under way";
  } else if (!cancelled || !cancelled->success || cancelled->data != ScriptObject{{"cancelled", true}}) {
    problem = "cancelDownload did not find the download";
  } else if (!answer || answer->success || answer->code != "DOWNLOAD_CANCELLED") {
    problem = "the download did not reject with DOWNLOAD_CANCELLED";
  } else if (!closed || !closed->byClient) {
    problem = "the connection was not closed by the client";
  } else if (leftovers != 0) {
    problem = "the cancelled download left something behind";
  }
  if (!problem.empty()) return std::nullopt;
  return Stop{sink->at - cancelAt, closed->closedAt - cancelAt};
}

// Each iteration: a download cancelled mid-body, then the libcurl anchor at
// the same point of the same kind of transfer. The iteration time is the
// cancel-to-rejection time.
void BM_CancelDownload(benchmark::State& state) {
  auto& env = environment();
  bool progress = state.range(0) != 0;
  auto bridge = std::make_shared<testing_support::FakeBridge>();
  auto plugin = std::make_shared<bench_support::DownloadPlugin>(bridge, "FilesystemPlugin", "Filesystem");
  std::filesystem::remove_all(env.container.path() + "/Documents/cancel");
  std::vector<double> rejected, closed, curlReturned, curlClosed;
  int leftoversTotal = 0;
  for (auto _ : state) {
    std::string problem;
    int leftovers = 0;
    auto download = cancelStop(env.server, *plugin, progress, leftovers, problem);
    leftoversTotal += leftovers;
    if (!download) {
      state.SkipWithError(problem.c_str());
      break;
    }
    auto anchor = curlStop(env.server, problem);
    if (!anchor) {
      state.SkipWithError(problem.c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(download->answered).count());
    rejected.push_back(ms(download->answered));
    closed.push_back(ms(download->closed));
    curlReturned.push_back(ms(anchor->answered));
    curlClosed.push_back(ms(anchor->closed));
  }
  auto set = [&](const std::string& name, double value) { state.counters[name] = benchmark::Counter(value); };
  set("reject_ms_p50", quantile(rejected, 0.5));
  set("reject_ms_p95", quantile(rejected, 0.95));
  set("closed_ms_p50", quantile(closed, 0.5));
  set("closed_ms_p95", quantile(closed, 0.95));
  set("curl_stop_ms_p50", quantile(curlReturned, 0.5));
  set("curl_closed_ms_p50", quantile(curlClosed, 0.5));
  // How many times the libcurl stop the cancel takes, at the median.
  double curlStopMedian = quantile(curlReturned, 0.5), curlClosedMedian = quantile(curlClosed, 0.5);
  set("x_curl_reject", curlStopMedian > 0 ? quantile(rejected, 0.5) / curlStopMedian : 0);
  set("x_curl_closed", curlClosedMedian > 0 ? quantile(closed, 0.5) / curlClosedMedian : 0);
  set("leftovers", leftoversTotal);
}
BENCHMARK(BM_CancelDownload)
    ->ArgName("progress")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
