#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/uuid.h"

namespace quorvel::core {

// A JSON value that is not what the reader expects. `key` names the member by its path
// ("firms.id", "items[2].title"); it is empty when the whole value is at fault. what() is a
// Spanish sentence naming that path, fit to be shown as the cause of a failed load.
class JsonDecodeError : public std::runtime_error {
 public:
  JsonDecodeError(std::string key, std::string problem);

  const std::string& key() const noexcept { return key_; }
  const std::string& problem() const noexcept { return problem_; }

  // The same error seen from the value that holds this one under `outer`.
  JsonDecodeError within(std::string_view outer) const;

 private:
  std::string key_;
  std::string problem_;
};

// Parses JSON text. Every malformed input throws JsonDecodeError, and so do an object that
// repeats a key (no silent "last one wins") and nesting deeper than 256 levels.
nlohmann::json parseJson(std::string_view text);

// How a JSON value becomes a T. Provided for bool, std::string, integer and floating-point
// types, Uuid, nlohmann::json (any value), std::vector<T> and every type with a
// `static T fromJson(const nlohmann::json&)`. Decoders throw JsonDecodeError.
template <typename T>
struct JsonDecoder {
  static T decode(const nlohmann::json& value) requires requires(const nlohmann::json& v) {
    { T::fromJson(v) } -> std::same_as<T>;
  }
  { return T::fromJson(value); }
};

template <typename T>
T decodeJson(const nlohmann::json& value) {
  return JsonDecoder<T>::decode(value);
}

namespace json_detail {
[[noreturn]] void throwWrongType();
[[noreturn]] void throwNotInteger();
[[noreturn]] void throwOutOfRange();
[[noreturn]] void throwMissing(std::string_view key);
const nlohmann::json* member(const nlohmann::json& object, std::string_view key);
}  // namespace json_detail

// A member that must be present, not null and of type T.
template <typename T>
T required(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = json_detail::member(object, key);
  if (value == nullptr) json_detail::throwMissing(key);
  try {
    return decodeJson<T>(*value);
  } catch (const JsonDecodeError& error) {
    throw error.within(key);
  }
}

// A member that may be missing or null; when present it must be of type T.
template <typename T>
std::optional<T> optional(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = json_detail::member(object, key);
  if (value == nullptr) return std::nullopt;
  try {
    return decodeJson<T>(*value);
  } catch (const JsonDecodeError& error) {
    throw error.within(key);
  }
}

template <>
struct JsonDecoder<bool> {
  static bool decode(const nlohmann::json& value);
};

template <>
struct JsonDecoder<std::string> {
  static std::string decode(const nlohmann::json& value);
};

template <>
struct JsonDecoder<Uuid> {
  static Uuid decode(const nlohmann::json& value);
};

template <>
struct JsonDecoder<nlohmann::json> {
  static nlohmann::json decode(const nlohmann::json& value) { return value; }
};

// Only JSON integers: 3.0 and 3.5 are refused, and so are values the type cannot hold.
template <std::integral T>
requires(!std::same_as<T, bool>) struct JsonDecoder<T> {
  static T decode(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
      const auto number = value.get<std::uint64_t>();
      if (!std::in_range<T>(number)) json_detail::throwOutOfRange();
      return static_cast<T>(number);
    }
    if (value.is_number_integer()) {
      const auto number = value.get<std::int64_t>();
      if (!std::in_range<T>(number)) json_detail::throwOutOfRange();
      return static_cast<T>(number);
    }
    if (value.is_number()) json_detail::throwNotInteger();
    json_detail::throwWrongType();
  }
};

// Any JSON number, integer or not.
template <std::floating_point T>
struct JsonDecoder<T> {
  static T decode(const nlohmann::json& value) {
    if (!value.is_number()) json_detail::throwWrongType();
    const auto number = value.get<double>();
    if (!std::isfinite(number) || std::abs(number) > std::numeric_limits<T>::max()) {
      json_detail::throwOutOfRange();
    }
    return static_cast<T>(number);
  }
};

template <typename T>
struct JsonDecoder<std::vector<T>> {
  static std::vector<T> decode(const nlohmann::json& value) {
    if (!value.is_array()) json_detail::throwWrongType();
    std::vector<T> items;
    items.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
      try {
        items.push_back(decodeJson<T>(value[i]));
      } catch (const JsonDecodeError& error) {
        throw error.within("[" + std::to_string(i) + "]");
      }
    }
    return items;
  }
};

}  // namespace quorvel::core
