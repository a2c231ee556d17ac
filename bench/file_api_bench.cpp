// The file API's streaming methods beside their anchors, in one run:
//   "hashFile" sha256 of a 1 GiB file   vs `openssl dgst -sha256` and `sha256sum` of the same file
//   "uploadFile" of 256 MiB to a local sink server vs "downloadFile" of 256 MiB from a local server
// The files sit in the page cache for every contender (each iteration reads
// the same file). Rates are bytes per second; peak_rss_MiB is the process's.
//
//   build/bin/benchmarks --benchmark_filter='FileApi'
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_download.h"
#include "bench/bench_support.h"
#include "host/host_bridge_services.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/container.h"
#include "plugins/filesystem/filesystem_plugin.h"
#include "tests/support/fake_bridge.h"
#include "tests/support/test_http_server.h"
#include "tests/support/test_support.h"

// Times the plugin's hash, upload and download calls, and runs command-line hashers over the same
// input as anchors. One environment, built on first use and shared by the benchmarks, owns the
// container directory, the input files, a download server, a sink server with its own thread, and
// the loaded plugin. Plugin work goes through one blocking helper that hands over a call and waits
// for its answer, so a timed iteration covers the whole transfer or hash. The command-line tools
// run as child processes that are waited for in the same way.
extern char** environ;

namespace {

constexpr uint64_t kHashBytes = uint64_t{1} << 30;
constexpr uint64_t kUploadBytes = uint64_t{256} << 20;

// Reads each request's headers and body (by Content-Length) and throws the
// body away: the server side costs as little as it can.
class SinkServer {
 public:
  SinkServer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zero-initialising leaves the port at 0, which lets the kernel pick a free one; getsockname()
    // below reads back the choice for url().
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listen_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, once the socket is listening and the port is known, because loop() uses
    // listen_ from its first step.
    thread_ = std::thread([this] { loop(); });
  }
  ~SinkServer() {
    // The flag is set before the shutdown: shutting the socket down wakes a blocked accept4(), and
    // loop() then has to find stopping_ true to leave. The join keeps the members alive until the
    // thread has finished with them.
    stopping_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    ::close(listen_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/sink"; }
  uint64_t received() const { return received_.load(); }

 private:
  // Serves one connection at a time and one request per connection. A connection that ends before
  // its header block is complete gets no answer and adds nothing to received_.
  void loop() {
    std::vector<char> buffer(1 << 20);
    while (!stopping_) {
      int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      // A failed accept goes back to the loop condition, which is how the thread ends after the
      // destructor's shutdown.
      if (fd < 0) continue;
      std::string head;
      size_t end = std::string::npos;
      uint64_t body = 0;
      // The header block may arrive in several reads, so the text is gathered until the blank line
      // that ends it shows up.
      while (end == std::string::npos) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0) break;
        head.append(buffer.data(), static_cast<size_t>(n));
        end = head.find("\r\n\r\n");
      }
      if (end != std::string::npos) {
        uint64_t length = 0;
        auto at = head.find("Content-Length: ");
        // 16 is the length of "Content-Length: ". The match is case-sensitive, and without that
        // header the length stays 0, so no further body is read.
        if (at != std::string::npos) length = std::strtoull(head.c_str() + at + 16, nullptr, 10);
        // The read that completed the headers may also have brought the start of the body. With
        // 200 bytes gathered and the blank line found at 150, 200 - 150 - 4 = 46 body bytes are
        // already in.
        body = head.size() - end - 4;
        while (body < length) {
          ssize_t n = ::read(fd, buffer.data(), buffer.size());
          if (n <= 0) break;
          body += static_cast<uint64_t>(n);
        }
        received_ += body;
        // The answer goes out only after the body has been drained, so the client's upload time
        // includes the server taking in the data. "Connection: close" matches the close() that
        // follows.
        const char* answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        ssize_t sent = ::write(fd, answer, std::strlen(answer));
        (void)sent;
      }
      ::close(fd);
    }
  }
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> received_{0};
  std::thread thread_;
};

// Members are built in declaration order before the constructor body runs, so the servers and the
// bridge exist by then. The plugin is created in the body instead, after the container root is set
// and the host services are installed.
struct Environment {
  Environment() {
    dispatch::mainQueuePtr();
    foundation::Container::setRoot(container.path());
    // The plugin's HTTP requests go through the services a host installs.
    installHostBridgeServices();
    bench_support::removeAtExit(container.path());
    writeFile(foundation::Container::documents() + "/hash.bin", kHashBytes);
    writeFile(foundation::Container::documents() + "/upload.bin", kUploadBytes);
    plugin = std::make_shared<FilesystemPlugin>(bridge, "FilesystemPlugin", "Filesystem");
    plugin->load();
  }
  static void writeFile(const std::string& path, uint64_t size) {
    std::string block(1 << 20, '\0');
    // Varies the bytes instead of repeating one value; index 1, for example, gives 2654435761 >>
    // 13 = 324027, whose low byte is 187.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Whole blocks are written, so size has to be a multiple of 1 MiB for an exact length; the 1
    // GiB file takes 1024 writes.
    for (uint64_t written = 0; written < size; written += block.size())
      if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) break;
    ::close(fd);
  }
  testing_support::TempDir container;
  testing_support::TestHttpServer server;
  SinkServer sink;
  std::shared_ptr<testing_support::FakeBridge> bridge = std::make_shared<testing_support::FakeBridge>();
  std::shared_ptr<FilesystemPlugin> plugin;
};

Environment& environment() {
  static Environment env;
  return env;
}

// Blocks until the sink has its answer and returns what wait() reports, which callers treat as
// success or failure. The local reference to the call is dropped first, so only the sink is held
// here during the wait.
bool callPlugin(const std::string& method, const ScriptObject& options) {
  auto sink = std::make_shared<bench_support::AnswerSink>();
  auto call = std::make_shared<PluginCall>(ScriptObject(1), "Filesystem", method, options, sink);
  environment().plugin->invoke(method, call);
  call.reset();
  return sink->wait();
}

// Takes the arguments by value because argv points into these strings, which must stay alive and
// writable for posix_spawnp. The result is true only for a normal exit with status 0; a failed
// start or death by a signal gives false.
bool spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Sends the child's standard output to /dev/null, so printed digests do not mix with the
  // benchmark report.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  bool started = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (!started) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void peakRss(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in KiB, hence the division. It is a high-water mark for the process's
  // whole life, so benchmarks run earlier count too.
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024;
}

void BM_FileApi_HashFileSha256(benchmark::State& state) {
  // Called for its effect: the first use writes both input files, which must happen before the
  // timed loop.
  environment();
  for (auto _ : state)
    if (!callPlugin("hashFile", {{"path", "hash.bin"}, {"directory", "DOCUMENTS"}})) state.SkipWithError("hash failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kHashBytes));
  peakRss(state);
}
BENCHMARK(BM_FileApi_HashFileSha256)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FileApi_HashOpensslDgst(benchmark::State& state) {
  std::string file = foundation::Container::documents() + "/hash.bin";
  environment();
  for (auto _ : state)
    if (!spawn({"openssl", "dgst", "-sha256", file})) state.SkipWithError("openssl failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kHashBytes));
}
// Wall-clock time is needed here because the hashing happens in a child process, whose CPU time is
// not charged to the benchmark thread.
BENCHMARK(BM_FileApi_HashOpensslDgst)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FileApi_HashSha256sum(benchmark::State& state) {
  environment();
  std::string file = foundation::Container::documents() + "/hash.bin";
  for (auto _ : state)
    if (!spawn({"sha256sum", file})) state.SkipWithError("sha256sum failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kHashBytes));
}
BENCHMARK(BM_FileApi_HashSha256sum)->Unit(benchmark::kMillisecond)->UseRealTime();

// One iteration uploads 256 MiB and downloads 256 MiB through the plugin,
// so the two rates come from runs moments apart.
void BM_FileApi_UploadBesideDownload(benchmark::State& state) {
  auto& env = environment();
  bool multipart = state.range(0) != 0;
  double upload = 0, download = 0;
  // Asks for exactly as many bytes as are uploaded, which lets one size serve for both rates
  // below.
  std::string url = env.server.url("/ok?size=" + std::to_string(kUploadBytes));
  for (auto _ : state) {
    ScriptObject options{
        {"url", env.sink.url()}, {"path", "upload.bin"}, {"directory", "DOCUMENTS"}, {"progress", true}};
    if (multipart) options["fieldName"] = "file";
    auto start = std::chrono::steady_clock::now();
    if (!callPlugin("uploadFile", options)) state.SkipWithError("upload failed");
    auto middle = std::chrono::steady_clock::now();
    if (!callPlugin("downloadFile", {{"url", url}, {"path", "down.bin"}, {"progress", true}}))
      state.SkipWithError("download failed");
    auto end = std::chrono::steady_clock::now();
    upload += std::chrono::duration<double>(middle - start).count();
    download += std::chrono::duration<double>(end - middle).count();
    // Deleting the download falls outside the reported time, and after both intervals measured by
    // hand.
    state.PauseTiming();
    std::filesystem::remove(foundation::Container::documents() + "/down.bin");
    state.ResumeTiming();
  }
  double n = static_cast<double>(state.iterations());
  double mib = static_cast<double>(kUploadBytes) / (1 << 20);
  // The sums cover every iteration, so the size is multiplied by their count: 4 uploads of 256 MiB
  // taking 2 s in total give 512 MiB/s.
  state.counters["upload_MiB_per_s"] = mib * n / upload;
  state.counters["download_MiB_per_s"] = mib * n / download;
  // With equal sizes the ratio of rates is the inverse ratio of times. Uploads taking 2 s against
  // downloads taking 1 s give 0.5, so above 1 the upload is faster.
  state.counters["upload_over_download"] = download / upload;
  peakRss(state);
}
BENCHMARK(BM_FileApi_UploadBesideDownload)
    ->ArgName("multipart")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Peak memory of an upload alone: run it first in a process of its own.
//   build/bin/benchmarks --benchmark_filter='FileApi_UploadOnly'
void BM_FileApi_UploadOnly(benchmark::State& state) {
  auto& env = environment();
  for (auto _ : state)
    if (!callPlugin("uploadFile", {{"url", env.sink.url()}, {"path", "upload.bin"}, {"directory", "DOCUMENTS"}}))
      state.SkipWithError("upload failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kUploadBytes));
  peakRss(state);
}
BENCHMARK(BM_FileApi_UploadOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
