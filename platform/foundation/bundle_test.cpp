/*
 * Checks how languages are chosen: a table matches available localizations against preferred ones,
 * and a second test sets locale variables in the process environment and reads back the resulting
 * tags.
 */
#include "platform/foundation/bundle.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(PreferredLocalizations, MatchesTheUsersLanguages) {
  struct Row {
    const char* name;
    std::vector<std::string> available;
    std::vector<std::string> preferred;
    std::optional<std::string> dev;
    std::vector<std::string> expected;
  };
  // The order of preference decides, not the order of availability: with "ja", "fr", "en"
  // preferred and "en", "fr" available, the result is "fr" alone, though "en" matches too.
  const Row rows[] = {
      {"exact", {"en", "de"}, {"de"}, "en", {"de"}},
      {"region falls back to language", {"en", "de"}, {"de-CH"}, "en", {"de"}},
      {"first preference that matches", {"en", "fr"}, {"ja", "fr", "en"}, "en", {"fr"}},
      {"no match: development region", {"fr", "en"}, {"ja"}, "en", {"en"}},
      {"no match, no region: first", {"fr", "en"}, {"ja"}, std::nullopt, {"fr"}},
      {"nothing declared", {}, {"en"}, std::nullopt, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(foundation::preferredLocalizations(row.available, row.preferred, row.dev), row.expected);
  }
}

TEST(UserPreferredLanguages, ReadsTheLocaleVariables) {
  setenv("LANGUAGE", "fr_CA:de", 1);
  // The empty values have to count as unset: LANG must still be reached for "en-US" to end the
  // list.
  setenv("LC_ALL", "", 1);
  setenv("LC_MESSAGES", "", 1);
  setenv("LANG", "en_US.UTF-8", 1);
  EXPECT_EQ(foundation::userPreferredLanguages(), (std::vector<std::string>{"fr-CA", "de", "en-US"}));
  // LANGUAGE counts only when a locale is set at all.
  setenv("LANG", "C", 1);
  EXPECT_TRUE(foundation::userPreferredLanguages().empty());
  unsetenv("LANGUAGE");
  unsetenv("LANG");
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
}

}  // namespace
