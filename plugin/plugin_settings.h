// One plugin's settings from the app configuration, with typed lookups for
// every JSON type. The values are shared with the configuration, not copied:
// a PluginSettings is cheap to copy, and what its reads return stays valid
// as long as it or the configuration it came from lives.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "plugin/script_object.h"

class PluginSettings {
 public:
  PluginSettings();
  // A settings object of its own (tests, plugins built without a bridge).
  explicit PluginSettings(ScriptObject values);
  // Shares `values` (an object; anything else reads as empty).
  explicit PluginSettings(std::shared_ptr<const ScriptObject> values);

  // Text under `key`, or `defaultValue` (itself possibly absent) when the key
  // is missing or not text.
  std::optional<std::string> getString(const std::string& key, std::optional<std::string> defaultValue) const;
  bool getBool(const std::string& key, bool defaultValue) const;
  // Any number (integer or not).
  std::optional<double> getNumber(const std::string& key) const;
  // An integral number (5, 5.0), not 5.5 or true; absent outside int64.
  std::optional<int64_t> getInt(const std::string& key) const;
  // A list or an object under `key`, or null when missing or of another type.
  const ScriptObject* getArray(const std::string& key) const;
  const ScriptObject* getObject(const std::string& key) const;
  // The value under `key` whatever its type, or null when missing.
  const ScriptObject* get(const std::string& key) const;
  // The whole settings object.
  const ScriptObject& values() const { return *values_; }
  // True when this and `other` share one settings object (not a copy).
  bool sharesValuesWith(const PluginSettings& other) const { return values_ == other.values_; }

 private:
  std::shared_ptr<const ScriptObject> values_;
};
