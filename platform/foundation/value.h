// Untyped values as the platform hands them around (notification objects,
// user info, URL-open options): anything, or a record with text keys.
#pragma once

#include <any>
#include <map>
#include <string>

namespace foundation {

using Any = std::any;
using Dictionary = std::map<std::string, std::any>;

}  // namespace foundation
