#include "platform/keychain/memory_keychain.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/keychain_contract.h"

namespace quorvel::platform::testing {

INSTANTIATE_TEST_SUITE_P(Memory, KeychainContract,
                         ::testing::Values(KeychainUnderTest{
                             "Memory", [] { return std::make_unique<MemoryKeychain>(); }}),
                         keychainName);

namespace {

KeychainQuery itemQuery(const std::string& service, const std::string& account,
                        std::optional<std::string> group = "team.app") {
  return {.itemClass = KeychainItemClass::genericPassword,
          .service = service,
          .account = account,
          .accessGroup = std::move(group),
          .useDataProtectionKeychain = true};
}

KeychainItem item(const std::string& service, const std::string& account, KeychainData data) {
  return {service, account, "team.app", KeychainAccessibility::whenUnlockedThisDeviceOnly,
          std::move(data)};
}

struct Step {
  Op op;
  KeychainQuery query;
  KeychainStatus expected;
};

struct InjectionCase {
  const char* name;
  std::vector<KeychainInjection> injections;
  std::vector<Step> steps;
};

class MemoryKeychainInjection : public ::testing::TestWithParam<InjectionCase> {};

TEST_P(MemoryKeychainInjection, AnswersInjectedStatusesForTheCallsTheyName) {
  MemoryKeychain keychain;
  keychain.putItem(item("live", "key", "L"));
  keychain.putItem(item("live", "other", "O"));
  keychain.putItem(item("retired", "key", "R"));
  const auto before = keychain.items();
  for (const auto& injection : GetParam().injections) keychain.inject(injection);

  std::vector<KeychainStatus> expected, actual;
  bool anySucceeded = false;
  for (const auto& step : GetParam().steps) {
    expected.push_back(step.expected);
    actual.push_back(perform(keychain, step.op, step.query));
    anySucceeded |= step.expected == errSecSuccess;
  }
  EXPECT_EQ(actual, expected);
  if (!anySucceeded) {
    EXPECT_EQ(keychain.items(), before) << "an injected status touches nothing";
  }
}

const KeychainQuery badQuery = [] {
  auto q = itemQuery("live", "key");
  q.useDataProtectionKeychain.reset();
  return q;
}();

INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryKeychainInjection,
    ::testing::Values(
        InjectionCase{"AlwaysByService",
                      {{.operation = KeychainOperation::remove,
                        .service = "live",
                        .status = errSecInteractionNotAllowed}},
                      {{Op::remove, itemQuery("live", "key"), errSecInteractionNotAllowed},
                       {Op::remove, itemQuery("live", "key"), errSecInteractionNotAllowed},
                       {Op::copyMatching, itemQuery("live", "key"), errSecSuccess}}},
        InjectionCase{"OtherServiceUntouched",
                      {{.operation = KeychainOperation::remove,
                        .service = "live",
                        .status = errSecInteractionNotAllowed}},
                      {{Op::remove, itemQuery("retired", "key"), errSecSuccess}}},
        InjectionCase{"OnceHitsOnlyTheFirstCall",
                      {{.operation = KeychainOperation::copyMatching,
                        .status = errSecAuthFailed,
                        .once = true}},
                      {{Op::copyMatching, itemQuery("live", "key"), errSecAuthFailed},
                       {Op::copyMatching, itemQuery("live", "key"), errSecSuccess}}},
        InjectionCase{"ByAccount",
                      {{.operation = KeychainOperation::update,
                        .account = "other",
                        .status = errSecNotAvailable}},
                      {{Op::update, itemQuery("live", "other"), errSecNotAvailable},
                       {Op::update, itemQuery("live", "key"), errSecSuccess}}},
        InjectionCase{
            "ByAccessGroupOnlyWhenTheQueryNamesIt",
            {{.operation = KeychainOperation::copyMatching,
              .accessGroup = "team.widgets",
              .status = errSecUserCanceled}},
            {{Op::copyMatching, itemQuery("live", "key", "team.widgets"), errSecUserCanceled},
             {Op::copyMatching, itemQuery("live", "key", std::nullopt), errSecSuccess}}},
        InjectionCase{"OtherOperationUntouched",
                      {{.operation = KeychainOperation::add, .status = errSecNotAvailable}},
                      {{Op::add, itemQuery("new", "key"), errSecNotAvailable},
                       {Op::copyMatching, itemQuery("live", "key"), errSecSuccess}}},
        InjectionCase{
            "FirstMatchingInjectionDecides",
            {{.operation = KeychainOperation::copyMatching,
              .service = "live",
              .status = errSecAuthFailed,
              .once = true},
             {.operation = KeychainOperation::copyMatching, .status = errSecUserCanceled}},
            {{Op::copyMatching, itemQuery("live", "key"), errSecAuthFailed},
             {Op::copyMatching, itemQuery("live", "key"), errSecUserCanceled},
             {Op::copyMatching, itemQuery("retired", "key"), errSecUserCanceled}}},
        InjectionCase{
            "BadQueryIsRefusedFirstAndDoesNotUseUpAnInjection",
            {{.operation = KeychainOperation::remove, .status = errSecNotAvailable, .once = true}},
            {{Op::remove, badQuery, errSecParam},
             {Op::remove, itemQuery("live", "key"), errSecNotAvailable},
             {Op::remove, itemQuery("live", "key"), errSecSuccess}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MemoryKeychain, InjectedSuccessOfCopyCarriesNoData) {
  MemoryKeychain keychain;
  keychain.inject({.operation = KeychainOperation::copyMatching, .status = errSecSuccess});
  auto query = itemQuery("missing", "key");
  query.returnData = true;
  auto answer = keychain.copyMatching(query);
  EXPECT_EQ(answer.status, errSecSuccess);
  EXPECT_EQ(answer.data(), nullptr);

  keychain.clearInjections();
  EXPECT_EQ(keychain.copyMatching(query).status, errSecItemNotFound);
}

TEST(MemoryKeychain, RecordsEveryCallWithItsQueryAttributesAndStatus) {
  MemoryKeychain keychain;
  keychain.putItem(item("seeded", "key", "S"));  // not a call
  auto added = itemQuery("svc", "key");
  added.valueData = "v";
  added.accessibility = KeychainAccessibility::afterFirstUnlockThisDeviceOnly;
  auto read = itemQuery("svc", "key");
  read.returnData = true;
  read.interactionNotAllowed = true;

  keychain.add(added);
  keychain.copyMatching(read);
  keychain.update(itemQuery("svc", "key"), {.valueData = KeychainData("w")});
  keychain.remove(itemQuery("gone", "key"));

  EXPECT_EQ(
      keychain.calls(),
      (std::vector<KeychainCall>{
          {KeychainOperation::add, added, std::nullopt, errSecSuccess},
          {KeychainOperation::copyMatching, read, std::nullopt, errSecSuccess},
          {KeychainOperation::update, itemQuery("svc", "key"),
           KeychainAttributes{.valueData = KeychainData("w")}, errSecSuccess},
          {KeychainOperation::remove, itemQuery("gone", "key"), std::nullopt, errSecItemNotFound},
      }));
  keychain.clearCalls();
  EXPECT_TRUE(keychain.calls().empty());
}

TEST(MemoryKeychain, UpdateChangesOnlyTheDataAndKeepsTheAccessibilityOfCreation) {
  MemoryKeychain keychain;
  auto added = itemQuery("svc", "key");
  added.valueData = "old";
  added.accessibility = KeychainAccessibility::afterFirstUnlockThisDeviceOnly;
  ASSERT_EQ(keychain.add(added), errSecSuccess);
  ASSERT_EQ(keychain.update(itemQuery("svc", "key"), {.valueData = KeychainData("new")}),
            errSecSuccess);
  EXPECT_THAT(keychain.items(), ::testing::ElementsAre(KeychainItem{
                                    "svc", "key", "team.app",
                                    KeychainAccessibility::afterFirstUnlockThisDeviceOnly, "new"}));
}

TEST(MemoryKeychain, PutItemReplacesTheItemWithTheSameServiceAccountAndGroup) {
  MemoryKeychain keychain;
  keychain.putItem(item("svc", "key", "1"));
  keychain.putItem(item("svc", "other", "2"));
  keychain.putItem(item("svc", "key", "3"));
  EXPECT_THAT(keychain.items(),
              ::testing::ElementsAre(item("svc", "key", "3"), item("svc", "other", "2")));
}

TEST(MemoryKeychain, ConcurrentCallsKeepEveryItem) {
  MemoryKeychain keychain;
  constexpr int threads = 8;
  constexpr int perThread = 50;
  std::vector<std::jthread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&keychain, t] {
      for (int i = 0; i < perThread; ++i) {
        auto query = itemQuery("svc", std::to_string(t) + "." + std::to_string(i));
        query.valueData = "v";
        keychain.add(query);
        keychain.copyMatching(query);
      }
    });
  }
  workers.clear();
  EXPECT_EQ(keychain.items().size(), static_cast<size_t>(threads * perThread));
  EXPECT_EQ(keychain.calls().size(), static_cast<size_t>(2 * threads * perThread));
}

}  // namespace
}  // namespace quorvel::platform::testing
