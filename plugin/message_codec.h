// Parsing and serialising of bridge messages. Strict JSON, one value per
// message, with a nesting limit; invalid UTF-8 is refused. Files the host
// keeps for itself (configuration, cookies, download state) are read through
// the same parser, so they get the same checks as page input. Messages carry
// whole files as strings, so both directions run at memory speed: parsing
// goes through simdjson, serialising copies unescaped runs in one piece.
// Results match nlohmann's parse and dump: duplicate keys keep the first
// position and the last value, non-negative integers are unsigned.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "plugin/script_object.h"

struct CallAnswer;

inline constexpr size_t kMaxMessageDepth = 128;

// What a repeated key in one object does: nlohmann's merge, or an error.
// Page input is read with `reject`, so no two readers of one message can
// see different values for a key.
enum class DuplicateKeys { lastValueWins, reject };

// Why a message (or a stored file) was refused. The description is the
// text the page or the log gets.
struct MessageError {
  enum class Kind { notJson, tooDeep, duplicateKey, notUtf8, tooLarge };
  Kind kind;

  std::string description() const;
  bool operator==(const MessageError&) const = default;
};

[[nodiscard]] std::expected<ScriptObject, MessageError> parseMessage(
    std::string_view text, DuplicateKeys duplicates = DuplicateKeys::lastValueWins);
// A page call line in its most common form: an object with "id", "plugin",
// "method" and optionally "options" (an object or null), nothing else, each
// key once and of the right type. Read straight into its parts without a tree
// for the whole message; nullopt for anything else (an error, a control, a
// "page", another key), which the caller reads with parseMessage as before.
struct CallLine {
  ScriptObject id;
  std::string plugin;
  std::string method;
  ScriptObject options;  // an object, or null when absent or null
};
[[nodiscard]] std::optional<CallLine> parsePlainCall(std::string_view text);
std::string serializeMessage(const ScriptObject& message);
// Appends the serialised message to `out`.
void serializeMessageAppend(const ScriptObject& message, std::string& out);
// Appends the page message answering a call, {"id", "resolve"} or
// {"id", "reject": {"message", "code", "data"}}, without building it first:
// the answer's data is read in place, never copied.
// With `page`, the line names its page right after the id.
void serializeAnswerAppend(const ScriptObject& callbackId, const CallAnswer& answer, std::string& out,
                           std::optional<size_t> page = std::nullopt);
// The start of a resolve whose data ends with `key`, whose value the caller
// writes next: {"id":…[,"page":N],"resolve":{…data…,"key": followed by a
// quote unless the value is JSON text. streamedAnswerTail closes it.
void appendStreamedAnswerHead(const ScriptObject& callbackId, std::optional<size_t> page, const ScriptObject& data,
                              const std::string& key, bool json, std::string& out);
inline std::string_view streamedAnswerTail(bool json) { return json ? "}}" : "\"}}"; }
// The inside of the JSON string for `text`, without its quotes: `text`
// itself when nothing needs escaping, else the escaped form in `scratch`.
std::string_view escapedStringBody(std::string_view text, std::string& scratch);
// Append one JSON string or number exactly as serializeMessageAppend writes
// it, for answers written without building their values.
void appendJsonString(std::string_view text, std::string& out);
void appendJsonUnsigned(uint64_t value, std::string& out);
