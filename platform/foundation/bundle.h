// The application bundle: its information dictionary (the XML property list
// Info.plist in the bundle folder) and its localizations.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace foundation {

class Bundle {
 public:
  // The main bundle: the folder holding the executable unless replaced.
  static std::shared_ptr<Bundle> main();
  static void setMain(std::shared_ptr<Bundle> bundle);

  // Loads `folder`/Info.plist; a missing or unreadable list leaves the
  // information dictionary absent.
  static std::shared_ptr<Bundle> atPath(const std::string& folder);
  // A bundle at `folder` with the given information dictionary (an app
  // whose identity comes from its own configuration).
  static std::shared_ptr<Bundle> withInfo(const std::string& folder, std::optional<nlohmann::json> info);

  const std::string& bundlePath() const { return path_; }
  // The information dictionary as a JSON object, or absent.
  const std::optional<nlohmann::json>& infoDictionary() const { return info_; }
  std::optional<std::string> stringForKey(const std::string& key) const;
  // CFBundleLocalizations, plus the development region when it is not listed.
  std::vector<std::string> localizations() const;
  // The bundle's localizations ordered by the user's languages; empty when
  // the bundle declares none.
  std::vector<std::string> preferredLocalizations() const;

 private:
  std::string path_;
  std::optional<nlohmann::json> info_;
};

// An XML property list file whose root is a dictionary, as JSON; absent when
// the file is missing or is not one.
std::optional<nlohmann::json> readInfoPlist(const std::string& file);

// The user's languages from LANGUAGE, LC_ALL, LC_MESSAGES and LANG, as
// language tags ("de-CH", "en"), most preferred first.
std::vector<std::string> userPreferredLanguages();
// Orders `available` by `preferred`, falling back to the development region.
std::vector<std::string> preferredLocalizations(const std::vector<std::string>& available,
                                                const std::vector<std::string>& preferred,
                                                const std::optional<std::string>& developmentRegion);

}  // namespace foundation
