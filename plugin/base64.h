// Base64 with the standard alphabet and padding, strict on decode: no
// whitespace, no missing or misplaced padding, no other characters, and the
// unused bits of the last group must be zero. Used for every byte buffer the
// page exchanges, so it runs table-driven, with AVX2 where the CPU has it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

std::string base64Encode(const void* data, size_t size);
inline std::string base64Encode(std::string_view bytes) { return base64Encode(bytes.data(), bytes.size()); }
// Appends the encoding of `data` to `out`.
void base64EncodeAppend(const void* data, size_t size, std::string& out);

// Decodes into `out` (replacing its contents); false on any invalid input,
// with `out` left empty.
bool base64Decode(std::string_view text, std::vector<uint8_t>& out);
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text);

constexpr size_t base64EncodedSize(size_t size) { return (size + 2) / 3 * 4; }

// The individual code paths, so tests and benchmarks can hold each one to
// the same vectors whatever the CPU picks.
namespace base64_detail {
// Writes exactly base64EncodedSize(size) characters.
void encodeScalar(const uint8_t* in, size_t size, char* out);
// Writes the decoded bytes of `text` to `out`, which holds room for
// text.size() / 4 * 3 bytes; the count written, or nullopt when invalid.
std::optional<size_t> decodeScalar(std::string_view text, uint8_t* out);
// True when the AVX2 paths below may be called on this CPU.
bool avx2Available();
void encodeAvx2(const uint8_t* in, size_t size, char* out);
std::optional<size_t> decodeAvx2(std::string_view text, uint8_t* out);
}  // namespace base64_detail
