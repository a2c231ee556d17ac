/*
 * Reads a bundle's Info.plist into JSON and answers from it which strings and languages the bundle
 * has. The file's bytes go through libplist to fromPlist; a missing file or a root that is not a
 * dictionary leaves the information absent, and lookups then find nothing. The language choice
 * combines the bundle's list, the user's list from the environment and the development region into
 * at most one match. The main bundle is shared by the process, made on first use and guarded by a
 * mutex.
 */
#include "platform/foundation/bundle.h"

#include <plist/plist.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "platform/dispatch/mutex.h"
#include "platform/foundation/file_contents.h"

namespace foundation {

namespace {

// Recurses one level for each nested array or dictionary, with the root at depth 0. Nodes deeper
// than 64 become null, which bounds this recursion.
nlohmann::json fromPlist(plist_t node, int depth = 0) {
  if (!node || depth > 64) return nullptr;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return b != 0;
    }
    case PLIST_UINT: {
      uint64_t v = 0;
      plist_get_uint_val(node, &v);
      return v;
    }
    case PLIST_REAL: {
      double v = 0;
      plist_get_real_val(node, &v);
      return v;
    }
    case PLIST_STRING: {
      char* s = nullptr;
      // libplist allocates the string, so it is copied into text and then freed. If s stays null,
      // the result is an empty string.
      plist_get_string_val(node, &s);
      std::string text = s ? s : "";
      free(s);
      return text;
    }
    case PLIST_ARRAY: {
      auto out = nlohmann::json::array();
      uint32_t n = plist_array_get_size(node);
      for (uint32_t i = 0; i < n; ++i) out.push_back(fromPlist(plist_array_get_item(node, i), depth + 1));
      return out;
    }
    case PLIST_DICT: {
      auto out = nlohmann::json::object();
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, it, &key, &value);
        // A null key marks the end of the iteration. Keys before it are allocated by libplist and
        // freed in the loop, as is the iterator afterwards.
        if (!key) break;
        out[key] = fromPlist(value, depth + 1);
        free(key);
      }
      free(it);
      return out;
    }
    default:
      return nullptr;  // dates and data are not used by the app
  }
}

std::string executableFolder() {
  char buffer[4096];
  // readlink writes no terminator, so the string is built from the returned length. Cutting at the
  // last slash turns /opt/app/bin into /opt/app.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  std::string path(buffer, static_cast<size_t>(n));
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

dispatch::Mutex mainMutex;
std::shared_ptr<Bundle> mainBundle GUARDED_BY(mainMutex);

// "de_CH.UTF-8@euro" -> "de-CH"; "C" and "POSIX" mean no preference.
std::optional<std::string> localeToTag(std::string value) {
  auto cut = value.find_first_of(".@");
  if (cut != std::string::npos) value.resize(cut);
  if (value.empty() || value == "C" || value == "POSIX") return std::nullopt;
  std::replace(value.begin(), value.end(), '_', '-');
  return value;
}

std::string lower(std::string s) {
  // tolower is undefined for negative values other than EOF, and a plain char above 127 may be
  // negative, hence the cast.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Without a dash, find returns npos and substr keeps the whole tag, so "en" and "en-GB" both give
// "en".
std::string primary(const std::string& tag) { return lower(tag.substr(0, tag.find('-'))); }

}  // namespace

std::optional<nlohmann::json> readInfoPlist(const std::string& file) {
  auto read = readFileBytes(file);
  if (!read) return std::nullopt;
  std::string xml = std::move(*read);
  std::optional<nlohmann::json> out;
  plist_t root = nullptr;
  // The parser takes a 32-bit length. A larger file is not parsed at all, since the cast would cut
  // its size; root then stays null and the result is absent.
  if (xml.size() < UINT32_MAX) plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
  if (root && plist_get_node_type(root) == PLIST_DICT) out = fromPlist(root);
  if (root) plist_free(root);
  return out;
}

std::shared_ptr<Bundle> Bundle::atPath(const std::string& folder) {
  auto bundle = std::make_shared<Bundle>();
  bundle->path_ = folder;
  bundle->info_ = readInfoPlist(folder + "/Info.plist");
  return bundle;
}

std::shared_ptr<Bundle> Bundle::withInfo(const std::string& folder, std::optional<nlohmann::json> info) {
  auto bundle = std::make_shared<Bundle>();
  bundle->path_ = folder;
  // Anything but a JSON object is dropped, so an info_ that is present can be searched by key.
  if (info && info->is_object()) bundle->info_ = std::move(info);
  return bundle;
}

std::shared_ptr<Bundle> Bundle::main() {
  dispatch::MutexLock lock(mainMutex);
  // Creation happens under the lock, so two first callers get the same bundle. After
  // setMain(nullptr) the next call creates it again.
  if (!mainBundle) mainBundle = atPath(executableFolder());
  return mainBundle;
}

void Bundle::setMain(std::shared_ptr<Bundle> bundle) {
  dispatch::MutexLock lock(mainMutex);
  mainBundle = std::move(bundle);
}

std::optional<std::string> Bundle::stringForKey(const std::string& key) const {
  if (!info_) return std::nullopt;
  auto it = info_->find(key);
  // A value of another type counts as absent, because get<std::string>() would throw on it.
  if (it == info_->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::vector<std::string> Bundle::localizations() const {
  std::vector<std::string> out;
  if (!info_) return out;
  auto it = info_->find("CFBundleLocalizations");
  if (it != info_->end() && it->is_array()) {
    for (const auto& v : *it)
      if (v.is_string()) out.push_back(v.get<std::string>());
  }
  auto dev = stringForKey("CFBundleDevelopmentRegion");
  // Added last, so it does not displace the first listed localization, which is the final fallback
  // when languages are matched.
  if (dev && std::find(out.begin(), out.end(), *dev) == out.end()) out.push_back(*dev);
  return out;
}

std::vector<std::string> Bundle::preferredLocalizations() const {
  return foundation::preferredLocalizations(localizations(), userPreferredLanguages(),
                                            stringForKey("CFBundleDevelopmentRegion"));
}

std::vector<std::string> userPreferredLanguages() {
  std::vector<std::string> out;
  auto add = [&](const std::string& raw) {
    if (auto tag = localeToTag(raw); tag && std::find(out.begin(), out.end(), *tag) == out.end()) out.push_back(*tag);
  };
  // LANGUAGE is a colon list and only counts when a locale is set at all.
  const char* all = std::getenv("LC_ALL");
  const char* messages = std::getenv("LC_MESSAGES");
  const char* lang = std::getenv("LANG");
  // An empty LC_ALL or LC_MESSAGES counts as unset: with LC_ALL empty, LC_MESSAGES=de_CH.UTF-8 and
  // LANG=en_US, the locale is de_CH.UTF-8.
  std::string locale = all && *all ? all : messages && *messages ? messages : lang ? lang : "";
  if (const char* language = std::getenv("LANGUAGE"); language && *language && localeToTag(locale)) {
    std::stringstream ss(language);
    std::string item;
    while (std::getline(ss, item, ':')) add(item);
  }
  // The locale ranks after the LANGUAGE entries; add skips it when it is already listed or names
  // no language.
  add(locale);
  return out;
}

std::vector<std::string> preferredLocalizations(const std::vector<std::string>& available,
                                                const std::vector<std::string>& preferred,
                                                const std::optional<std::string>& developmentRegion) {
  if (available.empty()) return {};
  // First an exact tag match, then a match on the primary language.
  for (const auto& want : preferred) {
    // Both passes finish for one wanted language before the next is tried, so the user's order
    // outranks exactness: wanting de-CH then en, with en and de available, gives de.
    for (const auto& have : available)
      if (lower(have) == lower(want)) return {have};
    for (const auto& have : available)
      if (primary(have) == primary(want)) return {have};
  }
  if (developmentRegion) {
    for (const auto& have : available)
      if (have == *developmentRegion) return {have};
  }
  return {available.front()};
}

}  // namespace foundation
