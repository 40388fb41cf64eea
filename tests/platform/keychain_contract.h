#pragma once

// Behaviour every Keychain implementation shares. A test executable includes this once and
// instantiates KeychainContract with a factory for its implementation.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "platform/keychain/keychain.h"
#include "platform/keychain_printing.h"

namespace quorvel::platform::testing {

struct KeychainUnderTest {
  std::string name;
  std::function<std::unique_ptr<Keychain>()> make;
};

inline void PrintTo(const KeychainUnderTest& subject, std::ostream* out) {
  *out << subject.name;
}

inline std::string keychainName(const ::testing::TestParamInfo<KeychainUnderTest>& info) {
  return info.param.name;
}

enum class Op { copyMatching, add, update, remove };

inline KeychainStatus perform(Keychain& keychain, Op op, const KeychainQuery& query) {
  switch (op) {
    case Op::copyMatching:
      return keychain.copyMatching(query).status;
    case Op::add:
      return keychain.add(query);
    case Op::update:
      return keychain.update(query, {.valueData = KeychainData("changed")});
    case Op::remove:
      return keychain.remove(query);
  }
  return errSecParam;
}

class KeychainContract : public ::testing::TestWithParam<KeychainUnderTest> {
 protected:
  void SetUp() override {
    keychain_ = GetParam().make();
    // A service of its own per test: a real keyring may be shared with other test runs.
    service_ = "test.keychain." + std::to_string(std::random_device{}()) + ".";
    auto probe = keychain_->copyMatching(query("probe", "probe"));
    ASSERT_EQ(probe.status, errSecItemNotFound)
        << "the keychain does not answer (the integration tests run inside scripts/test)";
  }

  void TearDown() override {
    if (!keychain_) return;
    for (const auto& suffix : {"a", "b", "c"}) {
      KeychainQuery everything = query(suffix, "");
      everything.account.reset();
      everything.accessGroup.reset();
      keychain_->remove(everything);
    }
  }

  // A complete base query for one item.
  KeychainQuery query(const std::string& serviceSuffix, const std::string& account,
                      const std::string& group = "team.app.quorvel") const {
    return {.itemClass = KeychainItemClass::genericPassword,
            .service = service_ + serviceSuffix,
            .account = account,
            .accessGroup = group,
            .useDataProtectionKeychain = true};
  }

  static KeychainQuery withData(KeychainQuery query, KeychainData data) {
    query.valueData = std::move(data);
    query.accessibility = KeychainAccessibility::whenUnlockedThisDeviceOnly;
    return query;
  }

  static KeychainQuery reading(KeychainQuery query,
                               KeychainMatchLimit limit = KeychainMatchLimit::one) {
    query.returnData = true;
    query.matchLimit = limit;
    return query;
  }

  // The data of the one item the query names, or the status that says why there is none.
  std::variant<KeychainStatus, KeychainData> read(const KeychainQuery& query) {
    auto answer = keychain_->copyMatching(reading(query));
    if (answer.status != errSecSuccess) return answer.status;
    if (!answer.data()) return errSecParam;
    return *answer.data();
  }

  std::unique_ptr<Keychain> keychain_;
  std::string service_;
};

using ::testing::UnorderedElementsAre;
using Read = std::variant<KeychainStatus, KeychainData>;

TEST_P(KeychainContract, RefusesQueriesWithoutGenericPasswordClassOrDataProtection) {
  auto stored = query("a", "key");
  ASSERT_EQ(keychain_->add(withData(stored, "kept")), errSecSuccess);

  struct Case {
    const char* name;
    std::function<void(KeychainQuery&)> spoil;
  };
  const std::vector<Case> cases = {
      {"data protection absent", [](auto& q) { q.useDataProtectionKeychain.reset(); }},
      {"data protection false", [](auto& q) { q.useDataProtectionKeychain = false; }},
      {"class absent", [](auto& q) { q.itemClass.reset(); }},
      {"account not UTF-8", [](auto& q) { q.account = "key\xff"; }},
      {"service with a NUL", [](auto& q) { q.service->push_back('\0'); }},
  };
  for (const auto& c : cases) {
    for (Op op : {Op::copyMatching, Op::add, Op::update, Op::remove}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", operation " << static_cast<int>(op));
      KeychainQuery bad = reading(withData(stored, "other"));
      c.spoil(bad);
      EXPECT_EQ(perform(*keychain_, op, bad), errSecParam);
      auto copied = keychain_->copyMatching(bad);
      EXPECT_EQ(copied.status, errSecParam);
      EXPECT_EQ(copied.result, KeychainResult{});
    }
  }
  EXPECT_EQ(read(stored), Read(KeychainData("kept")));
}

TEST_P(KeychainContract, KeepsDataByteForByte) {
  std::string everyByte;
  for (int b = 0; b < 256; ++b) everyByte.push_back(static_cast<char>(b));
  const std::vector<KeychainData> values = {
      KeychainData(),
      KeychainData("\0\0\0", 3),
      KeychainData("\xff\xfe\xc3(\x80", 5),
      everyByte,
      KeychainData(64 * 1024, '\0') + everyByte,
  };
  for (size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(i);
    auto item = query("a", "value" + std::to_string(i));
    ASSERT_EQ(keychain_->add(withData(item, values[i])), errSecSuccess);
    EXPECT_EQ(read(item), Read(values[i]));
  }
}

TEST_P(KeychainContract, AddOfAnExistingItemIsDuplicateAndKeepsItsData) {
  auto item = query("a", "key");
  ASSERT_EQ(keychain_->add(withData(item, "first")), errSecSuccess);
  EXPECT_EQ(keychain_->add(withData(item, "second")), errSecDuplicateItem);
  EXPECT_EQ(read(item), Read(KeychainData("first")));
}

TEST_P(KeychainContract, ServiceAccountAndAccessGroupEachNameADifferentItem) {
  const std::vector<KeychainQuery> items = {query("a", "key"), query("b", "key"),
                                            query("a", "other"), query("a", "key", "team.widgets")};
  for (size_t i = 0; i < items.size(); ++i) {
    ASSERT_EQ(keychain_->add(withData(items[i], "value" + std::to_string(i))), errSecSuccess) << i;
  }
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(read(items[i]), Read("value" + std::to_string(i))) << i;
  }
}

TEST_P(KeychainContract, MissingItemsAreNotFoundForEveryOperationButAdd) {
  auto missing = query("a", "missing");
  EXPECT_EQ(read(missing), Read(errSecItemNotFound));
  EXPECT_EQ(keychain_->copyMatching(reading(missing)).result, KeychainResult{});
  EXPECT_EQ(perform(*keychain_, Op::update, missing), errSecItemNotFound);
  EXPECT_EQ(perform(*keychain_, Op::remove, missing), errSecItemNotFound);
  EXPECT_EQ(read(missing), Read(errSecItemNotFound)) << "update must not create the item";
}

TEST_P(KeychainContract, UpdateReplacesTheDataOfEveryMatchingItemOnly) {
  ASSERT_EQ(keychain_->add(withData(query("a", "one"), "1")), errSecSuccess);
  ASSERT_EQ(keychain_->add(withData(query("a", "two"), "2")), errSecSuccess);
  ASSERT_EQ(keychain_->add(withData(query("b", "one"), "3")), errSecSuccess);

  ASSERT_EQ(keychain_->update(query("a", "one"), {.valueData = KeychainData("1b")}), errSecSuccess);
  EXPECT_EQ(read(query("a", "one")), Read(KeychainData("1b")));
  EXPECT_EQ(read(query("a", "two")), Read(KeychainData("2")));

  auto wholeService = query("a", "");
  wholeService.account.reset();
  ASSERT_EQ(keychain_->update(wholeService, {.valueData = KeychainData("all")}), errSecSuccess);
  EXPECT_EQ(read(query("a", "one")), Read(KeychainData("all")));
  EXPECT_EQ(read(query("a", "two")), Read(KeychainData("all")));
  EXPECT_EQ(read(query("b", "one")), Read(KeychainData("3")));

  EXPECT_EQ(keychain_->update(query("a", "one"), {}), errSecParam) << "nothing to change";
  EXPECT_EQ(read(query("a", "one")), Read(KeychainData("all")));
}

TEST_P(KeychainContract, RemoveDeletesEveryMatchingItemOnly) {
  ASSERT_EQ(keychain_->add(withData(query("a", "one"), "1")), errSecSuccess);
  ASSERT_EQ(keychain_->add(withData(query("a", "two"), "2")), errSecSuccess);
  ASSERT_EQ(keychain_->add(withData(query("b", "one"), "3")), errSecSuccess);

  ASSERT_EQ(keychain_->remove(query("a", "one")), errSecSuccess);
  EXPECT_EQ(read(query("a", "one")), Read(errSecItemNotFound));
  EXPECT_EQ(read(query("a", "two")), Read(KeychainData("2")));
  EXPECT_EQ(keychain_->remove(query("a", "one")), errSecItemNotFound);

  auto wholeService = query("a", "");
  wholeService.account.reset();
  ASSERT_EQ(keychain_->add(withData(query("a", "one"), "1")), errSecSuccess);
  ASSERT_EQ(keychain_->remove(wholeService), errSecSuccess);
  EXPECT_EQ(read(query("a", "one")), Read(errSecItemNotFound));
  EXPECT_EQ(read(query("a", "two")), Read(errSecItemNotFound));
  EXPECT_EQ(read(query("b", "one")), Read(KeychainData("3")));

  ASSERT_EQ(keychain_->add(withData(query("a", "one"), "again")), errSecSuccess)
      << "a deleted item can be added anew";
  EXPECT_EQ(read(query("a", "one")), Read(KeychainData("again")));
}

TEST_P(KeychainContract, CopyAnswersDataOnlyWhenAskedAndEveryMatchWithLimitAll) {
  ASSERT_EQ(keychain_->add(withData(query("a", "one"), "1")), errSecSuccess);
  ASSERT_EQ(keychain_->add(withData(query("a", "two"), "2")), errSecSuccess);

  auto statusOnly = keychain_->copyMatching(query("a", "one"));
  EXPECT_EQ(statusOnly.status, errSecSuccess);
  EXPECT_EQ(statusOnly.result, KeychainResult{});

  auto wholeService = query("a", "");
  wholeService.account.reset();
  auto all = keychain_->copyMatching(reading(wholeService, KeychainMatchLimit::all));
  ASSERT_EQ(all.status, errSecSuccess);
  ASSERT_TRUE(std::holds_alternative<std::vector<KeychainData>>(all.result));
  EXPECT_THAT(std::get<std::vector<KeychainData>>(all.result), UnorderedElementsAre("1", "2"));
  EXPECT_EQ(all.data(), nullptr) << "a list is not data";

  auto one = keychain_->copyMatching(reading(wholeService));
  ASSERT_EQ(one.status, errSecSuccess);
  ASSERT_NE(one.data(), nullptr);
  EXPECT_THAT(*one.data(), ::testing::AnyOf("1", "2"));
}

TEST_P(KeychainContract, AbsentAttributesOfANewItemAreEmpty) {
  KeychainQuery bare = query("a", "");
  bare.account.reset();
  bare.accessGroup.reset();
  ASSERT_EQ(keychain_->add(bare), errSecSuccess);
  EXPECT_EQ(read(query("a", "", "")), Read(KeychainData()));
  EXPECT_EQ(keychain_->add(query("a", "", "")), errSecDuplicateItem);
}

}  // namespace quorvel::platform::testing
