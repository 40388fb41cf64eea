#include "core/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace quorvel::core {
namespace {

using nlohmann::json;

// Records decode themselves through fromJson; nesting and arrays report the member's path.
struct Firm {
  Uuid id;
  std::string name;
  static Firm fromJson(const json& value) {
    return {required<Uuid>(value, "id"), required<std::string>(value, "name")};
  }
};

struct Membership {
  Uuid id;
  std::optional<std::string> role;
  Firm firm;
  std::vector<std::int32_t> counts;
  static Membership fromJson(const json& value) {
    return {required<Uuid>(value, "id"), optional<std::string>(value, "role"),
            required<Firm>(value, "firms"), required<std::vector<std::int32_t>>(value, "counts")};
  }
};

std::string keyOfFailure(const std::function<void()>& decode) {
  try {
    decode();
  } catch (const JsonDecodeError& error) {
    return error.key();
  }
  ADD_FAILURE() << "decoding did not fail";
  return "";
}

TEST(JsonDecoding, RequiredAndOptionalMembers) {
  const json object = {{"s", "x"}, {"n", nullptr}, {"b", false}, {"i", 7}};
  EXPECT_EQ(required<std::string>(object, "s"), "x");
  EXPECT_EQ(required<bool>(object, "b"), false);
  EXPECT_EQ(optional<int>(object, "i"), 7);
  EXPECT_EQ(optional<std::string>(object, "missing"), std::nullopt);
  // An explicit null is absent for an optional member and missing for a required one.
  EXPECT_EQ(optional<std::string>(object, "n"), std::nullopt);
  EXPECT_EQ(keyOfFailure([&] { (void)required<std::string>(object, "n"); }), "n");
  EXPECT_EQ(keyOfFailure([&] { (void)required<std::string>(object, "missing"); }), "missing");
  // A present value of another type fails, optional or not.
  EXPECT_EQ(keyOfFailure([&] { (void)optional<std::string>(object, "i"); }), "i");
  // Members are read from objects only.
  for (const json& notObject : {json(nullptr), json::array({1}), json("s"), json(1)}) {
    EXPECT_EQ(keyOfFailure([&] { (void)optional<int>(notObject, "i"); }), "");
  }
}

TEST(JsonDecoding, AcceptsOnlyValuesOfTheType) {
  const auto i64max = std::numeric_limits<std::int64_t>::max();
  const auto i64min = std::numeric_limits<std::int64_t>::min();
  const auto u64max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::string name;
    json value;
    std::function<void(const json&)> decode;
    bool accepted;
  };
  auto as = []<typename T>(T expected) {
    return std::function<void(const json&)>(
        [expected](const json& v) { EXPECT_EQ(decodeJson<T>(v), expected); });
  };
  const auto uuid = *Uuid::parse("6F1C2D3E-4A5B-4C6D-8E7F-0123456789AB");
  const Case cases[] = {
      {"int from integer", json(-3), as(-3), true},
      {"int from 3.0", json(3.0), as(3), false},
      {"int from 3.5", json(3.5), as(3), false},
      {"int from true", json(true), as(1), false},
      {"int from string", json("3"), as(3), false},
      {"int above range", json(2147483648LL), as(0), false},
      {"int below range", json(-2147483649LL), as(0), false},
      {"int64 max", json(i64max), as(i64max), true},
      {"int64 min", json(i64min), as(i64min), true},
      {"int64 from uint64 max", json(u64max), as(std::int64_t{0}), false},
      {"uint64 max", json(u64max), as(u64max), true},
      {"uint from negative", json(-1), as(0u), false},
      {"uint8 above range", json(256), as(std::uint8_t{0}), false},
      {"double from integer", json(3), as(3.0), true},
      {"double from fraction", json(3.5), as(3.5), true},
      {"double from string", json("1.0"), as(1.0), false},
      {"double from bool", json(false), as(0.0), false},
      {"double from NaN", json(std::numeric_limits<double>::quiet_NaN()), as(0.0), false},
      {"float above range", json(1e300), as(0.0f), false},
      {"bool", json(true), as(true), true},
      {"bool from 1", json(1), as(true), false},
      {"bool from string", json("true"), as(true), false},
      {"string", json("é"), as(std::string("é")), true},
      {"string from number", json(5), as(std::string("5")), false},
      {"string from array", json::array({"a"}), as(std::string("a")), false},
      {"uuid in lower case", json("6f1c2d3e-4a5b-4c6d-8e7f-0123456789ab"), as(uuid), true},
      {"uuid malformed", json("6f1c2d3e"), as(uuid), false},
      {"uuid from number", json(5), as(uuid), false},
      {"any value", json::array({1, "a"}), as(json::array({1, "a"})), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.accepted) {
      EXPECT_NO_THROW(c.decode(c.value));
    } else {
      EXPECT_THROW(c.decode(c.value), JsonDecodeError);
    }
  }
}

TEST(JsonDecoding, NestedRecordsFailWholeAndNameThePath) {
  const json good = json::parse(R"({
    "id": "6f1c2d3e-4a5b-4c6d-8e7f-0123456789ab", "role": null, "extra": [1],
    "firms": {"id": "00000000-0000-0000-0000-000000000001", "name": "Méndez"},
    "counts": [1, 2]})");
  const auto membership = decodeJson<Membership>(good);
  EXPECT_EQ(membership.role, std::nullopt);
  EXPECT_EQ(membership.firm.name, "Méndez");
  EXPECT_EQ(membership.counts, (std::vector<std::int32_t>{1, 2}));

  struct Case {
    std::string member;
    json value;
    std::string key;
  };
  const Case cases[] = {
      {"firms", json::object({{"id", "00000000-0000-0000-0000-000000000001"}}), "firms.name"},
      {"firms", json::object({{"id", 1}, {"name", "x"}}), "firms.id"},
      {"firms", json("x"), "firms"},
      {"counts", json::array({1, 2.5}), "counts[1]"},
      {"counts", json::array({1, nullptr}), "counts[1]"},
      {"counts", json::object(), "counts"},
      {"role", json(false), "role"},
  };
  for (const auto& c : cases) {
    json bad = good;
    bad[c.member] = c.value;
    EXPECT_EQ(keyOfFailure([&] { (void)decodeJson<Membership>(bad); }), c.key) << bad.dump();
  }
  try {
    json bad = good;
    bad["firms"].erase("name");
    (void)required<Membership>(json{{"member", bad}}, "member");
    FAIL();
  } catch (const JsonDecodeError& error) {
    EXPECT_EQ(error.key(), "member.firms.name");
    EXPECT_NE(std::string(error.what()).find("\"member.firms.name\""), std::string::npos);
  }
}

TEST(JsonParsing, ReadsWellFormedText) {
  EXPECT_EQ(parseJson(R"( {"a": [1, -2, 3.5, "é", true, null], "b": {}} )"),
            json::parse(R"({"a": [1, -2, 3.5, "é", true, null], "b": {}})"));
  EXPECT_TRUE(parseJson("18446744073709551615").is_number_unsigned());
  // The same key in different objects is not a repetition.
  EXPECT_NO_THROW(parseJson(R"({"a": {"a": 1}, "b": [{"a": 1}, {"a": 2}]})"));
  EXPECT_NO_THROW(parseJson(std::string(256, '[') + std::string(256, ']')));
}

TEST(JsonParsing, FailsCleanlyOnMalformedText) {
  const std::string rejected[] = {
      "",
      " ",
      "{",
      "[1,]",
      "{'a': 1}",
      "{\"a\" 1}",
      "{\"a\": 1}x",
      "NaN",
      "1e400",
      "01",
      "\"\xff\"",
      "\"\\ud800\"",
      "// comment\n1",
      std::string("[1]\0", 4),
      std::string("[1]\0, 2]", 8),
      std::string(257, '[') + std::string(257, ']'),
      std::string(100000, '['),
  };
  for (const auto& text : rejected) {
    SCOPED_TRACE(text.substr(0, 20));
    EXPECT_THROW((void)parseJson(text), JsonDecodeError);
  }
}

TEST(JsonParsing, RefusesRepeatedKeys) {
  EXPECT_EQ(keyOfFailure([] { (void)parseJson(R"({"a": 1, "a": 2})"); }), "a");
  EXPECT_EQ(keyOfFailure([] { (void)parseJson(R"({"x": [{"b": 1, "c": 2, "b": 3}]})"); }), "b");
}

}  // namespace
}  // namespace quorvel::core
