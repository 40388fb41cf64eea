#include "core/observable.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel::core {
namespace {

TEST(Published, NotifiesEveryAssignmentEvenOfAnEqualValue) {
  Published<int> value(1);
  std::vector<int> seen;
  auto subscription = value.subscribe([&](const int& v) { seen.push_back(v); });
  value = 2;
  value = 2;
  value.set(3);
  EXPECT_EQ(seen, (std::vector<int>{2, 2, 3}));
  EXPECT_EQ(value.get(), 3);
  const int& read = value;
  EXPECT_EQ(read, 3);
}

// Equal by `id` only, so a store of an equal value can be seen.
struct Labelled {
  int id;
  std::string label;
  bool operator==(const Labelled& other) const { return id == other.id; }
};

TEST(Tracked, NotifiesOnlyChangesButStoresEqualValues) {
  Tracked<Labelled> value(Labelled{1, "a"});
  std::vector<std::string> seen;
  auto subscription = value.subscribe([&](const Labelled& v) { seen.push_back(v.label); });
  value = Labelled{1, "b"};
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(value.get().label, "b");
  value = Labelled{2, "c"};
  value = Labelled{2, "d"};
  value = Labelled{1, "e"};
  EXPECT_EQ(seen, (std::vector<std::string>{"c", "e"}));
}

// Behaviour both kinds share; every assignment below changes the value.
template <typename Observed>
class ObservedValueTest : public ::testing::Test {};
using ObservedKinds = ::testing::Types<Published<int>, Tracked<int>>;
TYPED_TEST_SUITE(ObservedValueTest, ObservedKinds);

TYPED_TEST(ObservedValueTest, SubscriptionEndsWithItsHandle) {
  TypeParam value(0);
  std::vector<int> first, second;
  std::optional<Subscription> a = value.subscribe([&](const int& v) { first.push_back(v); });
  Subscription b = value.subscribe([&](const int& v) { second.push_back(v); });
  value = 1;
  a.reset();
  value = 2;
  Subscription moved = std::move(b);
  value = 3;
  moved.cancel();
  moved.cancel();
  value = 4;
  EXPECT_EQ(first, (std::vector<int>{1}));
  EXPECT_EQ(second, (std::vector<int>{1, 2, 3}));
}

TYPED_TEST(ObservedValueTest, MoveAssignmentCancelsTheReplacedSubscription) {
  TypeParam value(0);
  int firstCalls = 0, secondCalls = 0;
  Subscription held = value.subscribe([&](const int&) { ++firstCalls; });
  held = value.subscribe([&](const int&) { ++secondCalls; });
  value = 1;
  EXPECT_EQ(firstCalls, 0);
  EXPECT_EQ(secondCalls, 1);
}

TYPED_TEST(ObservedValueTest, SubscriptionMayOutliveTheValue) {
  Subscription subscription;
  {
    TypeParam value(0);
    subscription = value.subscribe([](const int&) {});
  }
  subscription.cancel();
}

TYPED_TEST(ObservedValueTest, ObserversMayUnsubscribeThemselvesAndOthersWhileNotified) {
  TypeParam value(0);
  std::vector<std::string> calls;
  Subscription self, later;
  Subscription first = value.subscribe([&](const int& v) {
    calls.push_back("first " + std::to_string(v));
    later.cancel();
  });
  self = value.subscribe([&](const int& v) {
    calls.push_back("self " + std::to_string(v));
    self.cancel();
  });
  later = value.subscribe([&](const int& v) { calls.push_back("later " + std::to_string(v)); });
  value = 1;
  value = 2;
  EXPECT_EQ(calls, (std::vector<std::string>{"first 1", "self 1", "first 2"}));
}

TYPED_TEST(ObservedValueTest, DroppingAnObserverMayCancelSubscriptionsItsCallbackHolds) {
  int heldCalls = 0, otherCalls = 0;
  {
    TypeParam value(0);
    auto held = std::make_shared<Subscription>();
    Subscription holder = value.subscribe([held](const int&) {});
    *held = value.subscribe([&](const int&) { ++heldCalls; });
    Subscription other = value.subscribe([&](const int&) { ++otherCalls; });
    held.reset();
    holder.cancel();  // destroys the callback, which cancels the held subscription
    value = 1;
    EXPECT_EQ(heldCalls, 0);
    EXPECT_EQ(otherCalls, 1);

    // The same while the value itself goes away.
    held = std::make_shared<Subscription>();
    holder = value.subscribe([held](const int&) {});
    *held = value.subscribe([&](const int&) { ++heldCalls; });
    held.reset();
  }
  EXPECT_EQ(heldCalls, 0);
}

TYPED_TEST(ObservedValueTest, AssignmentsDuringANotificationArriveInOrderAfterIt) {
  TypeParam value(0);
  std::vector<int> early, late, readDuringLate;
  Subscription a = value.subscribe([&](const int& v) {
    early.push_back(v);
    if (v == 1) value = 2;
    if (v == 2) value = 3;
  });
  Subscription b = value.subscribe([&](const int& v) {
    late.push_back(v);
    readDuringLate.push_back(value.get());  // the newest value is already readable
  });
  value = 1;
  EXPECT_EQ(early, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(late, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(readDuringLate, (std::vector<int>{2, 3, 3}));
  EXPECT_EQ(value.get(), 3);
}

TYPED_TEST(ObservedValueTest, ObserverAddedDuringANotificationGetsOnlyLaterOnes) {
  TypeParam value(0);
  std::vector<int> added;
  Subscription inner;
  bool subscribed = false;
  Subscription outer = value.subscribe([&](const int&) {
    if (subscribed) return;
    subscribed = true;
    inner = value.subscribe([&](const int& v) { added.push_back(v); });
  });
  value = 1;
  EXPECT_TRUE(added.empty());
  value = 2;
  EXPECT_EQ(added, (std::vector<int>{2}));
}

TYPED_TEST(ObservedValueTest, OwnerMayBeDestroyedWhileNotifying) {
  auto value = std::make_unique<TypeParam>(0);
  int laterCalls = 0;
  Subscription first = value->subscribe([&](const int&) { value.reset(); });
  Subscription later = value->subscribe([&](const int&) { ++laterCalls; });
  *value = 1;
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(laterCalls, 0);
}

TYPED_TEST(ObservedValueTest, ObserverExceptionReachesTheAssignerAndLeavesTheValueUsable) {
  TypeParam value(0);
  std::vector<int> seen;
  Subscription thrower = value.subscribe([&](const int& v) {
    if (v == 1) {
      value = 5;  // queued, then dropped with the exception
      throw std::runtime_error("observer failed");
    }
  });
  Subscription watcher = value.subscribe([&](const int& v) { seen.push_back(v); });
  EXPECT_THROW(value = 1, std::runtime_error);
  EXPECT_EQ(value.get(), 5);
  value = 2;
  EXPECT_EQ(seen, (std::vector<int>{2}));
}

}  // namespace
}  // namespace quorvel::core
