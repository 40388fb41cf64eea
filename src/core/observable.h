#pragma once

#include <concepts>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace quorvel::core {

namespace observable_detail {
class Registry {
 public:
  virtual ~Registry() = default;
  virtual void unsubscribe(std::uint64_t id) = 0;
};
}  // namespace observable_detail

// Keeps an observer attached while it lives; destroying it (or cancel()) detaches it.
// Safe to outlive the observed value and to destroy from inside a notification.
class [[nodiscard]] Subscription {
 public:
  Subscription() = default;
  Subscription(std::weak_ptr<observable_detail::Registry> registry, std::uint64_t id);
  Subscription(Subscription&& other) noexcept;
  Subscription& operator=(Subscription&& other) noexcept;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription();

  void cancel();

 private:
  std::weak_ptr<observable_detail::Registry> registry_;
  std::uint64_t id_ = 0;
};

namespace observable_detail {

// A value with observers, for use on one thread (the main thread).
//
// Observers may subscribe, unsubscribe themselves or others, assign the value, or destroy
// the owner of the value while being notified. An assignment made during a notification is
// delivered after the current one has reached every observer, so each observer sees the
// assigned values in order, and the last value it sees is the current one. An observer
// subscribed during a notification receives only later ones. An exception thrown by an
// observer reaches the code that assigned and drops the notifications still queued.
template <typename T, bool OnlyWhenChanged>
class ObservedValue {
 public:
  explicit ObservedValue(T initial = T{}) : state_(std::make_shared<State>(std::move(initial))) {}
  ObservedValue(const ObservedValue&) = delete;
  ObservedValue& operator=(const ObservedValue&) = delete;
  ~ObservedValue() {
    state_->alive = false;
    // Moved out first: a destroyed callback may cancel a subscription to this value.
    auto observers = std::move(state_->observers);
    state_->observers.clear();
    state_->pending.clear();
  }

  const T& get() const { return state_->value; }
  operator const T&() const { return get(); }

  void set(T value) {
    if constexpr (OnlyWhenChanged) {
      static_assert(std::equality_comparable<T>);
      const bool changed = !(state_->value == value);
      state_->value = std::move(value);
      if (changed) notify(state_);
    } else {
      state_->value = std::move(value);
      notify(state_);
    }
  }

  Subscription subscribe(std::function<void(const T&)> observer) {
    const std::uint64_t id = state_->nextId++;
    state_->observers.push_back(std::make_shared<Observer>(id, std::move(observer)));
    return Subscription(state_, id);
  }

 private:
  struct Observer {
    Observer(std::uint64_t id, std::function<void(const T&)> callback)
        : id(id), callback(std::move(callback)) {}
    std::uint64_t id;
    std::function<void(const T&)> callback;
    bool active = true;
  };

  struct State final : Registry {
    explicit State(T initial) : value(std::move(initial)) {}

    void unsubscribe(std::uint64_t id) override {
      for (auto it = observers.begin(); it != observers.end(); ++it) {
        if ((*it)->id == id) {
          // Released after the erase: its callback's captures may cancel other subscriptions.
          const std::shared_ptr<Observer> removed = std::move(*it);
          removed->active = false;
          observers.erase(it);
          return;
        }
      }
    }

    T value;
    std::vector<std::shared_ptr<Observer>> observers;
    std::uint64_t nextId = 1;
    std::deque<T> pending;
    bool notifying = false;
    bool alive = true;
  };

  // Takes the state by value: an observer may destroy this object, and the loop must not
  // touch it afterwards.
  static void notify(std::shared_ptr<State> state) {
    state->pending.push_back(state->value);
    if (state->notifying) return;
    state->notifying = true;
    struct Reset {
      State& state;
      ~Reset() {
        state.notifying = false;
        state.pending.clear();
      }
    } reset{*state};
    while (!state->pending.empty() && state->alive) {
      const T value = std::move(state->pending.front());
      state->pending.pop_front();
      const auto observers = state->observers;
      for (const auto& observer : observers) {
        if (!state->alive) break;
        if (observer->active) observer->callback(value);
      }
    }
  }

  std::shared_ptr<State> state_;
};

}  // namespace observable_detail

// Notifies its observers on every assignment, even of an equal value.
template <typename T>
class Published : public observable_detail::ObservedValue<T, false> {
 public:
  using observable_detail::ObservedValue<T, false>::ObservedValue;
  Published& operator=(const T& value) {
    this->set(value);
    return *this;
  }
  Published& operator=(T&& value) {
    this->set(std::move(value));
    return *this;
  }
};

// Notifies its observers only when an assignment changes the value (by operator==); an
// equal value is still stored.
template <typename T>
class Tracked : public observable_detail::ObservedValue<T, true> {
 public:
  using observable_detail::ObservedValue<T, true>::ObservedValue;
  Tracked& operator=(const T& value) {
    this->set(value);
    return *this;
  }
  Tracked& operator=(T&& value) {
    this->set(std::move(value));
    return *this;
  }
};

}  // namespace quorvel::core
