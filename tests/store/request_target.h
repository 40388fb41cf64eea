#pragma once

// Reading back the request targets a server received.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::store::testing {

// A request target split into its path and its query items, decoded, in the order sent.
struct SplitTarget {
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;
};

inline std::string percentDecoded(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

inline SplitTarget splitTarget(const std::string& target) {
  SplitTarget split;
  const auto mark = target.find('?');
  split.path = target.substr(0, mark);
  if (mark == std::string::npos) return split;
  std::string_view rest = std::string_view(target).substr(mark + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const auto item = rest.substr(0, amp);
    const auto eq = item.find('=');
    split.query.emplace_back(
        percentDecoded(item.substr(0, eq)),
        eq == std::string_view::npos ? "" : percentDecoded(item.substr(eq + 1)));
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
  }
  return split;
}

}  // namespace quorvel::store::testing
