// Parsing and serialising of bridge messages. Strict JSON, one value per
// message, with a nesting limit; invalid UTF-8 is refused.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "plugin/script_object.h"

inline constexpr size_t kMaxMessageDepth = 128;

std::expected<ScriptObject, std::string> parseMessage(std::string_view text);
std::string serializeMessage(const ScriptObject& message);
// Appends the serialised message to `out`.
void serializeMessageAppend(const ScriptObject& message, std::string& out);
