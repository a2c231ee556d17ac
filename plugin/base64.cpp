#include "plugin/base64.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define BASE64_HAVE_X86 1
#endif

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters per 12 input bits: four lookups turn 6 input bytes
// into 8 characters.
constexpr std::array<std::array<char, 2>, 4096> makePairTable() {
  std::array<std::array<char, 2>, 4096> t{};
  for (size_t i = 0; i < 4096; ++i) t[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
  return t;
}
constexpr auto kPairs = makePairTable();

// One table per position in a 4-character group, each holding that
// character's bits already in place in the 3 output bytes (byte k of the
// group is bits 8k..8k+7). Invalid characters set bit 24, so OR-ing a whole
// run of groups and testing once is enough.
constexpr uint32_t kInvalid = 0x01000000;
enum class Slot { a, b, c, d };
constexpr std::array<uint32_t, 256> makeDecodeTable(Slot slot) {
  std::array<uint32_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (uint32_t i = 0; i < 64; ++i) {
    uint32_t v = 0;
    switch (slot) {
      case Slot::a:
        v = i << 2;
        break;
      case Slot::b:
        v = (i >> 4) | ((i & 0xF) << 12);
        break;
      case Slot::c:
        v = ((i >> 2) << 8) | ((i & 3) << 22);
        break;
      case Slot::d:
        v = i << 16;
        break;
    }
    t[static_cast<unsigned char>(kAlphabet[i])] = v;
  }
  return t;
}
constexpr auto kDecodeA = makeDecodeTable(Slot::a);
constexpr auto kDecodeB = makeDecodeTable(Slot::b);
constexpr auto kDecodeC = makeDecodeTable(Slot::c);
constexpr auto kDecodeD = makeDecodeTable(Slot::d);

inline uint64_t loadBigEndian64(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::little) w = std::byteswap(w);
  return w;
}

inline void putPair(char* out, uint64_t index) { std::memcpy(out, kPairs[index & 0xFFF].data(), 2); }

inline void putBytes(uint8_t* out, uint32_t w, size_t count) {
  for (size_t k = 0; k < count; ++k) out[k] = static_cast<uint8_t>(w >> (8 * k));
}

// The last group is the only one that may carry padding.
std::optional<size_t> decodeLastGroup(const unsigned char* in, uint8_t* out) {
  if (in[3] != '=') {
    uint32_t w = kDecodeA[in[0]] | kDecodeB[in[1]] | kDecodeC[in[2]] | kDecodeD[in[3]];
    if (w & kInvalid) return std::nullopt;
    putBytes(out, w, 3);
    return 3;
  }
  if (in[2] == '=') {
    uint32_t w = kDecodeA[in[0]] | kDecodeB[in[1]];
    // Bits past the one encoded byte must be zero, or the text is not canonical.
    if ((w & kInvalid) || ((w >> 8) & 0xFF) != 0) return std::nullopt;
    putBytes(out, w, 1);
    return 1;
  }
  uint32_t w = kDecodeA[in[0]] | kDecodeB[in[1]] | kDecodeC[in[2]];
  if ((w & kInvalid) || ((w >> 16) & 0xFF) != 0) return std::nullopt;
  putBytes(out, w, 2);
  return 2;
}

using EncodeFn = void (*)(const uint8_t*, size_t, char*);
using DecodeFn = std::optional<size_t> (*)(std::string_view, uint8_t*);
struct Codec {
  EncodeFn encode;
  DecodeFn decode;
};

const Codec& activeCodec() {
  static const Codec codec = base64_detail::avx2Available()
                                 ? Codec{base64_detail::encodeAvx2, base64_detail::decodeAvx2}
                                 : Codec{base64_detail::encodeScalar, base64_detail::decodeScalar};
  return codec;
}
}  // namespace

namespace base64_detail {

void encodeScalar(const uint8_t* in, size_t size, char* out) {
  size_t i = 0;
  // Reads 8 bytes and uses 6, so it stops while 8 remain readable.
  for (; size - i >= 8; i += 6, out += 8) {
    uint64_t w = loadBigEndian64(in + i);
    putPair(out, w >> 52);
    putPair(out + 2, w >> 40);
    putPair(out + 4, w >> 28);
    putPair(out + 6, w >> 16);
  }
  for (; size - i >= 3; i += 3, out += 4) {
    uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
    putPair(out, v >> 12);
    putPair(out + 2, v);
  }
  if (size - i == 1) {
    uint32_t v = uint32_t(in[i]) << 16;
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = '=';
    out[3] = '=';
  } else if (size - i == 2) {
    uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8);
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = kAlphabet[(v >> 6) & 63];
    out[3] = '=';
  }
}

std::optional<size_t> decodeScalar(std::string_view text, uint8_t* out) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return 0;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  size_t groups = text.size() / 4 - 1;
  uint8_t* o = out;
  uint32_t seen = 0;
  for (size_t g = 0; g < groups; ++g, in += 4, o += 3) {
    uint32_t w = kDecodeA[in[0]] | kDecodeB[in[1]] | kDecodeC[in[2]] | kDecodeD[in[3]];
    seen |= w;
    putBytes(o, w, 3);
  }
  if (seen & kInvalid) return std::nullopt;
  auto last = decodeLastGroup(in, o);
  if (!last) return std::nullopt;
  return static_cast<size_t>(o - out) + *last;
}

#if BASE64_HAVE_X86

// Asked of the processor here, at the first use: __builtin_cpu_supports
// would link libgcc's detector, whose constructor runs a dozen CPUID
// instructions (each a trap to the hypervisor in a VM) in every start.
bool avx2Available() {
  static const bool available = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX)) return false;
    unsigned low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    if ((low & 6) != 6) return false;  // the system saves the SSE and AVX registers
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2);
  }();
  return available;
}

// 24 input bytes become 32 characters per step: spread each 3-byte group over
// a 32-bit lane, cut it into four 6-bit fields, then map fields to characters
// by range offsets.
__attribute__((target("avx2"))) void encodeAvx2(const uint8_t* in, size_t size, char* out) {
  const uint8_t* end = in + size;
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                          1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m256i maskAC = _mm256_set1_epi32(0x0fc0fc00);
  const __m256i shiftAC = _mm256_set1_epi32(0x04000040);
  const __m256i maskBD = _mm256_set1_epi32(0x003f03f0);
  const __m256i shiftBD = _mm256_set1_epi32(0x01000010);
  const __m256i offsets = _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0,  //
                                           65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
  const __m256i c51 = _mm256_set1_epi8(51);
  const __m256i c25 = _mm256_set1_epi8(25);
  // Each step reads 28 bytes (two 16-byte loads 12 apart).
  while (end - in >= 28) {
    __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12));
    __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    v = _mm256_shuffle_epi8(v, spread);
    __m256i ac = _mm256_mulhi_epu16(_mm256_and_si256(v, maskAC), shiftAC);
    __m256i bd = _mm256_mullo_epi16(_mm256_and_si256(v, maskBD), shiftBD);
    __m256i fields = _mm256_or_si256(ac, bd);
    __m256i index = _mm256_subs_epu8(fields, c51);
    index = _mm256_sub_epi8(index, _mm256_cmpgt_epi8(fields, c25));
    __m256i chars = _mm256_add_epi8(fields, _mm256_shuffle_epi8(offsets, index));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), chars);
    in += 24;
    out += 32;
  }
  encodeScalar(in, static_cast<size_t>(end - in), out);
}

// 32 characters become 24 bytes per step. Validity comes from two nibble
// lookups whose bit sets are disjoint only for alphabet characters; the high
// nibble (with '/' moved to its own slot) picks the offset back to 0..63.
__attribute__((target("avx2"))) std::optional<size_t> decodeAvx2(std::string_view text, uint8_t* out) {
  if (text.size() % 4 != 0) return std::nullopt;
  const char* in = text.data();
  const char* end = in + text.size();
  uint8_t* o = out;
  const __m256i lutLo = _mm256_setr_epi8(
      0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A,  //
      0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i lutHi = _mm256_setr_epi8(
      0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,  //
      0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m256i lutRoll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                           0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i slash = _mm256_set1_epi8('/');
  const __m256i mergePairs = _mm256_set1_epi32(0x01400140);
  const __m256i mergeQuads = _mm256_set1_epi32(0x00011000);
  const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                                        2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i gather = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  // Stops with at least one group left: the last group may carry padding and
  // is checked by the scalar tail.
  while (end - in >= 36) {
    __m256i str = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    __m256i hiNibbles = _mm256_and_si256(_mm256_srli_epi32(str, 4), nibble);
    __m256i loNibbles = _mm256_and_si256(str, nibble);
    __m256i lo = _mm256_shuffle_epi8(lutLo, loNibbles);
    __m256i hi = _mm256_shuffle_epi8(lutHi, hiNibbles);
    if (!_mm256_testz_si256(lo, hi)) return std::nullopt;
    __m256i isSlash = _mm256_cmpeq_epi8(str, slash);
    __m256i roll = _mm256_shuffle_epi8(lutRoll, _mm256_add_epi8(isSlash, hiNibbles));
    __m256i fields = _mm256_add_epi8(str, roll);
    __m256i merged = _mm256_madd_epi16(_mm256_maddubs_epi16(fields, mergePairs), mergeQuads);
    __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(merged, pack), gather);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 16), _mm256_extracti128_si256(bytes, 1));
    in += 32;
    o += 24;
  }
  auto rest = decodeScalar(std::string_view(in, static_cast<size_t>(end - in)), o);
  if (!rest) return std::nullopt;
  return static_cast<size_t>(o - out) + *rest;
}

#else

bool avx2Available() { return false; }
void encodeAvx2(const uint8_t* in, size_t size, char* out) { encodeScalar(in, size, out); }
std::optional<size_t> decodeAvx2(std::string_view text, uint8_t* out) { return decodeScalar(text, out); }

#endif

}  // namespace base64_detail

void base64EncodeAppend(const void* data, size_t size, std::string& out) {
  const auto* in = static_cast<const uint8_t*>(data);
  const size_t start = out.size();
  const size_t total = start + base64EncodedSize(size);
  // Skips zero-filling what the encoder overwrites. The size handed to the
  // callback is not used: this libstdc++ passes the capacity there.
  out.resize_and_overwrite(total, [&](char* p, size_t) {
    activeCodec().encode(in, size, p + start);
    return total;
  });
}

std::string base64Encode(const void* data, size_t size) {
  std::string out;
  base64EncodeAppend(data, size, out);
  return out;
}

bool base64Decode(std::string_view text, std::vector<uint8_t>& out) {
  out.resize(text.size() / 4 * 3);
  auto written = activeCodec().decode(text, out.data());
  if (!written) {
    out.clear();
    return false;
  }
  out.resize(*written);
  return true;
}

std::optional<std::vector<uint8_t>> base64Decode(std::string_view text) {
  std::vector<uint8_t> out;
  if (!base64Decode(text, out)) return std::nullopt;
  return out;
}
