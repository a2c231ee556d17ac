#include "plugin/message_codec.h"

#include <simdjson.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <memory>
#include <unordered_map>

#include "plugin/plugin_call.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using ValueType = ScriptObject::value_t;

using Refusal = std::unexpected<MessageError>;
constexpr Refusal kTooDeep{MessageError{MessageError::Kind::tooDeep}};
constexpr Refusal kNotJson{MessageError{MessageError::Kind::notJson}};
constexpr Refusal kDuplicateKey{MessageError{MessageError::Kind::duplicateKey}};
constexpr Refusal kNotUtf8{MessageError{MessageError::Kind::notUtf8}};
constexpr Refusal kTooLarge{MessageError{MessageError::Kind::tooLarge}};

// ---- parsing ----

// Rejects nesting beyond the limit before nlohmann's parser sees the text,
// so deep input costs a linear scan.
bool depthWithinLimit(std::string_view text) {
  size_t depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"')
      inString = true;
    else if (c == '[' || c == '{') {
      if (++depth > kMaxMessageDepth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

// simdjson refuses integers beyond 64 bits and numbers it cannot represent;
// nlohmann reads the former as doubles. Such messages take nlohmann's path,
// so the answer is the same either way.
[[nodiscard]] std::expected<ScriptObject, MessageError> parseWithNlohmann(std::string_view text,
                                                                          DuplicateKeys duplicates) {
  // nlohmann takes a NUL byte for the end of input; JSON allows none anywhere.
  if (text.find('\0') != std::string_view::npos) return kNotJson;
  if (!depthWithinLimit(text)) return kTooDeep;
  // The keys seen so far in each open object, innermost last.
  std::vector<std::vector<std::string>> open;
  bool repeated = false;
  ScriptObject::parser_callback_t watch = nullptr;
  if (duplicates == DuplicateKeys::reject) {
    watch = [&](int, ScriptObject::parse_event_t event, ScriptObject& parsed) {
      using Event = ScriptObject::parse_event_t;
      if (event == Event::object_start) {
        open.emplace_back();
      } else if (event == Event::object_end) {
        if (!open.empty()) open.pop_back();
      } else if (event == Event::key && !open.empty()) {
        const auto& key = parsed.get_ref<const std::string&>();
        auto& keys = open.back();
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) repeated = true;
        keys.push_back(key);
      }
      return true;
    };
  }
  auto value = ScriptObject::parse(text.begin(), text.end(), watch, false);
  if (value.is_discarded()) return kNotJson;
  if (repeated) return kDuplicateKey;
  return value;
}

// simdjson's own limit sits just above ours, so it stops runaway nesting in
// its iterative pass and the converter below enforces the exact limit.
constexpr size_t kParserDepth = kMaxMessageDepth + 2;
// Parsers keep buffers sized for the largest document they have seen.
// Ordinary messages share one per thread. A large message gets a parser of
// its own, kept only while large messages keep coming (fresh pages cost more
// than the parse), and dropped at the next ordinary one, so a large file
// does not pin its buffers for the life of the thread.
constexpr size_t kOrdinaryCapacity = size_t{1} << 20;
// Objects larger than this find duplicate keys through a hash index instead
// of a scan of the keys so far.
constexpr size_t kLinearKeySearchLimit = 16;

enum class ConvertError { none, tooDeep, duplicateKey };

ConvertError convert(simdjson::dom::element element, size_t depth, bool rejectDuplicates, ScriptObject& out);

ConvertError convertArray(simdjson::dom::array array, size_t depth, bool rejectDuplicates, ScriptObject& out) {
  out = ScriptObject(ValueType::array);
  auto& items = out.get_ref<ScriptObject::array_t&>();
  items.reserve(array.size());
  for (simdjson::dom::element item : array) {
    items.emplace_back();
    if (auto e = convert(item, depth, rejectDuplicates, items.back()); e != ConvertError::none) return e;
  }
  return ConvertError::none;
}

ConvertError convertObject(simdjson::dom::object object, size_t depth, bool rejectDuplicates, ScriptObject& out) {
  out = ScriptObject(ValueType::object);
  auto& members = out.get_ref<ScriptObject::object_t&>();
  const size_t count = object.size();
  // Exact reservation: the map's keys are const, so growth would copy them.
  members.reserve(count);
  const bool useIndex = count > kLinearKeySearchLimit;
  std::unordered_map<std::string_view, size_t> index;
  if (useIndex) index.reserve(count);
  for (simdjson::dom::key_value_pair field : object) {
    // A repeated key keeps its first position and takes the last value, as
    // nlohmann's parser does.
    ScriptObject* slot = nullptr;
    if (useIndex) {
      auto [it, inserted] = index.try_emplace(field.key, members.size());
      if (!inserted) slot = &(members.begin() + static_cast<ptrdiff_t>(it->second))->second;
    } else {
      for (auto& member : members) {
        if (member.first == field.key) {
          slot = &member.second;
          break;
        }
      }
    }
    if (slot && rejectDuplicates) return ConvertError::duplicateKey;
    if (!slot) {
      members.emplace_back(std::string(field.key), nullptr);
      slot = &members.back().second;
    }
    if (auto e = convert(field.value, depth, rejectDuplicates, *slot); e != ConvertError::none) return e;
  }
  return ConvertError::none;
}

ConvertError convert(simdjson::dom::element element, size_t depth, bool rejectDuplicates, ScriptObject& out) {
  using simdjson::dom::element_type;
  switch (element.type()) {
    case element_type::ARRAY:
      if (depth + 1 > kMaxMessageDepth) return ConvertError::tooDeep;
      return convertArray(element.get_array().value_unsafe(), depth + 1, rejectDuplicates, out);
    case element_type::OBJECT:
      if (depth + 1 > kMaxMessageDepth) return ConvertError::tooDeep;
      return convertObject(element.get_object().value_unsafe(), depth + 1, rejectDuplicates, out);
    case element_type::STRING:
      out = std::string(element.get_string().value_unsafe());
      break;
    case element_type::INT64: {
      // nlohmann stores every non-negative integer as unsigned.
      int64_t v = element.get_int64().value_unsafe();
      if (v >= 0)
        out = static_cast<uint64_t>(v);
      else
        out = v;
      break;
    }
    case element_type::UINT64:
      out = element.get_uint64().value_unsafe();
      break;
    case element_type::DOUBLE:
      out = element.get_double().value_unsafe();
      break;
    case element_type::BOOL:
      out = element.get_bool().value_unsafe();
      break;
    case element_type::NULL_VALUE:
      out = nullptr;
      break;
  }
  return ConvertError::none;
}

std::unique_ptr<simdjson::dom::parser> newParser(size_t capacity) {
  auto parser = std::make_unique<simdjson::dom::parser>();
  if (parser->allocate(capacity, kParserDepth) != simdjson::SUCCESS) return nullptr;
  return parser;
}

class ParserCache {
 public:
  simdjson::dom::parser* parserFor(size_t size) {
    if (size <= kOrdinaryCapacity) {
      large_.reset();
      if (!ordinary_) ordinary_ = newParser(kOrdinaryCapacity);
      return ordinary_.get();
    }
    if (!large_ || large_->capacity() < size) {
      large_.reset();
      large_ = newParser(size);
    }
    return large_.get();
  }

 private:
  std::unique_ptr<simdjson::dom::parser> ordinary_;
  std::unique_ptr<simdjson::dom::parser> large_;
};

ParserCache& threadParserCache() {
  thread_local ParserCache cache;
  return cache;
}

[[nodiscard]] std::expected<ScriptObject, MessageError> parseWithParser(simdjson::dom::parser& parser,
                                                                        std::string_view text,
                                                                        DuplicateKeys duplicates) {
  simdjson::dom::element root;
  auto error = parser.parse(text.data(), text.size(), true).get(root);
  switch (error) {
    case simdjson::SUCCESS:
      break;
    case simdjson::DEPTH_ERROR:
      return kTooDeep;
    case simdjson::UTF8_ERROR:
      return kNotUtf8;
    case simdjson::NUMBER_ERROR:
      return parseWithNlohmann(text, duplicates);
    case simdjson::CAPACITY:
    case simdjson::MEMALLOC:
      return kTooLarge;
    default:
      return kNotJson;
  }
  ScriptObject value;
  auto converted = convert(root, 0, duplicates == DuplicateKeys::reject, value);
  if (converted == ConvertError::tooDeep) return kTooDeep;
  if (converted == ConvertError::duplicateKey) return kDuplicateKey;
  return value;
}

// ---- serialising ----

// Grows geometrically, but at least enough for `extra` more bytes with some
// room behind, so a large string appended in one piece is not copied again
// by the few bytes that follow it.
void reserveFor(std::string& out, size_t extra) {
  if (out.capacity() - out.size() >= extra) return;
  out.reserve(std::max(out.capacity() * 2, out.size() + extra + extra / 8 + 64));
}

constexpr bool needsEscape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Index of the first byte at or after `i` that needs an escape, or, while
// `stopAtHigh`, that is not ASCII.
template <bool stopAtHigh>
size_t nextSpecial(const char* p, size_t i, size_t n) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i lastControl = _mm_set1_epi8(0x1F);
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
    if constexpr (stopAtHigh) {
      // Signed compare: bytes >= 0x80 are negative, so this catches both.
      hit = _mm_or_si128(hit, _mm_cmplt_epi8(v, space));
    } else {
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_min_epu8(v, lastControl), v));
    }
    if (int bits = _mm_movemask_epi8(hit))
      return i + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(bits)));
  }
#endif
  for (; i < n; ++i) {
    auto c = static_cast<unsigned char>(p[i]);
    if (needsEscape(c) || (stopAtHigh && c >= 0x80)) return i;
  }
  return n;
}

void appendEscape(unsigned char c, std::string& out) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default: {
      static constexpr char hex[] = "0123456789abcdef";
      char buf[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
      out.append(buf, sizeof buf);
    }
  }
}

void appendString(std::string_view s, std::string& out) {
  const size_t mark = out.size();
  reserveFor(out, s.size() + 2);
  out += '"';
  const char* p = s.data();
  const size_t n = s.size();
  size_t i = 0;
  bool checkedUtf8 = false;
  while (true) {
    size_t j = checkedUtf8 ? nextSpecial<false>(p, i, n) : nextSpecial<true>(p, i, n);
    out.append(p + i, j - i);
    if (j == n) break;
    auto c = static_cast<unsigned char>(p[j]);
    if (c >= 0x80) {
      // Everything before is ASCII, so checking from here checks the whole.
      if (!simdjson::validate_utf8(p + j, n - j)) {
        // nlohmann decides how each invalid sequence is replaced.
        out.resize(mark);
        out += ScriptObject(std::string(s)).dump(-1, ' ', false, ScriptObject::error_handler_t::replace);
        return;
      }
      checkedUtf8 = true;
      i = j;
      continue;
    }
    appendEscape(c, out);
    i = j + 1;
  }
  out += '"';
}

template <typename Integer>
void appendInteger(Integer v, std::string& out) {
  char buf[24];
  auto result = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, result.ptr);
}

void appendDouble(double v, std::string& out) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // nlohmann's own formatting, so output is identical: its digits are not
  // always the shortest, so no other formatter gives the same text.
  out += ScriptObject(v).dump();
}

void appendValue(const ScriptObject& value, std::string& out) {
  switch (value.type()) {
    case ValueType::null:
      out += "null";
      return;
    case ValueType::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case ValueType::number_integer:
      appendInteger(value.get<int64_t>(), out);
      return;
    case ValueType::number_unsigned:
      appendInteger(value.get<uint64_t>(), out);
      return;
    case ValueType::number_float:
      appendDouble(value.get<double>(), out);
      return;
    case ValueType::string:
      appendString(value.get_ref<const std::string&>(), out);
      return;
    case ValueType::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value.get_ref<const ScriptObject::array_t&>()) {
        if (!first) out += ',';
        first = false;
        appendValue(item, out);
      }
      out += ']';
      return;
    }
    case ValueType::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const ScriptObject::object_t&>()) {
        if (!first) out += ',';
        first = false;
        appendString(key, out);
        out += ':';
        appendValue(member, out);
      }
      out += '}';
      return;
    }
    case ValueType::binary:
    case ValueType::discarded:
      out += value.dump(-1, ' ', false, ScriptObject::error_handler_t::replace);
      return;
  }
}

}  // namespace

std::string MessageError::description() const {
  switch (kind) {
    case Kind::notJson:
      return "message is not valid JSON";
    case Kind::tooDeep:
      return "message nested too deeply";
    case Kind::duplicateKey:
      return "message has a duplicate key";
    case Kind::notUtf8:
      return "message is not valid UTF-8";
    case Kind::tooLarge:
      return "message is too large";
  }
  return "message is not valid JSON";
}

std::expected<ScriptObject, MessageError> parseMessage(std::string_view text, DuplicateKeys duplicates) {
  // nlohmann skips a leading byte order mark; so do we.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto* parser = threadParserCache().parserFor(text.size());
  if (!parser) return kTooLarge;
  return parseWithParser(*parser, text, duplicates);
}

std::optional<CallLine> parsePlainCall(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto* parser = threadParserCache().parserFor(text.size());
  if (!parser) return std::nullopt;
  simdjson::dom::element root;
  if (parser->parse(text.data(), text.size(), true).get(root) != simdjson::SUCCESS) return std::nullopt;
  simdjson::dom::object object;
  if (root.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
  using simdjson::dom::element_type;
  simdjson::dom::element id, plugin, method, options;
  bool hasId = false, hasPlugin = false, hasMethod = false, hasOptions = false;
  for (simdjson::dom::key_value_pair field : object) {
    bool* seen = nullptr;
    simdjson::dom::element* slot = nullptr;
    if (field.key == "id")
      seen = &hasId, slot = &id;
    else if (field.key == "plugin")
      seen = &hasPlugin, slot = &plugin;
    else if (field.key == "method")
      seen = &hasMethod, slot = &method;
    else if (field.key == "options")
      seen = &hasOptions, slot = &options;
    if (!seen || *seen) return std::nullopt;
    *seen = true;
    *slot = field.value;
  }
  if (!hasId || !hasPlugin || !hasMethod) return std::nullopt;
  auto idType = id.type();
  if (idType == element_type::OBJECT || idType == element_type::ARRAY || idType == element_type::BOOL ||
      idType == element_type::NULL_VALUE)
    return std::nullopt;
  if (plugin.type() != element_type::STRING || method.type() != element_type::STRING) return std::nullopt;
  if (hasOptions && options.type() != element_type::OBJECT && options.type() != element_type::NULL_VALUE)
    return std::nullopt;
  CallLine call;
  (void)convert(id, 1, true, call.id);
  call.plugin = std::string(plugin.get_string().value_unsafe());
  call.method = std::string(method.get_string().value_unsafe());
  // At the depth of a member of the message, as in the whole message's tree.
  if (hasOptions && options.type() == element_type::OBJECT &&
      convert(options, 1, true, call.options) != ConvertError::none)
    return std::nullopt;
  return call;
}

void serializeMessageAppend(const ScriptObject& message, std::string& out) { appendValue(message, out); }

std::string serializeMessage(const ScriptObject& message) {
  std::string out;
  serializeMessageAppend(message, out);
  return out;
}

void serializeAnswerAppend(const ScriptObject& callbackId, const CallAnswer& answer, std::string& out,
                           std::optional<size_t> page) {
  out += "{\"id\":";
  appendValue(callbackId, out);
  if (page) {
    out += ",\"page\":";
    out += std::to_string(*page);
  }
  if (answer.success) {
    out += ",\"resolve\":";
    if (answer.data)
      appendValue(*answer.data, out);
    else
      out += "null";
  } else {
    out += ",\"reject\":{\"message\":";
    appendString(answer.message, out);
    if (answer.code) {
      out += ",\"code\":";
      appendString(*answer.code, out);
    }
    if (answer.data) {
      out += ",\"data\":";
      appendValue(*answer.data, out);
    }
    out += '}';
  }
  out += '}';
}

void appendStreamedAnswerHead(const ScriptObject& callbackId, std::optional<size_t> page, const ScriptObject& data,
                              const std::string& key, bool json, std::string& out) {
  out += "{\"id\":";
  appendValue(callbackId, out);
  if (page) {
    out += ",\"page\":";
    out += std::to_string(*page);
  }
  out += ",\"resolve\":";
  if (data.is_object() && !data.empty()) {
    appendValue(data, out);
    out.back() = ',';
  } else {
    out += '{';
  }
  appendString(key, out);
  out += json ? ":" : ":\"";
}

void appendJsonString(std::string_view text, std::string& out) { appendString(text, out); }

void appendJsonUnsigned(uint64_t value, std::string& out) { appendInteger(value, out); }

std::string_view escapedStringBody(std::string_view text, std::string& scratch) {
  if (nextSpecial<true>(text.data(), 0, text.size()) == text.size()) return text;
  scratch.clear();
  appendString(text, scratch);
  return std::string_view(scratch).substr(1, scratch.size() - 2);
}
