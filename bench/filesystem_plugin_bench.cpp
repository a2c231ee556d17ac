// The Filesystem plugin's native part beside its baselines, measured in the
// same benchmark so each ratio compares runs taken moments apart:
//   readFile (base64)       vs read() + encode, and Node's readFileSync(p, 'base64')
//   readFileInChunks        peak memory growth on 256 MiB; rate vs readFile
//   writeFile (base64)      vs decode + write()
//   readdir (10,000 files)  vs readdir() + fstatat(), and Node's readdirSync + statSync
//   a small call            through `hybrid-app --headless`, pipelined
// Ratios are baseline time / plugin time: above 1 the plugin is faster.
//
//   build/bin/benchmarks --benchmark_filter='FilesystemPlugin'
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "platform/foundation/container.h"
#include "plugin/base64.h"
#include "plugin/plugin_call.h"
#include "plugins/filesystem/filesystem_plugin.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kReadSize = size_t{64} << 20;
constexpr size_t kChunkedSize = size_t{256} << 20;
constexpr int kDirectoryEntries = 10000;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Keeps nothing: the answer is built, delivered and dropped as the host would.
class DroppingSink final : public CallSink, public std::enable_shared_from_this<DroppingSink> {
 public:
  void deliver(const PluginCall&, const CallAnswer& answer) override {
    ++answers;
    if (!answer.success) failure = answer.message;
    if (answer.data) {
      auto it = answer.data->find("data");
      if (it != answer.data->end() && it->is_string()) bytes += it->get_ref<const std::string&>().size();
    }
  }
  // A streamed answer is taken as the hosts take it, piece by piece into
  // the text they send, unless `gathers` asks for the objects.
  void deliverStreamed(const PluginCall& call, const ScriptObject& data, const std::string& key,
                       StreamedText& text) override {
    if (gathers) return CallSink::deliverStreamed(call, data, key, text);
    ++answers;
    // Each piece is sent before the next is made, as the headless writer does.
    for (piece.clear(); text.next(piece); piece.clear()) bytes += piece.size();
    if (auto failed = text.failure()) failure = failed->message;
  }
  bool accepting() const override { return true; }
  size_t answers = 0, bytes = 0;
  bool gathers = false;
  std::string failure, piece;
};

void writeRandom(const std::string& path, size_t size) {
  std::mt19937_64 rng(3);
  std::vector<uint64_t> block(1 << 17);
  std::ofstream out(path, std::ios::binary);
  for (size_t done = 0; done < size; done += block.size() * 8) {
    for (auto& v : block) v = rng();
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
  }
}

struct Fixture {
  Fixture() {
    char pattern[] = "/tmp/fs-plugin-bench-XXXXXX";
    root = mkdtemp(pattern);
    foundation::Container::setRoot(root);
    docs = foundation::Container::documents();
    writeRandom(docs + "/64.bin", kReadSize);
    writeRandom(docs + "/256.bin", kChunkedSize);
    std::filesystem::create_directories(docs + "/many");
    for (int i = 0; i < kDirectoryEntries; ++i) std::ofstream(docs + "/many/file-" + std::to_string(i) + ".txt") << i;
    std::ifstream in(docs + "/64.bin", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    base64 = base64Encode(bytes);
    plugin = std::make_shared<FilesystemPlugin>();
    plugin->load();
    bench_support::removeAtExit(root);
  }
  static Fixture& instance() {
    static Fixture fixture;
    return fixture;
  }
  // Runs one plugin call; false (with the message) when it was rejected.
  // The call as the host hands it over: options already in place.
  PluginCallRef makeCall(const std::string& method, const ScriptObject& options, DroppingSink& sink) {
    return std::make_shared<PluginCall>(1, "Filesystem", method, options, sink.weak_from_this());
  }
  bool run(const std::string& method, const PluginCallRef& pluginCall, DroppingSink& sink) {
    plugin->invoke(method, pluginCall);
    return sink.failure.empty();
  }
  bool call(const std::string& method, const ScriptObject& options, DroppingSink& sink) {
    return run(method, makeCall(method, options, sink), sink);
  }
  std::string root, docs, base64;
  std::shared_ptr<FilesystemPlugin> plugin;
};

// Runs a Node script with the arguments and returns the seconds per operation
// it prints, or a negative value when node is missing or failed.
double nodeSecondsPerOp(const std::string& script, const std::vector<std::string>& args) {
  std::string command = "node -e '" + script + "'";
  for (const auto& a : args) command += " '" + a + "'";
  command += " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  double value = -1;
  if (std::fscanf(pipe, "%lf", &value) != 1) value = -1;
  return pclose(pipe) == 0 ? value : -1;
}

// Node times `runs` operations after one warm-up and prints the mean seconds.
constexpr const char* kNodeReadFile =
    "const fs=require(\"fs\");const p=process.argv[1],n=+process.argv[2];fs.readFileSync(p,\"base64\");"
    "const t=process.hrtime.bigint();let s=0;for(let i=0;i<n;i++)s+=fs.readFileSync(p,\"base64\").length;"
    "console.log(Number(process.hrtime.bigint()-t)/1e9/n);";
constexpr const char* kNodeReaddir =
    "const fs=require(\"fs\"),path=require(\"path\");const d=process.argv[1],n=+process.argv[2];"
    "const once=()=>fs.readdirSync(d).map(f=>{const s=fs.statSync(path.join(d,f));"
    "return {name:f,type:s.isDirectory()?\"directory\":\"file\",size:s.size,ctime:s.birthtimeMs,mtime:s.mtimeMs,"
    "uri:\"file://\"+path.join(d,f)}});once();const t=process.hrtime.bigint();let c=0;"
    "for(let i=0;i<n;i++)c+=once().length;console.log(Number(process.hrtime.bigint()-t)/1e9/n);";

// read() of the whole file into a fresh buffer, then base64 into a fresh text.
size_t plainReadAndEncode(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  fstat(fd, &st);
  size_t size = static_cast<size_t>(st.st_size);
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[size]);
  size_t done = 0;
  for (ssize_t n; done < size && (n = read(fd, buffer.get() + done, size - done)) > 0;) done += static_cast<size_t>(n);
  close(fd);
  std::string text = base64Encode(buffer.get(), done);
  benchmark::DoNotOptimize(text.data());
  return text.size();
}

// The same into buffers kept from the previous run: no page faults at all,
// a bound no answer handed to the page can reach.
size_t warmReadAndEncode(const std::string& path) {
  static std::vector<uint8_t> buffer(kReadSize);
  static std::string text(base64EncodedSize(kReadSize), '\0');
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  size_t done = 0;
  for (ssize_t n; done < kReadSize && (n = read(fd, buffer.data() + done, kReadSize - done)) > 0;)
    done += static_cast<size_t>(n);
  close(fd);
  base64_detail::encodeAvx2(buffer.data(), done, text.data());
  benchmark::DoNotOptimize(text.data());
  return text.size();
}

void BM_FilesystemPluginReadFileBase64(benchmark::State& state) {
  auto& f = Fixture::instance();
  const ScriptObject options = {{"path", "64.bin"}, {"directory", "DOCUMENTS"}};
  double pluginTime = 0, baselineTime = 0, warmTime = 0;
  for (auto _ : state) {
    auto sinkRef = std::make_shared<DroppingSink>();
    auto& sink = *sinkRef;
    auto start = Clock::now();
    if (!f.call("readFile", options, sink)) state.SkipWithError(sink.failure.c_str());
    double t = seconds(start);
    state.SetIterationTime(t);
    pluginTime += t;
    if (sink.bytes != base64EncodedSize(kReadSize)) state.SkipWithError(("short answer " + std::to_string(sink.bytes) + " " + sink.failure).c_str());
    start = Clock::now();
    benchmark::DoNotOptimize(plainReadAndEncode(f.docs + "/64.bin"));
    baselineTime += seconds(start);
    start = Clock::now();
    benchmark::DoNotOptimize(warmReadAndEncode(f.docs + "/64.bin"));
    warmTime += seconds(start);
  }
  double node = nodeSecondsPerOp(kNodeReadFile, {f.docs + "/64.bin", "5"});
  double perOp = pluginTime / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kReadSize));
  state.counters["x_read_encode"] = baselineTime / pluginTime;
  state.counters["x_read_encode_warm"] = warmTime / pluginTime;
  state.counters["x_node"] = node > 0 ? node / perOp : 0;
  state.counters["node_ms"] = node * 1e3;
}
BENCHMARK(BM_FilesystemPluginReadFileBase64)->UseManualTime()->MinWarmUpTime(0.5)->Unit(benchmark::kMillisecond);

long statusKiB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
  return -1;
}

void BM_FilesystemPluginReadFileInChunks(benchmark::State& state) {
  auto& f = Fixture::instance();
  const int64_t chunk = state.range(0);
  const ScriptObject options = {{"path", "256.bin"}, {"directory", "DOCUMENTS"}, {"chunkSize", chunk}};
  const ScriptObject whole = {{"path", "64.bin"}, {"directory", "DOCUMENTS"}};
  double chunkedTime = 0, wholeTime = 0;
  long peakGrowthKiB = 0;
  for (auto _ : state) {
    auto sinkRef = std::make_shared<DroppingSink>();
    auto& sink = *sinkRef;
    long before = statusKiB("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak mark
    auto start = Clock::now();
    if (!f.call("readFileInChunks", options, sink)) state.SkipWithError(sink.failure.c_str());
    double t = seconds(start);
    state.SetIterationTime(t);
    chunkedTime += t;
    peakGrowthKiB = std::max(peakGrowthKiB, statusKiB("VmHWM:") - before);
    if (sink.bytes != base64EncodedSize(kChunkedSize)) state.SkipWithError("short answer");
    auto wholeRef = std::make_shared<DroppingSink>();
    auto& wholeSink = *wholeRef;
    start = Clock::now();
    f.call("readFile", whole, wholeSink);
    wholeTime += seconds(start);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunkedSize));
  // Per byte, against readFile of the 64 MiB file.
  state.counters["x_readFile_rate"] = (wholeTime / kReadSize) / (chunkedTime / kChunkedSize);
  state.counters["peak_growth_MiB"] = static_cast<double>(peakGrowthKiB) / 1024.0;
  state.counters["limit_MiB"] = (4.0 * static_cast<double>(chunk) * 4 / 3 + (16 << 20)) / (1 << 20);
}
BENCHMARK(BM_FilesystemPluginReadFileInChunks)
    ->Arg(256 << 10)
    ->Arg(3 << 20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Decode into a fresh buffer, then write() it over the file.
void plainDecodeAndWrite(const std::string& text, const std::string& path) {
  std::vector<uint8_t> bytes;
  base64Decode(text, bytes);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  size_t done = 0;
  for (ssize_t n; done < bytes.size() && (n = write(fd, bytes.data() + done, bytes.size() - done)) > 0;)
    done += static_cast<size_t>(n);
  close(fd);
}

void BM_FilesystemPluginWriteFileBase64(benchmark::State& state) {
  auto& f = Fixture::instance();
  const ScriptObject options = {{"path", "written.bin"}, {"directory", "DOCUMENTS"}, {"data", f.base64}};
  double pluginTime = 0, baselineTime = 0;
  for (auto _ : state) {
    auto sinkRef = std::make_shared<DroppingSink>();
    auto& sink = *sinkRef;
    auto pluginCall = f.makeCall("writeFile", options, sink);
    auto start = Clock::now();
    if (!f.run("writeFile", pluginCall, sink)) state.SkipWithError(sink.failure.c_str());
    double t = seconds(start);
    state.SetIterationTime(t);
    pluginTime += t;
    start = Clock::now();
    plainDecodeAndWrite(f.base64, f.docs + "/plain.bin");
    baselineTime += seconds(start);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kReadSize));
  state.counters["x_decode_write"] = baselineTime / pluginTime;
}
BENCHMARK(BM_FilesystemPluginWriteFileBase64)->UseManualTime()->Unit(benchmark::kMillisecond);

// opendir/readdir with fstatat on the directory's descriptor, collecting
// the same fields the plugin answers with.
struct PlainEntry {
  std::string name;
  bool directory;
  uint64_t size;
  double ctime, mtime;
  std::string uri;
};
size_t plainReaddir(const std::string& path) {
  std::vector<PlainEntry> entries;
  DIR* dir = opendir(path.c_str());
  int fd = dirfd(dir);
  while (dirent* e = readdir(dir)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    struct stat st;
    if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries.push_back({e->d_name, S_ISDIR(st.st_mode), static_cast<uint64_t>(st.st_size),
                       static_cast<double>(st.st_ctim.tv_sec) * 1e3, static_cast<double>(st.st_mtim.tv_sec) * 1e3,
                       "file://" + path + "/" + e->d_name});
  }
  closedir(dir);
  return entries.size();
}

// A folder of `count` small files; 10,000 is made with the fixture.
std::string listingFolder(Fixture& f, int count) {
  if (count == kDirectoryEntries) return "many";
  std::string name = "many-" + std::to_string(count);
  if (!std::filesystem::exists(f.docs + "/" + name)) {
    std::filesystem::create_directories(f.docs + "/" + name);
    for (int i = 0; i < count; ++i) std::ofstream(f.docs + "/" + name + "/file-" + std::to_string(i) + ".txt") << i;
  }
  return name;
}

void BM_FilesystemPluginReaddir(benchmark::State& state) {
  auto& f = Fixture::instance();
  const int count = state.range(0) > 0 ? static_cast<int>(state.range(0)) : kDirectoryEntries;
  const std::string folder = listingFolder(f, count);
  const ScriptObject options = {{"path", folder}, {"directory", "DOCUMENTS"}};
  double pluginTime = 0, baselineTime = 0, objectsTime = 0;
  for (auto _ : state) {
    auto sinkRef = std::make_shared<DroppingSink>();
    auto& sink = *sinkRef;
    auto start = Clock::now();
    if (!f.call("readdir", options, sink)) state.SkipWithError(sink.failure.c_str());
    double t = seconds(start);
    state.SetIterationTime(t);
    pluginTime += t;
    start = Clock::now();
    if (plainReaddir(f.docs + "/" + folder) != static_cast<size_t>(count)) state.SkipWithError("short listing");
    baselineTime += seconds(start);
    // The same listing gathered into objects, as a sink that cannot stream gets it.
    sink.gathers = true;
    start = Clock::now();
    if (!f.call("readdir", options, sink)) state.SkipWithError(sink.failure.c_str());
    objectsTime += seconds(start);
  }
  double node = nodeSecondsPerOp(kNodeReaddir, {f.docs + "/" + folder, "20"});
  double perOp = pluginTime / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["x_readdir_fstatat"] = baselineTime / pluginTime;
  state.counters["x_objects_readdir_fstatat"] = baselineTime / objectsTime;
  state.counters["x_node"] = node > 0 ? node / perOp : 0;
  state.counters["node_ms"] = node * 1e3;
}
BENCHMARK(BM_FilesystemPluginReaddir)->Arg(kDirectoryEntries)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);

// `hybrid-app --headless` beside this benchmark binary, fed N small calls on
// one pipe while a reader thread counts the answers.
void BM_FilesystemPluginHeadlessSmallCalls(benchmark::State& state) {
  auto& f = Fixture::instance();
  std::string app = std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/hybrid-app";
  const int calls = 100000;
  // 0: a call with no path to resolve (the host's own cost); 1: "getUri",
  // which also resolves a path inside the container.
  const bool resolvesPath = state.range(0) == 1;
  for (auto _ : state) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return state.SkipWithError("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string sandbox = f.root + "/headless";
    std::vector<std::string> argv = {app, "--headless", "--clock", "virtual", "--sandbox", sandbox};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, app.c_str(), &actions, nullptr, args.data(), environ) != 0)
      return state.SkipWithError("spawn");
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    // One warm-up answer so start-up is not timed.
    std::string warm = R"({"id":0,"plugin":"Filesystem","method":"checkPermissions"})" "\n";
    (void)!write(in[1], warm.data(), warm.size());
    FILE* answers = fdopen(out[0], "r");
    char* line = nullptr;
    size_t capacity = 0;
    while (getline(&line, &capacity, answers) > 0 && !std::strstr(line, "\"id\":0")) {
    }
    std::string batch;
    for (int i = 1; i <= calls; ++i)
      batch += R"({"id":)" + std::to_string(i) +
               (resolvesPath ? R"(,"plugin":"Filesystem","method":"getUri","options":{"path":"a.txt","directory":"DOCUMENTS"}})"
                             : R"(,"plugin":"Filesystem","method":"checkPermissions"})") +
               "\n";
    auto start = Clock::now();
    std::thread writer([&] {
      for (size_t done = 0; done < batch.size();) {
        ssize_t n = write(in[1], batch.data() + done, batch.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
    });
    int answered = 0;
    while (answered < calls && getline(&line, &capacity, answers) > 0)
      if (std::strstr(line, "\"resolve\"")) ++answered;
    state.SetIterationTime(seconds(start));
    writer.join();
    close(in[1]);
    fclose(answers);
    free(line);
    int status = 0;
    waitpid(pid, &status, 0);
    if (answered != calls) state.SkipWithError("missing answers");
  }
  state.SetItemsProcessed(state.iterations() * calls);
}
BENCHMARK(BM_FilesystemPluginHeadlessSmallCalls)->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
