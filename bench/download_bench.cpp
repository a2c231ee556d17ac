// "downloadFile" throughput for a 256 MiB body from a server on 127.0.0.1,
// in one run next to its baselines: the curl command line fetching the same
// URL to a file, and writing the same number of bytes to a file. Progress on
// and off shows what the events cost. Rates are body bytes per second.
//
//   build/bin/benchmarks --benchmark_filter=Download
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_download.h"
#include "host/host_bridge_services.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/container.h"
#include "plugins/filesystem/download_file_method.h"
#include "tests/support/fake_bridge.h"
#include "tests/support/test_http_server.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace {

constexpr uint64_t kBody = uint64_t{256} << 20;

struct Environment {
  Environment() {
    dispatch::mainQueuePtr();  // the main queue (and its real clock) belongs to this thread
    foundation::Container::setRoot(container.path());
    // The plugin's HTTP requests go through the services a host installs.
    installHostBridgeServices();
  }
  testing_support::TempDir container;
  testing_support::TestHttpServer server;
  std::string url() const { return server.url("/ok?size=" + std::to_string(kBody)); }
};

Environment& environment() {
  static Environment env;
  return env;
}

class CountingBridge : public testing_support::FakeBridge {
 public:
  void emitEvent(const std::string&, const std::string&, const std::optional<ScriptObject>&, bool) override {
    ++emitted;
  }
  std::atomic<long> emitted{0};
};

void BM_DownloadFile(benchmark::State& state) {
  auto& env = environment();
  bool progress = state.range(0) != 0;
  auto bridge = std::make_shared<CountingBridge>();
  auto plugin = std::make_shared<bench_support::DownloadPlugin>(bridge, "FilesystemPlugin", "Filesystem");
  for (auto _ : state) {
    auto sink = std::make_shared<bench_support::AnswerSink>();
    auto call = std::make_shared<PluginCall>(
        ScriptObject(1), "Filesystem", "downloadFile",
        ScriptObject{{"url", env.url()}, {"path", "bench.bin"}, {"progress", progress}}, sink);
    plugin->invoke("downloadFile", call);
    call.reset();
    if (!sink->wait()) state.SkipWithError("download failed");
    // Dropping 256 MiB of page cache is not part of either figure.
    state.PauseTiming();
    std::filesystem::remove(foundation::Container::documents() + "/bench.bin");
    state.ResumeTiming();
  }
  state.counters["events"] =
      benchmark::Counter(static_cast<double>(bridge->emitted.load()), benchmark::Counter::kAvgIterations);
  // The body is streamed: the process stays far below the 256 MiB it fetched.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBody));
}
BENCHMARK(BM_DownloadFile)->ArgName("progress")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// libcurl receiving the same body into /dev/null: the receive limit of the
// machine, with nothing written anywhere.
bool curlToDevNull(const std::string& url) {
  static int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  CURL* easy = curl_easy_init();
  if (!easy) return false;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 512L * 1024);
  curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(
      easy, CURLOPT_WRITEFUNCTION, +[](char* data, size_t, size_t n, void*) -> size_t {
        return ::write(devNull, data, n) == static_cast<ssize_t>(n) ? n : 0;
      });
  bool ok = curl_easy_perform(easy) == CURLE_OK;
  curl_easy_cleanup(easy);
  return ok;
}

// "downloadFile" with progress, and libcurl into /dev/null, iteration by
// iteration; x_libcurl is the libcurl time over the download's.
void BM_DownloadVsLibcurl(benchmark::State& state) {
  auto& env = environment();
  auto bridge = std::make_shared<CountingBridge>();
  auto plugin = std::make_shared<bench_support::DownloadPlugin>(bridge, "FilesystemPlugin", "Filesystem");
  double downloadTime = 0, curlTime = 0, bestDownload = 1e300, bestCurl = 1e300;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    auto sink = std::make_shared<bench_support::AnswerSink>();
    auto call =
        std::make_shared<PluginCall>(ScriptObject(1), "Filesystem", "downloadFile",
                                     ScriptObject{{"url", env.url()}, {"path", "bench.bin"}, {"progress", true}}, sink);
    auto start = Clock::now();
    plugin->invoke("downloadFile", call);
    call.reset();
    if (!sink->wait()) state.SkipWithError("download failed");
    double t = std::chrono::duration<double>(Clock::now() - start).count();
    downloadTime += t;
    bestDownload = std::min(bestDownload, t);
    state.SetIterationTime(t);
    std::filesystem::remove(foundation::Container::documents() + "/bench.bin");
    start = Clock::now();
    if (!curlToDevNull(env.url())) state.SkipWithError("libcurl failed");
    double c = std::chrono::duration<double>(Clock::now() - start).count();
    curlTime += c;
    bestCurl = std::min(bestCurl, c);
  }
  state.counters["x_libcurl"] = curlTime / downloadTime;
  // From each side's fastest iteration, as the performance table compares.
  state.counters["x_libcurl_best"] = bestCurl / bestDownload;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBody));
}
BENCHMARK(BM_DownloadVsLibcurl)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

void BM_DownloadCurlCommandLine(benchmark::State& state) {
  auto& env = environment();
  std::string out = env.container.file("curl.bin");
  std::string url = env.url();
  std::vector<std::string> args = {"curl", "-s", "-f", "-o", out, url};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("no curl command");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("curl failed");
    state.PauseTiming();
    std::filesystem::remove(out);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBody));
  std::filesystem::remove(out);
}
BENCHMARK(BM_DownloadCurlCommandLine)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DownloadBaselineFileWrite(benchmark::State& state) {
  auto& env = environment();
  std::string out = env.container.file("write.bin");
  std::string block(512 * 1024, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = testing_support::TestHttpServer::patternByte(i);
  for (auto _ : state) {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (uint64_t written = 0; written < kBody; written += block.size()) {
      if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
        state.SkipWithError("write failed");
        break;
      }
    }
    ::close(fd);
    state.PauseTiming();
    ::unlink(out.c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBody));
}
BENCHMARK(BM_DownloadBaselineFileWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
