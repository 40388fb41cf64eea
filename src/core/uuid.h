#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::core {

// A 128-bit identifier. Its only text form is the hyphenated 8-4-4-4-12 hexadecimal one.
class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  // The all-zero identifier.
  constexpr Uuid() = default;
  constexpr explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

  // Accepts exactly 36 characters: hexadecimal digits of either letter case in groups of
  // 8, 4, 4, 4 and 12 separated by hyphens. Version and variant digits are not checked.
  static std::optional<Uuid> parse(std::string_view text);

  // A new version 4 identifier from the system's cryptographic random source.
  // Throws std::runtime_error when that source fails.
  static Uuid random();

  std::string upper() const;
  std::string lower() const;

  const Bytes& bytes() const { return bytes_; }

  friend constexpr bool operator==(const Uuid&, const Uuid&) = default;
  friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  Bytes bytes_{};
};

}  // namespace quorvel::core

template <>
struct std::hash<quorvel::core::Uuid> {
  std::size_t operator()(const quorvel::core::Uuid& uuid) const noexcept;
};
