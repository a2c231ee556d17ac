/*
 * Turns message text into a JSON value and back. Parsing refuses text whose brackets nest past the
 * limit, then text that the JSON parser discards; serialising to a new string goes through the
 * append form.
 */
#include "host/message_codec.h"

namespace {
// Rejects nesting beyond the limit before the parser sees it, so deep input
// costs a linear scan and no recursion.
bool depthWithinLimit(std::string_view text) {
  size_t depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      // Skips the escaped character, so an escaped quote does not end the string and brackets
      // after it are still ignored.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    else if (c == '[' || c == '{') {
      // With the limit at 128, the 128th open bracket passes and the 129th fails.
      if (++depth > kMaxMessageDepth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}
}  // namespace

std::expected<ScriptObject, std::string> parseMessage(std::string_view text) {
  if (!depthWithinLimit(text)) return std::unexpected("message nested too deeply");
  // The false turns exceptions off, so bad input comes back as a discarded value.
  auto value = ScriptObject::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::unexpected("message is not valid JSON");
  return value;
}

void serializeMessageAppend(const ScriptObject& message, std::string& out) {
  // Invalid UTF-8 is replaced with U+FFFD here; the default handler would throw.
  out += message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string serializeMessage(const ScriptObject& message) {
  std::string out;
  serializeMessageAppend(message, out);
  return out;
}
