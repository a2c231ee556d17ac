// The key/value record exchanged with the page. Key order is kept, because
// result objects list their keys in a fixed order.
#pragma once

#include <nlohmann/json.hpp>

using ScriptObject = nlohmann::ordered_json;
