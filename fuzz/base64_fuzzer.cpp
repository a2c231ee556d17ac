// Base64: the input as text must decode the same on every code path, and a
// text that decodes must be exactly the encoding of its bytes (the decoder
// is strict, so only canonical text decodes); the input as bytes must come
// back from its encoding. Data URLs share the decoder.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "plugin/base64.h"
#include "plugin/bridge_helpers.h"

using fuzzing::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto decoded = base64Decode(text);
  std::vector<uint8_t> scalar(size / 4 * 3 + 3);
  auto scalarCount = base64_detail::decodeScalar(text, scalar.data());
  check(decoded.has_value() == scalarCount.has_value(), "decode and the scalar path disagree on validity");
  if (base64_detail::avx2Available()) {
    std::vector<uint8_t> wide(size / 4 * 3 + 3);
    auto wideCount = base64_detail::decodeAvx2(text, wide.data());
    check(wideCount.has_value() == scalarCount.has_value(), "AVX2 and scalar decode disagree on validity");
    if (wideCount) {
      check(*wideCount == *scalarCount, "AVX2 and scalar decode disagree on length");
      check(std::equal(wide.begin(), wide.begin() + static_cast<ptrdiff_t>(*wideCount), scalar.begin()),
            "AVX2 and scalar decode disagree on bytes");
    }
  }
  if (decoded) {
    check(decoded->size() == *scalarCount, "decoded length");
    check(base64Encode(decoded->data(), decoded->size()) == text, "a decodable text is not canonical");
  }
  auto viaHelper = decodeBase64OrDataUrl(text);
  if (!text.starts_with("data:")) check(viaHelper == decoded, "decodeBase64OrDataUrl differs on plain text");

  // The same input as bytes: encode on both paths, then decode back.
  std::string encoded = base64Encode(data, size);
  check(encoded.size() == base64EncodedSize(size), "encoded size");
  std::string scalarText(encoded.size(), '\0');
  base64_detail::encodeScalar(data, size, scalarText.data());
  check(scalarText == encoded, "encode and the scalar path disagree");
  if (base64_detail::avx2Available()) {
    std::string wideText(encoded.size(), '\0');
    base64_detail::encodeAvx2(data, size, wideText.data());
    check(wideText == encoded, "AVX2 and scalar encode disagree");
  }
  auto back = base64Decode(encoded);
  check(back && back->size() == size && std::equal(back->begin(), back->end(), data), "round trip");
  auto asDataUrl = decodeBase64OrDataUrl("data:application/octet-stream;base64," + encoded);
  check(asDataUrl == back, "data URL round trip");
  return 0;
}
