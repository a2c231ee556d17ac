// One plugin's settings from the app configuration, with typed lookups.
#pragma once

#include <optional>
#include <string>

#include "plugin/script_object.h"

class PluginSettings {
 public:
  PluginSettings() = default;
  explicit PluginSettings(ScriptObject values) : values_(values.is_object() ? std::move(values) : ScriptObject::object()) {}

  // Text under `key`, or `defaultValue` (itself possibly absent) when the key
  // is missing or not text.
  std::optional<std::string> getString(const std::string& key, std::optional<std::string> defaultValue) const {
    auto it = values_.find(key);
    if (it == values_.end() || !it->is_string()) return defaultValue;
    return it->get<std::string>();
  }
  bool getBool(const std::string& key, bool defaultValue) const {
    auto it = values_.find(key);
    if (it == values_.end() || !it->is_boolean()) return defaultValue;
    return it->get<bool>();
  }
  const ScriptObject& values() const { return values_; }

 private:
  ScriptObject values_ = ScriptObject::object();
};
