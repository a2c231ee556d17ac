// Base64 with the standard alphabet and padding, strict on decode: no
// whitespace, no missing or misplaced padding, no other characters.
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

// Decodes into `out` (replacing its contents); false on any invalid input.
bool base64Decode(std::string_view text, std::vector<uint8_t>& out);
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text);
