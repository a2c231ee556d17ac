// Filesystem library throughput beside plain read(): whole-file reads, chunked
// reads (with the growth of peak resident memory during one pass of a
// 256 MiB file), and path resolution per call.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "filesystemlib/yrl_file_manager.h"
#include "platform/foundation/container.h"

namespace {

// Measures the file manager's reads and path lookups against a bare read() loop over the same
// file. A fixture built on first use creates a temporary container, fills the big file and keeps
// its path, URL and the manager for the benchmarks. The plain loops reuse one aligned buffer,
// while the library calls hand back their own values or feed a sink that counts bytes. The chunked
// benchmark also reads the process's memory figures from /proc around each pass, so it depends on
// Linux.
constexpr size_t kFileSize = 256u << 20;

// One container with a 256 MiB file of ASCII text, made once per process.
struct Fixture {
  Fixture() {
    char pattern[] = "/tmp/fs-bench-XXXXXX";
    root = mkdtemp(pattern);
    foundation::Container::setRoot(root);
    path = foundation::Container::documents() + "/big.txt";
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, 'a');
    // A newline every 64 bytes makes lines of 63 letters. The text is pure ASCII, so its UTF-8
    // size equals its byte count, which the chunked benchmark's length check relies on.
    for (size_t i = 0; i < block.size(); i += 64) block[i] = '\n';
    for (size_t written = 0; written < kFileSize; written += block.size()) out.write(block.data(), block.size());
    // Closing flushes the stream, so the file has its full length before any benchmark opens it.
    out.close();
    url = foundation::URL::fileURLWithPath(path);
    bench_support::removeAtExit(root);
  }
  static Fixture& instance() {
    static Fixture fixture;
    return fixture;
  }
  std::string root, path;
  // The "/" is only an initial value; the constructor replaces it once the path inside the
  // container is known.
  foundation::URL url = foundation::URL::fileURLWithPath("/");
  YRLFILEManager manager;
};

// Page-aligned memory whose usable start can be moved by skew bytes. The extra 4096 bytes leave
// room for a skew of up to one page, and base must stay declared before data, whose initialiser
// uses it.
struct AlignedBuffer {
  explicit AlignedBuffer(size_t size, size_t skew = 0)
      : base(static_cast<uint8_t*>(std::aligned_alloc(4096, size + 4096))), data(base + skew) {}
  // Frees base, not data: with a skew of 16, data is not the address that aligned_alloc returned.
  ~AlignedBuffer() { std::free(base); }
  uint8_t* base;
  uint8_t* data;
};

// The key must start the line and include the colon. For a line such as "VmHWM:   270336 kB",
// strtol skips the blanks and stops at the unit, giving 270336; a missing key gives -1.
long statusKiB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
  return -1;
}

// Resets the peak-RSS mark so the next pass's peak can be read alone.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The buffer needs room for chunk bytes and is overwritten by each read, so only the count
// survives. The loop ends at end of file or on an error, and returns the bytes read up to then.
size_t plainRead(const std::string& path, uint8_t* buffer, size_t chunk) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  size_t total = 0;
  for (ssize_t n; (n = read(fd, buffer, chunk)) > 0;) total += static_cast<size_t>(n);
  close(fd);
  return total;
}

void BM_PlainReadWholeFile(benchmark::State& state) {
  auto& f = Fixture::instance();
  // Allocated once outside the loop, so later iterations write into pages that are already mapped.
  AlignedBuffer buffer(kFileSize, static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(plainRead(f.path, buffer.data, kFileSize));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
  state.SetLabel(state.range(0) ? "buffer 16 bytes past a page" : "page-aligned buffer");
}
BENCHMARK(BM_PlainReadWholeFile)->Arg(0)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_ReadEntireFile(benchmark::State& state) {
  auto& f = Fixture::instance();
  auto encoding = state.range(0) ? YRLFILEEncoding::string(YRLFILEStringEncoding::utf8) : YRLFILEEncoding::byteBuffer();
  for (auto _ : state) {
    auto contents = f.manager.readEntireFile(f.url, encoding);
    if (!contents) state.SkipWithError(description(contents.error()).c_str());
    benchmark::DoNotOptimize(contents);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
  state.SetLabel(state.range(0) ? "utf8" : "bytes");
}
// Warm-up absorbs the one-time huge-page compaction of the first large buffer.
BENCHMARK(BM_ReadEntireFile)->Arg(0)->Arg(1)->MinWarmUpTime(1.0)->Unit(benchmark::kMillisecond);

void BM_PlainReadChunked(benchmark::State& state) {
  auto& f = Fixture::instance();
  size_t chunk = static_cast<size_t>(state.range(0));
  AlignedBuffer buffer(chunk);
  for (auto _ : state) benchmark::DoNotOptimize(plainRead(f.path, buffer.data, chunk));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
// At 256 KiB the file takes 1024 full reads; at 3 MiB it takes 85 and a last one of 1 MiB. One
// more read returns 0 and ends the loop.
BENCHMARK(BM_PlainReadChunked)->Arg(256 << 10)->Arg(3 << 20)->Unit(benchmark::kMillisecond);

void BM_ReadFileInChunks(benchmark::State& state) {
  auto& f = Fixture::instance();
  int64_t chunk = state.range(0);
  auto encoding = state.range(1) ? YRLFILEEncoding::string(YRLFILEStringEncoding::utf8) : YRLFILEEncoding::byteBuffer();
  long peakGrowthKiB = 0;
  for (auto _ : state) {
    // The resident size is taken before the peak mark is reset, and the mark is read after the
    // pass. A start of 20480 KiB and a peak of 28672 KiB give a growth of 8192 KiB, reported as 8
    // MiB.
    long before = statusKiB("VmRSS:");
    resetPeak();
    size_t total = 0;
    auto publisher = f.manager.readFileInChunks(f.url, encoding, chunk);
    if (!publisher) state.SkipWithError(description(publisher.error()).c_str());
    foundation::sink<YRLFILEEncodingValueMapper, YRLFILEFailure>(
        **publisher,
        [&](YRLFILEChunkCompletion c) {
          if (!c.isFinished()) state.SkipWithError(description(*c.error()).c_str());
        },
        [&](YRLFILEEncodingValueMapper v) {
          // Each value holds either bytes or a string, depending on the requested encoding, and
          // both are counted in bytes.
          total += v.asByteBuffer() ? v.asByteBuffer()->value.size() : v.asString()->value.size();
        });
    // Checked right after the sink call, so the benchmark counts on every chunk having been
    // delivered by the time that call returns.
    if (total != kFileSize) state.SkipWithError("short read");
    // Keeps the worst pass, not the mean, since one large peak is what matters for a memory bound.
    peakGrowthKiB = std::max(peakGrowthKiB, statusKiB("VmHWM:") - before);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
  state.counters["peak_rss_growth_MiB"] = static_cast<double>(peakGrowthKiB) / 1024.0;
  state.counters["chunk_MiB"] = static_cast<double>(chunk) / (1 << 20);
  state.SetLabel(state.range(1) ? "utf8" : "bytes");
}
// The first argument is the chunk size in bytes; the second picks UTF-8 text when it is nonzero
// and raw bytes otherwise.
BENCHMARK(BM_ReadFileInChunks)
    ->Args({256 << 10, 0})
    ->Args({3 << 20, 0})
    ->Args({3 << 20, 1})
    ->Unit(benchmark::kMillisecond);

void BM_GetFileURL(benchmark::State& state) {
  auto& f = Fixture::instance();
  const auto documents = YRLFILESearchPath::directory(YRLFILEDirectoryType::document);
  // The fixture never creates the nested path, yet an error counts as a failure in both cases:
  // resolving a path must succeed even when nothing exists there.
  const std::string path = state.range(0) ? "big.txt" : "notes/2024/missing.txt";
  for (auto _ : state) {
    auto url = f.manager.getFileURL(path, documents);
    if (!url) state.SkipWithError(description(url.error()).c_str());
    benchmark::DoNotOptimize(url);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(state.range(0) ? "existing file" : "missing nested path");
}
BENCHMARK(BM_GetFileURL)->Arg(1)->Arg(0);

}  // namespace
