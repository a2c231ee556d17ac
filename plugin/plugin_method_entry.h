// One entry of a plugin's method table: the script-visible name and how the
// call returns ("promise": settles once; "callback": may answer many times).
#pragma once

#include <string>

inline constexpr const char* kReturnPromise = "promise";
inline constexpr const char* kReturnCallback = "callback";

struct PluginMethodEntry {
  std::string name;
  std::string returnType = kReturnPromise;
  bool operator==(const PluginMethodEntry&) const = default;
};
