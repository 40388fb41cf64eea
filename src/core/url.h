#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::core {

// An absolute URL (RFC 3986), kept as written, with the parts that callers compare.
//
// Accepted characters are those of RFC 3986 plus "{", "}", "|", "^", "[", "]" and "`" in the
// path, query and fragment (and "#" in the fragment), which browsers leave unescaped.
// Refused: control characters, spaces, non-ASCII bytes, '"', "<", ">", "\", a "%" not
// followed by two hexadecimal digits, more than one "@" in the authority, a port that is not
// a decimal number from 0 to 65535 (an empty port too), and an http or https URL without a
// host.
class Url {
 public:
  static std::optional<Url> parse(std::string_view text);

  // Scheme as written, and in lower case for comparisons.
  const std::string& scheme() const { return scheme_; }
  std::string schemeLowercased() const;

  // Authority parts as written (percent escapes kept). `host` is none when the URL has no
  // authority ("mailto:a@b", "about:blank") and may be empty ("file:///tmp"). An IPv6
  // literal keeps its brackets.
  const std::optional<std::string>& user() const { return user_; }
  const std::optional<std::string>& password() const { return password_; }
  const std::optional<std::string>& host() const { return host_; }
  std::optional<std::string> hostLowercased() const;
  std::optional<std::uint16_t> port() const { return port_; }

  // Path as written, and split on "/" with escapes decoded: an absolute path gives the root
  // "/" first, then its non-empty segments ("/a//b/" gives "/", "a", "b"). A decoded segment
  // that is not UTF-8 has its ill-formed bytes replaced with U+FFFD.
  const std::string& path() const { return path_; }
  std::vector<std::string> pathComponents() const;

  // None when the URL has no "?" (or "#"); empty for a bare "?" (or "#").
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  std::string toString() const;

  // The target of a reference (absolute, or relative such as "/login", "cuenta/eliminar",
  // "../a", "?x", "#f") resolved against this URL as the base (RFC 3986 section 5.2).
  // None when the reference is malformed or the result is not a valid URL.
  std::optional<Url> resolve(std::string_view reference) const;

  // "scheme://host" plus ":port" when a port is written, scheme and host in lower case.
  // None when the URL has no host or an empty one.
  std::optional<std::string> origin() const;

  // Equal when every part is written alike; no case folding or normalisation.
  friend bool operator==(const Url&, const Url&) = default;

 private:
  Url() = default;

  std::string scheme_;
  std::optional<std::string> user_;
  std::optional<std::string> password_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Percent-encodes every byte except the unreserved characters A-Z a-z 0-9 "-" "." "_" "~",
// so the result stays one path segment or one query name or value ("/", "?", "#", "%",
// "&", "=", "+" and spaces are all encoded). Hexadecimal digits are upper case.
// A whole segment "." or ".." is encoded as "%2E" or "%2E%2E" so that resolution here does
// not treat it as a dot segment; browsers still do, so callers refuse such segments anyway.
std::string percentEncodePathSegment(std::string_view text);
std::string percentEncodeQueryValue(std::string_view text);

// "name=value&name=value" with names and values encoded by percentEncodeQueryValue.
std::string buildQuery(const std::vector<std::pair<std::string, std::string>>& items);

}  // namespace quorvel::core
