// Throughput of the bridge's data path, each next to its baseline:
// the message codec against nlohmann's parse and dump on a message holding a
// 16 MiB string, and base64 encode/decode per code path. Rates are payload
// bytes per second (raw bytes for base64, message text for the codec).
//
//   build/bin/benchmarks --benchmark_filter='Codec|Base64'
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "plugin/base64.h"
#include "plugin/message_codec.h"

namespace {

// Times message parsing, message writing and base64 in both directions over shared inputs that are
// built once and then reused. Random bytes become base64 text, that text fills the large message,
// and the parsed message feeds the writers. Benchmarks fetch their inputs before the timed loop
// where set-up would be costly, so the first user of a large input pays for it outside the
// measurement. Large cases report bytes per second and small ones items per second, while the
// base64 cases take a path argument that picks the implementation.
constexpr size_t kPayload = size_t{16} << 20;

// The fixed seed gives the same bytes in each process, so results from separate runs describe the
// same input. Each byte is the low eight bits of one 64-bit draw.
std::vector<uint8_t> randomBytes(size_t n) {
  std::mt19937_64 rng(1);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// The function-local static is filled on the first call and lives until exit, so the returned
// reference stays valid. The library may call a benchmark function several times while it settles
// on an iteration count, and this avoids building 16 MiB again each time.
const std::vector<uint8_t>& payloadBytes() {
  static const auto bytes = randomBytes(kPayload);
  return bytes;
}

// 16777216 bytes make 5592406 groups of four, so this text has 22369624 characters. One byte is
// left over after the last full group of three, so the text ends in two padding characters.
const std::string& payloadBase64() {
  static const auto text = base64Encode(payloadBytes().data(), payloadBytes().size());
  return text;
}

// A "writeFile" call whose data string is 16 MiB of base64 text.
const std::string& bigMessageText() {
  static const std::string text = [] {
    // The cut leaves 16777216 of the 22369624 characters, which drops the padded tail. The string
    // value is therefore exactly 16 MiB, and the message text is slightly longer because of the
    // surrounding fields.
    std::string data = payloadBase64().substr(0, kPayload);
    ScriptObject message = {{"id", 42},
                            {"plugin", "Filesystem"},
                            {"method", "writeFile"},
                            {"options", {{"path", "big.bin"}, {"directory", "DOCUMENTS"}, {"data", data}}}};
    return message.dump();
  }();
  return text;
}

// Parsed by nlohmann rather than by the codec under test, so both serialize benchmarks start from
// the same tree whatever parseMessage does.
const ScriptObject& bigMessage() {
  static const ScriptObject message = ScriptObject::parse(bigMessageText());
  return message;
}

const std::string& smallMessageText() {
  static const std::string text =
      R"({"id":7,"plugin":"Filesystem","method":"stat","options":{"path":"notes/today.txt","directory":"DOCUMENTS"}})";
  return text;
}

void BM_CodecParse(benchmark::State& state) {
  const auto& text = bigMessageText();
  for (auto _ : state) {
    auto parsed = parseMessage(text);
    if (!parsed) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CodecParse)->Unit(benchmark::kMillisecond);

// The first large message after ordinary ones: its parser buffers are fresh.
void BM_CodecParseAfterSmall(benchmark::State& state) {
  const auto& text = bigMessageText();
  for (auto _ : state) {
    // This parse is inside the timed loop, but its roughly one hundred bytes are left out of the
    // byte count. Next to 16 MiB that hardly moves the rate. It has to run on each pass, or later
    // passes would follow a large message instead of a small one.
    benchmark::DoNotOptimize(parseMessage(smallMessageText()));
    auto parsed = parseMessage(text);
    if (!parsed) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CodecParseAfterSmall)->Unit(benchmark::kMillisecond);

void BM_CodecParse_NlohmannBaseline(benchmark::State& state) {
  const auto& text = bigMessageText();
  for (auto _ : state) {
    // The null argument means no parser callback, and false turns exceptions off: malformed text
    // would yield a discarded value instead of a throw.
    auto parsed = ScriptObject::parse(text, nullptr, false);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CodecParse_NlohmannBaseline)->Unit(benchmark::kMillisecond);

void BM_CodecSerialize(benchmark::State& state) {
  const auto& message = bigMessage();
  size_t size = 0;
  for (auto _ : state) {
    // Declared inside the loop so that each pass starts from an empty string and pays for growing
    // it, as the baseline does when dump returns a new string. A string kept across passes would
    // hide that cost.
    std::string line;
    serializeMessageAppend(message, line);
    // The output length is known only after writing. Each pass writes the same message, so the
    // last length can stand for all of them when the byte total is worked out.
    size = line.size();
    benchmark::DoNotOptimize(line);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_CodecSerialize)->Unit(benchmark::kMillisecond);

void BM_CodecSerialize_NlohmannBaseline(benchmark::State& state) {
  const auto& message = bigMessage();
  size_t size = 0;
  for (auto _ : state) {
    // Compact output with non-ASCII characters left unescaped. The replace handler substitutes
    // invalid UTF-8, where the default handler would throw.
    std::string line = message.dump(-1, ' ', false, ScriptObject::error_handler_t::replace);
    size = line.size();
    benchmark::DoNotOptimize(line);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_CodecSerialize_NlohmannBaseline)->Unit(benchmark::kMillisecond);

// Ordinary calls: per-message overhead rather than bandwidth.
void BM_CodecParseSmall(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(parseMessage(smallMessageText()));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CodecParseSmall);

void BM_CodecParseSmall_NlohmannBaseline(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ScriptObject::parse(smallMessageText(), nullptr, false));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CodecParseSmall_NlohmannBaseline);

void BM_CodecSerializeSmall(benchmark::State& state) {
  // Parsed before the loop, so the figure covers writing alone.
  const auto message = ScriptObject::parse(smallMessageText());
  for (auto _ : state) benchmark::DoNotOptimize(serializeMessage(message));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CodecSerializeSmall);

void BM_CodecSerializeSmall_NlohmannBaseline(benchmark::State& state) {
  const auto message = ScriptObject::parse(smallMessageText());
  for (auto _ : state) benchmark::DoNotOptimize(message.dump());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CodecSerializeSmall_NlohmannBaseline);

// Dispatched goes through the public base64 functions, while the other two call one implementation
// directly.
enum class Path { dispatched, scalar, avx2 };

// SkipWithError marks the run but does not leave the benchmark function, so callers must return
// when this gives true. Otherwise they would go on to run AVX2 instructions on a CPU that lacks
// them.
bool unavailable(benchmark::State& state, Path path) {
  if (path == Path::avx2 && !base64_detail::avx2Available()) {
    state.SkipWithError("no AVX2 on this CPU");
    return true;
  }
  return false;
}

void BM_Base64Encode(benchmark::State& state, Path path) {
  if (unavailable(state, path)) return;
  const auto& bytes = payloadBytes();
  std::string out;
  for (auto _ : state) {
    if (path == Path::dispatched) {
      // Clearing stops the output of successive passes from piling up, yet keeps the capacity, so
      // passes after the first need not grow the buffer again.
      out.clear();
      base64EncodeAppend(bytes.data(), bytes.size(), out);
    } else {
      // The direct encoders write through a bare pointer, so the string must already have its full
      // encoded length. After the first pass the size is unchanged and this costs almost nothing.
      out.resize(base64EncodedSize(bytes.size()));
      (path == Path::scalar ? base64_detail::encodeScalar : base64_detail::encodeAvx2)(bytes.data(), bytes.size(),
                                                                                       out.data());
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
// The second argument becomes the suffix of the benchmark name, as in BM_Base64Encode/dispatched,
// so a filter can pick one path.
BENCHMARK_CAPTURE(BM_Base64Encode, dispatched, Path::dispatched)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Base64Encode, scalar, Path::scalar)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Base64Encode, avx2, Path::avx2)->Unit(benchmark::kMillisecond);

void BM_Base64Decode(benchmark::State& state, Path path) {
  if (unavailable(state, path)) return;
  const auto& text = payloadBase64();
  std::vector<uint8_t> out;
  for (auto _ : state) {
    bool ok;
    if (path == Path::dispatched) {
      ok = base64Decode(text, out);
    } else {
      // Room for three bytes per group of four characters, padding included: 22369624 / 4 * 3 is
      // 16777218, two more than the real payload because of the two padding characters.
      out.resize(text.size() / 4 * 3);
      ok = (path == Path::scalar ? base64_detail::decodeScalar : base64_detail::decodeAvx2)(text, out.data())
               .has_value();
    }
    if (!ok) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  // Counts decoded bytes, not the longer base64 text, so the decode rate can be compared directly
  // with the encode rate.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payloadBytes().size()));
}
BENCHMARK_CAPTURE(BM_Base64Decode, dispatched, Path::dispatched)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Base64Decode, scalar, Path::scalar)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Base64Decode, avx2, Path::avx2)->Unit(benchmark::kMillisecond);

}  // namespace
