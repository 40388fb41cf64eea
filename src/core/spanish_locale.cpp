#include "core/spanish_locale.h"

#include <locale.h>

#include <array>
#include <cstdlib>
#include <string_view>

namespace quorvel::core {

namespace {

// Tried in this order; Debian's locales package writes the first form.
constexpr std::array<std::string_view, 8> spanishLocales = {
    "es_ES.UTF-8", "es_ES.utf8", "es_MX.UTF-8", "es_MX.utf8",
    "es_US.UTF-8", "es_US.utf8", "es_AR.UTF-8", "es_AR.utf8"};

const std::optional<std::string>& firstSet(const std::optional<std::string>& a,
                                           const std::optional<std::string>& b,
                                           const std::optional<std::string>& c) {
  const auto set = [](const std::optional<std::string>& v) { return v && !v->empty(); };
  if (set(a)) return a;
  if (set(b)) return b;
  return c;
}

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void apply(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

bool localeInstalled(const std::string& name) {
  locale_t probe = newlocale(LC_MESSAGES_MASK | LC_TIME_MASK, name.c_str(), locale_t{});
  if (probe == locale_t{}) return false;
  freelocale(probe);
  return true;
}

}  // namespace

bool isSpanishLocaleName(const std::string& name) {
  if (name.size() < 2 || name.compare(0, 2, "es") != 0) return false;
  return name.size() == 2 || name[2] == '_' || name[2] == '.' || name[2] == '@';
}

LocaleVariables spanishLocaleVariables(LocaleVariables current,
                                       const std::function<bool(const std::string&)>& installed) {
  LocaleVariables next = current;
  const auto& messages = firstSet(current.lcAll, current.lcMessages, current.lang);
  if (!messages || !isSpanishLocaleName(*messages)) {
    for (const auto candidate : spanishLocales) {
      const std::string name(candidate);
      if (!installed(name)) continue;
      if (current.lcAll && !current.lcAll->empty()) {
        next.lang = current.lcAll;
        next.lcAll.reset();
      }
      next.lcMessages = name;
      next.lcTime = name;
      break;
    }
  }
  const std::string language = current.language.value_or("");
  const std::string first = language.substr(0, language.find(':'));
  if (!isSpanishLocaleName(first)) next.language = "es";
  return next;
}

void useSpanishTexts() {
  const LocaleVariables current{variable("LC_ALL"), variable("LC_MESSAGES"), variable("LC_TIME"),
                                variable("LANG"), variable("LANGUAGE")};
  const auto next = spanishLocaleVariables(current, localeInstalled);
  apply("LC_ALL", next.lcAll);
  apply("LC_MESSAGES", next.lcMessages);
  apply("LC_TIME", next.lcTime);
  apply("LANG", next.lang);
  apply("LANGUAGE", next.language);
  setlocale(LC_ALL, "");
}

}  // namespace quorvel::core
