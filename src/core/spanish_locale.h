#pragma once

// Spanish for the texts the toolkit and GLib write themselves (file chooser, print dialog,
// calendar names, entry menus): gettext answers from the "es" catalogues only when the
// messages locale is not C and LANGUAGE does not name another language first, and month and
// weekday names follow LC_TIME.

#include <functional>
#include <optional>
#include <string>

namespace quorvel::core {

// The locale variables of the environment; none means unset.
struct LocaleVariables {
  std::optional<std::string> lcAll;
  std::optional<std::string> lcMessages;
  std::optional<std::string> lcTime;
  std::optional<std::string> lang;
  std::optional<std::string> language;

  friend bool operator==(const LocaleVariables&, const LocaleVariables&) = default;
};

// Whether a locale name ("es", "es_ES.UTF-8", "es_MX@euro") is Spanish.
bool isSpanishLocaleName(const std::string& name);

// The variables to run with so that messages and dates are Spanish: when the messages locale
// is not Spanish, messages and time take the first Spanish locale `installed` knows (LC_ALL,
// which would override them, hands its value to LANG), and LANGUAGE puts "es" first unless it
// already starts with a Spanish entry. Numbers, sorting and the rest keep the user's locale.
LocaleVariables spanishLocaleVariables(LocaleVariables current,
                                       const std::function<bool(const std::string&)>& installed);

// Applies the above to this process's environment and locale. Call it first thing, before the
// toolkit starts or another thread runs: it changes the environment.
void useSpanishTexts();

}  // namespace quorvel::core
