#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/spanish_locale.h"

namespace quorvel::core {
namespace {

TEST(SpanishLocaleTest, NamesThatAreSpanish) {
  for (const char* name : {"es", "es_ES", "es_ES.UTF-8", "es_MX.utf8", "es@euro", "es.UTF-8"}) {
    EXPECT_TRUE(isSpanishLocaleName(name)) << name;
  }
  for (const char* name : {"", "e", "C", "C.UTF-8", "POSIX", "en_US.UTF-8", "est_EE", "eu_ES"}) {
    EXPECT_FALSE(isSpanishLocaleName(name)) << name;
  }
}

TEST(SpanishLocaleTest, MessagesAndDatesBecomeSpanishAndTheRestStays) {
  using V = LocaleVariables;
  const std::string es = "es_ES.UTF-8";
  struct Row {
    const char* what;
    V before;
    std::set<std::string> installed;
    V after;
  };
  const Row rows[] = {
      {"an English session",
       V{{}, {}, {}, "en_US.UTF-8", {}},
       {"es_ES.UTF-8", "es_MX.UTF-8"},
       V{{}, es, es, "en_US.UTF-8", "es"}},
      {"only another Spanish locale installed",
       V{{}, {}, {}, "en_GB.UTF-8", {}},
       {"es_MX.UTF-8"},
       V{{}, "es_MX.UTF-8", "es_MX.UTF-8", "en_GB.UTF-8", "es"}},
      {"LC_ALL would override the categories: its value moves to LANG",
       V{"de_DE.UTF-8", {}, {}, "en_US.UTF-8", {}},
       {"es_ES.UTF-8"},
       V{{}, es, es, "de_DE.UTF-8", "es"}},
      {"LANGUAGE naming another language first",
       V{{}, {}, {}, "es_ES.UTF-8", "en_US:en"},
       {"es_ES.UTF-8"},
       V{{}, {}, {}, "es_ES.UTF-8", "es"}},
      {"already Spanish",
       V{{}, {}, {}, "es_AR.UTF-8", "es_AR:es"},
       {"es_ES.UTF-8"},
       V{{}, {}, {}, "es_AR.UTF-8", "es_AR:es"}},
      {"Spanish messages under an English LC_ALL are not Spanish",
       V{"en_US.UTF-8", "es_ES.UTF-8", {}, {}, {}},
       {"es_ES.UTF-8"},
       V{{}, es, es, "en_US.UTF-8", "es"}},
      {"no Spanish locale installed: LANGUAGE alone",
       V{{}, {}, {}, "en_US.UTF-8", {}},
       {},
       V{{}, {}, {}, "en_US.UTF-8", "es"}},
      {"the C locale", V{{}, {}, {}, {}, {}}, {"es_ES.UTF-8"}, V{{}, es, es, {}, "es"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto after = spanishLocaleVariables(
        row.before, [&](const std::string& name) { return row.installed.count(name) > 0; });
    EXPECT_EQ(after.lcAll, row.after.lcAll);
    EXPECT_EQ(after.lcMessages, row.after.lcMessages);
    EXPECT_EQ(after.lcTime, row.after.lcTime);
    EXPECT_EQ(after.lang, row.after.lang);
    EXPECT_EQ(after.language, row.after.language);
  }
}

}  // namespace
}  // namespace quorvel::core
