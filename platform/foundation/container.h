// The app container (sandbox): Documents/, Library/, Library/Caches/ and tmp/
// under one folder, picked by the host at start-up.
#pragma once

#include <optional>
#include <string>

namespace foundation {

enum class SearchPathDirectory {
  library = 5,
  documents = 9,
  caches = 13,
};

class Container {
 public:
  // Sets the container folder and creates its standard sub-folders.
  static bool setRoot(const std::string& folder);
  static std::string root();
  static std::string documents() { return root() + "/Documents"; }
  static std::string library() { return root() + "/Library"; }
  static std::string caches() { return root() + "/Library/Caches"; }
  static std::string temporary() { return root() + "/tmp"; }
  // The folder for a search-path directory in the user domain, or absent.
  static std::optional<std::string> directory(SearchPathDirectory which);
  // The default per-app container under the user's data directory.
  static std::string defaultRoot(const std::string& bundleIdentifier);
};

}  // namespace foundation
