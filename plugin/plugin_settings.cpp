#include "plugin/plugin_settings.h"

#include <cmath>

namespace {
const std::shared_ptr<const ScriptObject>& emptySettings() {
  static const auto empty = std::make_shared<const ScriptObject>(ScriptObject::object());
  return empty;
}
}  // namespace

PluginSettings::PluginSettings() : values_(emptySettings()) {}

PluginSettings::PluginSettings(ScriptObject values)
    : values_(values.is_object() ? std::make_shared<const ScriptObject>(std::move(values)) : emptySettings()) {}

PluginSettings::PluginSettings(std::shared_ptr<const ScriptObject> values)
    : values_(values && values->is_object() ? std::move(values) : emptySettings()) {}

const ScriptObject* PluginSettings::get(const std::string& key) const {
  auto it = values_->find(key);
  return it == values_->end() ? nullptr : &*it;
}

std::optional<std::string> PluginSettings::getString(const std::string& key,
                                                     std::optional<std::string> defaultValue) const {
  const auto* v = get(key);
  if (!v || !v->is_string()) return defaultValue;
  return v->get<std::string>();
}

bool PluginSettings::getBool(const std::string& key, bool defaultValue) const {
  const auto* v = get(key);
  if (!v || !v->is_boolean()) return defaultValue;
  return v->get<bool>();
}

std::optional<double> PluginSettings::getNumber(const std::string& key) const {
  const auto* v = get(key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<int64_t> PluginSettings::getInt(const std::string& key) const {
  const auto* v = get(key);
  if (!v || !v->is_number()) return std::nullopt;
  if (v->is_number_unsigned()) {
    auto u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  double d = v->get<double>();
  // 2^63 itself is outside int64.
  if (!std::isfinite(d) || d != std::floor(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
    return std::nullopt;
  return static_cast<int64_t>(d);
}

const ScriptObject* PluginSettings::getArray(const std::string& key) const {
  const auto* v = get(key);
  return v && v->is_array() ? v : nullptr;
}

const ScriptObject* PluginSettings::getObject(const std::string& key) const {
  const auto* v = get(key);
  return v && v->is_object() ? v : nullptr;
}
