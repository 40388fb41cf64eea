#include "core/url.h"

#include <arpa/inet.h>
#include <unicode/unistr.h>

#include <array>
#include <charconv>

namespace quorvel::core {
namespace {

bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isHex(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isUnreserved(char c) {
  return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
  return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' ||
         c == '+' || c == ',' || c == ';' || c == '=';
}
// Left unescaped by browsers in what they hand us; harmless to carry along.
bool isBrowserExtra(char c) {
  return c == '{' || c == '}' || c == '|' || c == '^' || c == '[' || c == ']' || c == '`';
}
// "%" is accepted here; escapes themselves are checked once over the whole text.
bool isPathChar(char c) {
  return isUnreserved(c) || isSubDelim(c) || isBrowserExtra(c) || c == ':' || c == '@' ||
         c == '/' || c == '%';
}
bool isQueryChar(char c) {
  return isPathChar(c) || c == '?';
}
bool isFragmentChar(char c) {
  return isQueryChar(c) || c == '#';
}
bool isUserInfoChar(char c) {
  return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '%';
}
bool isRegNameChar(char c) {
  return isUnreserved(c) || isSubDelim(c) || c == '%';
}

template <typename Predicate>
bool all(std::string_view text, Predicate predicate) {
  for (char c : text) {
    if (!predicate(c)) return false;
  }
  return true;
}

bool isScheme(std::string_view text) {
  if (text.empty() || !isAlpha(text.front())) return false;
  return all(text,
             [](char c) { return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; });
}

// Control characters, space, DEL, non-ASCII bytes, '"', '<', '>', '\' and broken escapes.
bool hasOnlyAcceptedBytes(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte <= 0x20 || byte >= 0x7f || byte == '"' || byte == '<' || byte == '>' || byte == '\\') {
      return false;
    }
    if (byte == '%') {
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
    }
  }
  return true;
}

std::string asciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Escapes were validated at parse time.
std::string percentDecodeToUtf8(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
      bytes.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(text[i]);
    }
  }
  std::string valid;
  icu::UnicodeString::fromUTF8(bytes).toUTF8String(valid);
  return valid;
}

std::string percentEncode(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (char c : text) {
    if (isUnreserved(c)) {
      encoded.push_back(c);
    } else {
      const auto byte = static_cast<unsigned char>(c);
      encoded.push_back('%');
      encoded.push_back(digits[byte >> 4]);
      encoded.push_back(digits[byte & 0x0f]);
    }
  }
  return encoded;
}

// A URI reference split per RFC 3986 appendix B, each part checked for its characters.
struct Reference {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

std::optional<Reference> splitReference(std::string_view text) {
  if (!hasOnlyAcceptedBytes(text)) return std::nullopt;
  Reference ref;
  std::string_view rest = text;

  const auto schemeEnd = rest.find_first_of(":/?#");
  if (schemeEnd != std::string_view::npos && rest[schemeEnd] == ':') {
    // A relative path may not have a colon in its first segment (RFC 3986 section 4.2).
    if (!isScheme(rest.substr(0, schemeEnd))) return std::nullopt;
    ref.scheme = std::string(rest.substr(0, schemeEnd));
    rest.remove_prefix(schemeEnd + 1);
  }

  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    ref.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
    if (!all(*ref.fragment, isFragmentChar)) return std::nullopt;
  }
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    ref.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
    if (!all(*ref.query, isQueryChar)) return std::nullopt;
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    ref.authority = std::string(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  if (!all(rest, isPathChar)) return std::nullopt;
  ref.path = std::string(rest);
  return ref;
}

struct Authority {
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::string host;
  std::optional<std::uint16_t> port;
};

bool isIpLiteral(std::string_view host) {
  if (host.size() < 2 || host.front() != '[' || host.back() != ']') return false;
  // IPv6 addresses only: no zone identifiers, no IPvFuture.
  const std::string address(host.substr(1, host.size() - 2));
  std::array<unsigned char, 16> buffer{};
  return inet_pton(AF_INET6, address.c_str(), buffer.data()) == 1;
}

std::optional<Authority> parseAuthority(std::string_view text) {
  Authority authority;
  if (const auto at = text.find('@'); at != std::string_view::npos) {
    const std::string_view userInfo = text.substr(0, at);
    text.remove_prefix(at + 1);
    if (text.find('@') != std::string_view::npos || !all(userInfo, isUserInfoChar)) {
      return std::nullopt;
    }
    const auto colon = userInfo.find(':');
    authority.user = std::string(userInfo.substr(0, colon));
    if (colon != std::string_view::npos)
      authority.password = std::string(userInfo.substr(colon + 1));
  }

  std::string_view host = text;
  std::optional<std::string_view> port;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(0, close + 1);
    const std::string_view after = text.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
    if (!isIpLiteral(host)) return std::nullopt;
  } else {
    if (const auto colon = text.find(':'); colon != std::string_view::npos) {
      host = text.substr(0, colon);
      port = text.substr(colon + 1);
    }
    if (!all(host, isRegNameChar)) return std::nullopt;
  }
  authority.host = std::string(host);

  if (port) {
    if (port->empty() || !all(*port, isDigit)) return std::nullopt;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), value);
    if (error != std::errc{} || end != port->data() + port->size() || value > 65535) {
      return std::nullopt;
    }
    authority.port = static_cast<std::uint16_t>(value);
  }
  return authority;
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view input) {
  std::string output;
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      input = input.size() == 3 ? std::string_view("/") : input.substr(3);
      const auto lastSlash = output.rfind('/');
      output.erase(lastSlash == std::string::npos ? 0 : lastSlash);
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      const auto next = input.find('/', input.front() == '/' ? 1 : 0);
      const auto segment = input.substr(0, next);
      output.append(segment);
      input.remove_prefix(segment.size());
    }
  }
  return output;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
  auto ref = splitReference(text);
  if (!ref || !ref->scheme) return std::nullopt;
  Url url;
  url.scheme_ = std::move(*ref->scheme);
  if (ref->authority) {
    auto authority = parseAuthority(*ref->authority);
    if (!authority) return std::nullopt;
    url.user_ = std::move(authority->user);
    url.password_ = std::move(authority->password);
    url.host_ = std::move(authority->host);
    url.port_ = authority->port;
  }
  const std::string scheme = url.schemeLowercased();
  if ((scheme == "http" || scheme == "https") && (!url.host_ || url.host_->empty())) {
    return std::nullopt;
  }
  url.path_ = std::move(ref->path);
  url.query_ = std::move(ref->query);
  url.fragment_ = std::move(ref->fragment);
  return url;
}

std::string Url::schemeLowercased() const {
  return asciiLower(scheme_);
}

std::optional<std::string> Url::hostLowercased() const {
  if (!host_) return std::nullopt;
  return asciiLower(*host_);
}

std::vector<std::string> Url::pathComponents() const {
  std::vector<std::string> components;
  std::string_view rest = path_;
  if (rest.starts_with('/')) components.emplace_back("/");
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const auto segment = rest.substr(0, slash);
    if (!segment.empty()) components.push_back(percentDecodeToUtf8(segment));
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  }
  return components;
}

namespace {

std::string authorityText(const std::optional<std::string>& user,
                          const std::optional<std::string>& password, const std::string& host,
                          std::optional<std::uint16_t> port) {
  std::string text;
  if (user) {
    text += *user;
    if (password) text += ":" + *password;
    text += "@";
  }
  text += host;
  if (port) text += ":" + std::to_string(*port);
  return text;
}

std::string compose(const std::string& scheme, const std::optional<std::string>& authority,
                    const std::string& path, const std::optional<std::string>& query,
                    const std::optional<std::string>& fragment) {
  std::string text = scheme + ":";
  if (authority) text += "//" + *authority;
  text += path;
  if (query) text += "?" + *query;
  if (fragment) text += "#" + *fragment;
  return text;
}

}  // namespace

std::string Url::toString() const {
  std::optional<std::string> authority;
  if (host_) authority = authorityText(user_, password_, *host_, port_);
  return compose(scheme_, authority, path_, query_, fragment_);
}

std::optional<Url> Url::resolve(std::string_view reference) const {
  auto ref = splitReference(reference);
  if (!ref) return std::nullopt;

  std::optional<std::string> baseAuthority;
  if (host_) baseAuthority = authorityText(user_, password_, *host_, port_);

  std::string scheme = scheme_;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  if (ref->scheme) {
    scheme = *ref->scheme;
    authority = ref->authority;
    path = removeDotSegments(ref->path);
    query = ref->query;
  } else if (ref->authority) {
    authority = ref->authority;
    path = removeDotSegments(ref->path);
    query = ref->query;
  } else {
    authority = baseAuthority;
    if (ref->path.empty()) {
      path = path_;
      query = ref->query ? ref->query : query_;
    } else {
      if (ref->path.starts_with('/')) {
        path = removeDotSegments(ref->path);
      } else if (baseAuthority && path_.empty()) {
        path = removeDotSegments("/" + ref->path);
      } else {
        const auto lastSlash = path_.rfind('/');
        const std::string merged =
            (lastSlash == std::string::npos ? std::string() : path_.substr(0, lastSlash + 1)) +
            ref->path;
        path = removeDotSegments(merged);
      }
      query = ref->query;
    }
  }
  // Without an authority a path starting "//" would read back as one.
  if (!authority && path.starts_with("//")) return std::nullopt;
  return parse(compose(scheme, authority, path, query, ref->fragment));
}

std::optional<std::string> Url::origin() const {
  if (!host_ || host_->empty()) return std::nullopt;
  std::string text = schemeLowercased() + "://" + asciiLower(*host_);
  if (port_) text += ":" + std::to_string(*port_);
  return text;
}

std::string percentEncodePathSegment(std::string_view text) {
  if (text == ".") return "%2E";
  if (text == "..") return "%2E%2E";
  return percentEncode(text);
}

std::string percentEncodeQueryValue(std::string_view text) {
  return percentEncode(text);
}

std::string buildQuery(const std::vector<std::pair<std::string, std::string>>& items) {
  std::string query;
  for (const auto& [name, value] : items) {
    if (!query.empty()) query += "&";
    query += percentEncodeQueryValue(name) + "=" + percentEncodeQueryValue(value);
  }
  return query;
}

}  // namespace quorvel::core
