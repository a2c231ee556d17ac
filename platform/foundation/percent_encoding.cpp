/*
 * Encodes bytes as %XX, checks for that form and decodes it again. Each encoding set has a
 * 256-entry table, built at compile time and indexed by byte value, which the encoder and
 * isPercentEncoded share so that they agree on what may stay. "%" is in none of the tables, so
 * encoding text that is already encoded turns each "%" into "%25".
 */
#include "platform/foundation/percent_encoding.h"

#include <array>
#include <cstdint>

#include "platform/foundation/text_encoding.h"

namespace foundation {

namespace {

// ASCII alone, whatever the process's locale.
constexpr std::array<bool, 256> allowedTable(std::string_view extra) {
  std::array<bool, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = table[c - 'a' + 'A'] = true;
  for (unsigned char c : std::string_view("-._~")) table[c] = true;
  // Iterating as unsigned char matters: a plain char may be negative, which would index outside
  // the table.
  for (unsigned char c : extra) table[c] = true;
  return table;
}

constexpr auto kQueryAllowed = allowedTable("!$&'()*+,;=:@/?");
constexpr auto kQueryComponent = allowedTable("");
constexpr auto kPathAllowed = allowedTable("!$&'()*+,;=:@/");
constexpr auto kPathUnreserved = allowedTable("/");

const std::array<bool, 256>& tableFor(PercentEncodingSet set) {
  switch (set) {
    case PercentEncodingSet::urlQueryAllowed:
      return kQueryAllowed;
    case PercentEncodingSet::urlQueryComponent:
      return kQueryComponent;
    case PercentEncodingSet::urlPathAllowed:
      return kPathAllowed;
    case PercentEncodingSet::urlPathUnreserved:
      return kPathUnreserved;
  }
  return kQueryComponent;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Runs of allowed bytes are copied in one go, with done marking the first byte not yet copied. For
// "a b" the loop appends "a" and "%20" and sets done to 2, and the last append adds "b". The text
// must not be a view of out, since growing out could move the bytes being read.
void appendPercentEncoded(std::string& out, std::string_view text, PercentEncodingSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto& allowed = tableFor(set);
  size_t done = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (allowed[c]) continue;
    out.append(text, done, i - done);
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
    done = i + 1;
  }
  out.append(text, done);
}

std::optional<std::string> addingPercentEncoding(std::string_view text, PercentEncodingSet set) {
  // The encoder itself takes any bytes, so this check is what keeps the result decodable to valid
  // UTF-8.
  if (!isValidUtf8({reinterpret_cast<const uint8_t*>(text.data()), text.size()})) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  appendPercentEncoded(out, text, set);
  return out;
}

bool isPercentEncoded(std::string_view text, PercentEncodingSet set) {
  const auto& allowed = tableFor(set);
  for (size_t i = 0; i < text.size(); ++i) {
    if (allowed[static_cast<unsigned char>(text[i])]) continue;
    // An escape needs two more bytes after the "%", so "%4" at the end of the text fails on the
    // size test before either digit is read.
    if (text[i] != '%' || i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) return false;
    i += 2;
  }
  return true;
}

std::optional<std::string> percentDecode(std::string_view text, PercentDecoding mode) {
  size_t escape = text.find('%');
  if (escape == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t done = 0;
  for (; escape != std::string_view::npos; escape = text.find('%', done)) {
    out.append(text, done, escape - done);
    // The size is tested before the digits are read, and lo is looked up just when hi is a valid
    // digit, so neither index can pass the end of the text.
    int hi = escape + 2 < text.size() ? hexValue(text[escape + 1]) : -1;
    int lo = hi < 0 ? -1 : hexValue(text[escape + 2]);
    if (lo < 0) {
      if (mode == PercentDecoding::strict) return std::nullopt;
      out += '%';
      // Moves past the "%" alone, so the bytes after it are searched again: in lenient mode "%%41"
      // gives "%A".
      done = escape + 1;
    } else {
      out += static_cast<char>(hi * 16 + lo);
      done = escape + 3;
    }
  }
  out.append(text, done);
  return out;
}

}  // namespace foundation
